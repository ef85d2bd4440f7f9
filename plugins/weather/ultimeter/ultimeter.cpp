/*
 * Cuts records out of the bytes a weather station sends and answers channel requests from the last
 * whole record. Timer lets the framer read what the port holds; Received searches the buffer for
 * the markers "!!", "$ULTW" and "&CR&", and Keep copies a whole record over the one before. Data
 * then finds the record's kind and looks up where that kind carries the channel. It does not read
 * the port, so values are only as fresh as the last record that Timer completed.
 */
#include "plugins/weather/ultimeter/ultimeter.h"

#include <cmath>
#include <cstring>

#include "plugins/weather/common/wxport.h"

namespace kym::wx {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr size_t kShortRecord = 44;
constexpr size_t kUltwLength = 51;
constexpr size_t kCompleteLength = 454;
constexpr size_t kTail = 5;

bool At(const uint8_t* p, size_t left, const char* marker)
{
    const size_t n = std::strlen(marker);
    return left >= n && std::memcmp(p, marker, n) == 0;
}

// The order after kNone matches the columns of Offset and Direction, since Data uses kind - kShort
// as the index.
enum TKind { kNone, kShort, kUltw, kComplete };

TKind KindOf(const uint8_t* record, size_t length)
{
    if (At(record, length, "!!"))
        return kShort;
    if (At(record, length, "$ULTW"))
        return kUltw;
    if (At(record, length, "&CR&"))
        return kComplete;
    return kNone;
}

// A field of width hexadecimal digits at offset; false when it is outside the record, begins
// with "-" or holds anything but hexadecimal digits.
bool Field(const uint8_t* record, size_t length, int offset, int width, uint32_t& value)
{
    // The sign is tested first: -1 cast to size_t plus a width of 4 wraps to 3 and would pass the
    // length test.
    if (offset < 0 || size_t(offset) + size_t(width) > length)
        return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
        const uint8_t c = record[offset + i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        value = value * 16 + uint32_t(digit);
    }
    return true;
}

enum TConversion { kTemperature, kPressure, kHumidity, kRain, kWind };

struct TChannel {
    int32_t Channel;
    TConversion Conversion;
    int Offset[3];    // "!!", "$ULTW", "&CR&"; -1 when the kind does not carry it
    int Direction[3]; // wind only
};

// Offsets count characters from the start of the marker. Channels 50 and 60 share their fields in
// the first two kinds and differ only in "&CR&". The {} of the other rows reads as offset 0, so
// Direction has meaning for kWind alone.
constexpr TChannel kChannels[] = {
    {10, kTemperature, {22, -1, 48}, {}},  {11, kTemperature, {-1, -1, 340}, {}},
    {12, kTemperature, {-1, -1, 164}, {}}, {20, kTemperature, {10, 13, 24}, {}},
    {21, kTemperature, {-1, -1, 276}, {}}, {22, kTemperature, {-1, -1, 100}, {}},
    {30, kTemperature, {-1, -1, 60}, {}},  {40, kPressure, {18, 21, 32}, {}},
    {41, kPressure, {-1, -1, 312}, {}},    {42, kPressure, {-1, -1, 128}, {}},
    {44, kPressure, {-1, 25, 36}, {}},     {50, kWind, {2, 5, 4}, {8, 11, 10}},
    {53, kTemperature, {-1, -1, 20}, {}},  {60, kWind, {2, 5, 12}, {8, 11, 18}},
    {70, kHumidity, {30, -1, 56}, {}},     {71, kHumidity, {-1, -1, 396}, {}},
    {72, kHumidity, {-1, -1, 220}, {}},    {80, kHumidity, {26, 37, 52}, {}},
    {81, kHumidity, {-1, -1, 368}, {}},    {82, kHumidity, {-1, -1, 192}, {}},
    {90, kRain, {14, 17, 28}, {}},
};

} // namespace

void TUltimeterFramer::Remove(size_t at, size_t n)
{
    std::memmove(FBuffer + at, FBuffer + at + n, FCount - at - n);
    FCount -= n;
}

// Replaces the previous record. The copy must come before Remove, which moves the following bytes
// over it.
void TUltimeterFramer::Keep(size_t at, size_t n)
{
    FRecordLength = n < kBufferUse ? n : kBufferUse;
    std::memcpy(FRecord, FBuffer + at, FRecordLength);
    Remove(at, n);
}

// A marker split between two reads must survive. The longest, "$ULTW", has 5 characters, so its
// unfinished start fits the tail.
void TUltimeterFramer::KeepTail()
{
    if (FCount > kTail)
        Remove(0, FCount - kTail);
}

