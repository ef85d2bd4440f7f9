// Shared by the schedule-model tests: bytes built by hand, a temporary data root.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/rtl/streams.h"
#include "platform/sys/paths.h"

namespace kym::schedtest {

// Little-endian bytes appended to a string, as the stored formats lay them out.
class Bytes {
public:
    Bytes& I16(int16_t v) { return Raw(&v, 2); }
    Bytes& I32(int32_t v) { return Raw(&v, 4); }
    Bytes& U32(uint32_t v) { return Raw(&v, 4); }
    Bytes& F64(double v) { return Raw(&v, 8); }
    Bytes& U8(uint8_t v) { return Raw(&v, 1); }
    Bytes& Text(const std::string& s) { return Raw(s.data(), s.size()); }
    Bytes& Zeros(size_t n)
    {
        FData.append(n, '\0');
        return *this;
    }
    Bytes& Raw(const void* p, size_t n)
    {
        FData.append(static_cast<const char*>(p), n);
        return *this;
    }
    const std::string& Str() const { return FData; }
    size_t Size() const { return FData.size(); }

private:
    std::string FData;
};

inline int32_t Int32At(const std::string& bytes, size_t offset)
{
    int32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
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

// A fresh folder used as the data root for the test's lifetime.
class TempDataRoot {
public:
    TempDataRoot()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-sched-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            FPath = pattern + "/";
        SetDataRoot(FPath);
    }
    ~TempDataRoot()
    {
        SetDataRoot("");
        std::error_code ec;
        if (!FPath.empty())
            std::filesystem::remove_all(FPath, ec);
    }
    TempDataRoot(const TempDataRoot&) = delete;
    TempDataRoot& operator=(const TempDataRoot&) = delete;

    const std::string& Path() const { return FPath; }
    void Touch(const std::string& relative) const
    {
        const std::filesystem::path file = FPath + relative;
        std::filesystem::create_directories(file.parent_path());
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (f)
            std::fclose(f);
    }

private:
    std::string FPath;
};

} // namespace kym::schedtest
