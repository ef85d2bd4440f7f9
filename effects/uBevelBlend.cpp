/*
 * Shades the slopes of a shape for a 3D look and fills areas with two-colour gradients, each for
 * pictures and for text. The bevel turns a shape into a height map, finds which way each slope
 * faces and scales the target's pixels by a percentage. The gradient effects share
 * DrawBlendGradient, directly on the target when nothing has to be mixed, otherwise on a temporary
 * bitmap that is then blended or dithered in. Settings pass through the effects as plain integers
 * plus a text that holds the gradient points. RegisterBevelBlendEffects makes all four effects
 * known by name.
 */
#include "effects/uBevelBlend.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "effects/fBlendEffect.h"
#include "effects/uEffectPixels.h"
#include "effects/uImageEffects.h"
#include "foundation/dutils_keyvalue.h"
#include "model/gUtils.h"
#include "model/uBlend.h"
#include "platform/rtl/format.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

constexpr int32_t kDepthLimit = 10;
// Larger than the runs of ordinary bitmaps, so in the minimum below it leaves the level to the
// shape alone.
constexpr int32_t kNoCap = 32767;

// Stops at 0xFFFF: wrapping to 0 would make a pixel deep inside a shape look like background.
inline uint16_t Inc(uint16_t v) { return v == 0xFFFF ? v : uint16_t(v + 1); }

} // namespace

