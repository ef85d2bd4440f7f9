// Shared by the page-model tests: bytes laid out by hand from the record tables, a temporary
// data root, a display of known size, and a catcher for reported load errors.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/uDisplayArea.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "platform/rtl/streams.h"
#include "platform/sys/paths.h"

extern char** environ;

namespace kym::pagetest {

// Little-endian bytes appended in order.
class Bytes {
public:
    Bytes& I8(int8_t v) { return Raw(&v, 1); }
    Bytes& U8(uint8_t v) { return Raw(&v, 1); }
    Bytes& I16(int16_t v) { return Raw(&v, 2); }
    Bytes& U16(uint16_t v) { return Raw(&v, 2); }
    Bytes& I32(int32_t v) { return Raw(&v, 4); }
    Bytes& U32(uint32_t v) { return Raw(&v, 4); }
    Bytes& Text(const std::string& s) { return Raw(s.data(), s.size()); }
    Bytes& Zeros(size_t n)
    {
        FData.append(n, '\0');
        return *this;
    }
    // A length byte and the text, padded with zeros to `width` bytes.
    Bytes& ShortString(const std::string& s, size_t width)
    {
        U8(uint8_t(s.size()));
        Text(s);
        return Zeros(width - 1 - s.size());
    }
    Bytes& Raw(const void* p, size_t n)
    {
        FData.append(static_cast<const char*>(p), n);
        return *this;
    }
    Bytes& Add(const Bytes& other) { return Text(other.Str()); }
    // Overwrites at an offset (the data grows when needed).
    template <class T> Bytes& Put(size_t offset, T value)
    {
        if (FData.size() < offset + sizeof(T))
            FData.resize(offset + sizeof(T), '\0');
        std::memcpy(FData.data() + offset, &value, sizeof(T));
        return *this;
    }
    Bytes& PutText(size_t offset, const std::string& s)
    {
        if (FData.size() < offset + s.size())
            FData.resize(offset + s.size(), '\0');
        FData.replace(offset, s.size(), s);
        return *this;
    }
    const std::string& Str() const { return FData; }
    size_t Size() const { return FData.size(); }

private:
    std::string FData;
};

// A chunk: kind, size counting itself, payload.
inline Bytes Chunk(int32_t kind, const Bytes& payload)
{
    Bytes b;
    b.I32(kind).I32(int32_t(payload.Size() + 4)).Add(payload);
    return b;
}
inline Bytes TextChunk(int32_t kind, const std::string& text)
{
    return Chunk(kind, Bytes().Text(text));
}

inline Bytes FontBytes(const std::string& name, int32_t height, uint8_t style, uint8_t pitch)
{
    Bytes b;
    b.ShortString(name, 78).Zeros(2).I32(height).U8(style).U8(pitch).Zeros(2);
    return b;
}

inline std::string StreamBytes(TMemoryStream& stream)
{
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

inline void LoadBytes(TMemoryStream& stream, const std::string& bytes)
{
    stream.Clear();
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
}

inline std::string SavedBytes(TTextPage& page)
{
    std::unique_ptr<TMemoryStream> stream = page.SaveToMemoryStream();
    return StreamBytes(*stream);
}

// A page read from bytes that start with the signature or an old version word.
inline std::unique_ptr<TTextPage> PageFromBytes(const std::string& bytes, bool dropIncomplete = false)
{
    TMemoryStream stream;
    LoadBytes(stream, bytes);
    return LoadPageFromStream(stream, ".mvq", dropIncomplete);
}

inline std::string Signature()
{
    return Bytes().U32(kPageSignature).Str();
}

// The data root, the display area and the error reporter set for one test and restored after.
class PageEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-page-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Root = pattern + "/";
        SetDataRoot(Root);
        FKeptArea = DisplayAreaRect;
        FKeptAreaSet = DisplayAreaSet;
        SetDisplayArea(TRect{0, 0, 640, 480});
        FKeptReporter = ReportPageError;
        Reported().clear();
        ReportPageError = [](const AnsiString& message) { Reported().push_back(message); };
    }
    void TearDown() override
    {
        ReportPageError = FKeptReporter;
        DisplayAreaRect = FKeptArea;
        DisplayAreaSet = FKeptAreaSet;
        SetDataRoot("");
        std::error_code ec;
        std::filesystem::remove_all(Root, ec);
    }

    static std::vector<std::string>& Reported()
    {
        static std::vector<std::string> messages;
        return messages;
    }

    void WriteFile(const std::string& name, const std::string& bytes)
    {
        std::ofstream(Root + name, std::ios::binary) << bytes;
    }

    std::string Root;

private:
    TRect FKeptArea;
    bool FKeptAreaSet = false;
    TPageErrorReporter FKeptReporter = nullptr;
};

// Runs a program with an argument vector and waits for it; its exit code, or -1.
inline int RunProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

constexpr const char* kPython = "/usr/bin/python3";

// The bytes compressed with python3's zlib; false when python3 is not there.
inline bool PythonZlibCompress(const std::string& folder, const std::string& input, std::string& output)
{
    if (access(kPython, X_OK) != 0)
        return false;
    const std::string in = folder + "zin.bin";
    const std::string out = folder + "zout.bin";
    std::ofstream(in, std::ios::binary) << input;
    const int rc = RunProgram({kPython, "-c",
                               "import sys, zlib\n"
                               "data = open(sys.argv[1], 'rb').read()\n"
                               "open(sys.argv[2], 'wb').write(zlib.compress(data))\n",
                               in, out});
    if (rc != 0)
        return false;
    std::ifstream file(out, std::ios::binary);
    output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

} // namespace kym::pagetest
