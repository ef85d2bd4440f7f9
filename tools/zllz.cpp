// zllz: creates, lists and extracts migration archives (".zl"), volumes included.
//   zllz create [--level N] [--volume-size BYTES] ARCHIVE [FILE...]
//   zllz list ARCHIVE
//   zllz extract ARCHIVE DIR
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/strings.h"
#include "scheduler/uZL.h"

using namespace kym;

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: zllz create [--level N] [--volume-size BYTES] ARCHIVE [FILE...]\n"
                 "       zllz list ARCHIVE\n"
                 "       zllz extract ARCHIVE DIR\n");
    return 2;
}

// Each volume is offered once; a volume that cannot be opened then ends the archive.
TInsertDisketteEvent AnswerOnce()
{
    // The counter is shared because the returned closure may be copied, and all copies must
    // remember the same volume. It holds the number asked for last: the first request for volume 2
    // answers true, a second one straight after it false.
    auto asked = std::make_shared<int>(0);
    return [asked](int volume) {
        if (*asked == volume)
            return false;
        *asked = volume;
        return true;
    };
}

void WriteU32(TStream& s, uint32_t v)
{
    // Writes the low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
    // Walk puts the signature together in the same order.
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    s.WriteBuffer(b, 4);
}

int Create(int argc, char** argv)
{
    int level = 3;
    // Stays 0 only when the option is absent, as zero and negative sizes are refused below.
    int64_t volumeSize = 0;
    int i = 0;
    // Options are read up to the first other argument, which is the archive name; what follows it
    // is taken as input files. With no input files the archive holds just its two signatures.
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
            level = std::atoi(argv[++i]);
            if (level < 0 || level > 3)
                return Usage();
        } else if (std::strcmp(argv[i], "--volume-size") == 0 && i + 1 < argc) {
            volumeSize = std::atoll(argv[++i]);
            if (volumeSize <= 0)
                return Usage();
        } else {
            break;
        }
    }
    if (i >= argc)
        return Usage();
    AnsiString archive = argv[i++];
    TArchiveVolumes volumes(archive, true, volumeSize, AnswerOnce());
    TStream& out = volumes.Stream();
    WriteU32(out, kArchiveSignature);
    for (; i < argc; ++i) {
        TFileStream in(argv[i], fmOpenRead | fmShareDenyWrite);
        // Only the last part of the path is stored, so "a/b.txt" becomes "b.txt". The volume
        // number is read anew for each file, before its entry is written, because earlier entries
        // may have moved on to a later volume.
        AddArchiveEntry(out, in, ExtractFileName(argv[i]), nullptr, AnsiString(), 0, nullptr, level,
                        uint32_t(volumes.WriteVolume()));
    }
    WriteU32(out, kArchiveEndSignature);
    return 0;
}

// Checks the signature, then hands each entry to the callback until the end header. The next
// header is read from wherever the callback leaves the stream, so it has to consume the entry's
// data. An entry answered with false does not stop the walk but turns the result into 1.
template <typename Each> int Walk(const AnsiString& archive, Each each)
{
    TArchiveVolumes volumes(archive, false, 0, AnswerOnce());
    TStream& in = volumes.Stream();
    uint8_t sig[4];
    // The top byte is widened to uint32_t before the shift, since a value of 0x80 or more shifted
    // by 24 would not fit an int.
    if (in.Read(sig, 4) != 4 ||
        uint32_t(sig[0] | sig[1] << 8 | sig[2] << 16 | uint32_t(sig[3]) << 24) != kArchiveSignature)
        throw EDecompressionError("Illegal signature in file.");
    bool allOk = true;
    for (;;) {
        TArchiveHeader header;
        ReadArchiveHeader(in, header, false);
        if (header.IsEnd())
            return allOk ? 0 : 1;
        if (!each(in, header))
            allOk = false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    std::string cmd = argv[1];
    try {
        if (cmd == "create")
            return Create(argc - 2, argv + 2);
        if (cmd == "list" && argc == 3) {
            return Walk(argv[2], [](TStream& in, const TArchiveHeader& h) {
                // One tab-separated line per entry: name, uncompressed size, compressed size, CRC
                // in hexadecimal, flags, volume.
                std::printf("%s\t%u\t%u\t%08X\t%u\t%u\n", h.Name.c_str(), h.UncompressedSize,
                            h.CompressedSize, h.Crc, h.Flags, h.Volume);
                // Listing does not unpack, so the data is stepped over to reach the next header.
                if (!SkipArchiveBytes(in, h.CompressedSize))
                    throw EReadError("Archive ends inside an entry");
                return true;
            });
        }
        if (cmd == "extract" && argc == 4) {
            AnsiString dir = argv[3];
            return Walk(argv[2], [&dir](TStream& in, const TArchiveHeader& h) {
                int r = ExtractArchiveEntryToFolder(dir, in, h, AnsiString());
                std::string name;
                // Control characters become "?" so that a tab or line break in a name cannot split
                // the output line: "a<tab>b" prints as "a?b". Bytes from 0x80 up pass unchanged,
                // which needs the unsigned type.
                for (unsigned char c : h.Name)
                    name += (c < 0x20 || c == 0x7F) ? '?' : char(c);
                if (r == kArchiveRefused)
                    std::printf("%s\trefused\n", name.c_str());
                else
                    std::printf("%s\t%d\n", name.c_str(), r);
                std::fflush(stdout);
                // A refused or damaged entry sets the exit code to 1, while the entries after it
                // are still extracted.
                return r == kArchiveOk;
            });
        }
    } catch (const Exception& e) {
        // Puts the lines already printed ahead of the error text when both streams go to the same
        // place.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Reached by an unknown command or by "list" and "extract" with the wrong number of arguments.
    return Usage();
}
