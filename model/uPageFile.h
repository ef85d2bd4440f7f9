// The page file: a signature and a stream of self-sized chunks (kind, size counting itself,
// payload; kind 0 alone ends the page). The writer and reader of the chunks are members of
// TTextPage; this unit holds the layout, the records and the entry points that load a page
// from a file or stream, recognise a page file and fetch one chunk.
#pragma once

#include <cstdint>
#include <memory>

#include "model/uBasicTextPage.h"
#include "platform/rtl/types.h"

namespace kym {

class TStream;

constexpr uint32_t kPageSignature = 0x411A2030;

// Chunk kinds.
enum : int32_t {
    pcWriteError = -8,      // text: message of the exception that stopped the writer
    pcMarkedFile = -7,      // text: a file the page uses, marked
    pcPlayLength = -6,      // int32: seconds
    pcDataRoot = -4,        // text: the data root at writing time
    pcCompressed = -3,      // int32 unused, then zlib data of one complete chunk
    pcComment = -2,
    pcPreview = -1,
    pcEnd = 0,
    pcLine = 1,
    pcPhrase = 2,
    pcText = 3,
    pcFile = 5,
    pcCustomColors = 8,
    pcPageSize = 9,
    pcLayers = 11,
    pcPageFlags = 12,
    pcAsciiImport = 13,
    pcNextPage = 14,
    pcDefaultLine = 15,
    pcDefaultPhrase = 16,
    pcLineFont = 17,
    pcGroupEntry = 18,
    pcSound = 19,
    pcEffect = 20,
    pcAnimation = 21,
    pcDatabase = 22,
    pcOptions = 31,
    pcOptions2 = 32,
    pcMarker33 = 33,
    pcNamedStringFirst = 1024,
    pcNamedStringLast = 2047,
};

constexpr int32_t kLineRecordSize = 152;
constexpr int32_t kPhraseRecordSize = 156;
constexpr int32_t kAnimationFixedSize = 84;

// Options of LoadPageFileEx.
enum : int32_t {
    lpDropIncomplete = 0x1, // nil for a page that was not read completely
    lpQuiet = 0x2,          // exceptions are not reported; the result is then nil
};

// Where load failures are reported ("reported to the application"); the default logs
// "Exception: <message>" as a line that is always written.
using TPageErrorReporter = void (*)(const AnsiString& message);
extern TPageErrorReporter ReportPageError;

// Loads a page file (a native path); nil when it could not be read (see the options).
std::unique_ptr<TTextPage> LoadPageFile(const AnsiString& fileName);
std::unique_ptr<TTextPage> LoadPageFileEx(const AnsiString& fileName, int32_t options);
// A new page of the current page class from a stream at its start (signature or old version
// word first). Exceptions are reported and the page keeps what was read; with
// dropIncomplete a page whose end chunk was not reached gives nil.
std::unique_ptr<TTextPage> LoadPageFromStream(TStream& stream, const AnsiString& extension, bool dropIncomplete);

// True when the file exists and starts with the signature or an old version word.
bool IsPageFile(const AnsiString& fileName);
// The same for the bytes of a stream from its position, which it keeps.
bool IsPageStream(TStream& stream);
// The payload of the first top-level chunk of that kind; empty on any failure.
AnsiString ReadPageChunkString(const AnsiString& fileName, int32_t kind);

// The play length of a movie or sound file (native path) in whole seconds; 0 when it cannot
// be measured. Each file is measured once per modification time and size.
int32_t MeasureMediaLength(const AnsiString& fileName);

} // namespace kym
