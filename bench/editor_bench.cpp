// The page edit window offscreen at 1920 x 1080 on the representative page grown to 200
// lines, its picture read from disk: a keystroke until painted against one page image, and
// undoing 1,000 edit steps against 1,000 page copies, and opening the page's file in the
// program's editor frame until painted against loading and rendering that file.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "editor/fEditWindow.h"
#include "editor/uKymTextEditor.h"
#include "model/uPageFile.h"
#include "foundation/uDisplayArea.h"
#include "tests/common/representative_page.h"

using namespace kym;

namespace {

class TBenchFrame : public QMainWindow, public IEditFrame {
public:
    TBenchFrame() { setCentralWidget(new QMdiArea(this)); }
    void SetCurrentEditWindow(TfrmEditWindow*) override {}
    void SetActionEnabled(const AnsiString&, bool) override {}
    void SetActionAvailable(const AnsiString&, bool) override {}
    void ShowFormat(const TTextLine*, const TTextPhrase*, int32_t, bool) override {}
    void ShowPageProtected() override {}
    void ShowPageUnprotected() override {}
};

std::unique_ptr<TTextPage> GrownPage()
{
    static const std::string picturePath = [] {
        const auto path = std::filesystem::temp_directory_path() / "kym_editor_bench_market.bmp";
        auto bitmap = representative::MakePicture();
        bitmap->Image().ConstView().save(QString::fromStdString(path.string()), "BMP");
        return path.string();
    }();
    auto page = representative::BuildRepresentativePage();
    for (TTextLine* l = page->FirstLine; l; l = l->Next)
        if (l->Flags & lfPicture) {
            l->Text = picturePath;
            l->Picture.reset();
        }
    int n = page->LineCount();
    for (int i = 0; n < 200; ++i, ++n) {
        TTextLine* line = representative::AddTextLine(*page, 1, 40 + (i % 4) * 460, 60 + (i / 4) * 20);
        representative::AddPhrase(*page, *line, "Opening hours and prices", "Liberation Sans", 16, 0, 0xE0E0E0);
    }
    page->EditLayer = 1;
    return page;
}

struct TBench {
    TBenchFrame* Frame;
    TfrmEditWindow* Window;
    TTextLine* Middle = nullptr;
};

TBench& Bench()
{
    static TBench* bench = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The editor frame keeps its history and settings in a scratch registry.
        const auto scratch = std::filesystem::temp_directory_path() / "kym_editor_bench_registry";
        std::filesystem::create_directories(scratch);
        setenv("KYM_REGISTRY_DIR", scratch.c_str(), 1);
        static int argc = 1;
        static char name[] = "editor_bench";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        SetDisplayArea(TRect{0, 0, 1920, 1080});
        auto* b = new TBench;
        b->Frame = new TBenchFrame;
        b->Frame->resize(1920, 1080);
        b->Window = new TfrmEditWindow(b->Frame);
        b->Window->OpenPage(GrownPage());
        b->Frame->show();
        b->Window->SubWindow()->showMaximized();
        QApplication::processEvents();
        TTextLine* l = b->Window->Page()->FirstLine;
        for (int i = 0; i < 100 && l->Next; ++i)
            l = l->Next;
        b->Middle = l;
        return b;
    }();
    return *bench;
}

void BM_EditKeystrokeRepaint(benchmark::State& state)
{
    TBench& b = Bench();
    TfrmEditWindow& w = *b.Window;
    w.Surface()->repaint();
    w.PBMouseDown(ebLeft, 0, b.Middle->Rect.Left + 30, b.Middle->Rect.Top + 5);
    w.PBMouseUp(ebLeft, 0, b.Middle->Rect.Left + 30, b.Middle->Rect.Top + 5);
    w.Surface()->repaint();
    for (auto _ : state) {
        w.TypeChar('a');
        w.Surface()->repaint();
        state.PauseTiming();
        w.Backspace();
        w.Surface()->repaint();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EditKeystrokeRepaint)->Unit(benchmark::kMillisecond);

void BM_EditPageBitmap(benchmark::State& state)
{
    TBench& b = Bench();
    for (auto _ : state) {
        auto image = BuildPageBitmap(b.Window->Page(), false, nullptr, 0);
        benchmark::DoNotOptimize(image.get());
    }
}
BENCHMARK(BM_EditPageBitmap)->Unit(benchmark::kMillisecond);

void BM_EditUndo1000(benchmark::State& state)
{
    TBench& b = Bench();
    TfrmEditWindow& w = *b.Window;
    for (auto _ : state) {
        state.PauseTiming();
        w.ClearUndo(true);
        for (int i = 0; i < 1000; ++i)
            w.PushUndo();
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i)
            w.Undo();
    }
    w.ClearUndo(true);
}
BENCHMARK(BM_EditUndo1000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ClonePage1000(benchmark::State& state)
{
    TBench& b = Bench();
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) {
            auto copy = ClonePage(*b.Window->Page());
            benchmark::DoNotOptimize(copy.get());
        }
}
BENCHMARK(BM_ClonePage1000)->Unit(benchmark::kMillisecond)->Iterations(2);

// The 200-line page saved as a page file.
const std::string& PageFile()
{
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "kym_editor_bench_page.mvq";
        AnsiString error;
        if (!Bench().Window->WritePageFile(file.string(), error))
            std::abort();
        return file.string();
    }();
    return path;
}

void OpenAndPaint(TKymTextEditor& frame, const std::string& path)
{
    frame.EditPage(path, false, false);
    frame.EditWindows().back()->Surface()->repaint();
}

void CloseAll(TKymTextEditor& frame)
{
    for (QMdiSubWindow* sub : frame.MDIClient->subWindowList())
        delete sub;
    QApplication::processEvents();
}

void BM_EditorOpenPage(benchmark::State& state)
{
    Bench();
    const std::string& path = PageFile();
    static TKymTextEditor* frame = [&path] {
        auto* f = new TKymTextEditor(nullptr, false, 0);
        f->resize(1920, 1080);
        f->show();
        QApplication::processEvents();
        // The opens measured are those of a running frame, as the loads and builds measured
        // against them are of a running program: the first open of the process also faults in
        // the memory of its page pictures, which on a busy machine took more than the half
        // second that decides the number of samples, and the bench then took that one open
        // as its figure.
        OpenAndPaint(*f, path);
        CloseAll(*f);
        return f;
    }();
    for (auto _ : state) {
        OpenAndPaint(*frame, path);
        state.PauseTiming();
        CloseAll(*frame);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EditorOpenPage)->Unit(benchmark::kMillisecond);

void BM_LoadAndBuildPage(benchmark::State& state)
{
    Bench();
    const std::string& path = PageFile();
    for (auto _ : state) {
        auto page = LoadPageFileEx(path, lpQuiet);
        auto image = BuildPageBitmap(page.get(), false, nullptr, 0);
        benchmark::DoNotOptimize(image.get());
    }
}
BENCHMARK(BM_LoadAndBuildPage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
