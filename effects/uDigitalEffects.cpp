/*
 * Changes the pixels of a bitmap rectangle: the effects here read it into a block, compute new
 * colours and write the block back. The matrix effects only fill a TMatrix3x3 and leave the work
 * to ApplyMatrix3x3, while Soften and Remove Noise only build a table for SmoothRecursive; Emboss
 * and Sharpen have loops of their own. Since the block is overwritten in place, each method has
 * its own way of not reading a changed pixel where it needs an original one.
 * RegisterDigitalEffects makes the effects available by name.
 */
#include "effects/uDigitalEffects.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "effects/fDigitalEffects.h"
#include "effects/uEffectPixels.h"
#include "effects/uImageEffects.h"
#include "foundation/dutils_keyvalue.h"
#include "platform/rtl/format.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Column and row offsets in the order of the weights, row by row, so index 4 is the centre.
// MatrixText writes the same keys in the same order; change both together.
const char* const kMatrixKeys[9] = {"-1,-1", "0,-1", "1,-1", "-1,0", "0,0", "1,0", "-1,1", "0,1", "1,1"};

template <class Acc> void Convolve(const TMatrix3x3& m, TPixelBlock& block, const std::vector<uint32_t>& copy)
{
    const int32_t w = block.W, h = block.H;
    Acc weightSum = 0;
    for (int k = 0; k < 9; ++k)
        weightSum += m.Weights[k];
    Acc divisor = m.SumDivides ? weightSum : Acc(m.Divisor);
    // Weights that add up to 0 and a given divisor of 0 both end here, and the sums are then used
    // undivided.
    if (divisor == 0)
        divisor = 1;
    const Acc offset = m.Offset;
    Acc wt[9];
    for (int k = 0; k < 9; ++k)
        wt[k] = m.Weights[k];
    // Column numbers with one extra at each end, so that edge pixels repeat and the inner loop
    // needs no checks: a width of 4 gives 0, 0, 1, 2, 3, 3.
    std::vector<int32_t> cols(size_t(w) + 2);
    for (int32_t x = -1; x <= w; ++x)
        cols[size_t(x + 1)] = std::clamp(x, 0, w - 1);
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* rows[3] = {copy.data() + size_t(std::max(y - 1, 0)) * size_t(w), copy.data() + size_t(y) * size_t(w),
                                   copy.data() + size_t(std::min(y + 1, h - 1)) * size_t(w)};
        uint32_t* out = block.Row(y);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t xs[3] = {cols[size_t(x)], x, cols[size_t(x + 2)]};
            Acc r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx) {
                    const uint32_t p = rows[dy][xs[dx]];
                    const Acc k = wt[dy * 3 + dx];
                    r += k * Acc((p >> 16) & 0xFF);
                    g += k * Acc((p >> 8) & 0xFF);
                    b += k * Acc(p & 0xFF);
                }
            // Divides before the offset is added and cuts towards zero: a sum of -90 with divisor
            // 4 and offset 128 gives -22 + 128 = 106.
            if (divisor != 1) {
                r /= divisor;
                g /= divisor;
                b /= divisor;
            }
            out[x] = PackRgb(Clamp255(int64_t(r) + offset), Clamp255(int64_t(g) + offset), Clamp255(int64_t(b) + offset));
        }
    }
}

void RegisterOnce(TEffectClass cls, const char* name)
{
    // The name is the key: calling the registration again adds nothing, and an effect already
    // registered under a name keeps it.
    if (!FindEffect(name))
        RegisterEffect(cls, name);
}

} // namespace

AnsiString MatrixText(const int32_t weights[9])
{
    return Format("-1,-1=%d 0,-1=%d 1,-1=%d -1,0=%d 0,0=%d 1,0=%d -1,1=%d 0,1=%d 1,1=%d", weights[0], weights[1],
                  weights[2], weights[3], weights[4], weights[5], weights[6], weights[7], weights[8]);
}

void ReadMatrixText(const AnsiString& text, int32_t weights[9], int32_t missing, int32_t centreMissing)
{
    for (int k = 0; k < 9; ++k) {
        // A missing or empty value takes the fallback, with one of its own for the centre, but
        // text that is not a number becomes 0.
        AnsiString value = ReadKeyValue(text, kMatrixKeys[k], "");
        int32_t fallback = k == 4 ? centreMissing : missing;
        weights[k] = value.empty() ? fallback : StrToIntDef(Trim(value), 0);
    }
}

