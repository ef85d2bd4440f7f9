// The page viewers. BM_ViewerOpenPage opens the representative page file in the stand-alone
// viewer's window at 1920 x 1080 and starts it; BM_BuildPageBitmapOnly builds the same page at
// the same size (the reference: opening should cost at most 1.5 times the rendering).
// BM_ViewerControlIdle shows a static page in the viewer control for 5 s and reports the
// process's CPU time over real time ("cpu_share"; goal: under 2% of a core).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "platform/rtl/streams.h"
#include "platform/sys/paths.h"
#include "tests/common/representative_page.h"
#include "viewers/fMVQView.h"
#include "viewers/uMVQViewer.h"
#include "viewers/uViewerStartup.h"

using namespace kym;

namespace {

const TRect kArea{0, 0, 1920, 1080};

// The representative page saved once into a temporary data root.
const std::string& PageFile()
{
    static const std::string file = [] {
        static int argc = 1;
        static char name[] = "viewers_bench";
        static char* argv[] = {name, nullptr};
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!QApplication::instance())
            new QApplication(argc, argv);
        InitViewerModules();
        const std::string root = (std::filesystem::temp_directory_path() / "kym-viewers-bench/").string();
        std::filesystem::create_directories(root);
        SetDataRoot(root);
        const std::string path = root + "representative.mvq";
        std::unique_ptr<TTextPage> page = representative::BuildRepresentativePage();
        TFileStream stream(path, fmCreate);
        const uint32_t signature = kPageSignature;
        stream.WriteBuffer(&signature, 4);
        page->SaveToStream(stream);
        return path;
    }();
    return file;
}

void BM_ViewerOpenPage(benchmark::State& state)
{
    const std::string& file = PageFile();
    TfrmMVQView form;
    form.DisplayArea = kArea;
    for (auto _ : state) {
        form.OpenPage(file);
        benchmark::DoNotOptimize(form.Page());
    }
}
BENCHMARK(BM_ViewerOpenPage)->Unit(benchmark::kMillisecond);

void BM_BuildPageBitmapOnly(benchmark::State& state)
{
    const std::string& file = PageFile();
    std::unique_ptr<TTextPage> page = LoadPageFile(file);
    for (auto _ : state) {
        std::unique_ptr<TPageBitmap> image = BuildPageBitmap(page.get(), true, &kArea, 0);
        benchmark::DoNotOptimize(image.get());
    }
}
BENCHMARK(BM_BuildPageBitmapOnly)->Unit(benchmark::kMillisecond);

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_ViewerControlIdle(benchmark::State& state)
{
    const std::string& file = PageFile();
    for (auto _ : state) {
        TActiveMVQViewer viewer;
        viewer.DisplayArea = kArea;
        viewer.SetFileName(file);
        viewer.resize(960, 540);
        viewer.show();
        QApplication::processEvents();
        const double cpu0 = CpuSeconds();
        QElapsedTimer timer;
        timer.start();
        QEventLoop loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        state.counters["cpu_share"] = (CpuSeconds() - cpu0) / (double(timer.elapsed()) / 1000.0);
    }
}
BENCHMARK(BM_ViewerControlIdle)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
