// Shared by the picture tests: outside tools (gifbuild, ImageMagick) run with an argument
// vector, GIF bytes built by hand with an LZW code writer, and pixels of decoded pictures as
// 0xAARRGGBB with alpha 0 where the mask says transparent.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/uExtGraphic.h"
#include "platform/rtl/streams.h"

extern char** environ;

namespace kym::pictest {

// Splits PATH at the colons and tries name in the directories in order, stopping at the first
// executable hit. Empty entries are skipped, and an unset PATH yields an empty list and so false.
inline bool HaveTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs a program; its standard output goes to outFile (or nowhere). The exit code, -1 when it
// could not run.
inline int RunTool(const std::vector<std::string>& args, const std::string& outFile = "/dev/null")
{
    // The pointers refer to the strings inside args, which outlive the call. The const_cast is
    // needed because posix_spawnp takes char* const[]. args must not be empty, since argv[0] names
    // the program.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The argument vector has to end in a null pointer, because no count is passed with it.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC drops what an earlier run left in outFile, so a shorter result cannot keep an old
    // tail.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Searches PATH for the program and returns an error number instead of setting errno. The file
    // actions take effect in the child, so the test's own output streams stay as they are.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit code and counts as -1, like one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadWholeFile(const std::string& path)
{
    // Binary mode and stream buffer iterators keep all bytes, whitespace included. A file that
    // cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a tool started next reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A folder of its own for one test.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer of the
        // string's own.
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-pic-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            FPath = pattern + "/";
    }
    ~TempFolder()
    {
        // The error_code overload reports a failed removal without throwing, which matters inside
        // a destructor. An empty FPath means no folder was made, and nothing is removed.
        std::error_code ec;
        if (!FPath.empty())
            std::filesystem::remove_all(FPath, ec);
    }
    // A copy would remove the folder in its destructor while the original still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // Plain concatenation is enough because FPath already ends in a slash.
    std::string operator/(const std::string& name) const { return FPath + name; }

private:
    std::string FPath;
};

inline void LoadInto(TGraphic& graphic, const std::string& bytes)
{
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position at the end, so loading without this step would start after the
    // data.
    stream.SetPosition(0);
    graphic.LoadFromStream(stream);
}

// The picture's pixels; transparent ones (by the mask) read 0 so that only their being
// transparent is compared.
inline std::vector<uint32_t> Pixels(TExtendedGraphic& graphic)
{
    const TBitmap& bitmap = graphic.Bitmap;
    std::vector<uint32_t> out;
    HBITMAP mask = MaskHandleOf(graphic);
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        for (int32_t x = 0; x < bitmap.Width(); ++x) {
            // The mask holds eight pixels a byte, leftmost in the highest bit: x = 10 is in byte
            // 1, shifted right by 5. A null mask makes the whole picture opaque.
            bool transparent = mask && ((mask->Row(y)[x >> 3] >> (7 - (x & 7))) & 1);
            // Forcing alpha to 255 keeps opaque black, 0xFF000000, distinct from a transparent 0.
            out.push_back(transparent ? 0 : (bitmap.Image().GetArgb(x, y) | 0xFF000000u));
        }
    return out;
}

// ImageMagick's coalesced frames of a GIF (each the whole screen), in the same form.
inline std::vector<std::vector<uint32_t>> CoalescedFrames(const TempFolder& dir, const std::string& gif, int width,
                                                          int height)
{
    std::string out = dir / "frames.rgba";
    // The rgba format is raw data without a header, with the frames one after another, so the
    // caller has to supply the screen size to split it.
    if (RunTool({"convert", gif, "-coalesce", "-depth", "8", "rgba:" + out}) != 0)
        return {};
    std::string bytes = ReadWholeFile(out);
    size_t frameBytes = size_t(width) * size_t(height) * 4;
    std::vector<std::vector<uint32_t>> frames;
    // The frameBytes test prevents an endless loop for a zero size, and an incomplete last frame
    // is dropped. A 4 by 2 screen takes 32 bytes a frame.
    for (size_t at = 0; frameBytes && at + frameBytes <= bytes.size(); at += frameBytes) {
        std::vector<uint32_t> frame;
        for (size_t i = at; i < at + frameBytes; i += 4) {
            // Going through uint8_t stops a byte above 127 from being sign-extended into the
            // higher channels.
            auto b = [&](size_t k) { return uint32_t(uint8_t(bytes[i + k])); };
            frame.push_back(b(3) == 0 ? 0 : (0xFF000000u | b(0) << 16 | b(1) << 8 | b(2)));
        }
        frames.push_back(frame);
    }
    return frames;
}

// A GIF built by gifbuild from its text form; empty when gifbuild failed.
inline std::string GifBuild(const TempFolder& dir, const std::string& spec, const std::string& name = "built")
{
    WriteWholeFile(dir / (name + ".txt"), spec);
    std::string gif = dir / (name + ".gif");
    // gifbuild writes the GIF to its standard output, which RunTool directs into the .gif file.
    // Builds sharing a folder need different names if their files are to be kept.
    if (RunTool({"gifbuild", dir / (name + ".txt")}, gif) != 0)
        return {};
    return ReadWholeFile(gif);
}

// LZW codes of explicit widths, packed least significant bit first.
class CodeWriter {
public:
    CodeWriter& Code(int code, int width)
    {
        // New codes go above the pending bits. Code(256, 9) emits 00 and leaves one bit set;
        // Code(5, 9) then makes 0x0B, emits it and leaves two zero bits. A code must fit its
        // width, or its upper bits spill into the next code.
        FBits |= uint64_t(code) << FCount;
        FCount += width;
        while (FCount >= 8) {
            FBytes.push_back(char(FBits & 0xFF));
            FBits >>= 8;
            FCount -= 8;
        }
        return *this;
    }
    std::string Bytes() const
    {
        // Works on a copy and pads the last partial byte with zero bits, so more codes can be
        // added afterwards.
        std::string out = FBytes;
        if (FCount > 0)
            out.push_back(char(FBits & 0xFF));
        return out;
    }

private:
    std::string FBytes;
    uint64_t FBits = 0;
    int FCount = 0;
};

// GIF bytes put together block by block.
class GifBytes {
public:
    GifBytes(int width, int height, const std::vector<uint32_t>& globalColors, const char* version = "89a")
    {
        FData = std::string("GIF") + version;
        U16(width).U16(height);
        int bits = TableBits(globalColors.size());
        // The top bit announces a colour table and the low three bits hold its size exponent less
        // one. Four colours give bits = 2 and the byte 0x91; an empty list gives 0 and no table.
        FData.push_back(char(globalColors.empty() ? 0 : 0x80 | ((bits - 1) << 4) | (bits - 1)));
        FData.push_back(0); // background
        FData.push_back(0); // aspect
        Table(globalColors, bits);
    }
    // Applies to the image added next. A negative transparent means no transparent index:
    // Control(2, 10, 3) writes the flags 09, the delay 0A 00 and the index 03.
    GifBytes& Control(int disposal, int delay, int transparent = -1)
    {
        FData += "\x21\xF9\x04";
        FData.push_back(char((disposal << 2) | (transparent >= 0 ? 1 : 0)));
        U16(delay);
        FData.push_back(char(transparent >= 0 ? transparent : 0));
        FData.push_back(0);
        return *this;
    }
    // An image whose pixels are coded without compression: a clear code before every run of
    // literal codes short enough to keep the code width at minCodeSize + 1.
    GifBytes& Image(int left, int top, int width, int height, const std::vector<uint8_t>& pixels, int minCodeSize = 8,
                    const std::vector<uint32_t>& localColors = {}, bool interlaced = false)
    {
        CodeWriter codes;
        const int clear = 1 << minCodeSize, width9 = minCodeSize + 1;
        // After a clear code the first literal adds no table entry and later ones add one each.
        // With minCodeSize 8 a run of 253 fills entries 258 to 509, short of 512 where codes would
        // grow to 10 bits. minCodeSize must be at least 2, and pixels must be below clear.
        const size_t run = size_t(clear - 3);
        for (size_t i = 0; i < pixels.size(); ++i) {
            if (i % run == 0)
                codes.Code(clear, width9);
            codes.Code(pixels[i], width9);
        }
        // The code after clear marks the end of the data.
        codes.Code(clear + 1, width9);
        return RawImage(left, top, width, height, codes.Bytes(), minCodeSize, localColors, interlaced);
    }
    // Takes the LZW bytes as given, so codes written by hand can be wrapped too. The interlaced
    // argument just sets the flag; rows must already be in stored order.
    GifBytes& RawImage(int left, int top, int width, int height, const std::string& lzw, int minCodeSize = 8,
                       const std::vector<uint32_t>& localColors = {}, bool interlaced = false)
    {
        FData.push_back(0x2C);
        U16(left).U16(top).U16(width).U16(height);
        int bits = TableBits(localColors.size());
        FData.push_back(char((localColors.empty() ? 0 : 0x80 | (bits - 1)) | (interlaced ? 0x40 : 0)));
        Table(localColors, bits);
        FData.push_back(char(minCodeSize));
        // Data is cut into sub-blocks of at most 255 bytes, as the length is one byte: 600 bytes
        // become 255, 255 and 90. The zero byte after the loop ends the chain.
        for (size_t at = 0; at < lzw.size(); at += 255) {
            std::string block = lzw.substr(at, 255);
            FData.push_back(char(block.size()));
            FData += block;
        }
        FData.push_back(0);
        return *this;
    }
    GifBytes& Trailer()
    {
        FData.push_back(0x3B);
        return *this;
    }
    const std::string& Str() const { return FData; }

private:
    GifBytes& U16(int v)
    {
        // Low byte first, so 300 is written as 2C 01.
        FData.push_back(char(v & 0xFF));
        FData.push_back(char((v >> 8) & 0xFF));
        return *this;
    }
    static int TableBits(size_t colors)
    {
        // The exponent of the smallest power of two that holds the colours, at least 1: 3 colours
        // give 2 and 5 give 3.
        int bits = 1;
        while ((size_t(1) << bits) < colors)
            ++bits;
        return bits;
    }
    void Table(const std::vector<uint32_t>& colors, int bits)
    {
        if (colors.empty())
            return;
        // The header can state just powers of two, so missing entries are filled with black; three
        // colours produce a table of four.
        for (size_t i = 0; i < (size_t(1) << bits); ++i) {
            uint32_t c = i < colors.size() ? colors[i] : 0;
            FData.push_back(char((c >> 16) & 0xFF));
            FData.push_back(char((c >> 8) & 0xFF));
            FData.push_back(char(c & 0xFF));
        }
    }

    std::string FData;
};

} // namespace kym::pictest