void ApplyMatrix3x3(const TMatrix3x3& matrix, TBitmap& bitmap, const TRect& rect)
{
    TPixelBlock block;
    if (!ReadPixelBlock(bitmap, rect, block))
        return;
    // Convolve writes into the block while later pixels still need the old neighbours, which it
    // reads from this copy.
    const std::vector<uint32_t> copy = block.Px;
    // 32-bit sums suffice while every sum of |weight| x 255 and the offset stay well inside.
    int64_t bound = 0;
    // The largest size a colour sum can reach. One weight of 5,000,000 already gives
    // 1,275,000,000, above the limit of 1,073,741,824, and selects the 64-bit sums.
    for (int k = 0; k < 9; ++k)
        bound += std::llabs(int64_t(matrix.Weights[k])) * 255;
    bound += std::llabs(int64_t(matrix.Offset)) + std::llabs(int64_t(matrix.Divisor));
    if (bound < (int64_t(1) << 30))
        Convolve<int32_t>(matrix, block, copy);
    else
        Convolve<int64_t>(matrix, block, copy);
    WritePixelBlock(bitmap, block);
}

// --- fixed matrices -----------------------------------------------------------------------------

void TEdgeEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t, int32_t, int32_t, int32_t, const AnsiString&)
{
    TMatrix3x3 m;
    const int32_t w[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
    std::copy(w, w + 9, m.Weights);
    // The weights add up to 0, so the divisor becomes 1 and an even area turns black: 8 times the
    // pixel minus its 8 equal neighbours.
    m.SumDivides = true;
    ApplyMatrix3x3(m, bitmap, rect);
}

void TEnhance3DEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t, int32_t, int32_t, int32_t,
                                     const AnsiString&)
{
    TMatrix3x3 m;
    const int32_t w[9] = {-100, 5, 5, 5, 5, 5, 5, 5, 100};
    std::copy(w, w + 9, m.Weights);
    // The weights add up to 35, so dividing by the sum leaves an even area as it was.
    m.SumDivides = true;
    ApplyMatrix3x3(m, bitmap, rect);
}

void TCustomDigitalEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t param1,
                                         int32_t param2, int32_t, const AnsiString& text)
{
    TMatrix3x3 m;
    // With value 0 the text is ignored and the weights stay as TMatrix3x3 sets them; divisor and
    // offset are used either way.
    if (value != 0) {
        m.Size = value;
        ReadMatrixText(text, m.Weights);
    }
    m.SumDivides = false;
    m.Divisor = param1 == 0 ? 1 : param1;
    m.Offset = param2;
    Matrix = m;
    ApplyMatrix3x3(m, bitmap, rect);
}

bool TCustomDigitalEffect::Configure(QWidget* parent, int32_t& value, int32_t& param1, int32_t& param2, int32_t&,
                                     AnsiString& text)
{
    TfrmDigitalEffects dialog(parent);
    dialog.LoadSettings(param1, param2, text);
    // The settings are taken from the dialog only after OK; false tells the caller that nothing
    // was chosen.
    if (dialog.ShowModal() != mrOk)
        return false;
    dialog.StoreSettings(value, param1, param2, text);
    return true;
}

// --- Emboss -------------------------------------------------------------------------------------

void TEmbossEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t, int32_t, int32_t, int32_t,
                                  const AnsiString&)
{
    TPixelBlock block;
    if (!ReadPixelBlock(bitmap, rect, block))
        return;
    // The neighbour column may lie right of the rectangle, up to the bitmap's last column.
    const bool extra = block.Rect.Right < bitmap.Width();
    TPixelBlock right;
    if (extra)
        ReadPixelBlock(bitmap, TRect{block.Rect.Right, block.Rect.Top, block.Rect.Right + 1, block.Rect.Bottom}, right);
    const int32_t w = block.W, h = block.H;
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = block.Row(y);
        const int32_t ny = std::min(y + 1, h - 1);
        // Below or to the right: not yet written, except on the last row, where the neighbour
        // is the next pixel of the same row, written only after this one.
        const uint32_t* next = block.Row(ny);
        for (int32_t x = 0; x < w; ++x) {
            uint32_t a = row[x];
            // b is the pixel one to the right and one below. In the last column it comes from the
            // column beyond the rectangle or, at the bitmap's edge, from straight below. In the
            // bottom right corner without that column it is the pixel itself.
            uint32_t b = x + 1 < w ? next[x + 1] : extra ? right.Px[size_t(ny)] : next[x];
            // Equal pixels give 127, a middle grey, and differences move away from it: 200 next to
            // 100 gives 177, 100 next to 200 gives 77.
            row[x] = PackRgb((RedOf(a) + 255 - RedOf(b)) / 2, (GreenOf(a) + 255 - GreenOf(b)) / 2,
                             (BlueOf(a) + 255 - BlueOf(b)) / 2);
        }
    }
    WritePixelBlock(bitmap, block);
}

// --- Sharpen ------------------------------------------------------------------------------------

void TSharpenEffect::InitDefaults()
{
    RangeMin = 0;
    RangeMax = 10;
    RangeDefault = 0;
}

void TSharpenEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t, int32_t, int32_t,
                                   const AnsiString&)
{
    const int32_t a = std::clamp(value, 0, 10);
    if (a == 0)
        return;
    TPixelBlock block;
    if (!ReadPixelBlock(bitmap, rect, block))
        return;
    const int32_t w = block.W, h = block.H;
    // The strength a is also the reach of the box: a columns to either side and at most n rows.
    // Row sums sit in a ring of n slots, and totals holds their sum per column, so moving down a
    // row costs one addition and one subtraction, whatever the strength.
    const int32_t n = 2 * a + 1;
    // Per window slot and column: red, green, blue sums and the pixel count of the row's box.
    const size_t stride = size_t(w) * 4;
    std::vector<int32_t> windowRows(size_t(n) * stride, 0);
    std::vector<int32_t> totals(stride, 0);
    std::vector<int32_t> prefix(size_t(w + 1) * 3, 0);
    int32_t held = 0;  // entries in the window
    int32_t oldest = 0; // slot of the oldest entry
    auto append = [&](int32_t row) {
        int32_t* e = windowRows.data() + size_t((oldest + held) % n) * stride;
        if (row < h) {
            const uint32_t* p = block.Row(row);
            for (int32_t x = 0; x < w; ++x) {
                prefix[size_t(x + 1) * 3 + 0] = prefix[size_t(x) * 3 + 0] + RedOf(p[x]);
                prefix[size_t(x + 1) * 3 + 1] = prefix[size_t(x) * 3 + 1] + GreenOf(p[x]);
                prefix[size_t(x + 1) * 3 + 2] = prefix[size_t(x) * 3 + 2] + BlueOf(p[x]);
            }
            for (int32_t x = 0; x < w; ++x) {
                // The box is cut at the left and right edges, and the count says how many pixels
                // remain: with a = 1, column 0 covers columns 0 and 1 and counts 2. Each sum is
                // the difference of two prefix sums.
                const int32_t lo = std::max(0, x - a), hi = std::min(w - 1, x + a);
                for (int c = 0; c < 3; ++c)
                    e[size_t(x) * 4 + size_t(c)] = prefix[size_t(hi + 1) * 3 + size_t(c)] - prefix[size_t(lo) * 3 + size_t(c)];
                e[size_t(x) * 4 + 3] = hi - lo + 1;
            }
        } else {
            // Rows below the rectangle add neither colour nor count, so they do not darken the
            // mean.
            std::fill(e, e + stride, 0);
        }
        for (size_t i = 0; i < stride; ++i)
            totals[i] += e[i];
        ++held;
    };
    auto dropOldest = [&] {
        const int32_t* e = windowRows.data() + size_t(oldest) * stride;
        for (size_t i = 0; i < stride; ++i)
            totals[i] -= e[i];
        oldest = (oldest + 1) % n;
        --held;
    };
    // Rows are written only after the window has read past them, so every sum comes from
    // original pixels.
    auto writeRow = [&](int32_t row) {
        uint32_t* p = block.Row(row);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t* t = totals.data() + size_t(x) * 4;
            const int32_t e = t[3];
            if (e <= 0)
                continue;
            const int c[3] = {RedOf(p[x]), GreenOf(p[x]), BlueOf(p[x])};
            int v[3];
            // Twice the pixel minus the mean of the box, which pushes it away from its
            // surroundings: 120 with 9 pixels that sum to 900 gives (2160 - 900) / 9 = 140.
            for (int k = 0; k < 3; ++k)
                v[k] = Clamp255((2 * int64_t(e) * c[k] - t[k]) / e);
            p[x] = PackRgb(v[0], v[1], v[2]);
        }
    };
    int32_t k = 0, i = 0, j = 0;
    // k is the next row to write, i the next to append and j the oldest one held. Past the last
    // row, append goes on with empty rows until all are written.
    while (k < h) {
        append(i);
        const int32_t d = i - j;
        if (d >= n || (d > 0 && d % 2 == 0)) {
            writeRow(k);
            ++k;
        }
        // Dropping here keeps held below n for the next append, which would otherwise overwrite
        // the oldest slot while totals still counts it.
        if (held == n) {
            dropOldest();
            ++j;
        }
        ++i;
    }
    WritePixelBlock(bitmap, block);
}

// --- Soften and Remove Noise --------------------------------------------------------------------

