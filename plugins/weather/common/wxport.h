// What the four station plug-ins share: opening the station's serial port from the host's
// arguments and the plug-in's registry key, the inquiry block, waiting on the port and the
// conversions into channel values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/rtl/types.h"
#include "platform/sys/weatherplugin.h"

namespace kym::wx {

constexpr int32_t kNotAvailable = KYM_WEATHER_NOT_AVAILABLE;
constexpr int kClosed = -1;

// The port name and settings text the plug-in opens with: "COM<-port>" for a negative port
// (none for 0, positive or the lowest int32), the settings text within configSize bytes (up to
// a NUL, which it need not hold); then the plug-in's "Port" (trimmed) and "Settings" values
// under HKEY_CURRENT_USER <regKey>\DLL\Weather\<name> replace them when present.
struct TPortChoice {
    AnsiString Port;
    AnsiString Settings;
};
TPortChoice ChooseWeatherPort(int32_t port, const void* config, int32_t configSize, const char* name,
                              const char* regKey);

// Opens the chosen port exclusively; a non-empty settings text is applied on top of the line's
// current settings with DSR sensitivity and transmit-on-XOFF off and DTR on. Reads return at once.
// kClosed when there is no port name, the port does not open, or the text or the line refuses.
int OpenWeatherPort(int32_t port, const void* config, int32_t configSize, const char* name, const char* regKey);
void CloseWeatherPort(int& handle);

// The inquiry block: KYM_WEATHER_INQUIRY_SIZE zeroed bytes from calloc with the display name and
// the flags (settings in the registry); null when it cannot be had.
void* MakeInquiry(const char* displayName);

// Waits until input is waiting or ms have passed; true when input is waiting. Tests that run on
// a fake clock replace it with a wait that advances the clock.
using TInputWait = bool (*)(int handle, uint32_t ms);
extern TInputWait WaitForInput;
bool PollForInput(int handle, uint32_t ms);

// What has arrived, at most size bytes, without waiting (0 when nothing or on an error).
size_t ReadPort(int handle, void* buffer, size_t size);
bool WritePort(int handle, const void* data, size_t size);
void FlushPort(int handle);               // waits until the output has gone out
void PurgePort(int handle, bool transmit); // drops what has arrived (and what waits to go out)

// Milliseconds since start on the replaceable tick count; a tick count that went backwards
// moves start to now.
uint32_t Elapsed(uint32_t& start);

// A real number rounded to the nearest integer, halves to even; not available when it is not
// finite or does not fit 32 bits (or lands on the sentinel itself).
int32_t RoundValue(double value);
// A wind value: direction in the low and speed in the high 16 bits; not available when either
// does not fit.
int32_t WindValue(int64_t degrees, int64_t speed);

// The decimal number at the start of text ("-" allowed, digits, a "." and more digits): the
// count of characters it takes, 0 when text does not begin with one.
size_t DecimalPrefix(std::string_view text, double& value);
// text as a whole is such a number.
bool DecimalNumber(std::string_view text, double& value);
// text as a whole is an integer ("-" allowed) that fits 32 bits.
bool IntegerNumber(std::string_view text, int64_t& value);

// Runs an export's body; whatever it raises gives the fallback.
template <typename F, typename R>
R Guarded(F&& body, R fallback) noexcept
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}
template <typename F>
void Guarded(F&& body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

} // namespace kym::wx

#define KYM_WEATHER_EXPORT extern "C" __attribute__((visibility("default")))
