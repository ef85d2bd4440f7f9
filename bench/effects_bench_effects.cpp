// Picture effects of page lines on the representative page rendered at 1920 x 1080, 32 bits per
// pixel, one thread. Before every iteration the picture is restored with the timer paused, so
// each iteration applies the effect once to the same pixels.
//
// Goals, as the median real time against a peer of the same run:
//   Peer/BoxBlur/10 (a plain separable box blur with running sums): Effects/Blur/10 2,
//     Effects/Sharpen/10 2.5.
//   Peer/BoxBlur/1: Effects/Soften/50, Effects/Remove Noise/50, Effects/Emboss 2;
//     Effects/Find Edges, Effects/Custom Matrix 4; Effects/Make 3D/3, Effects/Make 3D/10 6.
//   Peer/QImageRotate/30 (QImage::transformed, smooth): Effects/Rotate/30,
//     Effects/Rotate Wrapped/30 4; Effects/Twist/50, Effects/Fish-Eye/50 10.
//   Peer/QImageMirrored (QImage::mirrored(true, true)): Effects/Flip-Both 3.
//   Peer/ChannelTable (a 256-entry table on each channel of every pixel, plain loop):
//     Effects/Contrast/50, Effects/Grayscale, Effects/Brightness/50, Effects/Tint/50,
//     Effects/Invert 3; Effects/Saturation/50 4.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QThreadPool>
#include <QTransform>

#include "effects/uLineEffects.h"
#include "model/uBasicTextPage.h"
#include "model/uEffects.h"
#include "platform/gfx/graphics.h"
#include "platform/ui/controls.h"
#include "tests/common/representative_page.h"

