// Test support for the weather-station plug-ins: a pseudo-terminal pair whose master side plays
// the station, a private registry and data folder, the built plug-ins loaded with dlopen, and
// the stations that answer requests (Davis, WRL-25M) on a thread of their own.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sys/clock.h"
#include "platform/sys/weatherplugin.h"
#include "plugins/weather/common/wxport.h"

namespace wxtest {

constexpr int32_t NA = KYM_WEATHER_NOT_AVAILABLE;
constexpr const char* kRegKey = "Software\\Kym Test";

// A fake clock for the drivers' logic: a wait for the station that finds nothing within a
// short real slice moves the clock on by the whole wait.
class TFakeTime {
public:
    explicit TFakeTime(uint64_t start = 100000) : Clock(start)
    {
        kym::SetClock(&Clock);
        kym::wx::WaitForInput = Wait;
    }
    ~TFakeTime()
    {
        kym::wx::WaitForInput = kym::wx::PollForInput;
        kym::SetClock(nullptr);
    }
    uint64_t Now() { return Clock.NowMilliseconds(); }
    kym::TFakeClock Clock;

private:
    static bool Wait(int handle, uint32_t ms)
    {
        if (kym::wx::PollForInput(handle, ms < 300 ? ms : 300))
            return true;
        kym::Sleep(ms);
        return false;
    }
};

// A private registry (KYM_REGISTRY_DIR) and data folder (KYM_DATA_ROOT, for kym.ini [Ports]).
class TScratch {
public:
    TScratch()
    {
        char pattern[] = "/tmp/wxtestXXXXXX";
        Dir = ::mkdtemp(pattern);
        ::setenv("KYM_REGISTRY_DIR", Dir.c_str(), 1);
        ::setenv("KYM_DATA_ROOT", Dir.c_str(), 1);
    }
    ~TScratch()
    {
        ::unsetenv("KYM_REGISTRY_DIR");
        ::unsetenv("KYM_DATA_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    void WriteIni(const std::string& text) const
    {
        FILE* f = std::fopen((Dir + "/kym.ini").c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    std::string Dir;
};

// The station's end of a serial line: the master side of a pseudo-terminal whose slave the
// plug-in opens. The slave starts raw, or cooked as the kernel hands a line over; the test
// keeps it open so that the master never sees the line hang up between openings.
class TPty {
public:
    enum TLine { Raw, Cooked };
    explicit TPty(TLine line = Raw)
    {
        termios raw{};
        ::cfmakeraw(&raw);
        ::cfsetspeed(&raw, B9600);
        char name[256];
        if (::openpty(&Master, &Slave, name, line == Raw ? &raw : nullptr, nullptr) != 0)
            ADD_FAILURE() << "openpty";
        SlaveName = name;
        ::fcntl(Master, F_SETFL, ::fcntl(Master, F_GETFL) | O_NONBLOCK);
    }
    ~TPty()
    {
        ::close(Master);
        ::close(Slave);
    }
    void Send(const std::string& bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(Master, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += size_t(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::tcdrain(Master);
    }
    // Waits up to ms for bytes from the plug-in and returns them.
    std::string Receive(int ms = 200) const
    {
        std::string got;
        pollfd item{Master, POLLIN, 0};
        while (::poll(&item, 1, ms) > 0) {
            char buffer[512];
            const ssize_t n = ::read(Master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, size_t(n));
            ms = 20;
        }
        return got;
    }
    int Master = -1;
    int Slave = -1;
    std::string SlaveName;
};

// One built plug-in, loaded afresh (RTLD_LOCAL) and closed at the end. A library with
// thread-local objects stays loaded after it is closed, and with it what it keeps for its life
// (the Davis calibrations): each instance loads a copy of its own, so that the tests of one
// process never meet another's.
class TPlugin {
public:
    explicit TPlugin(const std::string& family)
    {
        const std::string built = std::string(KYM_WEATHER_PLUGIN_DIR) + "/wxlink_" + family + ".so";
        std::string folder = (std::filesystem::temp_directory_path() / "kym-wxplugin-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            ADD_FAILURE() << "no folder for a copy of " << built;
            return;
        }
        Folder = folder;
        Path = Folder + "/wxlink_" + family + ".so";
        std::error_code ec;
        std::filesystem::copy_file(built, Path, ec);
        if (ec) {
            ADD_FAILURE() << "copying " << built << ": " << ec.message();
            return;
        }
        Handle = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!Handle) {
            ADD_FAILURE() << ::dlerror();
            return;
        }
        Init = reinterpret_cast<KymWeatherInitProc>(::dlsym(Handle, "WeatherInit"));
        Done = reinterpret_cast<KymWeatherVoidProc>(::dlsym(Handle, "WeatherDone"));
        Data = reinterpret_cast<KymWeatherDataProc>(::dlsym(Handle, "WeatherData"));
        ResetDaily = reinterpret_cast<KymWeatherVoidProc>(::dlsym(Handle, "WeatherResetDaily"));
        Timer = reinterpret_cast<KymWeatherVoidProc>(::dlsym(Handle, "WeatherTimer"));
        ResetPage = reinterpret_cast<KymWeatherVoidProc>(::dlsym(Handle, "WeatherResetPage"));
        Inquire = reinterpret_cast<KymWeatherInquireProc>(::dlsym(Handle, "WeatherInquire"));
    }
    ~TPlugin()
    {
        if (Handle) {
            if (Done)
                Done();
            ::dlclose(Handle);
        }
        std::error_code ec;
        if (!Folder.empty())
            std::filesystem::remove_all(Folder, ec);
    }
    bool Open(int32_t port, const std::string& settings = "")
    {
        return Init(port, settings.empty() ? nullptr : settings.c_str(), int32_t(settings.size() + (settings.empty() ? 0 : 1)),
                    kRegKey);
    }
    std::string Folder;
    std::string Path;
    void* Handle = nullptr;
    KymWeatherInitProc Init = nullptr;
    KymWeatherVoidProc Done = nullptr;
    KymWeatherDataProc Data = nullptr;
    KymWeatherVoidProc ResetDaily = nullptr;
    KymWeatherVoidProc Timer = nullptr;
    KymWeatherVoidProc ResetPage = nullptr;
    KymWeatherInquireProc Inquire = nullptr;
};

// A station that answers what the plug-in sends, on a thread of its own.
class TStation {
public:
    explicit TStation(const TPty& pty) : FMaster(pty.Master) {}
    virtual ~TStation() { Stop(); }
    void Start()
    {
        FThread = std::thread([this] { Run(); });
    }
    void Stop()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
    }

protected:
    // Called with every byte received; answers by Reply.
    virtual void OnByte(uint8_t byte) = 0;
    void Reply(const std::string& bytes, int gapMs = 0)
    {
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (gapMs > 0 && i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            const size_t n = gapMs > 0 ? 1 : bytes.size();
            size_t done = 0;
            while (done < n) {
                const ssize_t w = ::write(FMaster, bytes.data() + i + done, n - done);
                if (w > 0)
                    done += size_t(w);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (gapMs == 0)
                break;
        }
    }
    std::mutex Lock;

private:
    void Run()
    {
        while (!FStop) {
            pollfd item{FMaster, POLLIN, 0};
            if (::poll(&item, 1, 10) <= 0)
                continue;
            uint8_t buffer[256];
            const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i)
                OnByte(buffer[i]);
        }
    }
    int FMaster;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// A Davis station: memory reads "WRD" <bank> <address> CR answered by ACK and the bytes kept
// for that address ("!" for an address it does not have), writes "WWR" ... CR answered by ACK.
class TDavisStation : public TStation {
public:
    using TStation::TStation;
    void SetWord(uint8_t bank, uint8_t address, int16_t value)
    {
        std::lock_guard guard(Lock);
        Memory[{bank, address}] = {char(value & 0xFF), char((value >> 8) & 0xFF)};
    }
    void SetByte(uint8_t bank, uint8_t address, uint8_t value)
    {
        std::lock_guard guard(Lock);
        Memory[{bank, address}] = std::string(1, char(value));
    }
    // Behaviours, each for the next commands it counts down.
    std::atomic<int> Silent{0};    // commands not answered at all
    std::atomic<int> Refuse{0};    // commands answered by "!"
    std::atomic<int> Short{0};     // reads answered by ACK and one byte fewer than asked
    std::atomic<int> TrickleMs{0}; // gap between the bytes of every reply
    std::atomic<bool> Noise{false}; // garbage before every ACK
    std::atomic<bool> RefuseWrites{false};

    std::vector<std::string> Commands() { std::lock_guard guard(Lock); return FCommands; }
    int CountOf(const std::string& prefix)
    {
        std::lock_guard guard(Lock);
        int n = 0;
        for (const auto& c : FCommands)
            n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    std::map<std::pair<uint8_t, uint8_t>, std::string> Memory;

protected:
    void OnByte(uint8_t byte) override
    {
        FPending += char(byte);
        const bool read = FPending.size() == 6 && FPending.compare(0, 3, "WRD") == 0;
        const bool write = FPending.compare(0, 3, "WWR") == 0 && byte == 0x0D && FPending.size() > 6;
        if (!read && !write) {
            if (FPending.size() >= 3 && FPending.compare(0, 3, "WRD") != 0 && FPending.compare(0, 3, "WWR") != 0)
                FPending.erase(0, 1); // resynchronise on garbage
            return;
        }
        std::string command;
        command.swap(FPending);
        std::string answer;
        {
            std::lock_guard guard(Lock);
            FCommands.push_back(command);
            if (Silent > 0) {
                --Silent;
                return;
            }
            if (Refuse > 0 || (write && RefuseWrites)) {
                if (Refuse > 0)
                    --Refuse;
                answer = "!";
            } else {
                answer = Noise ? std::string("\x15Z\x06") : std::string("\x06");
                auto it = read ? Memory.find({uint8_t(command[3]), uint8_t(command[4])}) : Memory.end();
                if (read && it == Memory.end()) {
                    answer = "!"; // no such address
                } else if (read) {
                    std::string data = it->second;
                    if (Short > 0) {
                        --Short;
                        data.pop_back();
                    }
                    answer += data;
                }
            }
        }
        Reply(answer, TrickleMs);
    }

private:
    std::string FPending;
    std::vector<std::string> FCommands;
};

// A WRL-25M station: "m" answers the min/max table, "R" the current readings, "M" resets.
class TWrl25Station : public TStation {
public:
    using TStation::TStation;
    std::string MinMax = "MIN/MAX TABLE\r\n"
                         "WD N WSW\r\n"
                         "WS 12/14 06:00 0 12/14 15:00 12 MPH\r\n"
                         "TA 12/14 06:00 40.1 12/14 15:00 60.2 F\r\n"
                         "TI 12/14 06:00 60.5 12/14 15:00 75.2 F\r\n"
                         "TO 12/14 06:00 35.0 12/14 15:00 55.0 F\r\n"
                         "RH 12/14 06:00 35 12/14 15:00 80 %\r\n"
                         "BP 12/14 06:00 29.80 12/14 15:00 30.10 \"\r\n";
    std::string Current = "R 12/14/26 WSW 12MPH 65.0F 70F 71.5F 45% 29.92\"R 0.52\"D 1.20\"M 10.00\"R\r\n";
    std::atomic<int> Silent{0};     // commands not answered
    std::atomic<int> LinesOfM{8};   // lines of the table actually sent

    void Set(std::string minMax, std::string current)
    {
        std::lock_guard guard(Lock);
        MinMax = std::move(minMax);
        Current = std::move(current);
    }
    int CountOf(char command)
    {
        std::lock_guard guard(Lock);
        return FCounts[command];
    }

protected:
    void OnByte(uint8_t byte) override
    {
        std::string answer;
        {
            std::lock_guard guard(Lock);
            ++FCounts[char(byte)];
            if (Silent > 0) {
                --Silent;
                return;
            }
            if (byte == 'm') {
                size_t end = 0;
                for (int i = 0; i < LinesOfM && end != std::string::npos; ++i)
                    end = MinMax.find('\n', end) == std::string::npos ? std::string::npos : MinMax.find('\n', end) + 1;
                answer = MinMax.substr(0, end);
            } else if (byte == 'R') {
                answer = Current;
            } else if (byte == 'M') {
                for (int i = 0; i < 8; ++i)
                    answer += "OK\r\n";
            }
        }
        Reply(answer);
    }

private:
    std::map<char, int> FCounts;
};

} // namespace wxtest