// The number of bytes that may be added behind FCount. A full buffer is cut to its tail and gives
// 0 for this call; the next one finds room.
size_t TUltimeterFramer::PrepareRead()
{
    if (FCount >= kBufferUse) {
        KeepTail();
        return 0;
    }
    return kBufferUse - FCount;
}

// FBuffer must already hold the n new bytes at FCount. Keep and Remove close the gap at i, so the
// scan goes on at the same index. False means an unfinished record waits at the front of the
// buffer, with what preceded it dropped; true means the scan reached the end.
bool TUltimeterFramer::Received(size_t n)
{
    FCount += n;
    size_t i = 0;
    while (i < FCount) {
        const size_t left = FCount - i;
        const uint8_t* p = FBuffer + i;
        if (left > 2 && p[0] == '!' && p[1] == '!') {
            if (left < kShortRecord) {
                Remove(0, i);
                return false;
            }
            // A "!!" record has no fixed length: the CR is looked for from byte 42 on, which makes
            // 44 the shortest. With i = 3 and the CR at 45, the length kept is 45 + 2 - 3 = 44.
            const void* cr = std::memchr(p + 42, kCR, left - 42);
            const size_t at = cr ? size_t(static_cast<const uint8_t*>(cr) - FBuffer) : FCount;
            if (at + 1 < FCount && FBuffer[at + 1] == kLF) {
                Keep(i, at + 2 - i);
                continue;
            }
            if (FCount > kGiveUp) {
                // Only the marker is dropped, so a record that begins in the bytes after it can
                // still be found.
                Remove(i, 2);
                continue;
            }
            Remove(0, i);
            return false;
        }
        if (At(p, left, "$ULTW")) {
            if (left < kUltwLength) {
                Remove(0, i);
                return false;
            }
            if (p[kUltwLength - 2] == kCR && p[kUltwLength - 1] == kLF)
                Keep(i, kUltwLength);
            else
                Remove(i, 5);
            continue;
        }
        if (At(p, left, "&CR&")) {
            if (left < kCompleteLength) {
                Remove(0, i);
                return false;
            }
            if (p[kCompleteLength - 2] == kCR && p[kCompleteLength - 1] == kLF)
                Keep(i, kCompleteLength);
            else
                Remove(i, 4);
            continue;
        }
        ++i;
    }
    KeepTail();
    return true;
}

int32_t TUltimeterFramer::Data(int32_t channel) const
{
    const TKind kind = KindOf(FRecord, FRecordLength);
    if (kind == kNone)
        return kNotAvailable;
    const int column = kind - kShort;
    for (const TChannel& entry : kChannels) {
        if (entry.Channel != channel)
            continue;
        uint32_t v;
        if (!Field(FRecord, FRecordLength, entry.Offset[column], 4, v))
            return kNotAvailable;
        switch (entry.Conversion) {
        case kTemperature: {
            // The four digits are a signed 16-bit number: 02D5 is 725 and gives 2250 + 27316 =
            // 29566; FFFF is -1 and gives -1783 + 27316 = 25533, as the division cuts toward zero.
            const int32_t tenths = int16_t(uint16_t(v));
            return (tenths - 320) * 50 / 9 + 27316;
        }
        case kPressure: return RoundValue(v * 3 / 4.0);
        case kHumidity: return int32_t(v * 10);
        case kRain: return RoundValue(v * 25.4);
        case kWind: {
            uint32_t direction;
            if (!Field(FRecord, FRecordLength, entry.Direction[column], 2, direction))
                return kNotAvailable;
            // The direction byte divides the circle into 256 steps: 64 gives 90 degrees, 255 gives
            // 358.6, rounded 359.
            return WindValue(std::nearbyint(direction * 360 / 256.0), v);
        }
        }
    }
    return kNotAvailable;
}

bool TUltimeterLink::Init(int32_t port, const void* config, int32_t configSize, const char* regKey)
{
    Done();
    FPort = OpenWeatherPort(port, config, configSize, "WXLINK_ULTIMETER", regKey);
    return FPort >= 0;
}

void TUltimeterLink::Done()
{
    CloseWeatherPort(FPort);
    FFramer.Clear();
}

void TUltimeterLink::Timer()
{
    if (FPort < 0)
        return;
    FFramer.Receive([this](uint8_t* target, size_t room) { return ReadPort(FPort, target, room); });
}

int32_t TUltimeterLink::Data(int32_t channel) const
{
    return FPort < 0 ? kNotAvailable : FFramer.Data(channel);
}

} // namespace kym::wx
