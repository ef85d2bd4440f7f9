/*
 * Changes a rectangle of a bitmap in place by distortions, flips and colour changes. The twist,
 * the fish eye and the wrapping rotation first copy the area into a pixel block, then work
 * backwards: for each target pixel they compute a source position and blend the four pixels around
 * it, wrapping at the edges. Flips swap raw pixels, while most colour effects clamp their value
 * and hand over to shared pixel routines. The smooth rotation and the translucent effect also use
 * UnderlyingPicture, when there is one. RegisterImageEffects enters some of the effects under
 * their names, and the end of the code converts the colour dialog's custom colours to and from
 * text.
 */
#include "effects/uImageEffects.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QColorDialog>
#include <QSlider>

#include "effects/fTintProperties.h"
#include "effects/uEffectPixels.h"
#include "model/gUtils.h"
#include "model/uBlend.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/ui/controls.h"

namespace kym {

namespace {

// Gives the keys ColorA to ColorP, one for each custom colour place of the Qt dialog.
constexpr int kCustomColorCount = 16;
// Beyond this a position is wrapped in floating point before it becomes an integer.
constexpr double kWrapLimit = 1e9;

// A name already registered keeps its class, so calling RegisterImageEffects twice adds nothing.
void RegisterOnce(TEffectClass cls, const char* name)
{
    if (!FindEffect(name))
        RegisterEffect(cls, name);
}

// The % operator keeps the sign of i, so a negative remainder needs n added: -1 with n = 10 gives
// 9. n must be above zero.
inline int32_t WrapIndex(int64_t i, int32_t n)
{
    const int64_t m = i % n;
    return int32_t(m < 0 ? m + n : m);
}

// floor() of a position already wrapped below 1e9, without a library call.
inline double FloorOf(double v)
{
    // The cast cuts toward zero, which is one too high for negative fractions: -0.25 becomes 0, is
    // found greater than v and is lowered to -1.
    const double t = double(int64_t(v));
    return t > v ? t - 1 : t;
}

// Keeps the later conversion to a 64-bit integer in range. A position that is infinite or not a
// number becomes 0, and a huge one is reduced by whole widths, which leaves the wrapped result the
// same. The remainder may be negative; WrapIndex deals with that.
inline double SafePosition(double s, int32_t n)
{
    if (!std::isfinite(s))
        return 0;
    if (std::fabs(s) >= kWrapLimit)
        return std::fmod(s, double(n));
    return s;
}

void SetRange(TRangeEffect& e, int32_t lo, int32_t hi)
{
    e.RangeMin = lo;
    e.RangeMax = hi;
    e.RangeDefault = 0;
}

} // namespace

namespace {

// Blends the four pixels around a position, weighted by nearness. For sx = 2.25 and sy = 4,
// columns 2 and 3 of row 4 get the weights 0.75 and 0.25, and row 5 gets 0. The weights add up to
// 1, so a plain area keeps its colour. The block must have at least one row and one column.
inline uint32_t Sample(const TPixelBlock& block, double sx, double sy)
{
    const int32_t w = block.W, h = block.H;
    sx = SafePosition(sx, w);
    sy = SafePosition(sy, h);
    // The column at or left of the position and the fraction toward the next one. (Truncating
    // toward zero would take columns 0 and 1 for positions between -1 and 0.)
    const double fx = FloorOf(sx), fy = FloorOf(sy);
    const int64_t ix = int64_t(fx), iy = int64_t(fy);
    const double wx1 = sx - fx, wx0 = 1 - wx1, wy1 = sy - fy, wy0 = 1 - wy1;
    // Inside the block (the common case) no wrapping is needed.
    const bool insideX = ix >= 0 && ix < w - 1, insideY = iy >= 0 && iy < h - 1;
    const int32_t x0 = insideX ? int32_t(ix) : WrapIndex(ix, w), y0 = insideY ? int32_t(iy) : WrapIndex(iy, h);
    // The neighbour of the last column is the first, and likewise for rows. In a block one pixel
    // wide both columns are 0.
    const int32_t x1 = x0 + 1 == w ? 0 : x0 + 1, y1 = y0 + 1 == h ? 0 : y0 + 1;
    const uint32_t p00 = block.Row(y0)[x0], p10 = block.Row(y0)[x1], p01 = block.Row(y1)[x0], p11 = block.Row(y1)[x1];
    const double a = wx0 * wy0, b = wx1 * wy0, c = wx0 * wy1, d = wx1 * wy1;
#if defined(__SSE2__)
    // The three channels at once in single precision (their bytes as lanes: blue, green, red);
    // the sum differs from a double one by far less than what rounding to whole values hides.
    const __m128i zero = _mm_setzero_si128();
    // Widens the four bytes of a pixel to 16 and then 32 bits with zeros, and turns them into
    // floats, so that one multiplication weights the whole pixel.
    auto lanes = [&](uint32_t p) {
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), zero), zero));
    };
    __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(float(a)), lanes(p00)), _mm_mul_ps(_mm_set1_ps(float(b)), lanes(p10))),
                          _mm_add_ps(_mm_mul_ps(_mm_set1_ps(float(c)), lanes(p01)), _mm_mul_ps(_mm_set1_ps(float(d)), lanes(p11))));
    // Adding a half before cutting off rounds to the nearest whole number, which works because the
    // sum is never negative.
    __m128i whole = _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
    whole = _mm_packs_epi32(whole, whole);
    whole = _mm_packus_epi16(whole, whole);
    // The mask clears the fourth byte, so whatever the source held there is not passed on, as in
    // the PackRgb branch.
    return uint32_t(_mm_cvtsi128_si32(whole)) & 0xFFFFFFu;
