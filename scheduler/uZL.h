// Migration archives (".zl"): a signature, entries each holding one zlib-compressed file, and
// an end marker, optionally spread over several volumes (ARCHIVE, ARCHIVE_2.ZL, ...).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

namespace kym {

class TSpanningStream;

KYM_DECLARE_EXCEPTION(EDecompressionError, Exception)

constexpr uint32_t kArchiveSignature = 0x1A1A4C5A;
constexpr uint32_t kArchiveEntrySignature = 0x5A4C4C5A;
constexpr uint32_t kArchiveEndSignature = 0x1A4C1A5A;
constexpr uint32_t kArchiveCipherDiamond = 0x1000;
constexpr int kArchiveFixedSize = 56;

// Results of ExtractArchiveEntry.
constexpr int kArchiveOk = 0;
constexpr int kArchiveCrcMismatch = 254;
constexpr int kArchiveFailed = 255;

// One entry header: the 56-byte fixed part, the three strings and where the entry began.
struct TArchiveHeader {
    uint32_t Signature = 0;
    uint16_t FixedSize = 0;       // size of the fixed part after this field (50)
    uint16_t NameLength = 0;
    uint32_t TotalLength = 0;
    uint16_t String2Length = 0;
    uint16_t String3Length = 0;
    uint32_t UncompressedSize = 0;
    uint32_t CompressedSize = 0;
    uint32_t Attributes = 0;
    uint32_t Crc = 0;             // as stored: the standard CRC-32 most significant byte first
    uint64_t CreationTime = 0;    // FILETIME
    uint64_t LastWriteTime = 0;   // FILETIME
    uint32_t Flags = 0;
    uint32_t Volume = 0;
    AnsiString Name;
    AnsiString String2;
    AnsiString String3;
    int64_t Position = 0;

    bool IsEnd() const { return Signature == kArchiveEndSignature; }
    int Level() const { return int(Flags & 0xF); }
    uint32_t Cipher() const { return Flags & 0xF000; }
};

// What AddArchiveEntry may record of the source file.
struct TArchiveFileInfo {
    uint32_t Attributes = 0;
    uint64_t CreationTime = 0;
    uint64_t LastWriteTime = 0;
};

// Reads one entry header at the stream's position. The end marker gives a header with the
// end signature; any other signature raises EDecompressionError "Illegal signature in file.",
// or with lenient set also gives the end signature.
void ReadArchiveHeader(TStream& stream, TArchiveHeader& header, bool lenient);
// Writes the fixed part and the three strings.
void WriteArchiveHeader(TStream& stream, const TArchiveHeader& header);

// Decompresses the entry whose header was just read into dest (nullptr: check only). Reads
// exactly the entry's compressed bytes from source whenever they are there, so the next header
// follows even after a data error. 0, 254 (CRC mismatch) or 255 (anything else failed).
int ExtractArchiveEntry(TStream* dest, TStream& source, const TArchiveHeader& header,
                        const AnsiString& key);

// Compresses source completely (its whole size, from the start) and then appends header and
// data to the archive in one go, so that an entry spanning volumes never needs a rewrite.
// volume is written into the header. Returns 0.
int AddArchiveEntry(TStream& archive, TStream& source, const AnsiString& name,
                    const TArchiveHeader* headerTemplate, const AnsiString& key, uint32_t cipher,
                    const TArchiveFileInfo* info, int level, uint32_t volume = 1);

// Reads and drops count bytes; false when the stream ended first.
bool SkipArchiveBytes(TStream& stream, int64_t count);

// True for a bare file name that may be written into a folder: not empty, not "." or "..",
// no "/", "\", ":" or control characters, at most 255 bytes.
bool IsValidArchiveName(const AnsiString& name);

// Extracts an entry into folder/<header.Name>: into a temporary file beside the target that
// replaces it only when complete with a matching CRC; the file gets the entry's last-write
// time. An unsafe name, or a target that is a symbolic link, is refused (result -1, data
// skipped, nothing written).
constexpr int kArchiveRefused = -1;
int ExtractArchiveEntryToFolder(const AnsiString& folder, TStream& source,
                                const TArchiveHeader& header, const AnsiString& key);

// ARCHIVE's n-th volume: the first is the archive itself, the others have "_<n>.ZL" in place
// of the extension.
AnsiString ArchiveVolumeName(const AnsiString& archiveName, int volume);

// Asked before volume n is opened: true for OK, false for Cancel.
using TInsertDisketteEvent = std::function<bool(int volume)>;

// An archive opened over its volumes: a spanning stream that opens ARCHIVE_<n>.ZL when the
// current volume runs out, asking first. For writing, volumeSize > 0 makes every volume
// exactly that long but the last.
class TArchiveVolumes {
public:
    // Raises EFOpenError/EFCreateError when the first volume cannot be opened.
    TArchiveVolumes(const AnsiString& archiveName, bool writing, int64_t volumeSize,
                    TInsertDisketteEvent onInsert);
    ~TArchiveVolumes();
    TArchiveVolumes(const TArchiveVolumes&) = delete;
    TArchiveVolumes& operator=(const TArchiveVolumes&) = delete;

    TStream& Stream();
    // The volume the next written byte goes to.
    int WriteVolume() const;
    int Volume() const { return FVolume; }
    bool Cancelled() const { return FCancelled; }

private:
    class TCapped;
    bool Next(TStream*& volume);

    AnsiString FName;
    bool FWriting;
    int64_t FVolumeSize;
    TInsertDisketteEvent FOnInsert;
    int FVolume = 1;
    bool FCancelled = false;
    std::unique_ptr<TSpanningStream> FStream;
};

} // namespace kym
