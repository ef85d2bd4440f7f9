/*
 * Opens a weather station's serial port and gives the station drivers reads, writes and waits on
 * it, plus conversions from text and numbers into channel values. Opening first settles the port
 * name and settings from arguments and registry, then applies the settings to the line. The handle
 * is a file descriptor, kClosed when there is none, which the caller keeps and passes in. ReadPort
 * gives 0 both for an error and for a quiet line, so a driver that waits needs a time limit of its
 * own, measured with Elapsed.
 */
#include "plugins/weather/common/wxport.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "foundation/dutils_serial.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/registry.h"
#include "platform/sys/serial.h"

namespace kym::wx {

TInputWait WaitForInput = PollForInput;

TPortChoice ChooseWeatherPort(int32_t port, const void* config, int32_t configSize, const char* name,
                              const char* regKey)
{
    TPortChoice choice;
    // -3 gives "COM3". INT32_MIN is left out because its negation does not fit 32 bits.
    if (port < 0 && port != INT32_MIN)
        choice.Port = "COM" + IntToStr(-port);
    if (configSize > 0 && config) {
        const char* text = static_cast<const char*>(config);
        choice.Settings.assign(text, strnlen(text, size_t(configSize)));
    }
    if (regKey && *regKey && name) {
        TRegistry reg(HKEY_CURRENT_USER);
        if (reg.OpenKeyReadOnly(AnsiString(regKey) + "\\DLL\\Weather\\" + name)) {
            // A value of another type is no setting.
            try {
                // Port and Settings have a try each, so a bad value in one does not stop the other
                // from being read. An empty Port also replaces the argument, and OpenWeatherPort
                // then returns kClosed.
                if (reg.ValueExists("Port"))
                    choice.Port = Trim(reg.ReadString("Port"));
            } catch (const std::exception&) {
            }
            try {
                if (reg.ValueExists("Settings"))
                    choice.Settings = reg.ReadString("Settings");
            } catch (const std::exception&) {
            }
        }
    }
    return choice;
}

int OpenWeatherPort(int32_t port, const void* config, int32_t configSize, const char* name, const char* regKey)
{
    const TPortChoice choice = ChooseWeatherPort(port, config, configSize, name, regKey);
    if (choice.Port.empty())
        return kClosed;
    int handle = OpenSerialPort(choice.Port);
    if (handle < 0)
        return kClosed;
    if (!choice.Settings.empty()) {
        DCB dcb{};
        bool ok = GetCommState(handle, dcb);
        if (ok) {
            // The text may be refused by an exception; catching it here lets the handle be closed
            // below.
            try {
                TextToDCB(choice.Settings, dcb);
            } catch (const std::exception&) {
                ok = false;
            }
        }
        if (ok) {
            dcb.fDsrSensitivity = 0;
            dcb.fTXContinueOnXoff = 0;
            dcb.fDtrControl |= DTR_CONTROL_ENABLE;
            ok = SetCommState(handle, dcb);
        }
        if (!ok) {
            CloseSerialPort(handle);
            return kClosed;
        }
    }
    return handle;
}

// Resets the caller's handle, so a second close does nothing.
void CloseWeatherPort(int& handle)
{
    if (handle >= 0)
        CloseSerialPort(handle);
    handle = kClosed;
}

void* MakeInquiry(const char* displayName)
{
    auto* block = static_cast<uint8_t*>(std::calloc(1, KYM_WEATHER_INQUIRY_SIZE));
    if (!block)
        return nullptr;
    // At most capacity - 1 characters go into zeroed memory, so the name stays terminated.
    std::strncpy(reinterpret_cast<char*>(block + KYM_WEATHER_INQUIRY_NAME_OFFSET), displayName,
                 KYM_WEATHER_INQUIRY_NAME_CAPACITY - 1);
    const uint32_t flags = KYM_WEATHER_INQUIRY_PORT_SETTINGS;
    std::memcpy(block + KYM_WEATHER_INQUIRY_FLAGS_OFFSET, &flags, sizeof flags);
    return block;
}

bool PollForInput(int handle, uint32_t ms)
{
    pollfd item{handle, POLLIN, 0};
    // A negative timeout would make poll wait without end, so a large ms is cut to INT_MAX.
    const int timeout = ms > INT_MAX ? INT_MAX : int(ms);
    int r;
    do {
        r = ::poll(&item, 1, timeout);
    } while (r < 0 && errno == EINTR);
    if (r > 0 && (item.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // A line that hung up answers every poll at once: wait the time out instead of spinning.
        Sleep(ms);
        return false;
    }
    return r > 0 && (item.revents & POLLIN);
}

size_t ReadPort(int handle, void* buffer, size_t size)
{
    if (handle < 0 || size == 0)
        return 0;
    ssize_t n;
    do {
        n = ::read(handle, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? size_t(n) : 0;
}

// A write may take only part of the bytes, so the loop goes on from where it stopped. When the
// line has no room it waits up to 1000 ms before each retry. After false, some bytes may already
// have been written.
bool WritePort(int handle, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(handle, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd item{handle, POLLOUT, 0};
            if (::poll(&item, 1, 1000) <= 0)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

void FlushPort(int handle)
{
    if (handle >= 0)
        ::tcdrain(handle);
}

void PurgePort(int handle, bool transmit)
{
    if (handle >= 0)
        ::tcflush(handle, transmit ? TCIOFLUSH : TCIFLUSH);
}

uint32_t Elapsed(uint32_t& start)
{
    const uint32_t now = GetTickCount();
    // Plain subtraction would turn start 5000 and now 4000 into 4294966296 and end the caller's
    // wait at once; instead start becomes 4000 and the result is 0.
    if (now < start)
        start = now;
    return now - start;
}

int32_t RoundValue(double value)
{
    if (!std::isfinite(value))
        return kNotAvailable;
    const double r = std::nearbyint(value);
    // Tested before the cast, because converting a double outside the range of int32_t is
    // undefined.
    if (r < double(INT32_MIN) || r >= double(INT32_MAX))
        return kNotAvailable;
    return int32_t(r);
}

// "-12.5 C" gives 5 and -12.5, "7." and ".5" give 2, and "1e5" gives 1 because no exponent is
// taken. When 0 is returned, value is untouched.
size_t DecimalPrefix(std::string_view text, double& value)
{
    size_t i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    const size_t digitsFrom = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    size_t digits = i - digitsFrom;
    if (i < text.size() && text[i] == '.') {
        size_t j = i + 1;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        digits += j - i - 1;
        if (j > i + 1 || digits > 0)
            i = j;
    }
    if (digits == 0)
        return 0;
    // strtod needs a terminated string, and the copy keeps it from reading past the counted
    // characters.
    value = std::strtod(std::string(text.substr(0, i)).c_str(), nullptr);
    return i;
}

bool DecimalNumber(std::string_view text, double& value)
{
    return !text.empty() && DecimalPrefix(text, value) == text.size();
}

bool IntegerNumber(std::string_view text, int64_t& value)
{
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    // Ten digits at most keep n far inside int64_t; the return line then tests the 32-bit range,
    // so 2147483648 is refused although value has been set.
    if (i == text.size() || text.size() - i > 10)
        return false;
    int64_t n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        n = n * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -n : n;
    return value >= INT32_MIN && value <= INT32_MAX;
}

int32_t WindValue(int64_t degrees, int64_t speed)
{
    if (degrees < 0 || degrees > 0xFFFF || speed < 0 || speed > 0xFFFF)
        return kNotAvailable;
    // Unsigned, so that a speed of 0x8000 or more can reach the top bit. Speed 161 and 90 degrees
    // give 161 * 65536 + 90 = 10551386.
    return int32_t((uint32_t(speed) << 16) | uint32_t(degrees));
}

} // namespace kym::wx
