/*
 * Reads and writes archives made of entries, each a header with three strings followed by zlib
 * data that may be enciphered. Reading alternates between ReadArchiveHeader, which stops at the
 * start of an entry's data, and an extract or skip call that consumes exactly CompressedSize
 * bytes, so that the next header lines up. AddArchiveEntry works the other way and has to know
 * sizes and CRC before the header is final. The CRC covers the uncompressed bytes and decides
 * whether an extracted entry is good. TArchiveVolumes supplies a stream that runs across several
 * files, which is why much of the code avoids seeking.
 */
#include "scheduler/uZL.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "foundation/crc_32.h"
#include "foundation/uDiamond.h"
#include "foundation/uQvStreams.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

constexpr int64_t kBlock = 65536;
// Inflating into large pieces lets zlib copy matches from its output instead of its window.
constexpr int64_t kOutBlock = 1 << 20;
// Compressed entries stay in memory up to this size, then move to a temporary file.
constexpr int64_t kTempThreshold = 32 * 1024 * 1024;

// Assembles a little-endian number byte by byte, so neither the alignment of p nor the byte order
// of the machine matters: the bytes 34 12 give 0x1234.
template <typename T> T Get(const uint8_t* p)
{
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= T(p[i]) << (8 * i);
    return v;
}
template <typename T> void Put(uint8_t* p, T v)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = uint8_t(uint64_t(v) >> (8 * i));
}

// The 16-bit length limits what a damaged header can make this allocate to 65535 bytes.
AnsiString ReadText(TStream& stream, uint16_t length)
{
    AnsiString s(length, '\0');
    if (length > 0)
        stream.ReadBuffer(s.data(), length);
    return s;
}

// Reads at most a given number of bytes of another stream.
class TLimitedStream : public TStream {
public:
    TLimitedStream(TStream& inner, int64_t limit) : FInner(inner), FLeft(limit) {}
    // Keeps reading until the count is filled, so a short result means that the limit was reached
    // or the inner stream ended, never just a short read.
    int64_t Read(void* buffer, int64_t count) override
    {
        count = std::min(count, FLeft);
        int64_t done = 0;
        auto* p = static_cast<uint8_t*>(buffer);
        while (done < count) {
            int64_t n = FInner.Read(p + done, count - done);
            if (n <= 0)
                break;
            done += n;
        }
        FLeft -= done;
        return done;
    }
    int64_t Write(const void*, int64_t) override { throw EWriteError("Stream is read-only"); }
    int64_t Seek(int64_t, TSeekOrigin) override { throw EStreamError("Stream cannot seek"); }
    int64_t Left() const { return FLeft; }

private:
    TStream& FInner;
    int64_t FLeft;
};

// AddArchiveEntry passes 0 to 3; anything outside 0 to 2 gets the strongest compression.
int ZlibLevel(int level)
{
    switch (level) {
    case 0: return Z_NO_COMPRESSION;
    case 1: return Z_BEST_SPEED;
    case 2: return Z_DEFAULT_COMPRESSION;
    default: return Z_BEST_COMPRESSION;
    }
}

// Windows FILETIME (100 ns since 1601) to a Unix timespec.
timespec FileTimeToTimespec(uint64_t ft)
{
    // The seconds from 1601 to 1970, 11644473600, in units of 100 ns. A time 15000000 units past
    // that gives 1 s and 500000000 ns; an earlier time gives zero, the start of 1970.
    constexpr uint64_t kEpochDiff = 116444736000000000ULL;
    timespec ts{};
    if (ft >= kEpochDiff) {
        uint64_t t = ft - kEpochDiff;
        ts.tv_sec = time_t(t / 10000000ULL);
        ts.tv_nsec = long((t % 10000000ULL) * 100);
    }
    return ts;
}

// The entry CRC is the register of BlockCrc32 complemented, i.e. the standard CRC-32 with its
// bytes reversed.
struct TEntryCrc {
    uint32_t Value = 0;
    void Add(const uint8_t* p, int64_t n) { Value = StandardCrc32(Value, p, size_t(n)); }
    // A standard CRC of 0xCBF43926 is stored as 0x2639F4CB. Both the writer and the reader go
    // through this, so they agree on the order.
    uint32_t Field() const { return __builtin_bswap32(Value); }
};

} // namespace

