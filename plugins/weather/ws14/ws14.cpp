/*
 * Collects the bytes the station pushes, cuts out frames and answers channels from the fields of
 * the last complete one. The link's Timer feeds the framer, whose Scan moves a finished frame from
 * the receive buffer to a separate copy. Data reads only that copy, so a half-received frame never
 * disturbs the answers, and the old values stand until another frame is complete or the link is
 * closed.
 */
#include "plugins/weather/ws14/ws14.h"

#include <cmath>
#include <cstring>

#include "plugins/weather/common/wxport.h"

namespace kym::wx {

namespace {

constexpr uint8_t kSTX = 0x02;
constexpr uint8_t kETX = 0x03;
constexpr size_t kTail = 5;

bool Number(std::string_view field, double& value)
{
    return DecimalNumber(field, value);
}

} // namespace

// True asks for more reading, which happens only when no STX is in the buffer; an open frame also
// ends this tick.
bool TWS14Framer::Scan()
{
    const auto* stx = static_cast<const uint8_t*>(std::memchr(FBuffer, kSTX, FCount));
    if (!stx) {
        // Without an STX nothing here can begin a frame, so all but the last 5 bytes are dropped
        // to make room.
        if (FCount > kTail) {
            std::memmove(FBuffer, FBuffer + FCount - kTail, kTail);
            FCount = kTail;
        }
        return true;
    }
    size_t start = size_t(stx - FBuffer);
    for (size_t i = start + 1; i < FCount; ++i) {
        // A second STX before any ETX abandons the frame begun earlier.
        if (FBuffer[i] == kSTX) {
            start = i;
        } else if (FBuffer[i] == kETX) {
            FFrameLength = i + 1 - start;
            std::memcpy(FFrame, FBuffer + start, FFrameLength);
            // Bytes after the ETX move to the front, where the next tick finds them.
            std::memmove(FBuffer, FBuffer + i + 1, FCount - i - 1);
            FCount -= i + 1;
            return false;
        }
    }
    // An open frame is awaited; a full buffer keeps only what follows its last STX, so that
    // later frames are taken again.
    if (FCount >= kBufferUse) {
        // With the last STX at 0 and 511 bytes held, 510 are kept. They contain no STX, so the
        // next scan cuts them to the tail.
        const size_t keep = FCount - start - 1;
        std::memmove(FBuffer, FBuffer + start + 1, keep);
        FCount = keep;
    }
    return false;
}

// An empty field between two commas still counts as present; the view points into FFrame and holds
// only until the next frame is copied there.
bool TWS14Framer::Field(int n, std::string_view& field) const
{
    if (FFrameLength < 2 || n < 1)
        return false;
    std::string_view text(reinterpret_cast<const char*>(FFrame) + 1, FFrameLength - 2); // between STX and ETX
    for (int k = 1;; ++k) {
        const size_t comma = text.find(',');
        if (k == n) {
            // For the last field comma is npos, and substr then takes all that is left.
            field = text.substr(0, comma);
            return true;
        }
        if (comma == std::string_view::npos)
            return false;
        text.remove_prefix(comma + 1);
    }
}

int32_t TWS14Framer::Data(int32_t channel) const
{
    std::string_view field;
    double v = 0;
    // Leaves its result in the shared v, so each value must be used before the next call.
    auto number = [&](int n) { return Field(n, field) && Number(field, v); };
    switch (channel) {
    // Celsius to hundredths of a kelvin: 20.5 gives 2050 + 27316 = 29366.
    case 20: return number(1) ? RoundValue(v * 100 + 27316) : kNotAvailable;
    case 10: return number(2) ? RoundValue(v * 100 + 27316) : kNotAvailable;
    case 40: return number(3) ? RoundValue(v * 7.5) : kNotAvailable;
    case 80: return number(4) ? RoundValue(v * 100) : kNotAvailable;
    case 30: return number(5) ? RoundValue(v * 100 + 27316) : kNotAvailable;
    case 50:
    case 60: {
        if (!number(6))
            return kNotAvailable;
        // The speed is computed first because number(7) overwrites v with the direction.
        const int32_t speed = RoundValue(v * 10);
        // The direction must be a whole number from 0 to 65535; the negated range test also
        // refuses NaN.
        if (speed == kNotAvailable || !number(7) || !(v >= 0 && v <= 0xFFFF) || v != std::floor(v))
            return kNotAvailable;
        return WindValue(int64_t(v), speed);
    }
    case 92:
        if (!Field(8, field))
            return kNotAvailable;
        return field == "D" ? 26 : field == "N" ? 0 : kNotAvailable;
    case 90: return number(9) ? RoundValue(v * 25.4) : kNotAvailable;
    case 100: return number(10) ? RoundValue(v * 100) : kNotAvailable;
    default: return kNotAvailable;
    }
}

// Closing first also clears the framer, so no frame from an earlier session is answered after
// reopening.
bool TWS14Link::Init(int32_t port, const void* config, int32_t configSize, const char* regKey)
{
    Done();
    FPort = OpenWeatherPort(port, config, configSize, "WXLINK_WS14", regKey);
    return FPort >= 0;
}

void TWS14Link::Done()
{
    CloseWeatherPort(FPort);
    FFramer.Clear();
}

void TWS14Link::Timer()
{
    if (FPort < 0)
        return;
    FFramer.Receive([this](uint8_t* target, size_t room) { return ReadPort(FPort, target, room); });
}

int32_t TWS14Link::Data(int32_t channel) const
{
    return FPort < 0 ? kNotAvailable : FFramer.Data(channel);
}

} // namespace kym::wx
