/*
 * Supplies the out-of-line half of the bounds-checked reader: the exception text for bad input,
 * and a bulk read that compares a stream's remaining length with its limit before allocating
 * anything.
 */
#include "platform/gfx/bytereader.h"

#include "platform/rtl/format.h"

namespace kym {

void TByteReader::Fail(const char* what) const
{
    throw EInvalidGraphic(AnsiString(FFormat) + " image " + what);
}

std::vector<uint8_t> ReadRemainingBytes(TStream& stream, int64_t limit, const char* format)
{
    int64_t remaining = stream.Remaining();
    if (remaining < 0)
        remaining = 0;
    if (remaining > limit)
        throw EInvalidGraphic(AnsiString(format) + " image is too large");
    std::vector<uint8_t> bytes(static_cast<size_t>(remaining));
    if (remaining > 0)
        stream.ReadBuffer(bytes.data(), remaining);
    return bytes;
}

} // namespace kym