void ApplyBevel3D(TBitmap& target, TBitmap& shape, int32_t depth, bool zeroBackground, const TRect& rect)
{
    if (depth == 0)
        return;
    // Clipped to both bitmaps because the two blocks are compared index by index and must have the
    // same size and origin.
    TRect r = ClipToBitmap(target, ClipToBitmap(shape, rect));
    TPixelBlock shapeBlock, block;
    if (EmptyRect(r) || !ReadPixelBlock(shape, r, shapeBlock) || !ReadPixelBlock(target, r, block))
        return;
    // A depth of 4 or -4 gives slopes up to 4 levels high with a flat top beyond; from magnitude
    // 10 on, the slopes climb to the middle of the shape.
    const int32_t c = std::abs(depth) >= kDepthLimit ? kNoCap : std::abs(depth);
    const bool raised = depth > 0;
    // Percentages of the original brightness. Raised shapes are bright towards the upper left and
    // dark towards the lower right; sunken ones swap the pairs, so "light" then means 75 to 50.
    const int32_t light1 = raised ? 135 : 75, light2 = raised ? 175 : 50;
    const int32_t shade1 = raised ? 75 : 135, shade2 = raised ? 50 : 175;
    // This is the corner of the clipped area, which differs from the corner of rect when rect
    // starts outside a bitmap.
    const uint32_t background = zeroBackground ? 0 : shapeBlock.Px[0];
    const int32_t w = block.W, h = block.H;
    const size_t n = size_t(w) * size_t(h);
    auto at = [w](int32_t x, int32_t y) { return size_t(y) * size_t(w) + size_t(x); };
    std::vector<uint8_t> inside(n);
    for (size_t i = 0; i < n; ++i)
        inside[i] = shapeBlock.Px[i] != background;

    // Runs in the four straight directions (kept for the slopes' gradation) and the running
    // minimum over all eight.
    std::vector<uint16_t> lr(n), rl(n), tb(n), bt(n), level(n);
    // Shared by the four diagonal passes without clearing: each pass writes a pixel before reading
    // it as a predecessor.
    std::vector<uint16_t> diag(n);
    for (int32_t y = 0; y < h; ++y) {
        uint16_t run = 0;
        // Counts the inside pixels from the last background pixel up to and including this one.
        // The area's border counts as background, so an inside pixel in the first column gets 1.
        for (int32_t x = 0; x < w; ++x)
            lr[at(x, y)] = run = inside[at(x, y)] ? Inc(run) : 0;
        run = 0;
        for (int32_t x = w - 1; x >= 0; --x)
            rl[at(x, y)] = run = inside[at(x, y)] ? Inc(run) : 0;
    }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            tb[at(x, y)] = inside[at(x, y)] ? Inc(y > 0 ? tb[at(x, y - 1)] : 0) : 0;
    for (int32_t y = h - 1; y >= 0; --y)
        for (int32_t x = 0; x < w; ++x)
            bt[at(x, y)] = inside[at(x, y)] ? Inc(y < h - 1 ? bt[at(x, y + 1)] : 0) : 0;
    // The shortest run is the distance to the nearest edge, capped at c. Background pixels have
    // runs of 0 and therefore level 0.
    for (size_t i = 0; i < n; ++i)
        level[i] = uint16_t(std::min<int32_t>({c, lr[i], rl[i], tb[i], bt[i]}));
    auto diagonal = [&](int dx, int dy) {
        // Scanned so that the previous pixel of each run (x - dx, y - dy) is done first.
        const int32_t y0 = dy > 0 ? 0 : h - 1, y1 = dy > 0 ? h : -1;
        const int32_t x0 = dx > 0 ? 0 : w - 1, x1 = dx > 0 ? w : -1;
        for (int32_t y = y0; y != y1; y += dy)
            for (int32_t x = x0; x != x1; x += dx) {
                const int32_t px = x - dx, py = y - dy;
                const uint16_t before = px >= 0 && px < w && py >= 0 && py < h ? diag[at(px, py)] : 0;
                const uint16_t v = inside[at(x, y)] ? Inc(before) : 0;
                diag[at(x, y)] = v;
                if (v < level[at(x, y)])
                    level[at(x, y)] = v;
            }
    };
    // All four passes must finish before the slopes are looked for, since each can still lower a
    // level.
    diagonal(1, 1);
    diagonal(-1, -1);
    diagonal(-1, 1);
    diagonal(1, -1);

    // Along each down-right diagonal: the level met first before the pixel's run of equal
    // levels (prev) and after it (next), one pass each way.
    std::vector<uint16_t> prev(n), next(n);
    // For levels 0 1 2 2 1 0 along a diagonal, prev becomes 0 0 1 1 2 1 and next becomes 1 2 1 1 0
    // 0. The second pixel has 0 < 1 < 2 and rises, the fifth falls, and the two 2s form a ridge
    // that stays unshaded. Equal neighbours hand their value on, so a pixel on a wide step still
    // sees the level beyond it.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (x == 0 || y == 0) {
                prev[at(x, y)] = 0;
                continue;
            }
            const uint16_t l = level[at(x - 1, y - 1)];
            prev[at(x, y)] = l != level[at(x, y)] ? l : prev[at(x - 1, y - 1)];
        }
    for (int32_t y = h - 1; y >= 0; --y)
        for (int32_t x = w - 1; x >= 0; --x) {
            if (x == w - 1 || y == h - 1) {
                next[at(x, y)] = 0;
                continue;
            }
            const uint16_t l = level[at(x + 1, y + 1)];
            next[at(x, y)] = l != level[at(x, y)] ? l : next[at(x + 1, y + 1)];
        }

    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
        const int32_t l = level[i], p = prev[i], q = next[i];
        int32_t percent = 100;
        if (p < l && l < q) {
            // The offset is small where the left and top edges are equally far, as near an
            // upper-left corner, and the effect is strongest there. Raised with an offset of 4:
            // 135 + 40 * 6 / 10 = 159; an offset of 0 gives 175, and from 10 on it stays 135. Caps
            // of 1 or 2 are too narrow for this gradation and use the base value.
            const int32_t o = std::abs(int32_t(lr[i]) - int32_t(tb[i]));
            percent = c < 3 || o > 9 ? light1 : light1 + MulDiv(light2 - light1, 10 - o, 10);
        } else if (q < l && l < p) {
            // The same idea measured from the bottom and right edges. Raised with an offset of 4:
            // 50 + 25 * 4 / 10 = 60, between 50 at the corner and 75 along straight edges.
            const int32_t o = std::abs(int32_t(bt[i]) - int32_t(rl[i]));
            percent = c < 3 || o > 9 ? shade1 : shade2 - MulDiv(shade2 - shade1, o, 10);
        }
        if (percent == 100)
            continue;
        const uint32_t v = block.Px[i];
        // Lightening can overflow a channel: 200 at 175 percent is 350 and is clamped to 255. A
        // channel of 0 stays 0, so black areas show no bevel.
        block.Px[i] = PackRgb(Clamp255(MulDiv(RedOf(v), percent, 100)), Clamp255(MulDiv(GreenOf(v), percent, 100)),
                              Clamp255(MulDiv(BlueOf(v), percent, 100)));
        changed = true;
    }
    if (changed)
        WritePixelBlock(target, block);
}

// --- Blend ----------------------------------------------------------------------------------------

