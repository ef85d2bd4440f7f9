// Shared pieces of the weather tests: a private data root, registry and plug-in folder with
// the scripted station plug-in copied in, a fake wall clock and tick clock, and the station's
// scripting exports.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "effects/uWeather.h"
#include "effects/uWeatherText.h"
#include "platform/rtl/datetime.h"
#include "platform/sys/clock.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"

namespace kym::weathertest {

// Gives every weather test a temporary folder tree of its own and a station plug-in it can script.
// SetUp points the registry, data root and clocks at test-owned ones, opens a copy of the plug-in
// and binds its scripting exports into Station. A test then scripts values through Station, loads
// the same file through the host with Load, and checks what the host returns or how often the
// station was called. TearDown undoes all this, using Loads to balance the host's references. The
// clock and the paths are process-wide, so two tests cannot run at once in one process.
inline TDateTime FakeNow = 0;
inline TDateTime FakeWallClock() { return FakeNow; }

// SetInterface writes under this key and Load hands the same key to the host, so both have to use
// the one constant.
constexpr const char* kRegKey = "\\Software\\Halvane\\Vorta";

// The scripting exports of the test station.
struct TStation {
    // The test's own reference to the library; the pointers below may be called only while it is
    // open.
    void* Handle = nullptr;
    void (*Reset)() = nullptr;
    void (*Set)(int32_t, int32_t, int32_t) = nullptr;
    int32_t (*CodeCalls)(int32_t, int32_t) = nullptr;
    void (*SetUnits)(int32_t) = nullptr;
    void (*SetNameLength)(int32_t) = nullptr;
    void (*SetInitResult)(uint8_t) = nullptr;
    // Counts calls by export name. The count runs on across Unload and Load within a test, so
    // tests with several loads expect totals or take differences.
    int32_t (*Calls)(const char*) = nullptr;
    int32_t (*LastPort)() = nullptr;
    int32_t (*LastConfigSize)() = nullptr;
    const char* (*LastConfig)() = nullptr;
    void (*AddForecast)(int32_t, double, int32_t, const char*, int32_t, const char*) = nullptr;
    int32_t (*FetchLog)(int32_t*, int32_t) = nullptr;
    void (*ClearFetchLog)() = nullptr;

    // Offers room for 64 entries and caps the returned count at 64, so resize can only shorten the
    // vector: an answer of 70 leaves 64.
    std::vector<int32_t> Fetches()
    {
        std::vector<int32_t> log(64);
        log.resize(size_t(std::min(FetchLog(log.data(), 64), 64)));
        return log;
    }

