#include "effects/uShapeWipes.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "effects/fQuadrantPosition.h"
#include "foundation/dutils_keyvalue.h"
#include "model/gUtils.h"
#include "model/uPixelFields.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/rects.h"
#include "platform/rtl/strings.h"
#include "platform/sys/process.h"
#include "platform/sys/threadpace.h"

namespace kym {

namespace {

constexpr int32_t kCentre = 5;
constexpr int32_t kInward = 8;
constexpr int32_t kOutward = 9;
constexpr int32_t kSweepClockwise = 3;
constexpr int32_t kSweepCounter = 2;
constexpr int32_t kFirstLevel = 1;
constexpr int32_t kLastLevel = 8;
enum : int32_t { kVenetianHorizIn = 4, kVenetianHorizOut = 5, kVenetianVertIn = 6, kVenetianVertOut = 7 };

// Cells drawn in one step between two pauses while regions run.
constexpr int32_t kCellBatch = 256;
// Rows of the vertical venetian blades shrunk together.
constexpr int32_t kStripRows = 32;

// Threads sharing the shrinks of one step, and the source area below which one does them all.
constexpr size_t kShrinkThreads = 4;
constexpr int64_t kThreadArea = 256 * 1024;

constexpr int32_t kOne = 1 << 16; // 1.0 in 16.16 fixed point

// The nice value of the threads that make a frame ahead.
constexpr int kAheadNice = 10;

bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

TRect Clip(const TRect& r, const TBitmap& b)
{
    return TRect{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, b.Width()), std::min(r.Bottom, b.Height())};
}

using namespace pixelfields;

// The 16.16 ratio source / target, at least 1.0.
int64_t ShrinkStep(int32_t source, int32_t target) { return std::max<int64_t>(kOne, (int64_t(source) << 16) / target); }

void CopyWhole(TBitmap& target, TBitmap& source)
{
    target.Canvas().BitBlt(0, 0, source.Width(), source.Height(), source.Canvas(), 0, 0, SRCCOPY);
}

} // namespace

// --- the averaging shrink ----------------------------------------------------------------------

namespace {

struct TChannelSum {
    uint32_t R = 0, G = 0, B = 0;
};

// The sums of the four bytes of a B, G, R, x pixel, in memory order, so that a row of
// them is added as one run of bytes (the x lane is summed and never read).
struct TLaneSum {
    uint32_t V[4] = {0, 0, 0, 0};
};

// A source row added to one sum per pixel, pixel by pixel.
template <class Sum, class Add>
void AddRowEach(std::vector<Sum>& sums, const uint8_t* in, int32_t sourceBytes, Add add)
{
    for (size_t c = 0; c < sums.size(); ++c, in += sourceBytes)
        add(sums[c], in);
}

// A row of B, G, R, x pixels added byte by byte to the lane sums.
void AddRowLanes(std::vector<TLaneSum>& sums, const uint8_t* in)
{
    uint32_t* lanes = sums.data()->V;
    const size_t n = sums.size() * 4;
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, widened to 32 bits.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
        const __m128i words[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                  _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
        for (int k = 0; k < 4; ++k) {
            auto* at = reinterpret_cast<__m128i*>(lanes + i + 4 * size_t(k));
            _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), words[k]));
        }
    }
#endif
    for (; i < n; ++i)
        lanes[i] += in[i];
}

// The layout the pictures mostly have (B, G, R, x bytes): channels are read and written as
// bytes.
bool IsBgrx(const TPixelFormatInfo& f)
{
    return f.BytesPerPixel == 4 && f.RedMask == 0xFF0000 && f.RedShift == 16 && f.GreenMask == 0xFF00 &&
           f.GreenShift == 8 && f.BlueMask == 0xFF && f.BlueShift == 0;
}

// sum div count through a multiplication: (sum + 1/2) x (1 / count) lies at least 1/(2 count)
// away from the next integer, far beyond the rounding of a double, so it truncates to the
// exact quotient.
inline uint32_t Mean(uint32_t sum, double reciprocal) { return uint32_t((double(sum) + 0.5) * reciprocal); }

// The box filter over rows of the source; `add` adds one source pixel to a sum, `put` writes
// one target pixel from its sum and the reciprocal of its pixel count (0: no source pixel fell
// there, the pixel becomes 0).
// A row of a target that the caller has made its own (see ShrinkAverage): written without
// the per-row detach and change notice, so that threads can fill disjoint parts of it.
inline uint8_t* TargetRow(TBitmap& target, int32_t y)
{
    return const_cast<uint8_t*>(std::as_const(target).ScanLine(y));
}

// How many source columns fall into each of `target` columns when `source` columns are
// squeezed into them: the same run for every row. Rounding may leave source columns over for
// the last target column: they are added to it.
std::vector<int32_t> ColumnRuns(int32_t source, int32_t target)
{
    const int64_t step = ShrinkStep(source, target);
    std::vector<int32_t> runs(static_cast<size_t>(target), 0);
    int32_t column = 0;
    int64_t counter = step;
    for (int32_t x = 0; x < source; ++x) {
        ++runs[size_t(column)];
        counter -= kOne;
        if (counter <= 0) {
            counter += step;
            column = std::min(column + 1, target - 1);
        }
    }
    return runs;
}

#if defined(__SSE2__)
// The four 32-bit lane sums (B, G, R, x) of a run of n B, G, R, x pixels, four pixels at a time.
inline __m128i SumBgrxRun(const uint8_t* in, int32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    while (n > 0) {
        // Sixteen-bit lane pairs hold at most 64 groups of two pixels: no overflow.
        const int32_t part = std::min(n, 128);
        __m128i pairs = zero; // lanes of even pixels, then lanes of odd pixels
        int32_t i = 0;
        for (; i + 4 <= part; i += 4, in += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            pairs = _mm_add_epi16(pairs, _mm_add_epi16(_mm_unpacklo_epi8(bytes, zero), _mm_unpackhi_epi8(bytes, zero)));
        }
        for (; i < part; ++i, in += 4) {
            uint32_t px;
            std::memcpy(&px, in, 4);
            pairs = _mm_add_epi16(pairs, _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(px)), zero));
        }
        const __m128i folded = _mm_add_epi16(pairs, _mm_srli_si128(pairs, 8));
        sum = _mm_add_epi32(sum, _mm_unpacklo_epi16(folded, zero));
        n -= part;
    }
    return sum;
}
#endif