#else
    auto mix = [&](int shift) {
        double v = a * double((p00 >> shift) & 0xFF) + b * double((p10 >> shift) & 0xFF) +
                   c * double((p01 >> shift) & 0xFF) + d * double((p11 >> shift) & 0xFF);
        return Clamp255(int64_t(v + 0.5)); // v is never negative
    };
    return PackRgb(mix(16), mix(8), mix(0));
#endif
}

} // namespace

uint32_t SampleWrapped(const TPixelBlock& block, double sx, double sy) { return Sample(block, sx, sy); }

// --- distortions ---------------------------------------------------------------------------------

void TTwistEffect::InitDefaults() { SetRange(*this, -100, 100); }

// Turns each pixel's source position around the centre by a quarter turn less r / k radians, so
// the angle changes with the distance and the picture winds into a spiral. A small value winds
// tighter than a large one, since k is the divisor. A negative value makes r / k negative and
// winds the other way.
void TTwistEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t, int32_t, int32_t,
                                 const AnsiString&)
{
    const int32_t v = std::clamp(value, -100, 100);
    TPixelBlock source;
    // Zero means no change and would also make k zero. The block is a copy, so rows written back
    // below do not disturb later samples.
    if (v == 0 || !ReadPixelBlock(bitmap, rect, source))
        return;
    std::vector<uint32_t> line(size_t(source.W));
    // The middle between the first and last pixel centres: a width of 5 gives 2, a width of 4
    // gives 1.5.
    const float cx = float(source.W - 1) / 2, cy = float(source.H - 1) / 2;
    const float k = 5.0f * float(v);
    for (int32_t y = 0; y < source.H; ++y) {
        uint32_t* row = line.data();
        const float dy = float(y) - cy;
        for (int32_t x = 0; x < source.W; ++x) {
            const float dx = float(x) - cx;
            const float r = std::sqrt(dx * dx + dy * dy);
            if (r == 0) {
                row[x] = Sample(source, cx, cy);
                continue;
            }
            // r cos(theta + a) and r sin(theta + a) with a = pi/2 - r/K, written with the
            // offsets themselves (cos theta = dx/r, sin theta = dy/r) instead of an arc tangent.
            const float t = r / k;
            // Sine and cosine change places because the cosine of pi/2 - t is the sine of t. With
            // value 100, k is 500; for a pixel 100 to the right of the centre t is 0.2, so it
            // reads from about 19.9 across and 98.0 down from the centre.
            const float ca = std::sin(t), sa = std::cos(t);
            row[x] = Sample(source, dx * ca - dy * sa + cx, dx * sa + dy * ca + cy);
        }
        WritePixelRow(bitmap, source, y, row);
    }
}

