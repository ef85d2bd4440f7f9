/*
 * Draws and recolours bitmaps at pixel level: masked and colour-keyed copies, dithered, smooth and
 * rotated stretching, blur, tint and similar kernels. The pixel routines first ask
 * GetPixelFormatInfo for the channel masks and shifts, and return or fall back to plain canvas
 * drawing when the layout has none. They then unpack each pixel into red, green and blue, compute,
 * and pack the result within the bounds of the bitmap. That query turns the bitmap into a DIB, so
 * even a source picture can change its handle type. Masks follow one convention throughout: a set
 * bit is transparent.
 */
#include "model/gUtils.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/uDebug.h"
#include "foundation/dHLS.h"
#include "model/uPixelFields.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

using namespace pixelfields;

// Round (to nearest, ties to even) without a library call: adding and taking away 1.5 x 2^52
// leaves the nearest whole number in the default rounding mode.
inline int64_t RoundEven(double v)
{
    constexpr double kShift = 6755399441055744.0;
    // The test is a negated less-than so that NaN takes the library path as well. From 2^52 up a
    // double has no fraction left, and the shift below would no longer be exact.
    if (!(std::fabs(v) < 4503599627370496.0))
        return Round(v);
    return int64_t((v + kShift) - kShift);
}

inline uint32_t FieldBits(const TPixelFormatInfo& i) { return uint32_t(i.RedMask | i.GreenMask | i.BlueMask); }

// The shift is the distance from the top bit of the mask to bit 7, so a channel of any width lines
// up with the top of a byte. Mask 0xFF0000 gives 16, 0xF800 gives 8, and the low five bits 0x1F
// give -3, so shifts can be negative. A zero mask gets shift 0 and no bits.
void SetChannel(int32_t& mask, int32_t& shift, int32_t& bits, uint32_t m)
{
    mask = int32_t(m);
    shift = m ? 24 - std::countl_zero(m) : 0;
    bits = std::popcount(m);
}

// Rectangles that do not overlap give a result with crossed edges, so callers test it with IsEmpty
// before they take a width or address a row.
TRect Intersect(const TRect& a, const TRect& b)
{
    return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
}

bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

TRect Bounds(const TBitmap& b) { return TRect{0, 0, b.Width(), b.Height()}; }

// Runs f(r, g, b) over every pixel of the rectangle; f changes the channels in place. Bits
// outside the three fields (the alpha byte of 32-bit pictures) are kept.
template <class F> void TransformPixels(TBitmap& bitmap, const TPixelFormatInfo& info, const TRect& rect, F&& f)
{
    TRect r = Intersect(rect, Bounds(bitmap));
    if (IsEmpty(r))
        return;
    int bytes = info.BytesPerPixel;
    if (bytes == 4 && info.RedMask == 0xFF0000 && info.GreenMask == 0xFF00 && info.BlueMask == 0xFF) {
        // The common layout: the channels are whole bytes (blue, green, red, then the kept
        // byte), so they are read and stored without masks and shifts; same results.
        for (int32_t y = r.Top; y < r.Bottom; ++y) {
            uint8_t* p = bitmap.ScanLine(y) + size_t(r.Left) * 4;
            for (int32_t x = r.Left; x < r.Right; ++x, p += 4) {
                int c[3] = {p[2], p[1], p[0]};
                f(c);
                // The cast keeps only the low eight bits, so f has to leave each channel within 0
                // to 255; a 256 would be stored as 0.
                p[2] = uint8_t(c[0]);
                p[1] = uint8_t(c[1]);
                p[0] = uint8_t(c[2]);
            }
        }
        return;
    }
    uint32_t keep = ~FieldBits(info);
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        uint8_t* p = bitmap.ScanLine(y) + size_t(r.Left) * size_t(bytes);
        for (int32_t x = r.Left; x < r.Right; ++x, p += bytes) {
            uint32_t px = LoadPixel(p, bytes);
            int c[3] = {Channel(px, info.RedMask, info.RedShift), Channel(px, info.GreenMask, info.GreenShift),
                        Channel(px, info.BlueMask, info.BlueShift)};
            f(c);
            StorePixel(p, bytes,
                       (px & keep) | Place(c[0], info.RedMask, info.RedShift) | Place(c[1], info.GreenMask, info.GreenShift) |
                           Place(c[2], info.BlueMask, info.BlueShift));
        }
    }
}

// A bitmap of a supported layout holding the given one (itself when it already has one).
TBitmap* SupportedSource(TBitmap& bitmap, TBitmap& converted, TPixelFormatInfo& info)
{
    if (GetPixelFormatInfo(info, &bitmap))
        return &bitmap;
    // The returned pointer may be this bitmap, so the caller's `converted` has to live as long as
    // the result is used. The info then describes the 24-bit copy and not the original.
    converted.Assign(bitmap);
    converted.SetPixelFormat(pf24bit);
    if (GetPixelFormatInfo(info, &converted))
        return &converted;
    return nullptr;
}

// A new bitmap of the source's layout (24 bits when that is unsupported) holding sourceRect
// stretched to width x height with colour-on-colour sampling.
void StretchInto(TBitmap& out, TBitmap& source, const TRect& sourceRect, int32_t width, int32_t height)
{
    TPixelFormatInfo info;
    // The info is filled only for its yes or no answer; the format itself is taken over from the
    // source.
    out.SetPixelFormat(GetPixelFormatInfo(info, &source) ? source.PixelFormat() : pf24bit);
    out.SetSize(width, height);
    out.Canvas().SetStretchBltMode(COLORONCOLOR);
    out.Canvas().StretchBlt(0, 0, width, height, source.Canvas(), sourceRect.Left, sourceRect.Top, sourceRect.Width(),
                            sourceRect.Height(), SRCCOPY);
}