TPoint ReadBlendPoint(const AnsiString& text, const char* key)
{
    AnsiString value = Trim(ReadKeyValue(text, key, ""));
    size_t comma = value.find(',');
    int32_t x, y;
    // The whole rest after the first comma must be a number, so "25, 75" gives (25, 75) while "25"
    // and "1,2,3" count as missing. A stored "-1,-1" cannot be told from a missing point.
    if (comma == AnsiString::npos || !TryStrToInt(Trim(value.substr(0, comma)), x) ||
        !TryStrToInt(Trim(value.substr(comma + 1)), y))
        return TPoint{-1, -1};
    return TPoint{x, y};
}

AnsiString BlendPointText(const AnsiString& text, TPoint pt1, TPoint pt2)
{
    AnsiString result = DeleteKeyValues(text, {"PT1", "PT2"});
    // A point is left out only when both coordinates are -1; (-1, 5) is still written.
    if (pt1.X != -1 || pt1.Y != -1)
        result += Format(" PT1=%d,%d", pt1.X, pt1.Y);
    if (pt2.X != -1 || pt2.Y != -1)
        result += Format(" PT2=%d,%d", pt2.X, pt2.Y);
    // Each item starts with a blank to separate it from the text before it; trimming drops that
    // blank when the item comes first.
    return Trim(result);
}

bool DrawBlendGradient(TCanvas& canvas, const TRect& rect, int32_t direction, TColor from, TColor to, int32_t flags,
                       const AnsiString& points)
{
    if (direction < bdLeftToRight || direction > bdDirectional)
        return false;
    // The gradient fills take their points as "x y".
    AnsiString options = DeleteKeyValues(points, {"PT1", "PT2"});
    for (const char* key : {"PT1", "PT2"}) {
        TPoint p = ReadBlendPoint(points, key);
        if (p.X != -1 || p.Y != -1)
            options = SetKeyValue(options, key, QuoteValue(Format("%d %d", p.X, p.Y)));
    }
    switch (direction) {
    case bdLeftToRight: FillGradientHorizontal(canvas, rect, from, to, flags, options); break;
    case bdTopToBottom: FillGradientVertical(canvas, rect, from, to, flags, options); break;
    case bdRectangular: FillGradientRectangular(canvas, rect, from, to, flags, options); break;
    case bdCircular: FillGradientElliptical(canvas, rect, from, to, flags, options); break;
    // Only bdDirectional gets here, as the range check above has returned for other values.
    default: FillGradientAlongLine(canvas, rect, from, to, flags, options); break;
    }
    return true;
}

void TBlendEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t param1, int32_t param2,
                                 int32_t param3, const AnsiString& text)
{
    // The gradient runs over the clipped area, so both end colours stay within the bitmap even if
    // rect reaches past it.
    const TRect r = ClipToBitmap(bitmap, rect);
    if (EmptyRect(r) || value < bdLeftToRight || value > bdDirectional)
        return;
    TPixelFormatInfo info;
    const bool direct = GetPixelFormatInfo(info, &bitmap);
    // Direct-colour formats below 3 bytes per pixel would show bands in a gradient, so they take
    // the detour through a 24-bit bitmap and dithering.
    const bool low = direct && info.BytesPerPixel < 3;
    // Bits 8 to 15 hold the transparency: a Param3 of 0x8001 gives 128, half of the 256 used as
    // the full scale below.
    const int32_t t = (param3 >> 8) & 0xFF;
    // Without direct colour, a transparency above 0 leaves the bitmap unchanged.
    if (!direct) {
        // Blending needs direct colour; a plain gradient does not.
        if (t == 0)
            DrawBlendGradient(bitmap.Canvas(), r, value, TColor(param1), TColor(param2), param3, text);
        return;
    }
    if (!low && t == 0) {
        DrawBlendGradient(bitmap.Canvas(), r, value, TColor(param1), TColor(param2), param3, text);
        return;
    }
    const int32_t w = r.Width(), h = r.Height();
    // The temporary bitmap starts at (0, 0). Points given in percent of the area keep their
    // meaning there because the size equals that of r.
    const TRect whole{0, 0, w, h};
    TBitmap gradient(w, h, low ? pf24bit : pf32bit);
    DrawBlendGradient(gradient.Canvas(), whole, value, TColor(param1), TColor(param2), param3, text);
    // Blending comes first, so a low-colour bitmap with transparency is blended and not dithered.
    if (t > 0)
        BlendBitmaps(bitmap, r, gradient, whole, bitmap, r, t, 256);
    else
        StretchDrawDithered(bitmap, r, gradient, whole);
}

