// Picture benchmarks: decoding every frame of a 100-frame 640x480 GIF animation, against giflib
// reading the same file (DGifSlurp) and expanding each frame through its palette.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/uGif.h"
#include "platform/rtl/streams.h"

namespace kym {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 100;

int AppendBytes(GifFileType* gif, const GifByteType* data, int size)
{
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size_t(size));
    return size;
}

// A banner animation as signage shows them: a colour wash that drifts, a bright disc that
// crosses the screen and a little sensor noise, in one 256-colour table, each frame whole.
const std::string& Animation()
{
    static const std::string bytes = [] {
        std::string out;
        int error = 0;
        GifFileType* gif = EGifOpen(&out, AppendBytes, &error);
        ColorMapObject* map = GifMakeMapObject(256, nullptr);
        for (int i = 0; i < 256; ++i)
            map->Colors[i] = GifColorType{GifByteType(i), GifByteType((i * 7) & 255), GifByteType(255 - i)};
        EGifSetGifVersion(gif, true);
        EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
        std::mt19937 rng(5);
        std::vector<GifPixelType> row(kWidth);
        for (int f = 0; f < kFrames; ++f) {
            GraphicsControlBlock gcb{DISPOSE_DO_NOT, false, 10, NO_TRANSPARENT_COLOR};
            GifByteType extension[4];
            EGifGCBToExtension(&gcb, extension);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
            EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
            const int cx = f * kWidth / kFrames, cy = kHeight / 2;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    int wash = ((x + 2 * f) / 5 + y / 7) & 127;
                    int dx = x - cx, dy = y - cy;
                    bool disc = dx * dx + dy * dy < 60 * 60;
                    int noise = (rng() & 31) == 0 ? int(rng() & 3) : 0;
                    row[size_t(x)] = GifPixelType(disc ? 200 + (y & 15) : wash + noise);
                }
                EGifPutLine(gif, row.data(), kWidth);
            }
        }
        EGifCloseFile(gif, &error);
        GifFreeMapObject(map);
        return out;
    }();
    return bytes;
}

struct TReadCursor {
    const std::string* Bytes;
    size_t Pos;
};

int ReadBytes(GifFileType* gif, GifByteType* data, int size)
{
    auto* cursor = static_cast<TReadCursor*>(gif->UserData);
    size_t n = std::min(size_t(size), cursor->Bytes->size() - cursor->Pos);
    std::memcpy(data, cursor->Bytes->data() + cursor->Pos, n);
    cursor->Pos += n;
    return int(n);
}

// giflib's whole-file read, then every frame expanded through its colour table onto a
// screen-sized 32-bit canvas: the work a viewer over giflib does per frame.
void DecodeWithGiflib(const std::string& bytes, std::vector<uint32_t>& canvas)
{
    TReadCursor cursor{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor, ReadBytes, &error);
    DGifSlurp(gif);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        uint32_t palette[256] = {};
        for (int c = 0; c < map->ColorCount; ++c)
            palette[c] = 0xFF000000u | uint32_t(map->Colors[c].Red) << 16 | uint32_t(map->Colors[c].Green) << 8 |
                         map->Colors[c].Blue;
        const GifImageDesc& d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            const GifByteType* src = image.RasterBits + size_t(y) * size_t(d.Width);
            uint32_t* dst = canvas.data() + size_t(d.Top + y) * kWidth + size_t(d.Left);
            for (int x = 0; x < d.Width; ++x)
                dst[x] = palette[src[x]];
        }
        benchmark::DoNotOptimize(canvas.data());
    }
    DGifCloseFile(gif, &error);
}

void DecodeWithTGif(const std::string& bytes)
{
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    TGif gif;
    gif.LoadFromStream(stream);
    int frames = 1;
    while (gif.ReadNextFrame())
        ++frames;
    if (frames != kFrames)
        throw std::runtime_error("wrong frame count");
    benchmark::DoNotOptimize(gif.Bitmap.ScanLine(0));
}

void BM_GifAnimationGiflib(benchmark::State& state)
{
    const std::string& bytes = Animation();
    std::vector<uint32_t> canvas(size_t(kWidth) * kHeight);
    for (auto _ : state)
        DecodeWithGiflib(bytes, canvas);
    state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GifAnimationGiflib)->Unit(benchmark::kMillisecond);

// Every frame composed and turned into the frame bitmap with its mask test; reports its speed
// as a ratio of giflib's over the same passes.
void BM_GifAnimationTGif(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const std::string& bytes = Animation();
    auto start = Clock::now();
    for (auto _ : state)
        DecodeWithTGif(bytes);
    std::chrono::duration<double> ours = Clock::now() - start;
    state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);

    std::vector<uint32_t> canvas(size_t(kWidth) * kHeight);
    start = Clock::now();
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
        DecodeWithGiflib(bytes, canvas);
    std::chrono::duration<double> reference = Clock::now() - start;
    state.counters["speed_vs_giflib"] = reference.count() / ours.count();
    state.counters["file_KiB"] = double(bytes.size()) / 1024.0;
}
BENCHMARK(BM_GifAnimationTGif)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kym

BENCHMARK_MAIN();