// Copies source pixels into the work bitmap where `take(x, y)` says so, converting layouts.
template <class Take>
int CopyPixels(TBitmap& work, const TPixelFormatInfo& workInfo, TBitmap& source, const TPixelFormatInfo& srcInfo,
               const TRect& sourceRect, Take&& take)
{
    // The clipped rectangle limits what is read, but positions in the work bitmap count from the
    // unclipped corner. With a source rectangle starting at -3, source column 0 lands in work
    // column 3, so clipping does not shift the picture.
    TRect r = Intersect(sourceRect, Bounds(source));
    bool same = workInfo.LayoutKey == srcInfo.LayoutKey;
    int sb = srcInfo.BytesPerPixel, wb = workInfo.BytesPerPixel;
    uint32_t keep = ~FieldBits(workInfo);
    int copied = 0;
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        int32_t wy = y - sourceRect.Top;
        // The work row only grows from here on, so the first one past the bottom ends the copy.
        // The column test below does the same for a row.
        if (wy >= work.Height())
            break;
        const uint8_t* s = static_cast<const TBitmap&>(source).ScanLine(y);
        uint8_t* w = work.ScanLine(wy);
        for (int32_t x = r.Left; x < r.Right; ++x) {
            int32_t wx = x - sourceRect.Left;
            if (wx >= work.Width())
                break;
            uint32_t px = LoadPixel(s + size_t(x) * size_t(sb), sb);
            // The callback sees the raw pixel in the source's layout and the coordinates in the
            // work bitmap. A refused pixel leaves the work bitmap as it was, which is how the
            // background shows through.
            if (!take(px, wx, wy))
                continue;
            uint8_t* d = w + size_t(wx) * size_t(wb);
            uint32_t out = same ? px : ConvertPixel(px, srcInfo, workInfo);
            // Only the channel bits are replaced; the remaining bits of the work pixel stay.
            StorePixel(d, wb, (LoadPixel(d, wb) & keep) | (out & ~keep));
            ++copied;
        }
    }
    return copied;
}

} // namespace

// Answers true only for layouts with separate red, green and blue fields. The info is reset first,
// so after a refusal the masks and shifts hold their defaults, except for the few values set for
// 8-bit pictures.
bool GetPixelFormatInfo(TPixelFormatInfo& info, TBitmap* bitmap)
{
    info = TPixelFormatInfo{};
    if (!bitmap)
        return false;
    // This change stays with the bitmap, also when the answer turns out to be false.
    bitmap->SetHandleType(bmDIB);
    TPixelFormat format = bitmap->PixelFormat();
    info.Format = format;
    uint32_t r = 0, g = 0, b = 0;
    switch (format) {
    case pf15bit:
    case pf16bit:
    case pf24bit:
    case pf32bit: {
        TBitFields m = bitmap->BitFields();
        r = m.Red;
        g = m.Green;
        b = m.Blue;
        break;
    }
    // A custom layout lacking one of the three masks is refused, as its pixels could not be split
    // into channels.
    case pfCustom: {
        TBitFields m = bitmap->BitFields();
        r = m.Red;
        g = m.Green;
        b = m.Blue;
        if (!r || !g || !b)
            return false;
        break;
    }
    // One byte per pixel is recorded, but the answer is still false, so callers take their path
    // for unsupported layouts.
    case pf8bit:
        info.RedMask = 255;
        info.RedBits = 8;
        info.BytesPerPixel = 1;
        return false;
    default: return false;
    }
    SetChannel(info.RedMask, info.RedShift, info.RedBits, r);
    SetChannel(info.GreenMask, info.GreenShift, info.GreenBits, g);
    SetChannel(info.BlueMask, info.BlueShift, info.BlueBits, b);
    info.BytesPerPixel = bitmap->BitsPerPixel() / 8;
    // Two bitmaps with the same key can exchange raw pixels. The shifts tell 15-bit and 16-bit
    // layouts apart: red masks 0x7C00 and 0xF800 give 7 and 8. The parts are added and not
    // combined with OR, because the blue shift can be negative.
    info.LayoutKey = info.RedShift * (1 << 24) + info.GreenShift * (1 << 16) + info.BlueShift * (1 << 8) + info.BytesPerPixel;
    return true;
}

// System colours are resolved to real RGB values first. Bits outside the three fields stay zero,
// so a caller has to mask a pixel to its fields before comparing it with the result.
uint32_t ColorToPixel(const TPixelFormatInfo& info, TColor colour)
{
    TColor c = ColorToRGB(colour);
    return Place(GetRValue(c), info.RedMask, info.RedShift) | Place(GetGValue(c), info.GreenMask, info.GreenShift) |
           Place(GetBValue(c), info.BlueMask, info.BlueShift);
}

// Each channel passes through its byte-aligned value, which fits fields of different widths to
// each other. Other bits, such as alpha, are not carried over.
uint32_t ConvertPixel(uint32_t pixel, const TPixelFormatInfo& from, const TPixelFormatInfo& to)
{
    return Place(Channel(pixel, from.RedMask, from.RedShift), to.RedMask, to.RedShift) |
           Place(Channel(pixel, from.GreenMask, from.GreenShift), to.GreenMask, to.GreenShift) |
           Place(Channel(pixel, from.BlueMask, from.BlueShift), to.BlueMask, to.BlueShift);
}

// --- masked drawing -----------------------------------------------------------------------------