void TFishEyeEffect::InitDefaults() { SetRange(*this, -100, 100); }

// Moves each source position along the line from the centre, at a distance s that grows faster or
// slower than r. R sets the strength: value 50 makes it the area's width, 100 twice that, and a
// negative value makes it negative.
void TFishEyeEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t, int32_t, int32_t,
                                   const AnsiString&)
{
    const int32_t v = std::clamp(value, -100, 100);
    TPixelBlock source;
    if (v == 0 || !ReadPixelBlock(bitmap, rect, source))
        return;
    std::vector<uint32_t> line(size_t(source.W));
    const double k = double(v) / 50, cx = double(source.W) / 2, cy = double(source.H) / 2;
    const double R = double(source.W) * k;
    for (int32_t y = 0; y < source.H; ++y) {
        uint32_t* row = line.data();
        const double dy = double(y) - cy;
        for (int32_t x = 0; x < source.W; ++x) {
            const double dx = double(x) - cx;
            const double r = std::sqrt(dx * dx + dy * dy);
            // The centre has no direction, and the division by r below would fail.
            if (r == 0) {
                row[x] = Sample(source, cx, cy);
                continue;
            }
            if (r == R) {
                row[x] = source.Row(y)[x]; // the lens's rim: the pixel keeps its value
                continue;
            }
            // This equals r / (2 * (1 - r / R)). With R = 200 and r = 50 it gives 33.3, so the
            // middle is enlarged; at r = 100 it gives 100, no change, and farther out s exceeds r.
            // Past R it turns negative and reads from the opposite side. With R = -200 and r = 50
            // it gives 20, a stronger enlargement.
            const double s = (1 / (1 - r / R) - 1) * R / 2;
            row[x] = Sample(source, dx * s / r + cx, dy * s / r + cy);
        }
        WritePixelRow(bitmap, source, y, row);
    }
}

void TSmoothRotateWrap::InitDefaults() { SetRange(*this, 0, 360); }

// Turns the picture at its own size. Positions that fall outside the area wrap round, so the
// corners fill with pixels from the opposite sides.
void TSmoothRotateWrap::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t, int32_t, int32_t,
                                      const AnsiString&)
{
    const int32_t a = std::clamp(value, 0, 360);
    TPixelBlock source;
    if (a == 0 || !ReadPixelBlock(bitmap, rect, source))
        return;
    std::vector<uint32_t> line(size_t(source.W));
    // Negative because the loop goes from target to source. At 90 degrees c is 0 and s is -1, so
    // the pixel at column cx + 10 in the middle row reads from row cy - 10 in the middle column.
    const double theta = -double(a) * M_PI / 180;
    const double c = std::cos(theta), s = std::sin(theta);
    const int32_t cx = source.W / 2, cy = source.H / 2;
    for (int32_t y = 0; y < source.H; ++y) {
        uint32_t* row = line.data();
        const double dy = double(y - cy);
        for (int32_t x = 0; x < source.W; ++x) {
            const double dx = double(x - cx);
            row[x] = Sample(source, dx * c - dy * s + cx, dx * s + dy * c + cy);
        }
        WritePixelRow(bitmap, source, y, row);
    }
}

void TSmoothRotate::InitDefaults() { SetRange(*this, 0, 360); }