void SmoothRecursive(TBitmap& bitmap, const TRect& rect, const int32_t table[511])
{
    TPixelBlock block;
    if (!ReadPixelBlock(bitmap, rect, block))
        return;
    // Lets the table be indexed by a difference from -255 to 255. Each entry has to lie between 0
    // and its difference, as in both callers; otherwise the running colour could leave 0 to 255
    // and the next index the table.
    const int32_t* t = table + 255;
    const int32_t w = block.W, h = block.H;
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* p = block.Row(y);
        // The running colour starts at the first pixel and moves towards each next one by the
        // table's share of the difference. The column pass below does the same on the result of
        // this one.
        int r = RedOf(p[0]), g = GreenOf(p[0]), b = BlueOf(p[0]);
        for (int32_t x = 0; x < w; ++x) {
            r += t[RedOf(p[x]) - r];
            g += t[GreenOf(p[x]) - g];
            b += t[BlueOf(p[x]) - b];
            p[x] = PackRgb(r, g, b);
        }
    }
    // Columns, a whole row at a time: the states of all columns advance together.
    std::vector<int> state(size_t(w) * 3);
    for (int32_t x = 0; x < w; ++x) {
        uint32_t q = block.Row(0)[x];
        state[size_t(x) * 3] = RedOf(q);
        state[size_t(x) * 3 + 1] = GreenOf(q);
        state[size_t(x) * 3 + 2] = BlueOf(q);
    }
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* p = block.Row(y);
        int* s = state.data();
        for (int32_t x = 0; x < w; ++x, s += 3) {
            s[0] += t[RedOf(p[x]) - s[0]];
            s[1] += t[GreenOf(p[x]) - s[1]];
            s[2] += t[BlueOf(p[x]) - s[2]];
            p[x] = PackRgb(s[0], s[1], s[2]);
        }
    }
    WritePixelBlock(bitmap, block);
}

void TSoftenEffect::InitDefaults()
{
    RangeMin = 0;
    RangeMax = 100;
    RangeDefault = 0;
}

void TSoftenEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t, int32_t, int32_t,
                                  const AnsiString&)
{
    const int32_t a = std::clamp(value, 0, 100);
    if (a == 0)
        return;
    int32_t table[511];
    // Takes over 100 - a percent of a difference: at 75, a step from 50 to 150 moves only to 75.
    // At 100 the table is all zeros and the whole rectangle takes the colour of its top left
    // pixel.
    for (int d = -255; d <= 255; ++d)
        table[d + 255] = MulDiv(d, 100 - a, 100);
    SmoothRecursive(bitmap, rect, table);
}

void TRemoveNoiseEffect::InitDefaults()
{
    RangeMin = 0;
    RangeMax = 100;
    RangeDefault = 0;
}

void TRemoveNoiseEffect::ApplyToBitmap(TBitmap& bitmap, const TRect& rect, int32_t value, int32_t, int32_t, int32_t,
                                       const AnsiString&)
{
    const int32_t a = std::clamp(value, 0, 100);
    const int32_t limit = MulDiv(100 - a, 128, 100);
    int32_t table[511];
    // Differences below the limit pass in full and larger ones are halved. At 50 the limit is 64,
    // so 40 stays 40 and 80 becomes 40; at 0 it is 128, so larger jumps are halved even then.
    for (int d = -255; d <= 255; ++d)
        table[d + 255] = std::abs(d) < limit ? d : MulDiv(d, 50, 100);
    SmoothRecursive(bitmap, rect, table);
}

// --- registration -------------------------------------------------------------------------------

void RegisterDigitalEffects()
{
    RegisterOnce(EffectClassOf<TContrastEffect>(), "Contrast");
    RegisterOnce(EffectClassOf<TSaturationEffect>(), "Saturation");
    RegisterOnce(EffectClassOf<TGrayscaleEffect>(), "Grayscale");
    RegisterOnce(EffectClassOf<TSharpenEffect>(), "Sharpen");
    RegisterOnce(EffectClassOf<TRemoveNoiseEffect>(), "Remove Noise");
    RegisterOnce(EffectClassOf<TEdgeEffect>(), "Find Edges");
    RegisterOnce(EffectClassOf<TEmbossEffect>(), "Emboss");
    RegisterOnce(EffectClassOf<TEnhance3DEffect>(), "Enhance 3D");
    RegisterOnce(EffectClassOf<TCustomDigitalEffect>(), "Custom Matrix");
    RegisterOnce(EffectClassOf<TTwistEffect>(), "Twist");
    RegisterOnce(EffectClassOf<TFishEyeEffect>(), "Fish-Eye");
    RegisterOnce(EffectClassOf<TSmoothRotate>(), "Rotate");
    RegisterOnce(EffectClassOf<TSmoothRotateWrap>(), "Rotate Wrapped");
    RegisterOnce(EffectClassOf<TSoftenEffect>(), "Soften");
    RegisterOnce(EffectClassOf<TInvertEffect>(), "Invert");
    RegisterOnce(EffectClassOf<TTintEffect>(), "Tint");
    RegisterOnce(EffectClassOf<TTranslucentEffect>(), "Translucent");
}

} // namespace kym
