// Schedule files (".scd", ".sch"): the chunked frame around the stored entries, the reader
// that also takes the old 200-byte format, and the writing orders of the program and of the
// scheduler editor. The same bytes carry schedules in memory (copies, clones, transfers).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "model/uSched.h"
#include "platform/rtl/types.h"

namespace kym {

class TStream;
class TStringList;

constexpr uint32_t kScheduleSignature = 0x421A4050;

// Chunk kinds of the frame beyond those the entry writes itself (uSched.h).
enum : int32_t {
    sckDataRoot = -4,   // the writer's data root folder; readers skip it
    sckCompressed = -3, // S, U, zlib data of a kind word and an entry record
    sckOption = 257,    // one text of the editor's option list
};

// The largest chunk of any kind the reader accepts; see kMaxSchedEntrySize.
constexpr int32_t kMaxScheduleChunkSize = kMaxSchedEntrySize;

// Receives the message of the failure that ended a ReadSchedule (a damaged or truncated
// stream). The program shows it as it shows any uncaught exception; unset, it is logged.
using TScheduleReadErrorHandler = std::function<void(const AnsiString& message)>;
extern TScheduleReadErrorHandler OnScheduleReadError;

// Whether ReadSchedule reports a stream that holds no schedule at all.
enum class TForeignStream { Report, Quiet };

// Reads a schedule from the stream's position: a chunked file or the old format. With `flat`
// package markers stay in the chain as plain entries, otherwise packages are rebuilt. Option
// texts are appended to `options` when given. A failure is reported through
// OnScheduleReadError (with the file's name when the stream is a file) and the entries read
// before it are returned. A stream in neither format gives an empty chain; it is reported
// like a damaged file unless `foreign` is Quiet (for callers that try any stream on purpose).
TSchedChain ReadSchedule(TStream& stream, bool flat, TStringList* options,
                         TForeignStream foreign = TForeignStream::Report);

// The program's order: signature, data root, the files of the whole chain in sorted order,
// every entry of a kind (not 0) without files, end.
void WriteSchedule(TStream& stream, TSched* head);
// The scheduler editor's save: signature, data root, the option texts in list order, every
// entry without files, then the files of all entries in sorted order, end.
void WriteScheduleWithOptions(TStream& stream, TSched* head, const TStringList& options);
// The editor's selection writer (testing or posting selected entries): signature, each
// entry followed by its own file chunks, end.
void WriteScheduleSelection(TStream& stream, const std::vector<TSched*>& entries);

} // namespace kym