template <class Sum, class AddRun, class Put, class AddRow>
void ShrinkRows(TBitmap& target, const TRect& t, int32_t targetBytes, const TBitmap& source, const TRect& s,
                int32_t sourceBytes, AddRun addRun, Put put, AddRow addRow, size_t threads)
{
    const int32_t tw = t.Width(), th = t.Height();
    const int64_t vStep = ShrinkStep(s.Height(), th);
    // The run of source columns of every target column, the same for every row.
    const std::vector<int32_t> columnCount = ColumnRuns(s.Width(), tw);
    // The run of source rows of every target row written, in order. Rounding may leave
    // source rows over for the last target row: they are added to it.
    struct TRowRun {
        int32_t Row, First, Last;
    };
    std::vector<TRowRun> runs;
    int32_t row = 0, first = s.Top;
    int64_t vCounter = vStep;
    for (int32_t y = s.Top; y < s.Bottom; ++y) {
        vCounter -= kOne;
        if (!(vCounter <= 0 && row < th - 1) && y != s.Bottom - 1)
            continue;
        vCounter += vStep;
        runs.push_back(TRowRun{row, first, y});
        first = y + 1;
        row = std::min(row + 1, th - 1);
    }
    const bool oneToOne = s.Width() == tw;
    // Each target row depends on its own source rows only: runs of target rows can be shared
    // out over threads without changing a pixel.
    auto shrink = [&](size_t from, size_t to) {
        std::vector<Sum> sums(static_cast<size_t>(tw));
        std::vector<double> reciprocal(static_cast<size_t>(tw));
        int32_t reciprocalRows = 0;
        for (size_t r = from; r < to; ++r) {
            const TRowRun& run = runs[r];
            for (int32_t y = run.First; y <= run.Last; ++y) {
                const uint8_t* in = source.ScanLine(y) + int64_t(s.Left) * sourceBytes;
                if (oneToOne) {
                    addRow(sums, in);
                } else {
                    // Each target column's run is summed on its own, then added to the column's sum.
                    for (size_t c = 0; c < sums.size(); ++c) {
                        addRun(sums[c], in, columnCount[c]);
                        in += int64_t(columnCount[c]) * sourceBytes;
                    }
                }
            }
            const int32_t rows = run.Last - run.First + 1;
            if (rows != reciprocalRows) {
                for (size_t c = 0; c < reciprocal.size(); ++c)
                    reciprocal[c] = columnCount[c] > 0 ? 1.0 / (double(columnCount[c]) * rows) : 0.0;
                reciprocalRows = rows;
            }
            uint8_t* out = TargetRow(target, t.Top + run.Row) + int64_t(t.Left) * targetBytes;
            for (size_t c = 0; c < sums.size(); ++c, out += targetBytes) {
                put(out, sums[c], reciprocal[c]);
                sums[c] = Sum{};
            }
        }
    };
    const size_t parts = std::max<size_t>(1, std::min(threads, runs.size()));
    RunParts(parts, [&](size_t part) { shrink(part * runs.size() / parts, (part + 1) * runs.size() / parts); });
}

// Columns squeezed, rows kept (the bands of the vertical venetians), B, G, R, x both sides:
// each target pixel is the mean of its run of source pixels in the same row. The runs are
// summed four pixels at a time and the means taken in single precision, which is exact for
// runs of up to kMaxFloatRun pixels (the quotient stays further from the next integer than
// the rounding reaches). False when a run is longer: the general path does it.
constexpr int32_t kMaxFloatRun = 4096;

bool ShrinkColumnsBgrx(TBitmap& target, const TRect& t, const TBitmap& source, const TRect& s)
{
#if defined(__SSE2__)
    const int32_t tw = t.Width();
    const std::vector<int32_t> columnCount = ColumnRuns(s.Width(), tw);
    std::vector<float> reciprocal(static_cast<size_t>(tw));
    for (size_t c = 0; c < columnCount.size(); ++c) {
        if (columnCount[c] > kMaxFloatRun)
            return false;
        reciprocal[c] = columnCount[c] > 0 ? 1.0f / float(columnCount[c]) : 0.0f;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i colourBytes = _mm_cvtsi32_si128(0x00FFFFFF);
    for (int32_t y = 0; y < s.Height(); ++y) {
        const uint8_t* in = source.ScanLine(s.Top + y) + int64_t(s.Left) * 4;
        uint8_t* out = TargetRow(target, t.Top + y) + int64_t(t.Left) * 4;
        for (size_t c = 0; c < columnCount.size(); ++c, out += 4) {
            // The mean of one pixel is the pixel, that of two the halved sum of each byte: the
            // runs of a squeeze by less than two are put in without sums.
            if (columnCount[c] == 1 || columnCount[c] == 2) {
                uint32_t a, b;
                std::memcpy(&a, in, 4);
                std::memcpy(&b, in + (columnCount[c] - 1) * 4, 4);
                const uint32_t px = ((a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu)) & 0x00FFFFFFu;
                std::memcpy(out, &px, 4);
                in += size_t(columnCount[c]) * 4;
                continue;
            }
            const __m128i sum = SumBgrxRun(in, columnCount[c]);
            in += size_t(columnCount[c]) * 4;
            const __m128 mean = _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sum), half), _mm_set1_ps(reciprocal[c]));
            const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(mean), zero);
            const __m128i bytes = _mm_and_si128(_mm_packus_epi16(words, zero), colourBytes);
            const uint32_t px = uint32_t(_mm_cvtsi128_si32(bytes));
            std::memcpy(out, &px, 4);
        }
    }
    return true;
#else
    (void)target, (void)t, (void)source, (void)s;
    return false;
#endif
}

} // namespace

namespace {

// The shrink into a target already made writable, with both layouts known; touches nothing
// of the target outside its rectangle's pixels.
void ShrinkInto(TBitmap& target, const TPixelFormatInfo& to, const TRect& targetRect, const TBitmap& source,
                const TPixelFormatInfo& from, const TRect& sourceRect, size_t threads)
{
    const TRect t = Clip(targetRect, target), s = Clip(sourceRect, source);
    if (IsEmpty(t) || IsEmpty(s))
        return;
    // The source is only read: no copy of a picture whose pixels are shared.
    const TBitmap& picture = source;
    if (IsBgrx(to) && IsBgrx(from) && t.Width() == s.Width() && t.Height() == s.Height()) {
        // Every pixel is its own mean: the rows are copied.
        for (int32_t y = 0; y < s.Height(); ++y) {
            const auto* in = reinterpret_cast<const uint32_t*>(picture.ScanLine(s.Top + y)) + s.Left;
            auto* out = reinterpret_cast<uint32_t*>(TargetRow(target, t.Top + y)) + t.Left;
            CopyPixels(out, in, size_t(s.Width()), 0x00FFFFFFu);
        }
        return;
    }
    if (IsBgrx(to) && IsBgrx(from) && t.Height() == s.Height() && ShrinkColumnsBgrx(target, t, picture, s))
        return;
    if (IsBgrx(to) && IsBgrx(from)) {
        ShrinkRows<TLaneSum>(
            target, t, 4, picture, s, 4,
            [](TLaneSum& sum, const uint8_t* in, int32_t n) {
#if defined(__SSE2__)
                alignas(16) uint32_t run[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(run), SumBgrxRun(in, n));
                for (int i = 0; i < 4; ++i)
                    sum.V[i] += run[i];
#else
                for (int32_t k = 0; k < n; ++k, in += 4)
                    for (int i = 0; i < 4; ++i)
                        sum.V[i] += in[i];
#endif
            },
            [](uint8_t* out, const TLaneSum& sum, double reciprocal) {
                out[0] = uint8_t(Mean(sum.V[0], reciprocal));
                out[1] = uint8_t(Mean(sum.V[1], reciprocal));
                out[2] = uint8_t(Mean(sum.V[2], reciprocal));
                out[3] = 0;
            },
            [](std::vector<TLaneSum>& sums, const uint8_t* in) { AddRowLanes(sums, in); }, threads);
        return;
    }
    auto add = [&](TChannelSum& sum, const uint8_t* in) {
        const uint32_t px = LoadPixel(in, from.BytesPerPixel);
        sum.R += Channel(px, from.RedMask, from.RedShift) & 0xFF;
        sum.G += Channel(px, from.GreenMask, from.GreenShift) & 0xFF;
        sum.B += Channel(px, from.BlueMask, from.BlueShift) & 0xFF;
    };
    ShrinkRows<TChannelSum>(
        target, t, to.BytesPerPixel, picture, s, from.BytesPerPixel,
        [&](TChannelSum& sum, const uint8_t* in, int32_t n) {
            for (int32_t k = 0; k < n; ++k, in += from.BytesPerPixel)
                add(sum, in);
        },
        [&](uint8_t* out, const TChannelSum& sum, double reciprocal) {
            const uint32_t px = Place(Mean(sum.R, reciprocal), to.RedMask, to.RedShift) |
                                Place(Mean(sum.G, reciprocal), to.GreenMask, to.GreenShift) |
                                Place(Mean(sum.B, reciprocal), to.BlueMask, to.BlueShift);
            StorePixel(out, to.BytesPerPixel, px);
        },
        [&](std::vector<TChannelSum>& sums, const uint8_t* in) { AddRowEach(sums, in, from.BytesPerPixel, add); },
        threads);
}

} // namespace