// With lenient set, a stream that ends before a full signature, or an unknown signature, is
// reported as the end of the archive instead of throwing. An end signature is returned at once
// with the other fields at their defaults, so callers must look at Signature first. Errors after a
// valid entry signature throw in both modes.
void ReadArchiveHeader(TStream& stream, TArchiveHeader& header, bool lenient)
{
    header = TArchiveHeader{};
    header.Position = stream.Position();
    uint8_t sig[4];
    if (stream.Read(sig, 4) != 4) {
        if (lenient) {
            header.Signature = kArchiveEndSignature;
            return;
        }
        throw EDecompressionError("Illegal signature in file.");
    }
    uint32_t signature = Get<uint32_t>(sig);
    if (signature == kArchiveEndSignature) {
        header.Signature = signature;
        return;
    }
    if (signature != kArchiveEntrySignature) {
        if (lenient) {
            header.Signature = kArchiveEndSignature;
            return;
        }
        throw EDecompressionError("Illegal signature in file.");
    }
    // The buffer mirrors the header on disk, signature included, so the offsets below are file
    // offsets. It starts as zeros because the header states its own length: with 26 only the
    // fields up to the CRC are read and the times, flags and volume stay 0; with 60 the last 10
    // bytes are skipped.
    uint8_t fixed[kArchiveFixedSize] = {};
    stream.ReadBuffer(fixed + 4, 2);
    uint16_t s = Get<uint16_t>(fixed + 4);
    stream.ReadBuffer(fixed + 6, std::min<uint16_t>(50, s));
    if (s > 50 && !SkipArchiveBytes(stream, s - 50))
        throw EReadError("Stream read error");
    header.Signature = signature;
    header.FixedSize = s;
    header.NameLength = Get<uint16_t>(fixed + 6);
    header.TotalLength = Get<uint32_t>(fixed + 8);
    header.String2Length = Get<uint16_t>(fixed + 12);
    header.String3Length = Get<uint16_t>(fixed + 14);
    header.UncompressedSize = Get<uint32_t>(fixed + 16);
    header.CompressedSize = Get<uint32_t>(fixed + 20);
    header.Attributes = Get<uint32_t>(fixed + 24);
    header.Crc = Get<uint32_t>(fixed + 28);
    header.CreationTime = Get<uint64_t>(fixed + 32);
    header.LastWriteTime = Get<uint64_t>(fixed + 40);
    header.Flags = Get<uint32_t>(fixed + 48);
    header.Volume = Get<uint32_t>(fixed + 52);
    // The strings follow in this fixed order, and the compressed data begins right after the
    // third.
    header.Name = ReadText(stream, header.NameLength);
    header.String2 = ReadText(stream, header.String2Length);
    header.String3 = ReadText(stream, header.String3Length);
}

// The three lengths come from the strings themselves, not from the header's length fields. The
// size written therefore depends only on the strings, which lets AddArchiveEntry overwrite a
// header in place once its numbers are known. The length check comes before the first byte is
// written.
void WriteArchiveHeader(TStream& stream, const TArchiveHeader& header)
{
    if (header.Name.size() > 0xFFFF || header.String2.size() > 0xFFFF || header.String3.size() > 0xFFFF)
        throw EWriteError("Archive entry name too long");
    uint8_t fixed[kArchiveFixedSize] = {};
    Put<uint32_t>(fixed, kArchiveEntrySignature);
    Put<uint16_t>(fixed + 4, 50);
    Put<uint16_t>(fixed + 6, uint16_t(header.Name.size()));
    Put<uint32_t>(fixed + 8, header.TotalLength);
    Put<uint16_t>(fixed + 12, uint16_t(header.String2.size()));
    Put<uint16_t>(fixed + 14, uint16_t(header.String3.size()));
    Put<uint32_t>(fixed + 16, header.UncompressedSize);
    Put<uint32_t>(fixed + 20, header.CompressedSize);
    Put<uint32_t>(fixed + 24, header.Attributes);
    Put<uint32_t>(fixed + 28, header.Crc);
    Put<uint64_t>(fixed + 32, header.CreationTime);
    Put<uint64_t>(fixed + 40, header.LastWriteTime);
    Put<uint32_t>(fixed + 48, header.Flags);
    Put<uint32_t>(fixed + 52, header.Volume);
    stream.WriteBuffer(fixed, kArchiveFixedSize);
    stream.WriteBuffer(header.Name.data(), int64_t(header.Name.size()));
    stream.WriteBuffer(header.String2.data(), int64_t(header.String2.size()));
    stream.WriteBuffer(header.String3.data(), int64_t(header.String3.size()));
}