void StretchDrawWithMask(TCanvas& canvas, const TRect& destRect, TBitmap& bitmap, TBitmap& mask, const TRect& sourceRect)
{
    // All combining happens at the size of the source rectangle. The destination is resampled to
    // that size, and only the last call stretches the result back onto the canvas.
    int32_t w = sourceRect.Width(), h = sourceRect.Height();
    if (w <= 0 || h <= 0 || IsEmpty(destRect))
        return;
    // The mask becomes all-one pixels where it is clear (opaque) and all-zero where it is set:
    // a white text colour and a black background colour on the work bitmaps.
    auto prepare = [w, h](TBitmap& b) {
        b.SetSize(w, h);
        b.Canvas().Brush().SetColor(clBlack);
        b.Canvas().FillRect(TRect{0, 0, w, h});
        b.Canvas().Font().SetColor(clWhite);
    };
    TBitmap g, m;
    prepare(g);
    prepare(m);
    TRect all{0, 0, w, h};
    g.Canvas().SetCopyMode(SRCCOPY);
    g.Canvas().CopyRect(all, mask.Canvas(), sourceRect);
    // g holds ones where the picture is opaque, so AND leaves the picture there and black in the
    // transparent places.
    g.Canvas().SetCopyMode(SRCAND);
    g.Canvas().CopyRect(all, bitmap.Canvas(), sourceRect);
    // The inverted copy does the opposite: m keeps the canvas in the transparent places and is
    // black under the opaque ones.
    m.Canvas().SetCopyMode(NOTSRCCOPY);
    m.Canvas().CopyRect(all, mask.Canvas(), sourceRect);
    m.Canvas().SetCopyMode(SRCAND);
    m.Canvas().CopyRect(all, canvas, destRect);
    // At each pixel one of the two bitmaps is black, so OR joins them without mixing. An opaque
    // pixel is picture OR 0, a transparent one is 0 OR background.
    g.Canvas().SetCopyMode(SRCPAINT);
    g.Canvas().CopyRect(all, m.Canvas(), all);
    canvas.StretchDraw(destRect, g);
}

void StretchDrawMasked(TCanvas& canvas, const TRect& destRect, TBitmap& bitmap, const TRect& sourceRect)
{
    TBitmap mask;
    // The bitmap must have a mask, since its handle is dereferenced here. The local bitmap gets a
    // copy of the image, so the original mask stays with its owner.
    mask.SetHandle(new TDibImage(*bitmap.MaskHandle()));
    StretchDrawWithMask(canvas, destRect, bitmap, mask, sourceRect);
}

void StretchDrawMaskedFull(TBitmap& target, TBitmap& bitmap)
{
    StretchDrawMasked(target.Canvas(), Bounds(target), bitmap, Bounds(bitmap));
}

void DrawTransparentPixels(TCanvas& canvas, const TRect& destRect, TBitmap& bitmap, const TRect& sourceRect)
{
    if (IsEmpty(destRect) || IsEmpty(sourceRect))
        return;
    TBitmap stretched;
    TBitmap* src = &bitmap;
    TRect srcRect = sourceRect;
    // The stretch drops or repeats pixels and does not blend them, so no mixed colours appear that
    // would miss the key colour below.
    if (destRect.Width() != sourceRect.Width() || destRect.Height() != sourceRect.Height()) {
        StretchInto(stretched, bitmap, sourceRect, destRect.Width(), destRect.Height());
        src = &stretched;
        srcRect = Bounds(stretched);
    }
    TBitmap converted;
    TPixelFormatInfo srcInfo, workInfo;
    src = SupportedSource(*src, converted, srcInfo);
    if (!src)
        return;
    TBitmap work(destRect.Width(), destRect.Height());
    // The work bitmap starts as a copy of what is on the canvas, so pixels skipped as transparent
    // show the background when it is drawn back.
    work.Canvas().CopyRect(Bounds(work), canvas, destRect);
    if (!GetPixelFormatInfo(workInfo, &work))
        return;
    // The bottom-left pixel of the rectangle sets the transparent colour: for a whole picture of
    // 10 x 8 that is column 0, row 7. If that pixel lies outside the source, nothing is drawn.
    int32_t keyX = srcRect.Left, keyY = srcRect.Bottom - 1;
    if (keyX < 0 || keyY < 0 || keyX >= src->Width() || keyY >= src->Height())
        return;
    uint32_t key = LoadPixel(static_cast<const TBitmap*>(src)->ScanLine(keyY) + size_t(keyX) * size_t(srcInfo.BytesPerPixel),
                             srcInfo.BytesPerPixel);
    // The comparison uses the whole raw pixel before any conversion, so bits outside the channels
    // take part as well.
    CopyPixels(work, workInfo, *src, srcInfo, srcRect, [key](uint32_t px, int32_t, int32_t) { return px != key; });
    canvas.Draw(destRect.Left, destRect.Top, work);
}