void ShrinkAverage(TBitmap& target, const TRect& targetRect, TBitmap& source, const TRect& sourceRect)
{
    ShrinkAverageMany(target, source, {{targetRect, sourceRect}});
}

void ShrinkAverageMany(TBitmap& target, TBitmap& source, const std::vector<std::pair<TRect, TRect>>& shrinks)
{
    TPixelFormatInfo to, from;
    if (shrinks.empty() || target.Empty() || !GetPixelFormatInfo(to, &target) || !GetPixelFormatInfo(from, &source))
        return;
    // One writable access makes the target's pixels its own and tells its watchers once.
    target.ScanLine(0);
    const TBitmap& reader = source;
    int64_t area = 0;
    for (const auto& [t, s] : shrinks)
        area += int64_t(std::max(0, s.Width())) * std::max(0, s.Height());
    // Small work is not worth a thread; the split never changes a pixel. One large shrink
    // shares out its own rows.
    const size_t threads = area < kThreadArea ? 1 : std::min<size_t>(kShrinkThreads, shrinks.size());
    const size_t inner = area >= kThreadArea && shrinks.size() == 1 ? kShrinkThreads : 1;
    auto run = [&](size_t part) {
        for (size_t i = part * shrinks.size() / threads; i < (part + 1) * shrinks.size() / threads; ++i)
            ShrinkInto(target, to, shrinks[i].first, reader, from, shrinks[i].second, inner);
    };
    RunParts(threads, run);
}

void ShrinkAverageWhole(TBitmap& target, TBitmap& source)
{
    ShrinkAverage(target, TRect{0, 0, target.Width(), target.Height()}, source,
                  TRect{0, 0, source.Width(), source.Height()});
}

// --- frames made ahead --------------------------------------------------------------------------

void TFrameAhead::Begin(int32_t p, std::function<void()> make)
{
    Cancel();
    FPosition = p;
    FReady.store(false, std::memory_order_relaxed);
    FFailed.store(false, std::memory_order_relaxed);
    const bool raised = CurrentThreadPace() != TThreadPace::Normal;
    FThread = std::thread([this, raised, make = std::move(make)] {
        // A raised stepping thread (sharing its processors with other work) raises this one
        // too, or the step that takes the frame would wait for it behind that work. Else it
        // runs below the stepping thread (its helpers inherit it): on a busy or single
        // processor the current frame's step and its presentation go first.
        if (raised)
            RaiseThreadPace();
        else
            setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), kAheadNice);
        const auto t0 = std::chrono::steady_clock::now();
        try {
            make();
        } catch (...) {
            // The step then draws the position itself.
            FFailed.store(true, std::memory_order_relaxed);
        }
        FLastMs.store(int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                                  .count()),
                      std::memory_order_relaxed);
        FReady.store(true, std::memory_order_release);
    });
}

bool TFrameAhead::Take(int32_t p)
{
    if (!FThread.joinable())
        return false;
    FThread.join();
    return FPosition == p && !FFailed.load(std::memory_order_relaxed);
}

void TFrameAhead::Cancel()
{
    if (FThread.joinable())
        FThread.join();
}

namespace {

// The step of a wipe that makes its next frame ahead, while that frame is pending: 0 units (the
// frame stands) until it is made and due, then the frame is drawn (`draw` shows the position)
// and its units are the step's. Nothing pending: nullopt, the plain step follows.
template <class Draw>
std::optional<int32_t> StepAhead(TDirectionWipe& wipe, TFrameAhead& ahead, bool& done, Draw draw)
{
    if (!ahead.Pending())
        return std::nullopt;
    done = false;
    if (!ahead.Ready())
        return 0;
    // Once the whole time is over the last frame is drawn (what was made is dropped), so that
    // the wipe ends on time.
    const int32_t due = wipe.DueUnits(std::abs(wipe.EndPos - wipe.StartPos));
    const int32_t q = due >= std::abs(wipe.EndPos - wipe.CurrentPos) ? wipe.EndPos : ahead.Position();
    const int32_t units = std::abs(q - wipe.CurrentPos);
    if (due < units)
        return 0;
    draw(q);
    wipe.CurrentPos = q;
    done = wipe.CurrentPos == wipe.EndPos;
    return units;
}

// A target laid out B, G, R, x, 32 bits a pixel: what is made ahead in a pf32bit bitmap goes
// onto it with plain row copies and the same bytes.
bool TakesRows(const TBitmap& target)
{
    TPixelFormatInfo info;
    return !target.Empty() && GetPixelFormatInfo(info, const_cast<TBitmap*>(&target)) && IsBgrx(info);
}

// The rows of `part` of a picture-size bitmap made ahead, into `target` moved by dx, dy.
void CopyRows(TBitmap& target, int32_t dx, int32_t dy, const TBitmap& source, const TRect& part)
{
    const TRect r = Clip(part, source);
    if (IsEmpty(r))
        return;
    target.ScanLine(0); // the pixels made the target's own, its watchers told once
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        std::memcpy(TargetRow(target, y + dy) + int64_t(r.Left + dx) * 4, source.ScanLine(y) + int64_t(r.Left) * 4,
                    size_t(r.Width()) * 4);
}

// The picture-size bitmap of the last wipe that made frames ahead, kept for the next one. A
// fresh one is a frame of memory the system supplies page by page as it is first written (and
// takes back when it is freed), so each wipe's first frames would wait for that, more or less
// according to what ran before; kept, they cost what later frames cost. One frame at most.
std::mutex SpareAheadLock;
std::unique_ptr<TBitmap> SpareAhead;

std::unique_ptr<TBitmap> TakeSpareAhead(int32_t w, int32_t h)
{
    std::unique_ptr<TBitmap> spare;
    {
        std::lock_guard lock(SpareAheadLock);
        spare = std::move(SpareAhead);
    }
    if (spare && spare->Width() == w && spare->Height() == h)
        return spare;
    return std::make_unique<TBitmap>(w, h, pf32bit);
}

// A picture-size pf32bit bitmap, kept from the last use (this wipe's or an earlier one's) when
// it has the size.
TBitmap& AheadBitmap(std::unique_ptr<TBitmap>& slot, int32_t w, int32_t h)
{
    if (!slot || slot->Width() != w || slot->Height() != h)
        slot = TakeSpareAhead(w, h);
    return *slot;
}

} // namespace

void KeepSpareAheadBitmap(std::unique_ptr<TBitmap> bitmap)
{
    if (!bitmap)
        return;
    std::lock_guard lock(SpareAheadLock);
    SpareAhead = std::move(bitmap);
}

namespace {

} // namespace

// --- primary points ----------------------------------------------------------------------------

