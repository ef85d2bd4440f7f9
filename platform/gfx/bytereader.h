// A little-endian reader over bytes in memory that knows how much remains; every read past
// the end raises EInvalidGraphic naming the format, so readers never run off their input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace kym {

class TByteReader {
public:
    TByteReader(const uint8_t* data, size_t size, const char* format) : FData(data), FSize(size), FFormat(format) {}

    size_t Position() const { return FPos; }
    size_t Size() const { return FSize; }
    size_t Remaining() const { return FSize - FPos; }
    const uint8_t* Here() const { return FData + FPos; }
    const uint8_t* Data() const { return FData; }

    void Need(size_t n) const
    {
        if (n > Remaining())
            Fail("is truncated");
    }
    void Seek(size_t pos)
    {
        if (pos > FSize)
            Fail("is truncated");
        FPos = pos;
    }
    void Skip(size_t n)
    {
        Need(n);
        FPos += n;
    }
    uint8_t U8()
    {
        Need(1);
        return FData[FPos++];
    }
    uint16_t U16()
    {
        Need(2);
        uint16_t v = uint16_t(FData[FPos] | (FData[FPos + 1] << 8));
        FPos += 2;
        return v;
    }
    uint32_t U32()
    {
        Need(4);
        uint32_t v = uint32_t(FData[FPos]) | (uint32_t(FData[FPos + 1]) << 8) | (uint32_t(FData[FPos + 2]) << 16) |
                     (uint32_t(FData[FPos + 3]) << 24);
        FPos += 4;
        return v;
    }
    int32_t I32() { return int32_t(U32()); }

    [[noreturn]] void Fail(const char* what) const;

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
    const char* FFormat;
};

// Everything from the stream's position to its end, refused when larger than `limit`.
std::vector<uint8_t> ReadRemainingBytes(TStream& stream, int64_t limit, const char* format);

} // namespace kym