void DrawMaskedPixels(TCanvas& canvas, const TRect& destRect, TBitmap& bitmap, TBitmap& mask, const TRect& sourceRect)
{
    if (IsEmpty(destRect) || IsEmpty(sourceRect))
        return;
    int32_t dw = destRect.Width(), dh = destRect.Height();
    // The mask is brought to the destination size at one bit a pixel, so the work coordinates
    // handed to the callback below index it directly.
    TBitmap monoMask(dw, dh, pf1bit);
    monoMask.Canvas().SetStretchBltMode(COLORONCOLOR);
    monoMask.Canvas().StretchBlt(0, 0, dw, dh, mask.Canvas(), sourceRect.Left, sourceRect.Top, sourceRect.Width(),
                                 sourceRect.Height(), SRCCOPY);
    TBitmap stretched;
    TBitmap* src = &bitmap;
    TRect srcRect = sourceRect;
    if (dw != sourceRect.Width() || dh != sourceRect.Height()) {
        StretchInto(stretched, bitmap, sourceRect, dw, dh);
        src = &stretched;
        srcRect = Bounds(stretched);
    }
    TBitmap converted;
    TPixelFormatInfo srcInfo, workInfo;
    src = SupportedSource(*src, converted, srcInfo);
    if (!src)
        return;
    TBitmap work(dw, dh);
    work.Canvas().CopyRect(Bounds(work), canvas, destRect);
    if (!GetPixelFormatInfo(workInfo, &work))
        return;
    const TBitmap& maskBits = monoMask;
    int skipped = 0;
    int copied = CopyPixels(work, workInfo, *src, srcInfo, srcRect, [&](uint32_t, int32_t x, int32_t y) {
        // Mask bits run from the high end of each byte: column 10 is in byte 1 and is moved down
        // by 5. A one means transparent.
        bool transparent = (maskBits.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
        skipped += transparent;
        return !transparent;
    });
    Debug->Log("Copying " + IntToStr(copied) + " pixels and skipping " + IntToStr(skipped));
    canvas.CopyRect(destRect, work.Canvas(), Bounds(work));
}

// --- stretching and rotation ------------------------------------------------------------------------

namespace {

void StretchDrawPlain(TBitmap& target, const TRect& targetRect, TGraphic& source, const TRect& sourceRect)
{
    target.Canvas().SetStretchBltMode(COLORONCOLOR);
    if (sourceRect == TRect{0, 0, source.Width(), source.Height()}) {
        target.Canvas().StretchDraw(targetRect, source);
        return;
    }
    // A graphic is drawn as a whole, so the wanted part is cut out by drawing it shifted left and
    // up into a bitmap of the part's size, which clips the rest.
    TBitmap part(sourceRect.Width(), sourceRect.Height());
    part.Canvas().Draw(-sourceRect.Left, -sourceRect.Top, source);
    target.Canvas().StretchDraw(targetRect, part);
}

} // namespace

// Each source pixel fills a block of target pixels with one colour, and what the narrower target
// channels cannot hold is passed on to the following blocks. Sources that cannot be split into
// channels, and targets that are not narrower than the source, are stretched plainly.
void StretchDrawDithered(TBitmap& target, const TRect& targetRect, TGraphic& source, const TRect& sourceRect)
{
    if (IsEmpty(targetRect) || IsEmpty(sourceRect))
        return;
    TPixelFormatInfo srcInfo, dstInfo;
    auto* srcBitmap = dynamic_cast<TBitmap*>(&source);
    // A graphic that is no bitmap counts as three bytes a pixel, the depth it is drawn at further
    // down.
    int srcBytes = 3;
    if (srcBitmap) {
        if (!GetPixelFormatInfo(srcInfo, srcBitmap)) {
            StretchDrawPlain(target, targetRect, source, sourceRect);
            return;
        }
        srcBytes = srcInfo.BytesPerPixel;
    }
    // Dithering needs fewer bytes a pixel in the target: 24 bits onto 16 is dithered, 24 onto 24
    // or 32 is not.
    if (!GetPixelFormatInfo(dstInfo, &target) || dstInfo.BytesPerPixel >= srcBytes) {
        StretchDrawPlain(target, targetRect, source, sourceRect);
        return;
    }
    TBitmap drawn;
    if (!srcBitmap) {
        drawn.SetPixelFormat(pf24bit);
        drawn.SetSize(source.Width(), source.Height());
        drawn.Canvas().Draw(0, 0, source);
        srcBitmap = &drawn;
        GetPixelFormatInfo(srcInfo, srcBitmap);
    }

    const int32_t tw = targetRect.Width();
    // These are the largest byte values the target channels can hold: five bits give 31 << 3 =
    // 248, six bits give 63 << 2 = 252. They also serve as the mask that cuts a value down to the
    // bits that can be written.
    const int maxValue[3] = {((1 << dstInfo.RedBits) - 1) << (8 - std::min(8, dstInfo.RedBits)),
                             ((1 << dstInfo.GreenBits) - 1) << (8 - std::min(8, dstInfo.GreenBits)),
                             ((1 << dstInfo.BlueBits) - 1) << (8 - std::min(8, dstInfo.BlueBits))};
    const int32_t masks[3] = {dstInfo.RedMask, dstInfo.GreenMask, dstInfo.BlueMask};
    const int32_t shifts[3] = {dstInfo.RedShift, dstInfo.GreenShift, dstInfo.BlueShift};
    const double sx = double(tw) / sourceRect.Width();
    const double sy = double(targetRect.Height()) / sourceRect.Height();
    // There is one slot for each target column and one more, because the last column still writes
    // to the slot on its right.
    std::vector<int> errors[3];
    for (auto& e : errors)
        e.assign(size_t(tw) + 1, 0);

    const TBitmap& src = *srcBitmap;
    const int sb = srcInfo.BytesPerPixel, db = dstInfo.BytesPerPixel;
    const int32_t srcLeft = std::max(sourceRect.Left, 0);
    double y = targetRect.Top;
    for (int32_t row = std::max(sourceRect.Top, 0); row < sourceRect.Bottom && row < src.Height(); ++row, y += sy) {
        // The end of one row's span is computed as the start of the next one's, so blocks meet
        // without gaps. When shrinking, some source rows get an empty span and are skipped: at
        // half height from the top, row 0 covers 0 to 0 and row 1 covers 0 to 1.
        int32_t ty0 = int32_t(Round(y)), ty1 = std::min<int32_t>(int32_t(Round(y + sy)), target.Height());
        ty0 = std::max(ty0, 0);
        if (ty1 <= ty0)
            continue;
        const uint8_t* s = src.ScanLine(row);
        int sums[3] = {0, 0, 0}, count = 0, carry[3] = {0, 0, 0};
        // When the source rectangle starts left of the picture, the target position moves along by
        // the columns left out.
        double x = targetRect.Left + (srcLeft - sourceRect.Left) * sx;
        for (int32_t col = srcLeft; col < sourceRect.Right && col < src.Width(); ++col, x += sx) {
            uint32_t px = LoadPixel(s + size_t(col) * size_t(sb), sb);
            int v[3] = {Channel(px, srcInfo.RedMask, srcInfo.RedShift), Channel(px, srcInfo.GreenMask, srcInfo.GreenShift),
                        Channel(px, srcInfo.BlueMask, srcInfo.BlueShift)};
            for (int c = 0; c < 3; ++c)
                sums[c] += std::min(v[c], maxValue[c]);
            ++count;
            int32_t tx0 = std::max<int32_t>(int32_t(Round(x)), 0);
            int32_t tx1 = std::min<int32_t>(int32_t(Round(x + sx)), target.Width());
            if (tx1 <= tx0)
                continue; // the sums carry over to the next source pixel
            // The slot is that of the block's first target column, held inside the array because
            // the clipping to the bitmap may move that column out of the target rectangle.
            size_t column = size_t(std::clamp(tx0 - targetRect.Left, 0, tw - 1));
            uint32_t pixel = 0;
            for (int c = 0; c < 3; ++c) {
                // The mean of the source pixels gathered since the last block is joined by the
                // remainder from the left and by the one stored for this column.
                int value = sums[c] / count + carry[c] + errors[c][column];
                errors[c][column] = 0;
                // For five bits a value of 205 is written as 200 and leaves an error of 5. Of
                // that, 2 goes to the next block in the row, 2 into this column's slot and 1 into
                // the slot to the right.
                int written = value <= maxValue[c] ? (value & maxValue[c]) : maxValue[c];
                int error = value - written;
                carry[c] = error / 2;
                errors[c][column] += error / 2;
                errors[c][column + 1] += error / 4;
                pixel |= Place(written, masks[c], shifts[c]);
                sums[c] = 0;
            }
            count = 0;
            for (int32_t ty = ty0; ty < ty1; ++ty) {
                uint8_t* d = target.ScanLine(ty);
                for (int32_t tx = tx0; tx < tx1; ++tx)
                    StorePixel(d + size_t(tx) * size_t(db), db, pixel);
            }
        }
    }
}

void StretchBltSmooth(TBitmap& target, const TRect& targetRect, TBitmap& source, const TRect& sourceRect)
{
    if (IsEmpty(targetRect) || IsEmpty(sourceRect))
        return;
    TCanvas& c = target.Canvas();
    int old = c.SetStretchBltMode(HALFTONE);
    // When the averaging stretch is refused, the same call is repeated in the mode that simply
    // drops or repeats pixels.
    if (!c.StretchBlt(targetRect.Left, targetRect.Top, targetRect.Width(), targetRect.Height(), source.Canvas(),
                      sourceRect.Left, sourceRect.Top, sourceRect.Width(), sourceRect.Height(), SRCCOPY)) {
        c.SetStretchBltMode(COLORONCOLOR);
        c.StretchBlt(targetRect.Left, targetRect.Top, targetRect.Width(), targetRect.Height(), source.Canvas(),
                     sourceRect.Left, sourceRect.Top, sourceRect.Width(), sourceRect.Height(), SRCCOPY);
    }
    // The canvas belongs to the target and outlives this call, so its former stretch mode is put
    // back.
    c.SetStretchBltMode(old);
}

// The loop runs over the target and looks up the source position for each pixel, so the result has
// no holes. The scale therefore multiplies source distances: at scale 2 neighbouring target pixels
// lie two source pixels apart, and the picture comes out at half size.
void RotateBitmapSmooth(TBitmap& target, const TRect& targetRect, TBitmap& source, const TRect& sourceRect, double angle,
                        double scale)
{
    TPixelFormatInfo srcInfo, dstInfo;
    if (!GetPixelFormatInfo(srcInfo, &source) || !GetPixelFormatInfo(dstInfo, &target))
        return;
    // Only source pixels inside the source bitmap are read.
    TRect sr = Intersect(sourceRect, Bounds(source));
    if (IsEmpty(sr) || IsEmpty(targetRect))
        return;
    const int32_t w = targetRect.Width(), h = targetRect.Height();
    const int32_t sw = sr.Width(), sh = sr.Height();
    const int32_t cx = w / 2, cy = h / 2, scx = sw / 2, scy = sh / 2;
    const double theta = -angle * M_PI / 180.0;
    const double s = std::sin(theta), c = std::cos(theta);
    const int sb = srcInfo.BytesPerPixel, db = dstInfo.BytesPerPixel;
    const uint32_t keep = ~FieldBits(dstInfo);
    const TBitmap& src = source;
    const bool wholeBytes = sb == 4 && srcInfo.RedMask == 0xFF0000 && srcInfo.GreenMask == 0xFF00 && srcInfo.BlueMask == 0xFF;
    // The row addresses are gathered once, with the left edge already added, so the sampling below
    // works in coordinates relative to the clipped source rectangle.
    std::vector<const uint8_t*> rows(static_cast<size_t>(sh));
    for (int32_t y = 0; y < sh; ++y)
        rows[size_t(y)] = src.ScanLine(sr.Top + y) + size_t(sr.Left) * size_t(sb);
    auto channels = [&](int32_t x, int32_t y, int out[3]) {
        const uint8_t* at = rows[size_t(y)] + size_t(x) * size_t(sb);
        if (wholeBytes) {
            // Blue, green, red bytes: the same values without masks and shifts.
            out[0] = at[2];
            out[1] = at[1];
            out[2] = at[0];
            return;
        }
        uint32_t px = LoadPixel(at, sb);
        out[0] = Channel(px, srcInfo.RedMask, srcInfo.RedShift);
        out[1] = Channel(px, srcInfo.GreenMask, srcInfo.GreenShift);
        out[2] = Channel(px, srcInfo.BlueMask, srcInfo.BlueShift);
    };
    for (int32_t y = 0; y < h; ++y) {
        int32_t ty = targetRect.Top + y;
        if (ty < 0)
            continue;
        if (ty >= target.Height())
            break;
        uint8_t* row = target.ScanLine(ty);
        for (int32_t x = 0; x < w; ++x) {
            int32_t tx = targetRect.Left + x;
            if (tx < 0)
                continue;
            if (tx >= target.Width())
                break;
            // Distances are doubled and one is added so that they run from the centre to the
            // middle of a pixel in whole numbers. With equal sizes, angle 0 and scale 1, each
            // pixel maps to itself: for x = 3 and both centres at 5, ex is -3, and -2 + 10 - 5
            // gives 3.
            double ex = 2.0 * x - 2.0 * cx + 1, ey = 2.0 * y - 2.0 * cy + 1;
            double fx = scale * ((ex * c - ey * s - 1) / 2) + 2.0 * scx - cx;
            double fy = scale * ((ex * s + ey * c - 1) / 2) + 2.0 * scy - cy;
            int64_t hx = RoundEven(fx), hy = RoundEven(fy);
            // Target pixels that fall outside the source are left alone, so the old content stays
            // around the rotated picture.
            if (hx < 0 || hy < 0 || hx >= sw || hy >= sh)
                continue;
            int32_t x0 = int32_t(hx), y0 = int32_t(hy);
            // At the right and bottom edges the pixel serves as its own neighbour, so nothing past
            // the last row or column is read.
            int32_t x1 = x0 + 1 < sw ? x0 + 1 : x0, y1 = y0 + 1 < sh ? y0 + 1 : y0;
            int p00[3], p10[3], p01[3], p11[3];
            channels(x0, y0, p00);
            channels(x1, y0, p10);
            channels(x0, y1, p01);
            channels(x1, y1, p11);
            // The distances count from the nearest pixel, so they lie between -0.5 and 0.5. A
            // negative one takes the sum beyond the two samples, which is why the result is
            // clamped before it is stored.
            double fxr = fx - double(hx), fyr = fy - double(hy);
            int v[3];
            for (int k = 0; k < 3; ++k) {
                double top = p00[k] + (p10[k] - p00[k]) * fxr;
                double bottom = p01[k] + (p11[k] - p01[k]) * fxr;
                v[k] = int(std::clamp<int64_t>(RoundEven(top + (bottom - top) * fyr), 0, 255));
            }
            uint8_t* d = row + size_t(tx) * size_t(db);
            StorePixel(d, db,
                       (LoadPixel(d, db) & keep) | Place(v[0], dstInfo.RedMask, dstInfo.RedShift) |
                           Place(v[1], dstInfo.GreenMask, dstInfo.GreenShift) | Place(v[2], dstInfo.BlueMask, dstInfo.BlueShift));
        }
    }
}

// --- kernels -------------------------------------------------------------------------------------------

void AdjustChannelBrightness(TBitmap& bitmap, const TRect& rect, int red, int green, int blue)
{
    TPixelFormatInfo info;
    if ((red == 0 && green == 0 && blue == 0) || !GetPixelFormatInfo(info, &bitmap))
        return;
    // The formula runs once for each of the 256 values of a channel, and the pixels then only look
    // the result up.
    uint8_t table[3][256];
    const int percent[3] = {red, green, blue};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            int p = percent[c];
            // A negative percentage scales towards black and a positive one closes part of the gap
            // to white: -25 turns 200 into 150, and 40 turns 55 into 55 + 80 = 135. Percentages
            // from -100 to 100 keep the result within a byte.
            int out = p <= 0 ? MulDiv(v, 100 + p, 100) : v + MulDiv(255 - v, p, 100);
            table[c][v] = uint8_t(out);
        }
    TransformPixels(bitmap, info, rect, [&](int ch[3]) {
        for (int c = 0; c < 3; ++c)
            ch[c] = table[c][ch[c] & 0xFF];
    });
}