AnsiString PrimaryPointOption(const AnsiString& options, int32_t point)
{
    return Trim(DeleteKeyValue(options, "DIR") + " DIR=" + IntToStr(point));
}

int32_t PrimaryPointOf(const AnsiString& options) { return ReadKeyInt(options, "DIR", kCentre); }

TRect PlaceAtPrimaryPoint(int32_t point, int32_t width, int32_t height, int32_t pictureWidth, int32_t pictureHeight)
{
    if (point < 1 || point > 9)
        point = kCentre;
    const int32_t column = (point - 1) % 3, row = (point - 1) / 3;
    const int32_t freeX = pictureWidth - width, freeY = pictureHeight - height;
    const int32_t x = column == 0 ? 0 : column == 2 ? freeX : freeX / 2;
    const int32_t y = row == 0 ? 0 : row == 2 ? freeY : freeY / 2;
    return TRect{x, y, x + width, y + height};
}

// --- sweep -------------------------------------------------------------------------------------

std::vector<TPoint> TSweepWipe::SweepPolygon(int32_t w, int32_t h, int32_t p, bool clockwise)
{
    const int32_t half = w / 2;
    std::vector<TPoint> points{{half, h / 2}, {half, 0}};
    // The legs along the border from twelve o'clock: direction and longest length.
    struct TLeg {
        int32_t Dx, Dy, Length;
    };
    const int32_t across = clockwise ? 1 : -1;
    const TLeg legs[5] = {{across, 0, clockwise ? w - half : half},
                          {0, 1, h},
                          {-across, 0, w},
                          {0, -1, h},
                          {across, 0, clockwise ? half : w - half}};
    TPoint at = points.back();
    int32_t remaining = p;
    for (const TLeg& leg : legs) {
        if (remaining <= 0)
            break;
        const int32_t move = std::min(remaining, leg.Length);
        at = TPoint{at.X + leg.Dx * move, at.Y + leg.Dy * move};
        remaining -= move;
        points.push_back(at);
    }
    return points;
}

void TSweepWipe::ComputePositions()
{
    StartPos = 0;
    EndPos = 2 * (OldWidth() + OldHeight());
    FUncovered = QRegion();
}

void TSweepWipe::DrawAt(int32_t p)
{
    std::vector<TPoint> points = SweepPolygon(OldWidth(), OldHeight(), p, Direction == kSweepClockwise);
    // The region is made at the display's scale (CopyRegion only moves it), so that a display
    // rectangle of another size than the pictures is swept the same way.
    for (TPoint& point : points)
        point = TPoint{int32_t(Round(point.X * HRatio)), int32_t(Round(point.Y * VRatio))};
    const QRegion polygon = CreatePolygonRgn(points, true);
    // The display keeps what earlier steps uncovered (each polygon holds the one before): only
    // the new wedge is copied, so a step costs what it adds, not the whole swept part.
    QRegion wedge = polygon.subtracted(FUncovered);
    FUncovered = polygon;
    if (!wedge.isEmpty())
        CopyRegion(wedge);
}

void TSweepClockwise::Initialize()
{
    Direction = kSweepClockwise;
    TSweepWipe::Initialize();
}

void TSweepCounter::Initialize()
{
    Direction = kSweepCounter;
    TSweepWipe::Initialize();
}

// --- expand and contract -----------------------------------------------------------------------

namespace {

// Whether the whole of `source` can be stretched with the averaging filter into `shape` of
// `target` here rather than by the target canvas: the source read in place, the shape inside
// the target and a real change of size on a picture large enough to share out.
bool HalftoneDirect(const TBitmap& target, const TRect& shape, const TBitmap& source)
{
    const TDibImage& from = source.Image();
    const TDibImage& to = target.Image();
    const int32_t w = shape.Width(), h = shape.Height();
    const bool keepsAlpha = to.Format() == pf32bit && to.Alpha() != afIgnored;
    return &source != &target && from.Format() == pf32bit && (from.Alpha() != afIgnored || !keepsAlpha) &&
           to.Format() != pf1bit && shape.Left >= 0 && shape.Top >= 0 && shape.Right <= to.Width() &&
           shape.Bottom <= to.Height() && (w != from.Width() || h != from.Height()) &&
           int64_t(from.Width()) * from.Height() >= kThreadArea && w > 0 && h > 0 && from.Width() > 0 &&
           from.Height() > 0;
}

// What a plain 32-bit target keeps of each stretched pixel and adds to it, as the canvas would
// copy it: the colour only where the target ignores alpha, else the source's alpha (opaque
// where the source ignores it).
std::pair<uint32_t, uint32_t> HalftoneKeepAdd(const TBitmap& target, const TBitmap& source)
{
    const TDibImage& to = target.Image();
    const uint32_t keep = to.Alpha() == afIgnored ? 0x00FFFFFFu : 0xFFFFFFFFu;
    const uint32_t add = to.Alpha() != afIgnored && source.Image().Alpha() == afIgnored ? 0xFF000000u : 0u;
    return {keep, add};
}

// The stretch of the whole of `source` to w x h written into rows of 32-bit pixels from `first`,
// `stride` pixels apart, made over a few threads (each row depends on the sizes only).
void HalftoneRows(const TBitmap& source, int32_t w, int32_t h, uint32_t* first, ptrdiff_t stride, uint32_t keep,
                  uint32_t add)
{
    const TDibImage& from = source.Image();
    const size_t parts = std::min<size_t>(kShrinkThreads, size_t(h));
    const auto* pixels = reinterpret_cast<const uint32_t*>(from.Row(0));
    auto make = [&](size_t part) {
        const TRect window{0, int32_t(part * size_t(h) / parts), w, int32_t((part + 1) * size_t(h) / parts)};
        StretchHalftoneInto(pixels, from.Stride() / 4, from.Width(), from.Height(), w, h, window,
                            first + stride * window.Top, stride, keep, add);
    };
    RunParts(parts, make);
}

// The whole of `source` stretched with the averaging filter into `shape` of `target`, as the
// target canvas does it in HALFTONE mode. When the source is read in place by the canvas, the
// rows are made over a few threads and written straight into a plain 32-bit target, or put in
// with plain copies of the same pixels; otherwise (false) the canvas does it.
bool HalftoneInto(TBitmap& target, const TRect& shape, TBitmap& source)
{
    if (!HalftoneDirect(target, shape, source))
        return false;
    const TDibImage& from = std::as_const(source).Image();
    const TDibImage& to = std::as_const(target).Image();
    const int32_t w = shape.Width(), h = shape.Height();
    // Into a plain 32-bit target without a clip the rows are written in place.
    if (to.Format() == pf32bit && !target.Canvas().HasClipRegion()) {
        const auto [keep, add] = HalftoneKeepAdd(target, source);
        target.ScanLine(0); // the pixels made the target's own, its watchers told once
        const TDibImage& into = std::as_const(target).Image();
        HalftoneRows(source, w, h, reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(into.Row(shape.Top))) + shape.Left,
                     into.Stride() / 4, keep, add);
        return true;
    }
    const size_t parts = std::min<size_t>(kShrinkThreads, size_t(h));
    std::vector<TArgbBuffer> slices(parts);
    auto make = [&](size_t part) {
        const TRect window{0, int32_t(part * size_t(h) / parts), w, int32_t((part + 1) * size_t(h) / parts)};
        const auto* pixels = reinterpret_cast<const uint32_t*>(from.Row(0));
        slices[part] = StretchHalftone(pixels, from.Stride() / 4, from.Width(), from.Height(), w, h, &window);
    };
    RunParts(parts, make);
    for (size_t part = 0; part < slices.size(); ++part) {
        const TArgbBuffer& rows = slices[part];
        if (rows.Width <= 0 || rows.Height <= 0)
            continue;
        TBitmap slice(rows.Width, rows.Height, pf32bit);
        slice.Image().SetAlpha(from.Alpha());
        for (int32_t r = 0; r < rows.Height; ++r)
            std::memcpy(slice.ScanLine(r), rows.Row(r), size_t(rows.Width) * 4);
        target.Canvas().BitBlt(shape.Left, shape.Top + int32_t(part * size_t(h) / parts), rows.Width, rows.Height,
                               slice.Canvas(), 0, 0, SRCCOPY);
    }
    return true;
}

} // namespace

