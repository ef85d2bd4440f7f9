// Live components and the weather host on the GUI thread.
//
// WeatherTimerTick: one heartbeat's weather tick with the scripted station plug-in and the
// shared store holding all 47 channels, freshly refreshed (the steady state: nothing due, the
// store checked under its lock). WeatherTimerTickAllDue: the tick that refreshes all 47 from
// the station (once every five minutes). Goal: at 20 ticks a second under 0.1 % of the GUI
// thread (counter gui_share_pct).
//
// AnalogClockSecond: one second's redraw of a 400 x 400 transparent clock face on a
// 1920 x 1080 page image (hands built, drawn through the colour key). Goal: once a second
// under 1 % of the GUI thread.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "effects/uClock.h"
#include "effects/uWeather.h"
#include "effects/uWeatherText.h"
#include "foundation/uOEM.h"
#include "platform/rtl/datetime.h"
#include "platform/sys/clock.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"

#ifndef KYM_TESTWEATHER_UNITS
#define KYM_TESTWEATHER_UNITS "" // built without the tests: no station to load
#endif

namespace kym {
namespace {

constexpr const char* kRegKey = "\\Software\\Halvane\\Vorta";

// A private data root, registry and plug-in folder for the whole run.
struct TBenchPlace {
    std::string Root;
    TBenchPlace()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-effects-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        Root = pattern + "/";
        for (const char* sub : {"reg", "plugins", "data"})
            std::filesystem::create_directory(Root + sub);
        chmod((Root + "plugins").c_str(), 0700);
        setenv("KYM_REGISTRY_DIR", (Root + "reg").c_str(), 1);
        setenv("KYM_IPC_SCOPE", ("bench" + std::to_string(getpid())).c_str(), 1);
        SetDataRoot(Root + "data");
    }
    ~TBenchPlace() { std::filesystem::remove_all(Root); }
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TBenchPlace& Place()
{
    static TBenchPlace place;
    return place;
}

void BM_WeatherTimerTick(benchmark::State& state, bool allDue)
{
    TBenchPlace& place = Place();
    const std::string file = place.Root + "plugins/testweather_units.so";
    if (std::string(KYM_TESTWEATHER_UNITS).empty()) {
        state.SkipWithError("built without the scripted station plug-in");
        return;
    }
    if (!std::filesystem::exists(file)) {
        std::filesystem::copy_file(KYM_TESTWEATHER_UNITS, file);
        chmod(file.c_str(), 0700);
    }
    void* station = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto reset = reinterpret_cast<void (*)()>(dlsym(station, "TestWeatherReset"));
    auto set = reinterpret_cast<void (*)(int32_t, int32_t, int32_t)>(dlsym(station, "TestWeatherSet"));
    reset();
    for (const TWeatherName& name : WeatherNames)
        set(0, name.Code, name.Code == 20 || name.Code == 10 ? 29316 : 1000 + name.Code);
    TRegistry reg(HKEY_LOCAL_MACHINE);
    reg.OpenKey(kRegKey, true);
    reg.WriteString("Weather Interface", "Bench (testweather_units.so)");
    TFakeClock clock(10000000);
    SetClock(&clock);
    if (!LoadWeatherPlugin(kRegKey, place.Root + "plugins/")) {
        state.SkipWithError("the station plug-in did not load");
        return;
    }
    TWeatherStore* store = GetWeatherStore();
    for (const TWeatherName& name : WeatherNames)
        store->SetToken(name.Code, 0);
    WeatherTimerTick(); // refresh all once
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (allDue)
            clock.Advance(kWeatherStoreRefreshMs);
        WeatherTimerTick();
    }
    const double perCall = SecondsSince(start) / double(state.iterations());
    UnloadWeatherPlugin();
    FreeWeatherStore();
    SetClock(nullptr);
    dlclose(station);
    // real time a call x 20 calls a second, in percent
    state.counters["gui_share_pct"] = perCall * 20.0 * 100.0;
}
BENCHMARK_CAPTURE(BM_WeatherTimerTick, Fresh, false)->Name("BM_WeatherTimerTick");
BENCHMARK_CAPTURE(BM_WeatherTimerTick, AllDue, true)->Name("BM_WeatherTimerTickAllDue");

TDateTime BenchTime = 0;
TDateTime BenchClock() { return BenchTime; }

void BM_AnalogClockSecond(benchmark::State& state)
{
    TBenchPlace& place = Place();
    static int argc = 1;
    static char name[] = "effects_bench";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
    // A 400 x 400 face: a light disc on a colour-keyed background.
    TBitmap face(400, 400, pf24bit);
    face.Canvas().Brush().SetColor(0x00FF00);
    face.Canvas().FillRect(TRect{0, 0, 400, 400});
    face.Canvas().Brush().SetColor(0xF0F0F0);
    face.Canvas().Ellipse(TRect{4, 4, 396, 396});
    face.SaveToFile(place.Root + "data/face400.bmp");
    std::ofstream(ResolveIniPath(GetClockIniFile(), GetRegKey()))
        << "[base]\nfaces=1\n[Clock1]\nface=face400.bmp\n3=380,200\n6=200,380\n9=20,200\n12=200,20\n";

    TBitmap page(1920, 1080, pf32bit);
    TAnalogClock clock(nullptr, nullptr);
    clock.SetBoundsRect(TRect{0, 0, 1920, 1080});
    clock.SetFace(1);
    clock.AllHours = true;
    clock.PlacementCanvas = &page.Canvas();
    clock.PlacementRect = TRect{1400, 100, 1800, 500};
    BenchTime = EncodeDateTime(2026, 6, 10, 10, 8, 0, 0);
    ClockTime = &BenchClock;
    clock.StartDisplay();
    clock.Tick(true);
    if (!clock.Transparent)
        state.SkipWithError("the face picture did not load");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        BenchTime += 1.0 / 86400;
        clock.Tick(false);
    }
    const double perCall = SecondsSince(start) / double(state.iterations());
    ClockTime = nullptr;
    // real time a call x 1 call a second, in percent
    state.counters["gui_share_pct"] = perCall * 100.0;
}
BENCHMARK(BM_AnalogClockSecond)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kym

BENCHMARK_MAIN();