bool TBlendEffect::Configure(QWidget* parent, int32_t& value, int32_t& param1, int32_t& param2, int32_t& param3,
                             AnsiString& text)
{
    return ConfigureBlend(parent, CustomColors, value, param1, param2, param3, text);
}

void TBlendTextEffect::ApplyToText(TBitmap& text, TBitmap&, TBitmap& background, const TRect& rect, int32_t value,
                                   int32_t param1, int32_t param2, int32_t param3, const AnsiString& settings)
{
    const TRect r = ClipToBitmap(text, rect);
    if (EmptyRect(r) || value < bdLeftToRight || value > bdDirectional)
        return;
    const int32_t t = (param3 >> 8) & 0xFF;
    if (t == 0) {
        DrawBlendGradient(text.Canvas(), r, value, TColor(param1), TColor(param2), param3, settings);
        return;
    }
    const int32_t w = r.Width(), h = r.Height();
    const TRect whole{0, 0, w, h};
    TBitmap gradient(w, h, pf32bit);
    DrawBlendGradient(gradient.Canvas(), whole, value, TColor(param1), TColor(param2), param3, settings);
    // The gradient is mixed with the background, not with the old content of text. The background
    // is read at r, which was clipped to text alone, so it must share the text's coordinates.
    BlendBitmaps(text, r, gradient, whole, background, r, t, 256);
}

bool TBlendTextEffect::Configure(QWidget* parent, int32_t& value, int32_t& param1, int32_t& param2, int32_t& param3,
                                 AnsiString& settings)
{
    return ConfigureBlend(parent, CustomColors, value, param1, param2, param3, settings);
}

bool ConfigureBlend(QWidget* parent, AnsiString& customColors, int32_t& value, int32_t& param1, int32_t& param2,
                    int32_t& param3, AnsiString& text)
{
    // The custom colours are loaded before the dialog opens and saved even after Cancel, so
    // colours the user mixed are kept while the effect's settings change only on OK.
    LoadCustomColors(customColors);
    TfrmBlendEffect dialog(parent);
    dialog.LoadSettings(value, param1, param2, param3, text);
    const bool ok = dialog.ShowModal() == mrOk;
    if (ok)
        dialog.StoreSettings(value, param1, param2, param3, text);
    customColors = SaveCustomColors();
    return ok;
}

// --- Make 3D -----------------------------------------------------------------------------------------

void TMake3D::InitDefaults()
{
    RangeMin = -kDepthLimit;
    RangeMax = kDepthLimit;
    RangeDefault = 0;
}

void TMake3D::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t, int32_t, int32_t,
                            const AnsiString&)
{
    // The bitmap is its own shape: its top-left pixel decides what is background. Values beyond
    // the limits act like 10 or -10, the uncapped bevel.
    ApplyBevel3D(bitmap, bitmap, std::clamp(value, -kDepthLimit, kDepthLimit), false, rect);
}

void TMake3DText::InitDefaults()
{
    RangeMin = -kDepthLimit;
    RangeMax = kDepthLimit;
    RangeDefault = 0;
}

void TMake3DText::ApplyToText(TBitmap& text, TBitmap& mask, TBitmap&, const TRect& rect, int32_t value, int32_t,
                              int32_t, int32_t, const AnsiString&)
{
    // The mask gives the shape, with 0 as background, so the colours of the text do not influence
    // where the slopes lie.
    ApplyBevel3D(text, mask, std::clamp(value, -kDepthLimit, kDepthLimit), true, rect);
}

void RegisterBevelBlendEffects()
{
    // Each name is looked up before it is registered, so a second call adds nothing. Picture and
    // text effects are looked up separately, which lets both use the name "Blend".
    if (!FindEffect("Make 3D"))
        RegisterEffect(EffectClassOf<TMake3D>(), "Make 3D");
    if (!FindTextEffect("3D Text"))
        RegisterTextEffect(TextEffectClassOf<TMake3DText>(), "3D Text");
    if (!FindEffect("Blend"))
        RegisterEffect(EffectClassOf<TBlendEffect>(), "Blend");
    if (!FindTextEffect("Blend"))
        RegisterTextEffect(TextEffectClassOf<TBlendTextEffect>(), "Blend");
}

} // namespace kym