void TQuadrantWipe::Initialize()
{
    TSecondFamilyWipe::Initialize();
    Direction = kCentre;
}

void TQuadrantWipe::OptionsChanged() { Direction = PrimaryPointOf(Options); }

void TQuadrantWipe::RandomizeVariant() { Direction = 1 + WipeRandom(9); }

bool TQuadrantWipe::EditProperties(QWidget* parent, AnsiString& options)
{
    TfrmQuadrantPosition dialog(parent);
    dialog.Execute(options);
    return true;
}

TRect TQuadrantWipe::ShapeAt(int32_t p) const
{
    const int32_t w = OldWidth(), h = OldHeight();
    const int32_t half = h / 2;
    if (half <= 0)
        return TRect{0, 0, w, h};
    return PlaceAtPrimaryPoint(Direction, MulDiv(w, p, half), MulDiv(h, p, half), w, h);
}

void TExpandWipe::Initialize()
{
    TQuadrantWipe::Initialize();
    KindMask = 1;
}

void TExpandWipe::ComputePositions()
{
    StartPos = 0;
    EndPos = OldHeight() / 2;
}

void TExpandWipe::Prepare()
{
    // Start shows the old picture whole; a frame that goes onto the display needs no copy of it.
    if (!FrameOnDisplay())
        CopyWhole(Work(), *OldImage);
}

void TQuadrantWipe::StretchInto(const TRect& shape, TBitmap& picture, bool onDisplay)
{
    const int32_t w = OldWidth(), h = OldHeight();
    bool threaded = false;
    {
        TBitmap& target = onDisplay ? Canvas->Bitmap() : Work();
        const int32_t dx = onDisplay ? DisplayRect.Left : 0, dy = onDisplay ? DisplayRect.Top : 0;
        const TRect place{shape.Left + dx, shape.Top + dy, shape.Right + dx, shape.Bottom + dy};
        std::optional<TCanvasLock> lock;
        if (onDisplay)
            lock.emplace(*Canvas);
        threaded = HalftoneInto(target, place, picture);
        if (onDisplay)
            NoteChanged(place);
        if (!threaded) {
            TCanvas& canvas = target.Canvas();
            canvas.SetStretchBltMode(HALFTONE);
            StretchBand(canvas, place.Left, place.Top, place.Width(), place.Height(), picture.Canvas(), 0, 0, w, h,
                        SRCCOPY);
            canvas.SetStretchBltMode(COLORONCOLOR);
        }
    }
    if (threaded)
        Pause();
}

void TExpandWipe::DrawAt(int32_t p)
{
    const bool onDisplay = FrameOnDisplay();
    // Each shape holds the one before: only the shape changes. A work bitmap made or left behind
    // while the frame went onto the display is right wherever it is shown, as each shape is
    // drawn whole.
    if (!onDisplay && !WorkBitmap)
        Prepare();
    const TRect shape = ShapeAt(p);
    if (IsEmpty(shape))
        return;
    // A shape made ahead goes in with row copies.
    if (!TakeAhead(p, shape))
        StretchInto(shape, *NewImage, onDisplay);
    if (!onDisplay)
        ShowWorkPart(shape);
    MakeAhead(p);
}

void TContractWipe::Initialize()
{
    TQuadrantWipe::Initialize();
    KindMask = 2;
}

void TContractWipe::ComputePositions()
{
    StartPos = OldHeight() / 2;
    EndPos = 0;
}

void TContractWipe::Prepare()
{
    FLastShape = Picture();
    // Start shows the old picture whole; a frame that goes onto the display needs no work bitmap.
    if (!FrameOnDisplay())
        CopyWhole(Work(), *NewImage);
}

void TQuadrantWipe::AfterStart()
{
    // The first shape is made while the old page stands, as every later one is.
    Speed = std::clamp(Speed, 1, 16);
    ComputePositions();
    CurrentPos = StartPos;
    MakeAhead(StartPos);
}

void TQuadrantWipe::AfterFinish()
{
    FAhead.Cancel();
    KeepSpareAheadBitmap(std::move(FAheadBitmap));
    TSecondFamilyWipe::AfterFinish();
}

int32_t TQuadrantWipe::DoStep(bool& done)
{
    if (const auto units = StepAhead(*this, FAhead, done, [this](int32_t q) { DrawAt(q); }))
        return *units;
    return TSecondFamilyWipe::DoStep(done);
}

void TQuadrantWipe::MakeAhead(int32_t current)
{
    // The position due once the work is over, judged by how long the last one took. The last
    // position is drawn by the step itself: an empty shape or the picture at its own size.
    const int32_t total = std::abs(EndPos - StartPos);
    TBitmap* source = AheadPicture();
    if (int64_t(OldWidth()) * OldHeight() < FrameAheadArea || !source || !FrameOnDisplay() || total <= 0 ||
        !TakesRows(Canvas->Bitmap()) || Canvas->Bitmap().Canvas().HasClipRegion())
        return;
    const int32_t sign = EndPos > StartPos ? 1 : -1;
    const double msPerUnit = double(BaseDuration) * std::clamp(Speed, 1, 16) / total;
    const int64_t lead = Round((ElapsedMs() + FAhead.LastMs()) / msPerUnit);
    const int32_t due = StartPos + sign * int32_t(std::min<int64_t>(lead, total));
    // At least the next position, at most the one before the last.
    const int32_t q = sign > 0 ? std::min(std::max(current + 1, due), EndPos - 1)
                               : std::max(std::min(current - 1, due), EndPos + 1);
    const TRect shape = ShapeAt(q);
    if ((q - current) * sign <= 0 || IsEmpty(shape) || !HalftoneDirect(Canvas->Bitmap(), shape, *source))
        return;
    const auto [keep, add] = HalftoneKeepAdd(Canvas->Bitmap(), *source);
    const int32_t w = OldWidth(), h = OldHeight();
    FAhead.Begin(q, [this, shape, source, w, h, keep = keep, add = add] {
        TBitmap& ahead = AheadBitmap(FAheadBitmap, w, h);
        ahead.ScanLine(0);
        HalftoneRows(*source, shape.Width(), shape.Height(),
                     reinterpret_cast<uint32_t*>(TargetRow(ahead, shape.Top)) + shape.Left, ahead.RowBytes() / 4, keep,
                     add);
    });
}

bool TQuadrantWipe::TakeAhead(int32_t p, const TRect& shape)
{
    TBitmap* source = AheadPicture();
    // Taken in any case: what was made for another position is dropped.
    const bool made = FAhead.Take(p);
    if (!made || !source || !FrameOnDisplay() || !FAheadBitmap || IsEmpty(shape) || !TakesRows(Canvas->Bitmap()) ||
        Canvas->Bitmap().Canvas().HasClipRegion() || !HalftoneDirect(Canvas->Bitmap(), shape, *source))
        return false;
    TCanvasLock lock(*Canvas);
    CopyRows(Canvas->Bitmap(), DisplayRect.Left, DisplayRect.Top, *FAheadBitmap, shape);
    NoteChanged(OffsetRect(shape, DisplayRect.Left, DisplayRect.Top));
    return true;
}