// Turns the picture and shrinks it so that the whole of it still fits into the area, unlike the
// wrapping rotation.
void TSmoothRotate::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t, int32_t, int32_t,
                                  const AnsiString&)
{
    const int32_t a = std::clamp(value, 0, 360);
    TPixelFormatInfo info;
    const TRect r = ClipToBitmap(bitmap, rect);
    if (a == 0 || EmptyRect(r) || !GetPixelFormatInfo(info, &bitmap))
        return;
    const double rad = double(a) * M_PI / 180;
    const double w = r.Width(), h = r.Height();
    // The size of the upright box around the turned picture, from which the scale follows. An area
    // of 200 x 100 turned by 90 degrees needs 100 x 200, so e is the smaller of 100 / 200 and 200
    // / 100, that is 0.5, and the call below gets 1 / e = 2. The lower bound of 1 avoids a
    // division by zero.
    const double turnedW = double(Round(std::fabs(std::cos(rad)) * w + std::fabs(std::sin(rad)) * h));
    const double turnedH = double(Round(std::fabs(std::sin(rad)) * w + std::fabs(std::cos(rad)) * h));
    const double e = std::min(h / std::max(turnedH, 1.0), w / std::max(turnedW, 1.0));
    // The bitmap is both source and target, so the rotation must read from a copy taken before the
    // background is drawn.
    TBitmap copy(bitmap);
    // Laid down first, to lie behind what the turned picture leaves uncovered. It is copied
    // unscaled from its top left corner, as far as both sizes reach.
    if (UnderlyingPicture && !UnderlyingPicture->Empty()) {
        const int32_t cw = std::min(r.Width(), UnderlyingPicture->Width());
        const int32_t ch = std::min(r.Height(), UnderlyingPicture->Height());
        bitmap.Canvas().CopyRect(TRect{r.Left, r.Top, r.Left + cw, r.Top + ch}, UnderlyingPicture->Canvas(),
                                 TRect{0, 0, cw, ch});
    }
    RotateBitmapSmooth(bitmap, r, copy, r, double(a), 1 / e);
}

// --- flips ---------------------------------------------------------------------------------------

namespace {

// Mirrors the area through a temporary bitmap: a blit with a negative width, height or both.
void FlipByCopy(TBitmap& bitmap, const TRect& rect, bool horizontal, bool vertical)
{
    const TRect r = ClipToBitmap(bitmap, rect);
    if (EmptyRect(r))
        return;
    const int32_t w = r.Width(), h = r.Height();
    TBitmap temp(w, h, pf24bit);
    // A negative extent starts at the last column or row and runs backwards, which does the
    // mirroring. The detour over temp keeps source and target apart.
    temp.Canvas().StretchBlt(horizontal ? w - 1 : 0, vertical ? h - 1 : 0, horizontal ? -w : w, vertical ? -h : h,
                             bitmap.Canvas(), r.Left, r.Top, w, h, SRCCOPY);
    bitmap.Canvas().BitBlt(r.Left, r.Top, w, h, temp.Canvas(), 0, 0, SRCCOPY);
}

// Swaps in place, without a second bitmap. The rectangle must already be clipped, since rows and
// columns are addressed directly.
template <class P> void FlipPixels(TBitmap& bitmap, const TRect& r, bool horizontal, bool vertical)
{
    const int32_t w = r.Width(), h = r.Height();
    auto row = [&](int32_t y) { return reinterpret_cast<P*>(bitmap.ScanLine(r.Top + y)) + r.Left; };
    if (vertical) {
        // Stops at half the height, because each step settles two rows; going on would swap them
        // back. With both directions, pixel (x, y) changes places with (w - 1 - x, h - 1 - y).
        for (int32_t y = 0; y < h / 2; ++y) {
            P* a = row(y);
            P* b = row(h - 1 - y);
            if (horizontal) {
                for (int32_t x = 0; x < w; ++x)
                    std::swap(a[x], b[w - 1 - x]);
            } else {
                std::swap_ranges(a, a + w, b);
            }
        }
        // The middle row of an odd height turns with the rest under a half turn.
        if (horizontal && h % 2 == 1)
            std::reverse(row(h / 2), row(h / 2) + w);
    } else if (horizontal) {
        for (int32_t y = 0; y < h; ++y)
            std::reverse(row(y), row(y) + w);
    }
}

// Three bytes without padding, so stepping a pointer moves by exactly one 24-bit pixel.
struct TPixel24 {
    uint8_t B[3];
};

// Whole pixels change places, so every layout is handled on its raw pixels.
void Flip(TBitmap& bitmap, const TRect& rect, bool horizontal, bool vertical)
{
    TPixelFormatInfo info;
    // A format without a known pixel layout goes through the canvas instead of raw memory.
    if (!GetPixelFormatInfo(info, &bitmap)) {
        FlipByCopy(bitmap, rect, horizontal, vertical);
        return;
    }
    const TRect r = ClipToBitmap(bitmap, rect);
    if (EmptyRect(r))
        return;
    switch (info.BytesPerPixel) {
    case 2: FlipPixels<uint16_t>(bitmap, r, horizontal, vertical); break;
    case 3: FlipPixels<TPixel24>(bitmap, r, horizontal, vertical); break;
    default: FlipPixels<uint32_t>(bitmap, r, horizontal, vertical); break;
    }
}

} // namespace

void THorzFlipEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t, int32_t, int32_t, int32_t,
                                    const AnsiString&)
{
    Flip(bitmap, rect, true, false);
}

void TVertFlipEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t, int32_t, int32_t, int32_t,
                                    const AnsiString&)
{
    Flip(bitmap, rect, false, true);
}

// Both mirrorings together amount to a half turn.
void TBothFlipEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t, int32_t, int32_t, int32_t,
                                    const AnsiString&)
{
    Flip(bitmap, rect, true, true);
}

// --- colour effects ------------------------------------------------------------------------------

void TContrastEffect::InitDefaults() { SetRange(*this, -100, 100); }

void TContrastEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t, int32_t, int32_t,
                                    const AnsiString&)
{
    const int32_t a = std::clamp(value, -100, 100);
    if (a == 0)
        return;
    uint8_t tables[3][256];
    for (int v = 0; v < 256; ++v) {
        const int32_t d = MulDiv(128 - v, -a, 100);
        tables[0][v] = uint8_t(Clamp255(v < 127 ? v - d : v + d));
    }
    // One table serves the three channels, so equal channel values stay equal and grey remains
    // grey.
    std::copy(tables[0], tables[0] + 256, tables[1]);
    std::copy(tables[0], tables[0] + 256, tables[2]);
    ApplyChannelTables(bitmap, rect, tables);
}

void TSaturationEffect::InitDefaults() { SetRange(*this, -100, 100); }

void TSaturationEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t, int32_t, int32_t,
                                      const AnsiString&)
{
    AdjustSaturation(bitmap, rect, std::clamp(value, -100, 100));
}

void TGrayscaleEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t, int32_t, int32_t, int32_t,
                                     const AnsiString&)
{
    // Indexed by the sum of the channels, 0 to 765, and built at the first use. The entry is the
    // plain average repeated in each channel: 200, 100 and 30 add up to 330, giving 110 or
    // 0x6E6E6E.
    static const auto table = [] {
        std::vector<uint32_t> t(766);
        for (int s = 0; s < 766; ++s)
            t[size_t(s)] = uint32_t(s / 3) * 0x010101u;
        return t;
    }();
    TransformRgb(bitmap, rect, [&](uint32_t v) { return table[size_t(RedOf(v) + GreenOf(v) + BlueOf(v))]; });
}

void TInvertEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t, int32_t, int32_t, int32_t,
                                  const AnsiString&)
{
    // Flipping a channel's eight bits gives 255 minus its value, so a second run restores the
    // picture. Where the pixels cannot be transformed directly, the canvas inverts the same
    // clipped area.
    if (!TransformRgb(bitmap, rect, [](uint32_t v) { return v ^ 0xFFFFFFu; }))
        bitmap.Canvas().InvertRect(ClipToBitmap(bitmap, rect));
}

void TInvertEffect::ApplyToCanvas(TCanvas& canvas, const TRect& rect, int32_t, int32_t, int32_t, int32_t,
                                  const AnsiString&)
{
    canvas.InvertRect(rect);
}

// Here value is the tint colour, not a strength; the opacity in percent comes from param1.
void TTintEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t param1, int32_t, int32_t,
                                const AnsiString&)
{
    TintBitmap(bitmap, rect, TColor(value), std::clamp(param1, 0, 100), 100);
}

