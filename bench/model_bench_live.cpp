// CPU cost of a shown page's live part: a 1920x1080 page with three blinking phrases and one
// animated GIF, shown for 10 seconds on the offscreen platform with its real 10-ms page
// timer, against the same page shown static (started without a timer) for the same time.
// The figure is the process's CPU time over the wall time, as a share of one core; goal: the
// live page under 10 %. A second pair measures one timer step that redraws a blinking line
// against the whole-page copy every step would cost without the kept work buffer.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include "model/uAnimatedItem.h"
#include "model/uBasicTextPage.h"
#include "model/uGif.h"
#include "platform/rtl/streams.h"

namespace kym {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int kShowMs = 10000;
constexpr int kGifSide = 160;
constexpr int kGifFrames = 6;
constexpr int kGifDelayCs = 8; // 80 ms a frame

void EnsureGuiApplication()
{
    static int argc = 1;
    static char name[] = "model_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QGuiApplication(argc, argv);
    }
}

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// --- an animated GIF written in place: uniform frames of kGifSide pixels, LZW codes left
// uncompressed (a clear code before every run short enough to keep 9-bit codes).
void Put16(std::string& out, int v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}

std::string AnimatedGif()
{
    std::string gif = "GIF89a";
    Put16(gif, kGifSide);
    Put16(gif, kGifSide);
    gif.push_back(char(0xF7)); // global table of 256 colours
    gif.push_back(0);
    gif.push_back(0);
    for (int i = 0; i < 256; ++i) {
        gif.push_back(char((i * 53) & 0xFF));
        gif.push_back(char((i * 97) & 0xFF));
        gif.push_back(char((i * 29) & 0xFF));
    }
    gif += "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
    Put16(gif, 0);
    gif.push_back(0);
    for (int frame = 0; frame < kGifFrames; ++frame) {
        gif += "\x21\xF9\x04";
        gif.push_back(0x04); // keep the frame
        Put16(gif, kGifDelayCs);
        gif.push_back(0);
        gif.push_back(0);
        gif.push_back(0x2C);
        Put16(gif, 0);
        Put16(gif, 0);
        Put16(gif, kGifSide);
        Put16(gif, kGifSide);
        gif.push_back(0);
        gif.push_back(8);
        std::string codes;
        uint32_t bits = 0;
        int count = 0;
        auto code = [&](int c) {
            bits |= uint32_t(c) << count;
            count += 9;
            while (count >= 8) {
                codes.push_back(char(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        const int pixels = kGifSide * kGifSide;
        for (int i = 0; i < pixels; ++i) {
            if (i % 253 == 0)
                code(256);
            code((frame * 40 + (i / kGifSide) / 20) & 0xFF);
        }
        code(257);
        if (count > 0)
            codes.push_back(char(bits & 0xFF));
        for (size_t at = 0; at < codes.size(); at += 255) {
            const std::string block = codes.substr(at, 255);
            gif.push_back(char(block.size()));
            gif += block;
        }
        gif.push_back(0);
    }
    gif.push_back(0x3B);
    return gif;
}

// The page, its view image and its animated picture.
struct TShownPage {
    TTextPage Page;
    std::unique_ptr<TPageBitmap> View;
    TGif Picture;

    explicit TShownPage(bool live)
    {
        Page.Width = kWidth;
        Page.Height = kHeight;
        const int32_t rates[] = {1, 2, 4};
        for (int i = 0; i < 3; ++i) {
            TTextLine* line = Page.AddLine();
            line->Rect = TRect{100, 150 + i * 250, 100, 150 + i * 250};
            TTextPhrase* phrase = Page.AddPhrase(*line);
            phrase->Text = "Blinking notice number " + std::to_string(i + 1);
            phrase->Font.Set("Arial", -48, 1);
            phrase->Color = clWhite;
            if (live) {
                phrase->Flags |= pfBlink;
                phrase->BlinkRate = rates[i];
                phrase->BlinkColor = clYellow;
            }
        }
        View = BuildPageBitmap(&Page, false, nullptr, 0);
        if (!View) {
            View = std::make_unique<TPageBitmap>();
            View->SetSize(kWidth, kHeight);
        }
        const std::string bytes = AnimatedGif();
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        stream.SetPosition(0);
        Picture.LoadFromStream(stream);
        if (live) {
            auto* item = new TAnimatedItem(Picture);
            item->Rect = TRect{1500, 300, 1500 + kGifSide, 300 + kGifSide};
            item->Backdrop = std::make_unique<TPageBitmap>();
            item->Backdrop->SetSize(kGifSide, kGifSide);
            item->Backdrop->Canvas().CopyRect(TRect{0, 0, kGifSide, kGifSide}, View->Canvas(), item->Rect);
            item->Enabled = true;
            Page.AnimatedItems.Add(item);
        }
    }
};

// Shows the page for kShowMs with the event loop running; the static page gets no timer.
void ShowFor10Seconds(benchmark::State& state, bool live)
{
    EnsureGuiApplication();
    for (auto _ : state) {
        TShownPage shown(live);
        shown.Page.StartDisplay(&shown.View->Canvas(), live ? 0 : 8);
        QEventLoop loop;
        QTimer::singleShot(kShowMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        QElapsedTimer wall;
        const double cpu0 = ProcessCpuSeconds();
        wall.start();
        loop.exec();
        const double cpu = ProcessCpuSeconds() - cpu0;
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        shown.Page.StopDisplay();
        state.SetIterationTime(seconds);
        state.counters["cpu_share_pct"] = 100.0 * cpu / seconds;
        state.counters["cpu_ms"] = cpu * 1000.0;
    }
}

void BM_LivePageShown10s(benchmark::State& state) { ShowFor10Seconds(state, true); }
BENCHMARK(BM_LivePageShown10s)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Reference: the same page without blinking or animation, started without a timer.
void BM_StaticPageShown10s(benchmark::State& state) { ShowFor10Seconds(state, false); }
BENCHMARK(BM_StaticPageShown10s)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One timer step in which a blinking line toggles (every step is made to toggle).
void BM_BlinkStep(benchmark::State& state)
{
    EnsureGuiApplication();
    TShownPage shown(true);
    shown.Page.AnimatedItems.Clear();
    shown.Page.StartDisplay(&shown.View->Canvas(), 8);
    for (auto _ : state) {
        for (TTextLine* line = shown.Page.FirstLine; line; line = line->Next)
            line->FirstPhrase->BlinkTick -= 1000;
        shown.Page.TimerTick();
    }
    shown.Page.StopDisplay();
}
BENCHMARK(BM_BlinkStep)->Unit(benchmark::kMicrosecond);

// Reference: the page-size copy a step would make before it could draw.
void BM_WholePageCopy(benchmark::State& state)
{
    std::vector<uint32_t> from(size_t(kWidth) * kHeight, 0x123456), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WholePageCopy)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kym