// Replaces each pixel by the mean of the square around it, with the part outside the rectangle
// left out. Running totals are updated by one row entering and one leaving, so a larger radius
// adds little work per pixel. The bitmap is changed in place, which works because the sums of a
// row are taken before that row is overwritten.
void BlurBitmap(TBitmap& bitmap, const TRect& rect, int radius)
{
    TPixelFormatInfo info;
    if (radius <= 0 || !GetPixelFormatInfo(info, &bitmap))
        return;
    TRect r = Intersect(rect, Bounds(bitmap));
    if (IsEmpty(r))
        return;
    const int32_t width = r.Width(), height = r.Height();
    // A radius beyond the region's size averages the same rows and columns as that size.
    radius = std::min(radius, std::max(width, height));
    const int bytes = info.BytesPerPixel;
    const uint32_t keep = ~FieldBits(info);
    // One slot per row of the window; a window taller than the region needs one per row only.
    const size_t slotCount = size_t(std::min(2 * radius + 1, height));

    // Horizontal sums of each source row (red, green, blue, count per column), kept for the
    // 2r + 1 rows around the output row; V is their running total.
    std::vector<int32_t> ring(slotCount * size_t(width) * 4);
    std::vector<int64_t> total(size_t(width) * 4, 0);
    // Entry 0 stays zero and entry j + 1 holds the sum of columns 0 to j, so the sum over lo to hi
    // is one subtraction.
    std::vector<int32_t> prefix(size_t(width + 1) * 3);
    // Rows are counted from the top of the rectangle and share slots in turn. With radius 2 there
    // are five slots, so row 7 takes over slot 2 from row 2.
    auto rowSums = [&](int32_t y) { return ring.data() + size_t(y % int32_t(slotCount)) * size_t(width) * 4; };
    auto addRow = [&](int32_t y, int sign) {
        const int32_t* h = rowSums(y - r.Top);
        for (size_t i = 0; i < total.size(); ++i)
            total[i] += sign * h[i];
    };
    auto buildRow = [&](int32_t y) {
        const uint8_t* p = static_cast<const TBitmap&>(bitmap).ScanLine(y) + size_t(r.Left) * size_t(bytes);
        for (int32_t j = 0; j < width; ++j, p += bytes) {
            uint32_t px = LoadPixel(p, bytes);
            prefix[size_t(j + 1) * 3 + 0] = prefix[size_t(j) * 3 + 0] + Channel(px, info.RedMask, info.RedShift);
            prefix[size_t(j + 1) * 3 + 1] = prefix[size_t(j) * 3 + 1] + Channel(px, info.GreenMask, info.GreenShift);
            prefix[size_t(j + 1) * 3 + 2] = prefix[size_t(j) * 3 + 2] + Channel(px, info.BlueMask, info.BlueShift);
        }
        int32_t* h = rowSums(y - r.Top);
        for (int32_t j = 0; j < width; ++j) {
            // The window is cut off at the sides: with radius 2, column 0 takes in columns 0 to 2.
            int32_t lo = std::max(0, j - radius), hi = std::min(width - 1, j + radius);
            for (int c = 0; c < 3; ++c)
                h[size_t(j) * 4 + size_t(c)] = prefix[size_t(hi + 1) * 3 + size_t(c)] - prefix[size_t(lo) * 3 + size_t(c)];
            // The number of columns is summed over the rows along with the colours, so the divisor
            // fits the cut-off window. In a corner with radius 2 it is 3 x 3 = 9.
            h[size_t(j) * 4 + 3] = hi - lo + 1;
        }
    };

    int32_t next = r.Top; // next source row to enter the window
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        int32_t leaving = y - radius - 1;
        if (leaving >= r.Top)
            addRow(leaving, -1); // before its slot is reused by the row entering below
        // The first output row brings in all rows down to the radius, and later ones at most one
        // each. Rows are read here before the loop below overwrites them.
        for (; next < r.Bottom && next <= y + radius; ++next) {
            buildRow(next);
            addRow(next, +1);
        }
        uint8_t* p = bitmap.ScanLine(y) + size_t(r.Left) * size_t(bytes);
        for (int32_t j = 0; j < width; ++j, p += bytes) {
            // The count is at least 1, because the window includes the pixel itself, so the
            // divisions below cannot meet a zero.
            const int64_t* t = total.data() + size_t(j) * 4;
            uint32_t px = LoadPixel(p, bytes);
            StorePixel(p, bytes,
                       (px & keep) | Place(int(t[0] / t[3]), info.RedMask, info.RedShift) |
                           Place(int(t[1] / t[3]), info.GreenMask, info.GreenShift) |
                           Place(int(t[2] / t[3]), info.BlueMask, info.BlueShift));
        }
    }
}