// The caller's value and param1 change only on OK, so a cancelled dialog leaves the effect as it
// was.
bool TTintEffect::Configure(QWidget* parent, int32_t& value, int32_t& param1, int32_t&, int32_t&, AnsiString&)
{
    LoadCustomColors(CustomColors);
    TfrmTintProperties dialog(parent);
    dialog.SetColor(TColor(value));
    dialog.trkOpacity->setValue(std::clamp(param1, 0, 100));
    const bool ok = dialog.ShowModal() == mrOk;
    if (ok) {
        value = int32_t(dialog.Color());
        param1 = dialog.trkOpacity->value();
    }
    // Stored after either answer, so custom colours picked in a cancelled dialog are kept too.
    CustomColors = SaveCustomColors();
    return ok;
}

void TTranslucentEffect::InitDefaults() { SetRange(*this, 0, 100); }

void TTranslucentEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t, int32_t, int32_t,
                                       const AnsiString&)
{
    if (!UnderlyingPicture || UnderlyingPicture->Empty())
        return;
    const TRect r = ClipToBitmap(bitmap, rect);
    if (EmptyRect(r))
        return;
    // Turns percent into parts of 256: 50 gives 128 and 100 gives 256, matching the last argument
    // below.
    const int32_t n = MulDiv(std::clamp(value, 0, 100), 256, 100);
    BlendBitmaps(bitmap, r, bitmap, r, *UnderlyingPicture,
                 TRect{0, 0, UnderlyingPicture->Width(), UnderlyingPicture->Height()}, n, 256);
}

void TBrightnessEffect::InitDefaults() { SetRange(*this, -100, 100); }

void TBrightnessEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t, int32_t, int32_t,
                                      const AnsiString&)
{
    const int32_t v = std::clamp(value, -100, 100);
    // The same amount for the three channels, so brightness moves without favouring a colour.
    AdjustChannelBrightness(bitmap, rect, v, v, v);
}

void TBlurEffect::InitDefaults() { SetRange(*this, 0, 10); }

void TBlurEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t, int32_t, int32_t,
                                const AnsiString&)
{
    BlurBitmap(bitmap, rect, std::clamp(value, 0, 10));
}

// --- registration and custom colours -------------------------------------------------------------

void RegisterImageEffects()
{
    // These names are the keys FindEffect looks for, so changing one means a lookup by the old
    // name no longer finds the effect.
    RegisterOnce(EffectClassOf<TBrightnessEffect>(), "Brightness");
    RegisterOnce(EffectClassOf<TBlurEffect>(), "Blur");
    RegisterOnce(EffectClassOf<THorzFlipEffect>(), "Flip-Horizontal");
    RegisterOnce(EffectClassOf<TVertFlipEffect>(), "Flip-Vertical");
    RegisterOnce(EffectClassOf<TBothFlipEffect>(), "Flip-Both");
}

// A TColor has red in the lowest byte, the reverse of the usual RRGGBB order: red 255, green 128,
// blue 0 gives 0x0080FF. The alpha value is dropped.
TColor QColorToTColor(const QColor& c)
{
    return TColor(c.red()) | TColor(c.green()) << 8 | TColor(c.blue()) << 16;
}

void LoadCustomColors(const AnsiString& text)
{
    TStringList custom;
    custom.SetCommaText(text);
    for (int i = 0; i < kCustomColorCount; ++i) {
        AnsiString value = custom.Values(AnsiString("Color") + char('A' + i));
        // The "$" marks the text as hexadecimal. A missing or unreadable entry gives -1 and leaves
        // the dialog's colour in that place alone. The digits are in TColor order, so
        // "ColorA=0000FF" is red.
        int32_t c = value.empty() ? -1 : StrToIntDef("$" + value, -1);
        if (c >= 0 && c <= 0xFFFFFF)
            QColorDialog::setCustomColor(i, ToQColor(TColor(c)));
    }
}

// Writes the text that LoadCustomColors reads, with six hexadecimal digits for each of the sixteen
// places, including those the user never changed.
AnsiString SaveCustomColors()
{
    TStringList custom;
    for (int i = 0; i < kCustomColorCount; ++i)
        custom.Add(AnsiString("Color") + char('A' + i) + "=" + IntToHex(QColorToTColor(QColorDialog::customColor(i)), 6));
    return custom.CommaText();
}

} // namespace kym