// Skips by reading, so it also works on streams that cannot seek, such as TLimitedStream. Returns
// false if the stream ends first; a count of zero or less succeeds without reading.
bool SkipArchiveBytes(TStream& stream, int64_t count)
{
    uint8_t buf[16384];
    while (count > 0) {
        int64_t n = stream.Read(buf, std::min<int64_t>(count, sizeof buf));
        if (n <= 0)
            return false;
        count -= n;
    }
    return true;
}

// Data goes to dest as it is inflated, before the CRC is known, so the caller must drop the output
// unless the result is kArchiveOk. A null dest only checks the entry. Errors of the stream, the
// cipher or zlib come back as kArchiveFailed rather than as exceptions.
int ExtractArchiveEntry(TStream* dest, TStream& source, const TArchiveHeader& header,
                        const AnsiString& key)
{
    TLimitedStream limited(source, header.CompressedSize);
    int result = kArchiveFailed;
    try {
        std::unique_ptr<TDiamondDecryptionStream> decipher;
        // The chain is source, limit, cipher, zlib. The limit sits below the cipher, so neither
        // can read into the next entry.
        TStream* in = &limited;
        if (header.Cipher() == kArchiveCipherDiamond) {
            decipher = std::make_unique<TDiamondDecryptionStream>(limited, key);
            in = decipher.get();
        } else if (header.Cipher() != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "Unknown scramble method: %4.4x", unsigned(header.Cipher()));
            throw EDecompressionError(text);
        }
        z_stream z{};
        if (inflateInit(&z) != Z_OK)
            throw EDecompressionError("zlib initialisation failed");
        // Frees zlib's state on every way out, including the throws below.
        struct Guard { z_stream* z; ~Guard() { inflateEnd(z); } } guard{&z};
        // The entry's CRC judges the data; zlib's own Adler-32 would only be computed (a
        // quarter of the time inflating takes) to be ignored, as its trailer is.
        inflateValidate(&z, 0);
        const size_t outSize = size_t(std::min<int64_t>(kOutBlock, header.UncompressedSize + 1));
        std::unique_ptr<uint8_t[]> inBuf(new uint8_t[kBlock]), outBuf(new uint8_t[outSize]);
        TEntryCrc crc;
        int64_t left = header.UncompressedSize;
        bool ended = false;
        // The header's size ends the loop, so data that would inflate to more is cut off there. An
        // empty entry never reaches inflate, and its CRC field must be 0.
        while (left > 0) {
            // New input is fetched only when the old is used up, since inflate may stop with input
            // left because its output buffer was full.
            if (z.avail_in == 0 && !ended) {
                int64_t n = in->Read(inBuf.get(), kBlock);
                if (n <= 0)
                    throw EDecompressionError("Compressed data ends early");
                z.next_in = inBuf.get();
                z.avail_in = uInt(n);
            }
            int64_t want = std::min<int64_t>(left, int64_t(outSize));
            z.next_out = outBuf.get();
            z.avail_out = uInt(want);
            int rc = inflate(&z, Z_NO_FLUSH);
            int64_t got = want - z.avail_out;
            if (got > 0) {
                crc.Add(outBuf.get(), got);
                if (dest)
                    dest->WriteBuffer(outBuf.get(), got);
                left -= got;
            }
            // A fault found only in zlib's own trailer, after every byte came out, is left
            // to the entry's CRC to judge.
            if (rc == Z_DATA_ERROR && left == 0)
                break;
            // Z_BUF_ERROR only means that no progress was possible; with the input used up, the
            // next round reads more.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                throw EDecompressionError("Invalid compressed data");
            if (rc == Z_STREAM_END) {
                ended = true;
                if (left > 0)
                    throw EDecompressionError("Compressed data ends early");
            } else if (got == 0 && rc == Z_BUF_ERROR && z.avail_in != 0) {
                // Input and output room were both there and still nothing moved, so another round
                // would repeat this for ever.
                throw EDecompressionError("Invalid compressed data");
            }
        }
        result = (crc.Field() == header.Crc) ? kArchiveOk : kArchiveCrcMismatch;
    } catch (const Exception&) {
        result = kArchiveFailed;
    } catch (const std::bad_alloc&) {
        result = kArchiveFailed;
    }
    // Whatever happened, leave the source at the end of the entry's data.
    if (limited.Left() > 0 && !SkipArchiveBytes(limited, limited.Left()))
        result = kArchiveFailed;
    return result;
}