void TContractWipe::DrawAt(int32_t p)
{
    const bool onDisplay = FrameOnDisplay();
    // Made when a frame first has to be made off the display: outside the last shape the
    // display already shows the new picture, and the last shape's place is drawn below.
    if (!onDisplay && !WorkBitmap)
        CopyWhole(Work(), *NewImage);
    // The frame is the new picture with the old one shrunk into the shape; each shape lies
    // inside the one before, so only the last shape's place needs the new picture again, and
    // of that only what the new shape, drawn whole, leaves.
    const TRect shape = ShapeAt(p);
    const TRect& last = FLastShape;
    const TRect inner = IsEmpty(shape) ? TRect{last.Left, last.Top, last.Left, last.Top}
                                       : TRect{std::max(last.Left, shape.Left), std::max(last.Top, shape.Top),
                                               std::min(last.Right, shape.Right), std::min(last.Bottom, shape.Bottom)};
    if (IsEmpty(inner)) {
        ToFrame(last, *NewImage, last);
    } else {
        const TRect ring[4] = {TRect{last.Left, last.Top, last.Right, inner.Top},
                               TRect{last.Left, inner.Bottom, last.Right, last.Bottom},
                               TRect{last.Left, inner.Top, inner.Left, inner.Bottom},
                               TRect{inner.Right, inner.Top, last.Right, inner.Bottom}};
        for (const TRect& r : ring)
            if (!IsEmpty(r))
                ToFrame(r, *NewImage, r);
    }
    // A shape made ahead goes in with row copies (the ring is of the new picture).
    if (!TakeAhead(p, shape) && !IsEmpty(shape))
        StretchInto(shape, *OldImage, onDisplay);
    if (!onDisplay)
        ShowWorkPart(FLastShape);
    FLastShape = shape;
    MakeAhead(p);
}

// --- spiral ------------------------------------------------------------------------------------

std::vector<TSpiralWipe::TCell> TSpiralWipe::SpiralPath(int32_t columns, int32_t rows)
{
    std::vector<TCell> path;
    if (columns <= 0 || rows <= 0)
        return path;
    path.reserve(size_t(columns) * size_t(rows));
    int32_t left = 0, top = 0, right = columns - 1, bottom = rows - 1;
    // Ring by ring: along the top, down the right side, back along the bottom and up the left
    // side; a ring one cell wide or high is walked once, not twice.
    while (left <= right && top <= bottom) {
        for (int32_t c = left; c <= right; ++c)
            path.push_back(TCell{c, top});
        for (int32_t r = top + 1; r <= bottom; ++r)
            path.push_back(TCell{right, r});
        if (top < bottom)
            for (int32_t c = right - 1; c >= left; --c)
                path.push_back(TCell{c, bottom});
        if (left < right)
            for (int32_t r = bottom - 1; r > top; --r)
                path.push_back(TCell{left, r});
        ++left;
        ++top;
        --right;
        --bottom;
    }
    return path;
}

void TSpiralWipe::AfterFinish()
{
    Path.clear();
    Path.shrink_to_fit();
    TSecondFamilyWipe::AfterFinish();
}

void TSpiralWipe::ComputePositions()
{
    CellSize = Preview ? 4 : ((17 - Speed) / 4 + 1) * 8;
    const int32_t columns = (OldWidth() + CellSize - 1) / CellSize;
    const int32_t rows = (OldHeight() + CellSize - 1) / CellSize;
    Path = SpiralPath(columns, rows);
    const int32_t last = std::max<int32_t>(int32_t(Path.size()) - 1, 0);
    if (Direction == kInward) {
        StartPos = 0;
        EndPos = last;
        LastDrawn = -1;
    } else {
        StartPos = last;
        EndPos = 0;
        LastDrawn = last + 1;
    }
}

void TSpiralWipe::DrawAt(int32_t p)
{
    const int32_t step = p > LastDrawn ? 1 : -1;
    int32_t drawn = 0;
    while (LastDrawn != p) {
        LastDrawn += step;
        if (LastDrawn < 0 || LastDrawn >= int32_t(Path.size()))
            continue;
        const TCell& cell = Path[size_t(LastDrawn)];
        const int32_t x = cell.Column * CellSize, y = cell.Row * CellSize;
        CopyRect(TRect{x, y, x + CellSize, y + CellSize});
        if (++drawn % kCellBatch == 0)
            StepPause();
    }
    StepPause();
}

void TSpiralIn::Initialize()
{
    Direction = kInward;
    TSpiralWipe::Initialize();
}

void TSpiralOut::Initialize()
{
    Direction = kOutward;
    TSpiralWipe::Initialize();
}

// --- resolve -----------------------------------------------------------------------------------

int32_t TResolutionWipe::LevelSize(int32_t size, int32_t level)
{
    // A small picture keeps its coarse levels instead of showing nothing.
    return std::max(1, MulDiv(size, 1 << level, 256));
}

void TResolutionWipe::ComputePositions()
{
    StartPos = Direction == kInward ? kFirstLevel : kLastLevel;
    EndPos = Direction == kInward ? kLastLevel : kFirstLevel;
}

void TResolutionWipe::AfterStart()
{
    // The first level is made while the old page stands, as every later one is.
    Speed = std::clamp(Speed, 1, 16);
    ComputePositions();
    MakeAhead(StartPos);
}


void TResolutionWipe::AfterFinish()
{
    FAhead.Cancel();
    FAheadLevel.reset();
    TSecondFamilyWipe::AfterFinish();
}

void TResolutionWipe::MakeAhead(int32_t p)
{
    if (p == EndPos)
        return;
    const int32_t next = p + (EndPos > p ? 1 : -1);
    const int32_t w = LevelSize(OldWidth(), next), h = LevelSize(OldHeight(), next);
    TBitmap* picture = Direction == kInward ? NewImage : OldImage;
    if (!picture || (w == picture->Width() && h == picture->Height()))
        return; // the finest level is the picture itself
    FAheadLevel.reset();
    FAhead.Begin(next, [this, picture, w, h] {
        auto level = std::make_unique<TBitmap>(w, h, pf32bit);
        ShrinkAverageWhole(*level, *picture);
        FAheadLevel = std::move(level);
    });
}

void TResolutionWipe::DrawAt(int32_t p)
{
    const int32_t w = LevelSize(OldWidth(), p), h = LevelSize(OldHeight(), p);
    TBitmap& picture = Direction == kInward ? *NewImage : *OldImage;
    // The finest level is the picture itself: shown as it is, without a picture-size copy.
    if (w == picture.Width() && h == picture.Height()) {
        if (!Canvas)
            return;
        TCanvasLock lock(*Canvas);
        Canvas->SetStretchBltMode(COLORONCOLOR);
        CopyCanvasRect(*Canvas, DisplayRect, TRect{0, 0, w, h}, picture.Canvas());
        return;
    }
    // The level is made ahead while the one before stands. One that is not made yet (a worker
    // starved on a busy machine) or was skipped by a late step is made here: the step never
    // waits for the worker, which is left to end and taken at a later step.
    std::unique_ptr<TBitmap> level;
    if (FAhead.Pending() && FAhead.Ready() && FAhead.Take(p) && FAheadLevel && FAheadLevel->Width() == w &&
        FAheadLevel->Height() == h)
        level = std::move(FAheadLevel);
    if (!level) {
        level = std::make_unique<TBitmap>(w, h, pf32bit);
        ShrinkAverageWhole(*level, picture);
    }
    if (!FAhead.Pending())
        MakeAhead(p);
    if (!Canvas)
        return;
    TCanvasLock lock(*Canvas);
    Canvas->SetStretchBltMode(COLORONCOLOR);
    CopyCanvasRect(*Canvas, DisplayRect, TRect{0, 0, w, h}, level->Canvas());
}