namespace kym {
namespace {

// Every path that touches Qt or the page calls this first, and repeat calls cost one test. It
// returns at once when an application already exists, so the platform choice and the thread limit
// below are applied only when this function creates it.
void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    // The last argument, 0, keeps a platform the caller has already set in the environment. The
    // variable has to be in place before the QApplication is constructed, because Qt picks its
    // platform plugin there.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are static
    // rather than locals of the call.
    static int argc = 1;
    static char name[] = "effects_bench";
    static char* argv[] = {name, nullptr};
    // The object is never deleted, so it lives until the process ends and the early return above
    // keeps finding it.
    new QApplication(argc, argv);
    // One thread: Qt's image transforms would otherwise spread over a pool.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
}

// The page picture, made once.
const TBitmap& PagePicture()
{
    // Built on the first call and shared read-only from then on. The copy is converted to pf32bit
    // because the loops below step four bytes per pixel and TWork copies rows between bitmaps of
    // equal format.
    static const std::unique_ptr<TBitmap> picture = [] {
        EnsureApplication();
        std::unique_ptr<TTextPage> page = representative::BuildRepresentativePage();
        std::unique_ptr<TPageBitmap> image = BuildPageBitmap(page.get(), false, nullptr, 0);
        auto copy = std::make_unique<TBitmap>(*image);
        copy->SetPixelFormat(pf32bit);
        return copy;
    }();
    return *picture;
}

// A working copy whose pixels are put back from the page picture before each iteration.
struct TWork {
    TBitmap Bitmap;
    // The constructor makes the first call to PagePicture if nobody has yet, so creating a TWork
    // ahead of the timed loop keeps building the page out of the measurement.
    TWork() : Bitmap(PagePicture().Width(), PagePicture().Height(), pf32bit) { Restore(); }
    void Restore()
    {
        // Rows are copied one at a time through ScanLine, so nothing here relies on rows lying
        // next to each other in memory. RowBytes of the source fits the target because width and
        // pixel format are the same.
        const TBitmap& source = PagePicture();
        for (int32_t y = 0; y < source.Height(); ++y)
            std::memcpy(Bitmap.ScanLine(y), source.ScanLine(y), size_t(source.RowBytes()));
    }
};

// Runs one table case: it looks the effect up by name, then applies it to the full picture once
// per iteration. The application must exist and the effects must be registered before the lookup.
void RunEffect(benchmark::State& state, const char* name, int32_t value, int32_t param1, const char* text)
{
    EnsureApplication();
    RegisterLineEffects();
    TEffect* effect = FindEffect(name);
    if (!effect) {
        // An unknown name is reported as an error of this one benchmark, and the other cases still
        // run.
        state.SkipWithError("not registered");
        return;
    }
    TWork work;
    const TRect all{0, 0, work.Bitmap.Width(), work.Bitmap.Height()};
    for (auto _ : state) {
        state.PauseTiming();
        // Effects write in place, so without this each pass would work on the result of the
        // previous one.
        work.Restore();
        state.ResumeTiming();
        effect->ApplyToBitmap(work.Bitmap, all, value, param1, 0, 0, text);
        // Makes the compiler treat the pixels as observed, so writes to them cannot be dropped or
        // moved out of the iteration.
        benchmark::ClobberMemory();
    }
}

// --- peers ------------------------------------------------------------------------------------

void PeerBoxBlur(benchmark::State& state)
{
    // The radius comes from Arg, so 1 averages 3 x 3 pixels and 10 averages 21 x 21. With running
    // sums the work per pixel stays the same for both; only the priming of the windows grows.
    const int32_t radius = int32_t(state.range(0));
    TWork work;
    const int32_t w = work.Bitmap.Width(), h = work.Bitmap.Height();
    // Allocated once outside the loop. The column pass reads from here while it writes the bitmap,
    // so rows leaving the window still hold their unblurred-by-column values.
    std::vector<uint32_t> tmp(size_t(w) * size_t(h));
    for (auto _ : state) {
        state.PauseTiming();
        work.Restore();
        state.ResumeTiming();
        const int32_t span = 2 * radius + 1;
        // Rows into tmp, then columns back, each with running sums (edges clamped).
        for (int32_t y = 0; y < h; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(work.Bitmap.ScanLine(y));
            uint32_t* out = tmp.data() + size_t(y) * size_t(w);
            int32_t s[3] = {0, 0, 0};
            // Primes the window for x = 0, counting the edge pixel again for positions left of the
            // row. With radius 1 and a row of 30, 60, 90 the sum is 30 + 30 + 60 = 120, giving 40.
            for (int32_t k = -radius; k <= radius; ++k) {
                const uint32_t p = row[std::clamp(k, 0, w - 1)];
                s[0] += int32_t(p >> 16 & 0xFF), s[1] += int32_t(p >> 8 & 0xFF), s[2] += int32_t(p & 0xFF);
            }
            for (int32_t x = 0; x < w; ++x) {
                out[x] = uint32_t(s[0] / span) << 16 | uint32_t(s[1] / span) << 8 | uint32_t(s[2] / span);
                // Slides the window after the output is written. In the same row, x = 0 adds 90
                // and drops 30, so x = 1 gives 180 / 3 = 60; there the clamp adds 90 again and
                // drops 30, so x = 2 gives 240 / 3 = 80.
                const uint32_t in = row[std::min(x + radius + 1, w - 1)], gone = row[std::max(x - radius, 0)];
                s[0] += int32_t(in >> 16 & 0xFF) - int32_t(gone >> 16 & 0xFF);
                s[1] += int32_t(in >> 8 & 0xFF) - int32_t(gone >> 8 & 0xFF);
                s[2] += int32_t(in & 0xFF) - int32_t(gone & 0xFF);
            }
        }
        // Three running sums per column, so the column pass can go row by row through memory
        // instead of down one column at a time. This allocation is part of the timed work.
        std::vector<int32_t> sums(size_t(w) * 3, 0);
        for (int32_t k = -radius; k <= radius; ++k) {
            const uint32_t* row = tmp.data() + size_t(std::clamp(k, 0, h - 1)) * size_t(w);
            for (int32_t x = 0; x < w; ++x) {
                sums[size_t(x) * 3] += int32_t(row[x] >> 16 & 0xFF);
                sums[size_t(x) * 3 + 1] += int32_t(row[x] >> 8 & 0xFF);
                sums[size_t(x) * 3 + 2] += int32_t(row[x] & 0xFF);
            }
        }
        for (int32_t y = 0; y < h; ++y) {
            uint32_t* out = reinterpret_cast<uint32_t*>(work.Bitmap.ScanLine(y));
            const uint32_t* in = tmp.data() + size_t(std::min(y + radius + 1, h - 1)) * size_t(w);
            const uint32_t* gone = tmp.data() + size_t(std::max(y - radius, 0)) * size_t(w);
            for (int32_t x = 0; x < w; ++x) {
                int32_t* s = sums.data() + size_t(x) * 3;
                // The row pass left the top byte of tmp at zero, so the top byte is taken from the
                // bitmap, which still holds its restored value here.
                out[x] = (out[x] & 0xFF000000u) | uint32_t(s[0] / span) << 16 | uint32_t(s[1] / span) << 8 |
                         uint32_t(s[2] / span);
                s[0] += int32_t(in[x] >> 16 & 0xFF) - int32_t(gone[x] >> 16 & 0xFF);
                s[1] += int32_t(in[x] >> 8 & 0xFF) - int32_t(gone[x] >> 8 & 0xFF);
                s[2] += int32_t(in[x] & 0xFF) - int32_t(gone[x] & 0xFF);
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PeerBoxBlur)->Name("Peer/BoxBlur")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

QImage PageImage()
{
    EnsureApplication();
    // Converted once, before the callers start their loops, so the format change is not timed.
    return BitmapToQImage(PagePicture()).convertToFormat(QImage::Format_RGB32);
}

void PeerQImageRotate(benchmark::State& state)
{
    const QImage image = PageImage();
    for (auto _ : state) {
        // The source is const and each pass yields a new image, so no restore is needed and
        // allocating the result is timed. The result grows to the bounding box: 1920 x 1080 turned
        // by 30 degrees needs about 2203 x 1895 pixels.
        QImage turned = image.transformed(QTransform().rotate(double(state.range(0))), Qt::SmoothTransformation);
        benchmark::DoNotOptimize(turned.constBits());
    }
}
BENCHMARK(PeerQImageRotate)->Name("Peer/QImageRotate")->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void PeerQImageMirrored(benchmark::State& state)
{
    const QImage image = PageImage();
    for (auto _ : state) {
        // Flipping both ways equals a half turn. As the source is const, the result goes to a new
        // image rather than being flipped in place.
        QImage mirrored = image.mirrored(true, true);
        benchmark::DoNotOptimize(mirrored.constBits());
    }
}
BENCHMARK(PeerQImageMirrored)->Name("Peer/QImageMirrored")->Unit(benchmark::kMillisecond)->UseRealTime();

void PeerChannelTable(benchmark::State& state)
{
    TWork work;
    // Filled before timing with a falling ramp: 0 gives 255, 100 gives 205 and 255 gives 128. The
    // loop is a bare lookup whatever the entries hold.
    uint8_t table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = uint8_t(255 - v / 2);
    for (auto _ : state) {
        state.PauseTiming();
        work.Restore();
        state.ResumeTiming();
        for (int32_t y = 0; y < work.Bitmap.Height(); ++y) {
            uint8_t* p = work.Bitmap.ScanLine(y);
            // Advances four bytes per pixel but maps only three, leaving the fourth byte as it
            // was.
            for (int32_t x = 0; x < work.Bitmap.Width(); ++x, p += 4) {
                p[0] = table[p[0]];
                p[1] = table[p[1]];
                p[2] = table[p[2]];
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PeerChannelTable)->Name("Peer/ChannelTable")->Unit(benchmark::kMillisecond)->UseRealTime();

// --- effects ------------------------------------------------------------------------------------

struct TEffectCase {
    // Label is the name the benchmark is reported under, while Effect is the key given to
    // FindEffect; a misspelt key shows only when the case runs.
    const char* Label;
    const char* Effect;
    // Handed to ApplyToBitmap unchanged, so their meaning depends on the effect named in the row.
    int32_t Value, Param1;
    const char* Text;
};

// Adding a row is enough to add a benchmark, since the initializer below registers whatever the
// table holds.
const TEffectCase kCases[] = {
    {"Effects/Blur/10", "Blur", 10, 0, ""},
    {"Effects/Sharpen/10", "Sharpen", 10, 0, ""},
    {"Effects/Soften/50", "Soften", 50, 0, ""},
    {"Effects/Remove Noise/50", "Remove Noise", 50, 0, ""},
    {"Effects/Emboss", "Emboss", 0, 0, ""},
    {"Effects/Find Edges", "Find Edges", 0, 0, ""},
    {"Effects/Custom Matrix", "Custom Matrix", 3, 9, "-1,-1=1 0,-1=1 1,-1=1 -1,0=1 0,0=1 1,0=1 -1,1=1 0,1=1 1,1=1"},
    {"Effects/Make 3D/3", "Make 3D", 3, 0, ""},
    {"Effects/Make 3D/10", "Make 3D", 10, 0, ""},
    {"Effects/Rotate/30", "Rotate", 30, 0, ""},
    {"Effects/Rotate Wrapped/30", "Rotate Wrapped", 30, 0, ""},
    {"Effects/Twist/50", "Twist", 50, 0, ""},
    {"Effects/Fish-Eye/50", "Fish-Eye", 50, 0, ""},
    {"Effects/Flip-Both", "Flip-Both", 0, 0, ""},
    {"Effects/Contrast/50", "Contrast", 50, 0, ""},
    {"Effects/Grayscale", "Grayscale", 0, 0, ""},
    {"Effects/Brightness/50", "Brightness", 50, 0, ""},
    {"Effects/Tint/50", "Tint", 0x3080C0, 50, ""},
    {"Effects/Invert", "Invert", 0, 0, ""},
    {"Effects/Saturation/50", "Saturation", 50, 0, ""},
};

// Registration is a side effect of initializing this constant, which happens before main. Each
// lambda captures its case by value, and the strings in it are literals, so they remain valid when
// the benchmark runs later.
const bool kRegistered = [] {
    for (const TEffectCase& c : kCases)
        benchmark::RegisterBenchmark(c.Label, [c](benchmark::State& state) { RunEffect(state, c.Effect, c.Value, c.Param1, c.Text); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}();

} // namespace
} // namespace kym
