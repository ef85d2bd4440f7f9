// Speed of the pixel work that runs per frame or per thumbnail, each against a reference run
// in the same process: blending against copying the same buffers, the smooth stretch against
// Qt's smooth scaling, and scaled JPEG decoding against decoding in full and then scaling.
#include <benchmark/benchmark.h>

#include <cstring>

#include <QImage>
#include <QThreadPool>

#include "model/gUtils.h"
#include "model/uBlend.h"
#include "platform/gfx/codecs.h"

namespace kym {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

void Pattern(TBitmap& bmp, int seed)
{
    for (int y = 0; y < bmp.Height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(bmp.ScanLine(y));
        for (int x = 0; x < bmp.Width(); ++x)
            row[x] = uint32_t((x * 7 + y * 3 + seed) & 0xFF) | uint32_t(((x ^ y) + seed) & 0xFF) << 8 |
                     uint32_t((x + seed * y) & 0xFF) << 16;
    }
}

struct Frames {
    TBitmap Base{kWidth, kHeight, pf32bit};
    TBitmap Overlay{kWidth, kHeight, pf32bit};
    TBitmap Target{kWidth, kHeight, pf32bit};
    Frames()
    {
        Pattern(Base, 1);
        Pattern(Overlay, 2);
        Pattern(Target, 3);
    }
};

Frames& SharedFrames()
{
    static Frames frames;
    return frames;
}

void BM_BlendWholeBitmaps(benchmark::State& state)
{
    Frames& f = SharedFrames();
    int step = 0;
    for (auto _ : state) {
        BlendWholeBitmaps(f.Target, TRect{0, 0, kWidth, kHeight}, f.Base, f.Overlay, step % 16, 16);
        benchmark::ClobberMemory();
        ++step;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4 * 3);
}
BENCHMARK(BM_BlendWholeBitmaps)->Unit(benchmark::kMillisecond);

// Reference: the same three buffers moved by memcpy (both sources copied over the target).
void BM_MemcpyThreeBuffers(benchmark::State& state)
{
    Frames& f = SharedFrames();
    size_t bytes = size_t(kWidth) * kHeight * 4;
    const TBitmap& base = f.Base;
    const TBitmap& overlay = f.Overlay;
    for (auto _ : state) {
        uint8_t* target = f.Target.ScanLine(0);
        std::memcpy(target, base.ScanLine(0), bytes);
        std::memcpy(target, overlay.ScanLine(0), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes) * 3);
}
BENCHMARK(BM_MemcpyThreeBuffers)->Unit(benchmark::kMillisecond);

void BM_StretchBltSmooth(benchmark::State& state)
{
    Frames& f = SharedFrames();
    TBitmap small(1280, 720, pf32bit);
    for (auto _ : state) {
        StretchBltSmooth(small, TRect{0, 0, 1280, 720}, f.Base, TRect{0, 0, kWidth, kHeight});
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StretchBltSmooth)->Unit(benchmark::kMillisecond);

// Reference: Qt's own smooth scaling of the same pixels.
void BM_QImageScaledSmooth(benchmark::State& state)
{
    Frames& f = SharedFrames();
    const TBitmap& base = f.Base;
    QImage image(base.ScanLine(0), kWidth, kHeight, base.RowBytes(), QImage::Format_RGB32);
    for (auto _ : state) {
        QImage small = image.scaled(1280, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(small.constBits());
    }
}
BENCHMARK(BM_QImageScaledSmooth)->Unit(benchmark::kMillisecond);

// The same with Qt's worker pool held to one thread: Qt splits large scalings across threads,
// the canvas stretch runs on the calling thread only.
void BM_QImageScaledSmoothOneThread(benchmark::State& state)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    BM_QImageScaledSmooth(state);
    pool->setMaxThreadCount(threads);
}
BENCHMARK(BM_QImageScaledSmoothOneThread)->Unit(benchmark::kMillisecond);

const std::vector<uint8_t>& LargeJpeg()
{
    static const std::vector<uint8_t> bytes = [] {
        TDibImage image(4000, 3000, pf24bit);
        for (int y = 0; y < image.Height(); ++y) {
            uint8_t* row = image.Row(y);
            for (int x = 0; x < image.Width(); ++x) {
                row[3 * x] = uint8_t(x / 16 + y / 24);
                row[3 * x + 1] = uint8_t((x * y) >> 10);
                row[3 * x + 2] = uint8_t(y / 12);
            }
        }
        TMemoryStream s;
        WriteJpeg(s, image, 85);
        return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
    }();
    return bytes;
}

// A 96x96 thumbnail box: the picture keeps its aspect (96x72 for 4:3).
void Thumbnail(benchmark::State& state, bool scaled)
{
    const std::vector<uint8_t>& bytes = LargeJpeg();
    TBitmap thumb(96, 72, pf24bit);
    for (auto _ : state) {
        TMemoryStream s;
        s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        s.SetPosition(0);
        int denom = scaled ? JpegScaleFor(ReadJpegInfo(s), 96, 72) : 1;
        TBitmap picture;
        picture.SetHandle(new TDibImage(ReadJpeg(s, denom)));
        StretchBltSmooth(thumb, TRect{0, 0, 96, 72}, picture, TRect{0, 0, picture.Width(), picture.Height()});
        benchmark::ClobberMemory();
    }
}

void BM_JpegThumbnailScaledDecode(benchmark::State& state) { Thumbnail(state, true); }
BENCHMARK(BM_JpegThumbnailScaledDecode)->Unit(benchmark::kMillisecond);

// Reference: a full decode followed by the same scaling.
void BM_JpegThumbnailFullDecode(benchmark::State& state) { Thumbnail(state, false); }
BENCHMARK(BM_JpegThumbnailFullDecode)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kym

BENCHMARK_MAIN();