    // The condition travels with its length and may therefore hold NUL characters; text ends at
    // its first NUL.
    void Forecast(int32_t unit, double date, int32_t period, const std::string& condition, const char* text = "")
    {
        AddForecast(unit, date, period, condition.data(), int32_t(condition.size()), text);
    }
};

// F is deduced from the TStation field, and dlsym cannot check it, so a changed export needs its
// field changed too.
template <class F> void Bind(void* handle, F& f, const char* name)
{
    f = reinterpret_cast<F>(dlsym(handle, name));
    ASSERT_NE(f, nullptr) << name;
}

class WeatherTest : public ::testing::Test {
protected:
    // Which scripted station the test loads: with or without the unit and forecast exports.
    virtual const char* StationPath() const { return KYM_TESTWEATHER_UNITS; }

    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable string that
        // becomes the root.
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-weather-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Root = pattern + "/";
        for (const char* sub : {"reg", "plugins", "data"})
            std::filesystem::create_directory(Root + sub);
        chmod((Root + "plugins").c_str(), 0700);
        setenv("KYM_REGISTRY_DIR", (Root + "reg").c_str(), 1);
        // Forked children inherit this text with the parent's pid in it and so share its scope,
        // while test programs running side by side get different ones.
        setenv("KYM_IPC_SCOPE", ("wx" + std::to_string(getpid())).c_str(), 1);
        KeptDataRoot = DataRoot();
        SetDataRoot(Root + "data");
        PluginFolder = Root + "plugins/";
        const std::string name = std::filesystem::path(StationPath()).filename().string();
        StationFile = PluginFolder + name;
        std::filesystem::copy_file(StationPath(), StationFile);
        chmod(StationFile.c_str(), 0700);
        // dlopen counts references, so this one keeps the station's counters readable after the
        // host has unloaded the plug-in.
        Station.Handle = dlopen(StationFile.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(Station.Handle, nullptr) << dlerror();
        Bind(Station.Handle, Station.Reset, "TestWeatherReset");
        Bind(Station.Handle, Station.Set, "TestWeatherSet");
        Bind(Station.Handle, Station.CodeCalls, "TestWeatherCodeCalls");
        Bind(Station.Handle, Station.SetUnits, "TestWeatherSetUnits");
        Bind(Station.Handle, Station.SetNameLength, "TestWeatherSetNameLength");
        Bind(Station.Handle, Station.SetInitResult, "TestWeatherSetInitResult");
        Bind(Station.Handle, Station.Calls, "TestWeatherCalls");
        Bind(Station.Handle, Station.LastPort, "TestWeatherLastPort");
        Bind(Station.Handle, Station.LastConfigSize, "TestWeatherLastConfigSize");
        Bind(Station.Handle, Station.LastConfig, "TestWeatherLastConfig");
        Bind(Station.Handle, Station.AddForecast, "TestWeatherAddForecast");
        Bind(Station.Handle, Station.FetchLog, "TestWeatherFetchLog");
        Bind(Station.Handle, Station.ClearFetchLog, "TestWeatherClearFetchLog");
        Station.Reset();
        InstallWeather();
        // Noon keeps small steps of the clock within the same day.
        FakeNow = EncodeDateTime(2026, 6, 10, 12, 0, 0, 0);
        WeatherClock = &FakeWallClock;
        SetClock(&Clock);
        ResetWeatherTokenState();
    }

    void TearDown() override
    {
        while (Loads-- > 0)
            UnloadWeatherPlugin();
        ResetWeatherTokenState();
        FreeWeatherStore();
        WeatherClock = &Now;
        // Clock is a member of the fixture, so the global pointer to it must go before the fixture
        // does.
        SetClock(nullptr);
        if (Station.Handle)
            dlclose(Station.Handle);
        SetDataRoot(KeptDataRoot);
        unsetenv("KYM_REGISTRY_DIR");
        unsetenv("KYM_IPC_SCOPE");
        std::filesystem::remove_all(Root);
    }

    void SetInterface(const AnsiString& value)
    {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kRegKey, true));
        reg.WriteString("Weather Interface", value);
    }

    AnsiString StationName() const { return std::filesystem::path(StationFile).filename().string(); }

    // Configures the station by its file name and loads it; every load is undone at the end.
    bool Load(const AnsiString& value = AnsiString())
    {
        SetInterface(value.empty() ? "Test Station (" + StationName() + ")" : value);
        // Counted before the attempt because a failed load also holds a reference that has to be
        // given back.
        ++Loads;
        return LoadWeatherPlugin(kRegKey, PluginFolder);
    }

    void Unload()
    {
        --Loads;
        UnloadWeatherPlugin();
    }

    std::string DataFile(const char* name) const { return Root + "data/" + name; }

    std::vector<uint8_t> ReadBytes(const std::string& path) const
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string Root;
    AnsiString KeptDataRoot; // the program's own (other tests of this program set one)
    std::string PluginFolder;
    std::string StationFile;
    TStation Station;
    // Starts far above the store's 300000 tick refresh age, so a test can subtract that age
    // without wrapping below zero.
    TFakeClock Clock{5000000};
    int Loads = 0;
};

// python3 for cross-checks and byte fixtures: the interpreter's output, or "" on failure.
inline std::string Python(const std::string& script)
{
    const std::string path = (std::filesystem::temp_directory_path() / ("kym-py-" + std::to_string(getpid()) + ".py")).string();
    {
        // The inner block closes the file, and so flushes it, before python3 reads it.
        std::ofstream out(path);
        out << script;
    }
    std::string output;
    if (FILE* pipe = popen(("/usr/bin/python3 " + path).c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return output;
}

} // namespace kym::weathertest