void TResolveIn::Initialize()
{
    Direction = kInward;
    TResolutionWipe::Initialize();
    KindMask = 1;
}

void TResolveOut::Initialize()
{
    Direction = kOutward;
    TResolutionWipe::Initialize();
    KindMask = 2;
}

// --- venetian ----------------------------------------------------------------------------------

void TVenetianWipe::ComputePositions()
{
    Period = Preview ? 12 : ((17 - Speed) / 4 + 1) * 32;
    StartPos = 0;
    EndPos = Period / 2;
}

void TVenetianWipe::Prepare()
{
    // What Start shows is position 0: closed blades (nothing of the new picture) or open
    // blades that are the whole old picture. A frame that goes onto the display starts from
    // it; only one made off the display needs the background in a work bitmap.
    FLastDrawn = 0;
    if (!FrameOnDisplay())
        PrepareWork();
}

void TVenetianWipe::PrepareWork()
{
    const bool opening = Direction == kVenetianHorizIn || Direction == kVenetianVertIn;
    CopyWhole(Work(), opening ? *OldImage : *NewImage);
}

std::pair<int32_t, int32_t> TVenetianWipe::Blade(int32_t f, int32_t p, int32_t size) const
{
    const bool opening = Direction == kVenetianHorizIn || Direction == kVenetianVertIn;
    const int32_t half = Period / 2;
    const int32_t from = opening ? f + half - p : f + p;
    const int32_t to = std::min(opening ? f + half + p : f + Period - p, size);
    return {from, to};
}

void TVenetianWipe::AfterStart()
{
    // The first blades are made while the old page stands, as every later ones are.
    Speed = std::clamp(Speed, 1, 16);
    ComputePositions();
    CurrentPos = StartPos;
    MakeAhead(StartPos);
}

int32_t TVenetianWipe::DoStep(bool& done)
{
    if (const auto units = StepAhead(*this, FAhead, done, [this](int32_t q) { DrawAt(q); }))
        return *units;
    return TSecondFamilyWipe::DoStep(done);
}


void TVenetianWipe::AfterFinish()
{
    FAhead.Cancel();
    KeepSpareAheadBitmap(std::move(FAheadBitmap));
    TSecondFamilyWipe::AfterFinish();
}

std::vector<std::pair<TRect, TRect>> TVenetianWipe::Shrinks(int32_t p, int32_t dx, int32_t dy) const
{
    const bool rows = Direction == kVenetianHorizIn || Direction == kVenetianHorizOut;
    const TRect picture = Picture();
    const int32_t size = rows ? picture.Bottom : picture.Right;
    auto across = [&](int32_t from, int32_t to) {
        return rows ? TRect{0, from, picture.Right, to} : TRect{from, 0, to, picture.Bottom};
    };
    // Column bands keep every row, so each row shrinks on its own: they are done a strip of
    // rows at a time for all bands, which reads the pictures in memory order.
    const int32_t strip = rows ? picture.Bottom : kStripRows;
    std::vector<std::pair<TRect, TRect>> shrinks;
    for (int32_t top = 0; top < picture.Bottom; top += strip) {
        const int32_t bottom = std::min(top + strip, picture.Bottom);
        for (int32_t f = 0; f < size && Period > 0; f += Period) {
            const auto [from, to] = Blade(f, p, size);
            if (to <= from)
                continue;
            const int32_t bandEnd = std::min(f + Period, size);
            const TRect place = rows ? across(from, to) : TRect{from, top, to, bottom};
            shrinks.emplace_back(TRect{place.Left + dx, place.Top + dy, place.Right + dx, place.Bottom + dy},
                                 rows ? across(f, bandEnd) : TRect{f, top, bandEnd, bottom});
        }
    }
    return shrinks;
}

void TVenetianWipe::MakeAhead(int32_t current)
{
    // The position due once the work is over, judged by how long the last one took; at least
    // the next one, at most the last.
    const int32_t total = EndPos - StartPos;
    if (int64_t(OldWidth()) * OldHeight() < FrameAheadArea || current >= EndPos || total <= 0 || !FrameOnDisplay() ||
        !TakesRows(Canvas->Bitmap()))
        return;
    const double msPerUnit = double(BaseDuration) * std::clamp(Speed, 1, 16) / total;
    const int64_t lead = Round((ElapsedMs() + FAhead.LastMs()) / msPerUnit);
    const int32_t p = std::clamp<int32_t>(StartPos + int32_t(std::min<int64_t>(lead, total)), current + 1, EndPos);
    const bool opening = Direction == kVenetianHorizIn || Direction == kVenetianVertIn;
    TBitmap* blades = opening ? NewImage : OldImage;
    TBitmap* background = opening ? OldImage : NewImage;
    const int32_t w = OldWidth(), h = OldHeight();
    // With a 32-bit background the made frame also holds what the closing blades uncover
    // since `current`, as the canvas's plain copy onto the display would put it in: the step
    // then copies each band's changed span whole, in memory order.
    const TDibImage& back = std::as_const(*background).Image();
    FAheadFrom = current;
    FAheadWhole = back.Format() == pf32bit && back.Width() >= w && back.Height() >= h;
    std::vector<TRect> uncovered;
    if (FAheadWhole)
        for (const auto& [from, to] : Uncovered(current, p))
            uncovered.push_back(Across(from, to));
    const auto [keep, add] = HalftoneKeepAdd(Canvas->Bitmap(), *background);
    FAhead.Begin(p, [this, blades, background, w, h, shrinks = Shrinks(p, 0, 0), uncovered = std::move(uncovered),
                     keep = keep, add = add] {
        TBitmap& ahead = AheadBitmap(FAheadBitmap, w, h);
        ShrinkAverageMany(ahead, *blades, shrinks);
        const TBitmap& from = *background;
        for (const TRect& r : uncovered)
            for (int32_t y = r.Top; y < r.Bottom; ++y) {
                auto* out = reinterpret_cast<uint32_t*>(TargetRow(ahead, y));
                const auto* in = reinterpret_cast<const uint32_t*>(from.ScanLine(y));
                for (int32_t x = r.Left; x < r.Right; ++x)
                    out[x] = (in[x] & keep) | add;
            }
    });
}

TRect TVenetianWipe::Across(int32_t from, int32_t to) const
{
    const TRect picture = Picture();
    const bool rows = Direction == kVenetianHorizIn || Direction == kVenetianHorizOut;
    return rows ? TRect{0, from, picture.Right, to} : TRect{from, 0, to, picture.Bottom};
}