void AdjustSaturation(TBitmap& bitmap, const TRect& rect, int amount)
{
    TPixelFormatInfo info;
    if (amount == 0 || !GetPixelFormatInfo(info, &bitmap))
        return;
    int table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = MulDiv(v, 100 + amount, 100);
    TransformPixels(bitmap, info, rect, [&](int ch[3]) {
        // The distance of each channel from the mean is scaled and the mean is kept. At amount 50,
        // a channel of 200 with mean 100 becomes 300 + 100 - 150 = 250. At -100 the table is all
        // zero, and each channel becomes the mean, which is grey.
        int m = (ch[0] + ch[1] + ch[2]) / 3;
        for (int c = 0; c < 3; ++c)
            ch[c] = std::clamp(table[ch[c] & 0xFF] + m - table[m & 0xFF], 0, 255);
    });
}

// Moves each channel towards the tint by amount / scale of the distance. With tint 200, amount 1
// and scale 4, a value of 100 becomes 200 - 75 = 125; with amount equal to scale the tint itself
// results. A scale of 0 is turned away, since it is the divisor.
void TintBitmap(TBitmap& bitmap, const TRect& rect, TColor colour, int amount, int scale)
{
    TPixelFormatInfo info;
    if (amount == 0 || scale == 0 || !GetPixelFormatInfo(info, &bitmap))
        return;
    TColor c = ColorToRGB(colour);
    const int tint[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
    uint8_t table[3][256];
    for (int k = 0; k < 3; ++k)
        for (int v = 0; v < 256; ++v)
            table[k][v] = uint8_t(std::clamp(tint[k] + MulDiv(v - tint[k], scale - amount, scale), 0, 255));
    bool transparent = bitmap.Transparent();
    uint32_t key = transparent ? ColorToPixel(info, bitmap.TransparentColor()) : 0;
    TRect r = Intersect(rect, Bounds(bitmap));
    if (IsEmpty(r))
        return;
    const int bytes = info.BytesPerPixel;
    const uint32_t fields = FieldBits(info);
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        uint8_t* p = bitmap.ScanLine(y) + size_t(r.Left) * size_t(bytes);
        for (int32_t x = r.Left; x < r.Right; ++x, p += bytes) {
            uint32_t px = LoadPixel(p, bytes);
            // Pixels of the transparent colour keep their value, as a tinted one would no longer
            // match the key and would turn visible. Only the channel bits are compared, because
            // the key has zeros elsewhere.
            if (transparent && (px & fields) == key)
                continue;
            StorePixel(p, bytes,
                       (px & ~fields) | Place(table[0][Channel(px, info.RedMask, info.RedShift) & 0xFF], info.RedMask, info.RedShift) |
                           Place(table[1][Channel(px, info.GreenMask, info.GreenShift) & 0xFF], info.GreenMask, info.GreenShift) |
                           Place(table[2][Channel(px, info.BlueMask, info.BlueShift) & 0xFF], info.BlueMask, info.BlueShift));
        }
    }
}