// Compresses the whole source from its beginning, wherever it stands, so the source must be able
// to seek and know its size. The template supplies the second and third strings and the other
// flags; name, info, cipher, level and volume replace its values. Returns 0, and every failure is
// thrown.
int AddArchiveEntry(TStream& archive, TStream& source, const AnsiString& name,
                    const TArchiveHeader* headerTemplate, const AnsiString& key, uint32_t cipher,
                    const TArchiveFileInfo* info, int level, uint32_t volume)
{
    TArchiveHeader header = headerTemplate ? *headerTemplate : TArchiveHeader{};
    int64_t size = source.Size();
    // The size fields have 32 bits, so a source of 4 GiB or more is refused before anything is
    // written.
    if (size > int64_t(UINT32_MAX))
        throw EWriteError("File too large for an archive entry: " + name);
    header.UncompressedSize = uint32_t(size);
    header.Name = name;
    if (info) {
        header.Attributes = info->Attributes;
        header.CreationTime = info->CreationTime;
        header.LastWriteTime = info->LastWriteTime;
    }
    if (cipher != 0 && cipher != kArchiveCipherDiamond) {
        char text[64];
        std::snprintf(text, sizeof text, "Error: Unknown Encryption Method: %4.4X", unsigned(cipher));
        throw EDecompressionError(text);
    }
    level = std::clamp(level, 0, 3);
    // Clears the lowest four bits for the level and the 0xF000 bits for the cipher, and keeps the
    // rest of the template's flags: 0x1237 with no cipher and level 2 becomes 0x0232.
    header.Flags = (header.Flags & ~0xF00Fu) | cipher | uint32_t(level);
    header.Volume = volume;

    // Deflates the source into sink (enciphered when asked); sets the header's CRC.
    const auto compress = [&](TStream& sink) {
        std::unique_ptr<TDiamondEncryptionStream> encipher;
        TStream* out = &sink;
        if (cipher == kArchiveCipherDiamond) {
            encipher = std::make_unique<TDiamondEncryptionStream>(sink, key);
            out = encipher.get();
        }
        z_stream z{};
        if (deflateInit(&z, ZlibLevel(level)) != Z_OK)
            throw EDecompressionError("zlib initialisation failed");
        struct Guard { z_stream* z; ~Guard() { deflateEnd(z); } } guard{&z};
        std::vector<uint8_t> inBuf(kBlock), outBuf(kBlock);
        TEntryCrc crc;
        source.SetPosition(0);
        int64_t left = size;
        int flush = Z_NO_FLUSH;
        do {
            // The read that takes the last byte also switches to Z_FINISH, after which no more
            // input is fetched: 100000 bytes come as 65536 and 34464. An empty source switches on
            // the first round and still produces a complete zlib stream.
            if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
                int64_t n = left > 0 ? source.Read(inBuf.data(), std::min(left, kBlock)) : 0;
                if (n < 0 || (n == 0 && left > 0))
                    throw EReadError("Stream read error");
                // The CRC is taken from the plain bytes, before compression and cipher.
                crc.Add(inBuf.data(), n);
                left -= n;
                z.next_in = inBuf.data();
                z.avail_in = uInt(n);
                if (left == 0)
                    flush = Z_FINISH;
            }
            z.next_out = outBuf.data();
            z.avail_out = uInt(kBlock);
            int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR)
                throw EDecompressionError("Compression failed");
            out->WriteBuffer(outBuf.data(), kBlock - z.avail_out);
            // With Z_FINISH set, deflate may need several rounds to empty its buffers; only
            // Z_STREAM_END says that all output is out.
            if (rc == Z_STREAM_END)
                break;
        } while (true);
        // Done before the callers measure the sink, so whatever the cipher still writes is counted
        // in CompressedSize.
        if (encipher)
            encipher->Finish();
        header.Crc = crc.Field();
    };
    // Sets the header's sizes for this much compressed data.
    const auto setSizes = [&](int64_t packedSize) {
        // The sum is made in 64 bits so that it can be checked before it is narrowed. A header of
        // 56 bytes, a name of 8, two empty strings and 1000 packed bytes give a TotalLength of
        // 1064.
        int64_t total = kArchiveFixedSize + int64_t(header.Name.size() + header.String2.size() +
                                                    header.String3.size()) + packedSize;
        if (packedSize > int64_t(UINT32_MAX) || total > int64_t(UINT32_MAX))
            throw EWriteError("File too large for an archive entry: " + name);
        header.CompressedSize = uint32_t(packedSize);
        header.TotalLength = uint32_t(total);
    };

    // An entry appended to an archive in memory or in a file is compressed straight into it
    // behind its header, which is written again once the sizes and the CRC are known (its
    // length does not change); on any failure the archive is cut back to where it was. Other
    // archives get the entry compressed completely first.
    bool direct = dynamic_cast<TMemoryStream*>(&archive) != nullptr;
    if (auto* file = dynamic_cast<TFileStream*>(&archive)) {
        // Only a regular file can be gone back over (not a pipe or a device).
        struct stat st {};
        direct = ::fstat(file->Handle(), &st) == 0 && S_ISREG(st.st_mode);
    }
    const int64_t start = direct ? archive.Position() : 0;
    // Only appending may go direct, because undoing a failure cuts the archive at start and would
    // take anything behind it along.
    if (direct && start == archive.Size()) {
        // An archive in memory gets room for the most deflate can make at once. Grown as the
        // data comes, its block would move at every doubling, each time into fresh pages:
        // the copying is cheap, but the first touch of a page is not (tens of microseconds
        // where a hypervisor shadows the page tables), and the moves touch nearly three times
        // the pages the entry needs. Room that the data does not fill is never touched.
        if (auto* memory = dynamic_cast<TMemoryStream*>(&archive))
            memory->Reserve(start + kArchiveFixedSize +
                            int64_t(header.Name.size() + header.String2.size() + header.String3.size()) +
                            int64_t(compressBound(uLong(size))) + TDiamond::kBlockSize);
        try {
            // This first header only holds the place; its sizes and CRC are not final yet.
            WriteArchiveHeader(archive, header);
            const int64_t dataStart = archive.Position();
            compress(archive);
            // The end is noted before going back, and restored after the second header, so the
            // next entry is appended behind this one.
            const int64_t end = archive.Position();
            setSizes(end - dataStart);
            archive.SetPosition(start);
            WriteArchiveHeader(archive, header);
            archive.SetPosition(end);
        } catch (...) {
            // A failure while cutting back must not replace the exception being handled, which is
            // rethrown below.
            try {
                archive.SetSize(start);
                archive.SetPosition(start);
            } catch (const std::exception&) {
                // The first failure is the one reported.
            }
            throw;
        }
        return 0;
    }

    // The header comes before the data and cannot be corrected afterwards here, so the packed size
    // must be known first. A failure in compressing or in the size check leaves the archive
    // untouched.
    TTempStream packed(kTempThreshold);
    compress(packed);
    int64_t packedSize = packed.Size();
    setSizes(packedSize);
    WriteArchiveHeader(archive, header);
    packed.SetPosition(0);
    std::vector<uint8_t> buf(kBlock);
    for (int64_t left = packedSize; left > 0;) {
        int64_t n = packed.Read(buf.data(), std::min(left, kBlock));
        if (n <= 0)
            throw EReadError("Stream read error");
        archive.WriteBuffer(buf.data(), n);
        left -= n;
    }
    return 0;
}