std::vector<std::pair<int32_t, int32_t>> TVenetianWipe::Uncovered(int32_t last, int32_t p) const
{
    std::vector<std::pair<int32_t, int32_t>> pieces;
    const bool opening = Direction == kVenetianHorizIn || Direction == kVenetianVertIn;
    if (opening)
        return pieces;
    const TRect picture = Picture();
    const bool rows = Direction == kVenetianHorizIn || Direction == kVenetianHorizOut;
    const int32_t size = rows ? picture.Bottom : picture.Right;
    for (int32_t f = 0; f < size && Period > 0; f += Period) {
        const auto [lastFrom, lastTo] = Blade(f, last, size);
        const auto [from, to] = Blade(f, p, size);
        const bool drawn = to > from;
        const std::pair<int32_t, int32_t> two[2] = {{lastFrom, drawn ? std::min(lastTo, from) : lastTo},
                                                    {drawn ? std::max(lastFrom, to) : lastTo, lastTo}};
        for (const auto& piece : two)
            if (piece.second > piece.first)
                pieces.push_back(piece);
    }
    return pieces;
}

bool TVenetianWipe::PutMadeWhole(int32_t last, int32_t p)
{
    TBitmap& target = Canvas->Bitmap();
    const TRect picture = Picture();
    if (!FAheadWhole || FAheadFrom != last || Canvas->HasClipRegion() || FAheadBitmap->Width() < picture.Right ||
        FAheadBitmap->Height() < picture.Bottom || DisplayRect.Left < 0 || DisplayRect.Top < 0 ||
        DisplayRect.Left + picture.Right > target.Width() || DisplayRect.Top + picture.Bottom > target.Height())
        return false;
    const bool opening = Direction == kVenetianHorizIn || Direction == kVenetianVertIn;
    const bool rows = Direction == kVenetianHorizIn || Direction == kVenetianHorizOut;
    const int32_t size = rows ? picture.Bottom : picture.Right;
    // What changes in each band: the larger of the two blades (the new one for opening blades,
    // the last one, with what the new one leaves of it, for closing ones).
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (int32_t f = 0; f < size && Period > 0; f += Period) {
        const auto [from, to] = Blade(f, opening ? p : last, size);
        if (to > from)
            spans.emplace_back(from, to);
    }
    TCanvasLock lock(*Canvas);
    target.ScanLine(0); // the pixels made the target's own, its watchers told once
    const TBitmap& made = *FAheadBitmap;
    const int64_t dx = DisplayRect.Left, dy = DisplayRect.Top;
    for (const auto& [from, to] : spans)
        NoteChanged(OffsetRect(Across(from, to), DisplayRect.Left, DisplayRect.Top));
    // The rows are shared out (each part writes rows of its own).
    if (rows) {
        std::vector<int32_t> ys;
        for (const auto& [from, to] : spans)
            for (int32_t y = from; y < to; ++y)
                ys.push_back(y);
        ForRowBands(int32_t(ys.size()), int64_t(ys.size()) * picture.Right, [&](int32_t first, int32_t last) {
            for (int32_t i = first; i < last; ++i) {
                const int32_t y = ys[size_t(i)];
                std::memcpy(TargetRow(target, int32_t(y + dy)) + dx * 4, made.ScanLine(y), size_t(picture.Right) * 4);
            }
        });
        return true;
    }
    // Row by row, so that the frame is read and written in memory order rather than down each
    // narrow column in turn.
    int64_t area = 0;
    for (const auto& [from, to] : spans)
        area += int64_t(to - from) * picture.Bottom;
    ForRowBands(picture.Bottom, area, [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            uint8_t* out = TargetRow(target, int32_t(y + dy)) + dx * 4;
            const uint8_t* in = made.ScanLine(y);
            for (const auto& [from, to] : spans)
                std::memcpy(out + int64_t(from) * 4, in + int64_t(from) * 4, size_t(to - from) * 4);
        }
    });
    return true;
}

void TVenetianWipe::DrawAt(int32_t p)
{
    const bool opening = Direction == kVenetianHorizIn || Direction == kVenetianVertIn;
    const bool rows = Direction == kVenetianHorizIn || Direction == kVenetianHorizOut;
    TBitmap& background = opening ? *OldImage : *NewImage;
    TBitmap& blades = opening ? *NewImage : *OldImage;
    const TRect picture = Picture();
    // The display holds the last frame as long as nothing else paints it: the blades then go
    // straight onto it (no whole-frame copy a step). While other processes paint the screen,
    // the frame is made in the work bitmap and only the changed blades are shown; a work
    // bitmap left behind meanwhile is right wherever it is shown, as each step rewrites all
    // of its changed blades.
    const bool onDisplay = FrameOnDisplay();
    bool wholeFrame = false;
    if (!onDisplay && !WorkBitmap) {
        PrepareWork();
        wholeFrame = true;
    }
    const int32_t last = FLastDrawn;
    const int32_t size = rows ? picture.Bottom : picture.Right;
    // A frame made ahead, while the last one stood, goes in with row copies: whole, where it
    // holds what the blades uncovered since the last position, else its blades.
    const bool made = onDisplay && FAhead.Take(p) && FAheadBitmap && TakesRows(Canvas->Bitmap());
    if (made && PutMadeWhole(last, p)) {
        FLastDrawn = p;
        MakeAhead(p);
        return;
    }
    // The frame is the background with every band squeezed into its blade. Opening blades
    // hold the ones before; closing blades lie inside the ones before, whose place gets the
    // background again. So only the larger of the two blades changes.
    // The new blade is drawn whole below, so only the rest of the last one gets the background.
    for (const auto& [a, b] : Uncovered(last, p))
        ToFrame(Across(a, b), background, Across(a, b));
    // Every shrink writes its own blade of its own strip: they share out over a few threads.
    FLastDrawn = p;
    if (onDisplay) {
        {
            TCanvasLock lock(*Canvas);
            if (made)
                for (const auto& [place, band] : Shrinks(p, 0, 0))
                    CopyRows(Canvas->Bitmap(), DisplayRect.Left, DisplayRect.Top, *FAheadBitmap, place);
            else
                ShrinkAverageMany(Canvas->Bitmap(), blades, Shrinks(p, DisplayRect.Left, DisplayRect.Top));
            // The new blades, whole (what the last ones leave was copied and noted above).
            for (int32_t f = 0; f < size && Period > 0; f += Period) {
                const auto [from, to] = Blade(f, p, size);
                if (to > from)
                    NoteChanged(OffsetRect(Across(from, to), DisplayRect.Left, DisplayRect.Top));
            }
        }
        MakeAhead(p);
        return;
    }
    FAhead.Cancel();
    ShrinkAverageMany(Work(), blades, Shrinks(p, 0, 0));
    if (wholeFrame || DisplayRect.Width() != picture.Right || DisplayRect.Height() != picture.Bottom) {
        ShowWork();
    } else {
        // Only the larger of the two blades of each band changed.
        for (int32_t f = 0; f < size && Period > 0; f += Period) {
            const auto [from, to] = Blade(f, opening ? p : last, size);
            if (to > from)
                ShowWorkPart(Across(from, to));
        }
    }
}

void TVenetianHorizIn::Initialize()
{
    Direction = kVenetianHorizIn;
    TVenetianWipe::Initialize();
    KindMask = 1;
}

void TVenetianHorizOut::Initialize()
{
    Direction = kVenetianHorizOut;
    TVenetianWipe::Initialize();
    KindMask = 2;
}

void TVenetianVertIn::Initialize()
{
    Direction = kVenetianVertIn;
    TVenetianWipe::Initialize();
    KindMask = 1;
}

void TVenetianVertOut::Initialize()
{
    Direction = kVenetianVertOut;
    TVenetianWipe::Initialize();
    KindMask = 2;
}

} // namespace kym
