// Live video through the overlay plug-in.
//
// BM_OverlayTestPattern: vidwin_mci, loaded as the program loads it, shows its moving test
// pattern at 640x480 in a window on the offscreen platform, 25 frames a second, for two
// seconds. Counters: the process's CPU time as a share of one core over the real time, and
// the frames the window painted per second. Goal: at most 0.20 of a core; the video runs for
// hours next to everything else a unit does.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "platform/plugins/overlay_plugin.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/ui/winhandle.h"

namespace kym {
namespace {

constexpr int kMeasuredMs = 2000;
constexpr int kSettleMs = 300;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class TPaintCounter : public QObject {
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
};

void RunFor(int ms)
{
    // exit, not quit: quitting would close the windows.
    QTimer::singleShot(ms, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

void BM_OverlayTestPattern(benchmark::State& state)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "display_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);

    // A folder the loader trusts, holding the plug-in and the ini file that picks the pattern.
    AnsiString root = TempFolder() + "kym-overlay-bench-XXXXXX";
    if (!::mkdtemp(root.data())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    root += "/";
    std::filesystem::copy_file(KYM_OVERLAY_PLUGIN_DIR "/vidwin_mci.so", root + "vidwin_mci.so");
    ::chmod((root + "vidwin_mci.so").c_str(), 0755);
    std::ofstream(root + "kym.ini") << "[Overlay]\nSource=TestPattern\n";
    setenv("KYM_DATA_ROOT", root.c_str(), 1);
    HMODULE plugin = LoadLibrary(root + "vidwin_mci.so");
    if (!plugin) {
        state.SkipWithError(LastModuleError().c_str());
        return;
    }
    QWidget window;
    window.setGeometry(0, 0, 640, 480);
    window.show();
    TPaintCounter counter;
    if (!GetProc<OverlayInitProc>(plugin, "OverlayInit")(WindowHandle(&window))) {
        state.SkipWithError("the plug-in does not initialise");
        return;
    }
    window.installEventFilter(&counter);
    GetProc<OverlayShowProc>(plugin, "OverlayShow")(0, 0, 640, 480);
    GetProc<OverlayActionProc>(plugin, "OverlayVideoOn")();
    GetProc<OverlayActionProc>(plugin, "OverlayUnFreezeIt")();
    RunFor(kSettleMs);

    double cpu = 0, real = 0;
    int paints = 0;
    for (auto _ : state) {
        counter.Paints = 0;
        const double cpuStart = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        RunFor(kMeasuredMs);
        real += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuSeconds() - cpuStart;
        paints += counter.Paints;
    }
    state.counters["cpu_share"] = cpu / real;
    state.counters["frames_per_s"] = paints / real;

    GetProc<OverlayActionProc>(plugin, "OverlayVideoOff")();
    GetProc<OverlayDoneProc>(plugin, "OverlayDone")();
    window.removeEventFilter(&counter);
    FreeLibrary(plugin);
    unsetenv("KYM_DATA_ROOT");
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_OverlayTestPattern)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kym