void GrayscaleBitmap(TBitmap& bitmap, const TRect& rect)
{
    TPixelFormatInfo info;
    if (!GetPixelFormatInfo(info, &bitmap))
        return;
    // The three channels count equally: 30, 60 and 90 all become 60.
    TransformPixels(bitmap, info, rect, [](int ch[3]) { ch[0] = ch[1] = ch[2] = (ch[0] + ch[1] + ch[2]) / 3; });
}

// --- masks, handles, contrast ------------------------------------------------------------------------

bool SetTransparentIndexMask(TBitmap& bitmap, const TBitmapInfoHeader& info, const uint8_t* bits, size_t bitsSize,
                             int index, TColor colour, const TRect* rect)
{
    int32_t width = info.biWidth, height = info.biHeight < 0 ? -info.biHeight : info.biHeight;
    int bitCount = info.biBitCount;
    // Other depths hold colours and not palette indices, so no index can be matched. The bitmap is
    // given a transparent colour instead, and false tells the caller that no mask was built.
    if (bitCount != 1 && bitCount != 4 && bitCount != 8) {
        bitmap.SetHandleType(bmDDB);
        bitmap.SetTransparentColor(colour);
        bitmap.SetTransparent(true);
        return false;
    }
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide || !bits)
        return false;
    // Rows are padded to a multiple of four bytes: ten pixels of four bits need five bytes and
    // take up eight.
    size_t srcStride = ((size_t(width) * size_t(bitCount) + 7) / 8 + 3) & ~size_t(3);
    // All rows must fit into the bytes handed in. This is settled before anything is read, and the
    // bitmap is still untouched when it fails.
    if (srcStride * size_t(height) > bitsSize)
        return false;
    auto mask = std::make_unique<TDibImage>(width, height, pf1bit);
    // The mask starts out fully transparent and the loop below only clears bits, so the part
    // outside the given rectangle stays transparent.
    for (int32_t y = 0; y < height; ++y)
        std::memset(mask->Row(y), 0xFF, size_t(mask->Stride()));
    TRect area = rect ? Intersect(*rect, TRect{0, 0, width, height}) : TRect{0, 0, width, height};
    for (int32_t y = area.Top; y < area.Bottom; ++y) {
        // The rows are read bottom-up: in a picture eight rows high, row 0 of the mask comes from
        // stored row 7.
        const uint8_t* src = bits + size_t(height - 1 - y) * srcStride;
        uint8_t* m = mask->Row(y);
        for (int32_t x = area.Left; x < area.Right; ++x) {
            // Within a byte the leftmost pixel sits in the highest bits, so an even column of a
            // 4-bit picture is the upper half.
            int value = bitCount == 8 ? src[x]
                      : bitCount == 4 ? (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F
                                      : (src[x >> 3] >> (7 - (x & 7))) & 1;
            if (value != index)
                m[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        }
    }
    bitmap.SetTransparentMode(tmFixed);
    bitmap.SetTransparentColor(clNone);
    bitmap.SetTransparent(true);
    // The release hands the mask over to the bitmap; from here on the local pointer no longer
    // frees it.
    bitmap.SetMaskHandle(mask.release());
    return true;
}

HBITMAP ResizeBitmapHandle(HBITMAP handle, int32_t width, int32_t height)
{
    if (!handle)
        return nullptr;
    TBitmap original;
    // The image is copied, so the handle passed in stays with the caller.
    original.SetHandle(new TDibImage(*handle));
    TBitmap resized;
    // Assigning first gives the new bitmap the properties of the old one; its size and content are
    // replaced right after.
    resized.Assign(original);
    resized.SetSize(width, height);
    resized.Canvas().StretchDraw(TRect{0, 0, width, height}, original);
    // The new handle leaves the local bitmap and is then the caller's to free.
    return resized.ReleaseHandle();
}

// Expects a level from 0 to 240. Mirroring alone would leave middle levels close to where they
// were, 120 even unchanged, so levels from 61 to 179 are moved by a fixed step: 70 and 100 both
// become 190, 130 becomes 40 and 170 becomes 50. Outside that band the level is mirrored, 200 to
// 40.
int ContrastingLevel(int value)
{
    if (value >= 61 && value <= 90)
        return value + 120;
    if (value >= 91 && value <= 119)
        return value + 90;
    if (value >= 120 && value <= 149)
        return value - 90;
    if (value >= 150 && value <= 179)
        return value - 120;
    return 240 - value;
}

TColor ContrastingColor(TColor colour)
{
    // This is compared before the colour is resolved to RGB, while it can still be recognised as
    // the system's button face.
    if (colour == clBtnFace)
        return clBtnText;
    THLS hls;
    RGBToHLS(hls, ColorToRGB(colour));
    // The hue runs round a circle of 240 steps, so the opposite colour is 120 away; the direction
    // is chosen to stay in range, 30 to 150 and 150 to 30.
    hls.Hue = uint8_t(hls.Hue < 120 ? hls.Hue + 120 : hls.Hue - 120);
    hls.Lightness = uint8_t(ContrastingLevel(hls.Lightness));
    hls.Saturation = uint8_t(ContrastingLevel(hls.Saturation));
    return HLSToRGB(PackHLS(hls));
}

} // namespace kym
