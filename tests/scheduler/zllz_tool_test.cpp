/*
 * Runs the archive command-line tool as a child process and checks its files, its printed lines
 * and its exit codes. The round-trip test has a python builder write the same archive, compares
 * the two volume by volume, then lists and extracts the tool's own. It works out where each entry
 * begins from an undivided image built first. The second test feeds the tool an empty archive,
 * damaged ones and a refused name. Each run works in a scratch folder that is removed afterwards.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <random>

#include "tests/scheduler/zl_helpers.h"

using namespace kymtest;

namespace {

// Exit stays -1 when the tool did not end by itself, for example when a signal killed it.
struct ToolRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// Standard output comes back through the pipe, and standard error through a file in dir that each
// run overwrites. The shell splits args, so the paths in it must hold no spaces.
ToolRun Zllz(const std::string& args, const ScratchDir& dir)
{
    std::string errFile = dir / "stderr.txt";
    std::string cmd = std::string(KYM_ZLLZ) + " " + args + " 2>" + errFile;
    ToolRun r;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    // The output is drained to its end before pclose; a tool with more to say than the pipe holds
    // would otherwise block and never exit.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.Out.append(buf, n);
    int status = pclose(p);
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Err = ReadAll(errFile);
    return r;
}

// About two bytes in three are 'x' and the rest noise, so the data compresses but not to nothing.
// The same seed gives the same bytes on each run.
std::string Bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng() % 3 ? 'x' : rng());
    return s;
}

} // namespace

// The tool writes exactly the bytes python's zlib and struct give, volumes included, and lists
// and extracts them again.
TEST(ZllzToolTest, CreateMatchesPythonAndRoundTrips)
{
    for (int level = 0; level <= 3; ++level) {
        for (int volumeSize : {0, 1, 61, 1000}) {
            SCOPED_TRACE("level " + std::to_string(level) + " volume " + std::to_string(volumeSize));
            ScratchDir dir;
            std::string a = Bytes(3000, 1), b = "123456789";
            WriteAll(dir / "a.bin", a);
            WriteAll(dir / "b.txt", b);
            WriteAll(dir / "empty", "");
            std::string opts = "--level " + std::to_string(level) +
                               (volumeSize ? " --volume-size " + std::to_string(volumeSize) : "");
            ToolRun made = Zllz("create " + opts + " " + (dir / "mine.zl") + " " + (dir / "a.bin") + " " +
                                (dir / "b.txt") + " " + (dir / "empty"),
                            dir);
            ASSERT_EQ(made.Exit, 0) << made.Err;

            // The python image, with the volume each entry begins on.
            std::string probe = dir / "probe.zl";
            // Describes the same three entries each time; only the volume size and the volume
            // number written into each entry vary.
            auto spec = [&](int size, int va, int vb, int ve) {
                auto one = [&](const char* n, const std::string& data, int v) {
                    return std::string(R"({"name": ")") + n + R"(", "data_hex": ")" + Hex(data) +
                           R"(", "level": )" + std::to_string(level) + R"(, "volume": )" + std::to_string(v) + "}";
                };
                return R"({"volume_size": )" + std::to_string(size) + R"(, "entries": [)" + one("a.bin", a, va) +
                       "," + one("b.txt", b, vb) + "," + one("empty", "", ve) + "]}";
            };
            // Size 0 gives a single undivided file. Its volume numbers do not matter here, as it
            // is read for offsets, sizes and checksums.
            ASSERT_TRUE(MakeArchive(probe, spec(0, 1, 1, 1)));
            // Offsets of each entry in the single image decide the volumes.
            std::string whole = ReadAll(probe);
            std::vector<size_t> starts;
            // The first entry follows the 4-byte signature. Each entry holds its total length at
            // offset 8, least significant byte first, and adding it leads to the next entry.
            for (size_t pos = 4; starts.size() < 3;) {
                starts.push_back(pos);
                uint32_t total = uint8_t(whole[pos + 8]) | uint8_t(whole[pos + 9]) << 8 |
                                 uint8_t(whole[pos + 10]) << 16 | uint32_t(uint8_t(whole[pos + 11])) << 24;
                pos += total;
            }
            // Volumes count from 1. With a size of 61, offset 60 is in volume 1 and offset 61 in
            // volume 2.
            auto vol = [&](size_t off) { return volumeSize ? int(off / volumeSize) + 1 : 1; };
            std::string expectedDir = dir / "py";
            fs::create_directory(expectedDir);
            ASSERT_TRUE(MakeArchive(expectedDir + "/mine.zl", spec(volumeSize, vol(starts[0]), vol(starts[1]), vol(starts[2]))));
            size_t volumes = 0;
            for (const auto& e : fs::directory_iterator(expectedDir)) {
                std::string file = e.path().filename().string();
                // The python folder decides which names are compared; a volume the tool did not
                // write reads as empty and fails here.
                EXPECT_EQ(ReadAll(dir / file), ReadAll(e.path().string())) << file;
                ++volumes;
            }
            // Rounded up, since the last volume may be partly filled: 130 bytes in volumes of 61
            // need (130 + 60) / 61 = 3.
            EXPECT_EQ(volumes, volumeSize ? (whole.size() + volumeSize - 1) / volumeSize : 1);

            ToolRun list = Zllz("list " + (dir / "mine.zl"), dir);
            EXPECT_EQ(list.Exit, 0);
            std::string lines;
            for (size_t i = 0; i < 3; ++i) {
                const char* names[] = {"a.bin", "b.txt", "empty"};
                const std::string* data[] = {&a, &b, nullptr};
                size_t at = starts[i];
                uint32_t csize = uint8_t(whole[at + 20]) | uint8_t(whole[at + 21]) << 8 |
                                 uint8_t(whole[at + 22]) << 16 | uint32_t(uint8_t(whole[at + 23])) << 24;
                char crc[16];
                // The four checksum bytes are printed last one first: CB F4 39 26 in the file is
                // listed as 2639F4CB.
                std::snprintf(crc, sizeof crc, "%02X%02X%02X%02X", uint8_t(whole[at + 31]), uint8_t(whole[at + 30]),
                              uint8_t(whole[at + 29]), uint8_t(whole[at + 28]));
                lines += std::string(names[i]) + "\t" + std::to_string(data[i] ? data[i]->size() : 0) + "\t" +
                         std::to_string(csize) + "\t" + crc + "\t" + std::to_string(level) + "\t" +
                         std::to_string(vol(at)) + "\n";
            }
            EXPECT_EQ(list.Out, lines);
            if (level == 3 && volumeSize == 0) {
                EXPECT_NE(list.Out.find("2639F4CB"), std::string::npos);
            }

            fs::create_directory(dir / "x");
            ToolRun ex = Zllz("extract " + (dir / "mine.zl") + " " + (dir / "x"), dir);
            EXPECT_EQ(ex.Exit, 0) << ex.Err;
            EXPECT_EQ(ex.Out, "a.bin\t0\nb.txt\t0\nempty\t0\n");
            EXPECT_EQ(ReadAll(dir / "x/a.bin"), a);
            EXPECT_EQ(ReadAll(dir / "x/b.txt"), b);
        }
    }
}

TEST(ZllzToolTest, EmptyArchiveAndErrors)
{
    ScratchDir dir;
    EXPECT_EQ(Zllz("create " + (dir / "e.zl"), dir).Exit, 0);
    // Nothing but the 4-byte signature and the 4-byte end marker.
    EXPECT_EQ(Hex(ReadAll(dir / "e.zl")), "5a4c1a1a5a1a4c1a");
    ToolRun empty = Zllz("list " + (dir / "e.zl"), dir);
    EXPECT_EQ(empty.Exit, 0);
    EXPECT_EQ(empty.Out, "");

    WriteAll(dir / "bad.zl", "NOTANARCHIVE");
    ToolRun bad = Zllz("list " + (dir / "bad.zl"), dir);
    EXPECT_NE(bad.Exit, 0);
    EXPECT_EQ(bad.Err, "Illegal signature in file.\n");

    // A data error goes on; a bad header stops; no end marker is no success.
    ASSERT_TRUE(MakeArchive(dir / "mixed.zl", R"({"entries": [{"name": "a", "data_hex": "41", "crc": 9},
        {"name": "../up", "data_hex": "41"}, {"name": "b", "data_hex": "42"}]})"));
    fs::create_directory(dir / "x");
    ToolRun mixed = Zllz("extract " + (dir / "mixed.zl") + " " + (dir / "x"), dir);
    EXPECT_NE(mixed.Exit, 0);
    // The planted checksum gives 254 and the name that climbs out of the folder is refused, yet
    // the entry after them is still extracted.
    EXPECT_EQ(mixed.Out, "a\t254\n../up\trefused\nb\t0\n");
    EXPECT_FALSE(fs::exists(dir / "up"));

    std::string image = ReadAll(dir / "mixed.zl");
    // Only the end marker is replaced, so the entries are intact and the error comes up after they
    // have been read.
    WriteAll(dir / "cut.zl", image.substr(0, image.size() - 4) + "JUNK");
    ToolRun cut = Zllz("extract " + (dir / "cut.zl") + " " + (dir / "x"), dir);
    EXPECT_NE(cut.Exit, 0);
    EXPECT_EQ(cut.Err, "Illegal signature in file.\n");
    ToolRun noEnd = Zllz("list " + (dir / "cut.zl"), dir);
    EXPECT_NE(noEnd.Exit, 0);
    // The entries ahead of the damage are still listed, although the exit code reports failure.
    EXPECT_EQ(noEnd.Out.substr(0, 2), "a\t");
}
