// The remote windows' drawing: the modem lights redrawn from the main window's timer with
// every lamp and the read-out changing, as process CPU time over real time.
#include <benchmark/benchmark.h>

#include <ctime>
#include <thread>

#include <QApplication>

#include "foundation/ui/fModemLights.h"

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "remote_bench";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// UpdateLights every 50 ms for 2 s, each update with other lamps and another speed; the
// counter "cores" is the process CPU time over the real time (goal: under 0.01).
void BM_ModemLightsUpdate(benchmark::State& state)
{
    App();
    kym::TfrmModemLights lights;
    lights.show();
    for (auto _ : state) {
        const double cpu0 = ProcessSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 40; ++i) {
            if (i % 2)
                lights.NoteConnected("TCP");
            else
                lights.NoteDisconnected();
            lights.NoteReceive();
            lights.SetLightState(uint32_t(i & 1));
            lights.OffHook = (i & 2) != 0;
            lights.UpdateLights();
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        state.counters["cores"] = (ProcessSeconds() - cpu0) / wall;
    }
}
BENCHMARK(BM_ModemLightsUpdate)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