// Accepts a single file name only, because the name is appended to the target folder: a separator
// or ".." would lead out of it. Bytes of 0x80 and above pass, so names in UTF-8 work; the limit of
// 255 counts bytes, not characters.
bool IsValidArchiveName(const AnsiString& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    return true;
}

// A refused name or a target that cannot be opened still has its data skipped, so the caller can
// go on with the next header.
int ExtractArchiveEntryToFolder(const AnsiString& folder, TStream& source,
                                const TArchiveHeader& header, const AnsiString& key)
{
    AnsiString target = folder;
    if (!target.empty() && target.back() != '/')
        target += '/';
    target += header.Name;
    struct stat st{};
    // lstat does not follow links, so an existing symbolic link is refused like a folder or a
    // device; only a missing target or a regular file is accepted.
    bool refuse = !IsValidArchiveName(header.Name) ||
                  (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
    if (refuse) {
        SkipArchiveBytes(source, header.CompressedSize);
        return kArchiveRefused;
    }
    std::unique_ptr<TTempFileStream> out;
    try {
        out = std::make_unique<TTempFileStream>(target);
    } catch (const Exception&) {
        SkipArchiveBytes(source, header.CompressedSize);
        return kArchiveFailed;
    }
    int result = ExtractArchiveEntry(out.get(), source, header, key);
    if (result == kArchiveOk && uint32_t(header.LastWriteTime) != 0) {
        timespec times[2];
        // UTIME_OMIT leaves the access time alone, so only the modification time is set, through
        // the handle while the file is still open.
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = FileTimeToTimespec(header.LastWriteTime);
        futimens(out->Handle(), times);
    }
    // The stream has to be told before it is destroyed below, so that partial or mismatched data
    // is not kept.
    if (result != kArchiveOk)
        out->Discard();
    try {
        out.reset();
    } catch (const Exception&) {
        return kArchiveFailed;
    }
    return result;
}

// Volume 1 has the archive's own name; volume 2 of "DATA.ZL" is "DATA_2.ZL".
AnsiString ArchiveVolumeName(const AnsiString& archiveName, int volume)
{
    if (volume <= 1)
        return archiveName;
    return ChangeFileExt(archiveName, "_" + std::to_string(volume) + ".ZL");
}

// A file volume that takes at most a given number of bytes.
class TArchiveVolumes::TCapped : public TFileStream {
public:
    TCapped(const AnsiString& name, uint32_t mode, int64_t cap) : TFileStream(name, mode), FCap(cap) {}
    // Near the cap only part of the data is taken, and the count returned tells the caller so:
    // with a cap of 1000 and 990 bytes written, a write of 100 takes 10 and the next one returns
    // 0. A cap of zero or less means no limit.
    int64_t Write(const void* buffer, int64_t count) override
    {
        if (FCap > 0)
            count = std::min(count, FCap - FWritten);
        if (count <= 0)
            return 0;
        int64_t n = TFileStream::Write(buffer, count);
        FWritten += n;
        return n;
    }
    bool Full() const { return FCap > 0 && FWritten >= FCap; }

private:
    int64_t FCap;
    int64_t FWritten = 0;
};

// The first volume is opened here without asking onInsert, so a failure to open it is thrown to
// the caller. Volumes being read get no cap.
TArchiveVolumes::TArchiveVolumes(const AnsiString& archiveName, bool writing, int64_t volumeSize,
                                 TInsertDisketteEvent onInsert)
    : FName(archiveName), FWriting(writing), FVolumeSize(volumeSize), FOnInsert(std::move(onInsert))
{
    TStream* first = writing ? new TCapped(archiveName, fmCreate, volumeSize)
                             : new TCapped(archiveName, fmOpenRead | fmShareDenyWrite, 0);
    FStream = std::make_unique<TSpanningStream>(first);
    // The callback keeps this pointer, so the object must stay where it is while its stream is in
    // use.
    FStream->OnNextStream = [this](TStream*& volume) { return Next(volume); };
}

TArchiveVolumes::~TArchiveVolumes() = default;

TStream& TArchiveVolumes::Stream() { return *FStream; }

// Gives the volume the next byte will go to: if volume 2 is exactly full, the answer is 3,
// although that file is not open yet.
int TArchiveVolumes::WriteVolume() const
{
    auto* capped = dynamic_cast<TCapped*>(FStream->Stream());
    return FVolume + (capped && capped->Full() ? 1 : 0);
}

// Opens the next volume when the current one is used up. With onInsert set, a file that fails to
// open makes it ask again for the same number until the file opens or the answer is no; without
// it, the first failure ends the matter. A refusal is remembered, so later calls return false
// without asking.
bool TArchiveVolumes::Next(TStream*& volume)
{
    if (FCancelled)
        return false;
    int next = FVolume + 1;
    for (;;) {
        if (FOnInsert && !FOnInsert(next)) {
            FCancelled = true;
            return false;
        }
        try {
            AnsiString name = ArchiveVolumeName(FName, next);
            volume = FWriting ? new TCapped(name, fmCreate, FVolumeSize)
                              : new TCapped(name, fmOpenRead | fmShareDenyWrite, 0);
            // The number advances only after the file has opened, so a failed attempt does not
            // skip a volume.
            FVolume = next;
            return true;
        } catch (const Exception&) {
            if (!FOnInsert) {
                FCancelled = true;
                return false;
            }
        }
    }
}

} // namespace kym
