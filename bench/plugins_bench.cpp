// The weather-station plug-ins on the heartbeat.
//
// UltimeterTimerIdle, WS14TimerIdle: one WeatherTimer of the built plug-in on an open
// pseudo-terminal with nothing arriving (the steady state between records). Goal: at the
// heartbeat's 20 calls a second under 0.1 % of the GUI thread's time (counter gui_share_pct:
// real time a call x 20).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/sys/registry.h"
#include "platform/sys/weatherplugin.h"

#ifndef KYM_WEATHER_PLUGIN_DIR
#define KYM_WEATHER_PLUGIN_DIR "."
#endif

namespace {

void TimerIdle(benchmark::State& state, const char* family)
{
    termios raw{};
    ::cfmakeraw(&raw);
    int master = -1, slave = -1;
    char name[256];
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        state.SkipWithError("openpty failed");
        return;
    }
    const std::string path = std::string(KYM_WEATHER_PLUGIN_DIR) + "/wxlink_" + family + ".so";
    void* plugin = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto init = plugin ? reinterpret_cast<KymWeatherInitProc>(::dlsym(plugin, "WeatherInit")) : nullptr;
    auto timer = plugin ? reinterpret_cast<KymWeatherVoidProc>(::dlsym(plugin, "WeatherTimer")) : nullptr;
    auto done = plugin ? reinterpret_cast<KymWeatherVoidProc>(::dlsym(plugin, "WeatherDone")) : nullptr;
    // The plug-in takes the line from its registry key: a private registry names the slave.
    char dir[] = "/tmp/wxbenchXXXXXX";
    ::mkdtemp(dir);
    ::setenv("KYM_REGISTRY_DIR", dir, 1);
    const std::string upper = std::string("WXLINK_") + (family[0] == 'u' ? "ULTIMETER" : "WS14");
    {
        kym::TRegistry reg(kym::HKEY_CURRENT_USER);
        if (reg.OpenKey("Software\\Bench\\DLL\\Weather\\" + upper, true))
            reg.WriteString("Port", name);
    }
    if (!init || !timer || !init(0, nullptr, 0, "Software\\Bench")) {
        state.SkipWithError("plug-in not opened");
    } else {
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
            timer();
        const double perCall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
        state.counters["gui_share_pct"] = perCall * 20.0 * 100.0;
        done();
    }
    if (plugin)
        ::dlclose(plugin);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    ::unsetenv("KYM_REGISTRY_DIR");
    ::close(master);
    ::close(slave);
}

void BM_UltimeterTimerIdle(benchmark::State& state)
{
    TimerIdle(state, "ultimeter");
}
BENCHMARK(BM_UltimeterTimerIdle);

void BM_WS14TimerIdle(benchmark::State& state)
{
    TimerIdle(state, "ws14");
}
BENCHMARK(BM_WS14TimerIdle);

} // namespace

BENCHMARK_MAIN();
