/*
 * Blends two bitmaps into a third at the proportion numerator/denominator, and paints two-colour
 * gradients on a canvas. BlendBitmaps clips the rectangles, tabulates the rounded change for each
 * channel difference from -255 to 255, then picks a row routine by pixel layout; the vector
 * routines must give the same bytes as the table or scalar code they replace. The gradient fills
 * share TBlendColor, which turns a position on the ramp into a colour. ColorAt also stores the
 * dither state that FillDithered and FrameDithered read, so it has to be called for a position
 * before either of them paints.
 */
#include "model/uBlend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/dutils_keyvalue.h"
#include "foundation/ui/uAddCtrls.h"
#include "model/gUtils.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/sys/process.h"

namespace kym {

namespace {

// One entry for each channel difference from -255 to 255. Users index from the middle entry
// (offset 255), so a negative difference is a valid index.
constexpr int kTableSize = 511;

// Cuts one channel out of a pixel and scales it by the shift; a negative shift moves it left. With
// mask 0x1F and shift -3, a full 5-bit channel of 31 becomes 248.
inline int Channel(uint32_t pixel, int32_t mask, int32_t shift)
{
    uint32_t m = pixel & uint32_t(mask);
    return int(shift >= 0 ? m >> shift : m << -shift);
}

// The reverse of Channel. The mask is applied after the shift, so the low bits that a narrow
// channel cannot hold are dropped and cannot leak into its neighbour: with mask 0x1F and shift -3,
// 255 becomes 31.
inline uint32_t Place(int value, int32_t mask, int32_t shift)
{
    uint32_t v = uint32_t(value);
    return (shift >= 0 ? v << shift : v >> -shift) & uint32_t(mask);
}

// Puts the pixel together low byte first, so the channel masks apply to it without any need for
// alignment. Bytes 0 and 1 are read unconditionally, so a pixel must have at least two.
inline uint32_t LoadPixel(const uint8_t* p, int bytes)
{
    uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    if (bytes > 2)
        v |= uint32_t(p[2]) << 16;
    if (bytes > 3)
        v |= uint32_t(p[3]) << 24;
    return v;
}

inline void StorePixel(uint8_t* p, int bytes, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    if (bytes > 2)
        p[2] = uint8_t(v >> 16);
    if (bytes > 3)
        p[3] = uint8_t(v >> 24);
}

// True when each channel is a whole byte in blue, green, red order, so that rows can be blended
// byte by byte without masks and shifts.
bool IsByteLayout(const TPixelFormatInfo& i)
{
    return i.RedMask == 0xFF0000 && i.GreenMask == 0xFF00 && i.BlueMask == 0xFF && (i.BytesPerPixel == 3 || i.BytesPerPixel == 4);
}

// Same-layout 24- and 32-bit rows: the channels are the bytes themselves. The fourth byte of
// 32-bit pixels comes from the base.
void BlendBytes(const uint8_t* b, const uint8_t* o, int count, int bytes, const int* t, uint8_t* d)
{
    if (bytes == 4) {
        auto* b32 = reinterpret_cast<const uint32_t*>(b);
        auto* o32 = reinterpret_cast<const uint32_t*>(o);
        auto* d32 = reinterpret_cast<uint32_t*>(d);
        // The whole pixel is read before it is written, so the target row may be the base or
        // overlay row itself.
        for (int i = 0; i < count; ++i) {
            uint32_t bp = b32[i], op = o32[i];
            int b0 = int(bp & 0xFF), b1 = int((bp >> 8) & 0xFF), b2 = int((bp >> 16) & 0xFF);
            int o0 = int(op & 0xFF), o1 = int((op >> 8) & 0xFF), o2 = int((op >> 16) & 0xFF);
            // The sums are shifted into place unmasked, so a result outside 0..255 would spill
            // into the next channel. The table must therefore come from a proportion between 0 and
            // 1, and t must point at its middle entry. Base 100 and overlay 200 at 1/2 give 100 +
            // t[100] = 150.
            d32[i] = (bp & 0xFF000000u) | uint32_t(b0 + t[o0 - b0]) | (uint32_t(b1 + t[o1 - b1]) << 8) |
                     (uint32_t(b2 + t[o2 - b2]) << 16);
        }
        return;
    }
    for (int i = 0; i < count * 3; ++i)
        d[i] = uint8_t(b[i] + t[o[i] - b[i]]);
}

#if defined(__x86_64__)
// The table as arithmetic: for 0 <= N <= D, MulDiv(a, N, D) = (a * M + 2^23) >> 24 with
// M = ceil(N * 2^24 / D) for every difference a of 0..255 while D stays below 2^15 (the error
// of M never reaches a rounding boundary). The multiplier is checked against the table
// itself, so a pair for which that does not hold simply keeps the table.
bool TableMultiplier(const int* table, int numerator, int denominator, uint32_t& multiplier)
{
    // The scaled multiplier is at most 2^24 under these conditions; the caller makes both numbers
    // positive first when the denominator is negative.
    if (denominator <= 0 || numerator < 0 || numerator > denominator)
        return false;
    // Adding denominator - 1 before dividing rounds up. For 1/3 this gives 5592406, and a
    // difference of 2 becomes (11184812 + 8388608) >> 24 = 1, the rounded value of 2/3.
    multiplier = uint32_t(((uint64_t(numerator) << 24) + uint64_t(denominator) - 1) / uint64_t(denominator));
    // The largest sum, 255 * 2^24 + 2^23, still fits in 32 unsigned bits, so nothing wraps. Both
    // signs are compared because the vector code works on the magnitude and puts the sign back
    // afterwards.
    for (uint32_t a = 0; a <= 255; ++a) {
        int t = int((a * multiplier + (1u << 23)) >> 24);
        if (t != table[a] || -t != table[-int(a)])
            return false;
    }
    return true;
}

// Eight channel bytes blended in 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i BlendEight(const uint8_t* bp, const uint8_t* op, __m256i m, __m256i bias)
{
    __m256i bi = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bp)));
    // The magnitude is multiplied and the sign restored at the end, which rounds halves away from
    // zero in both directions as the table does. The shift must be the logical one, since a large
    // product sets the top bit of its lane.
    __m256i diff = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(op))), bi);
    __m256i t = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_abs_epi32(diff), m), bias), 24);
    return _mm256_add_epi32(bi, _mm256_sign_epi32(t, diff));
}

// Sixteen channel bytes at a time in 32-bit lanes, for processors with AVX2 (checked at run
// time); the table loop serves the others and the tail.
__attribute__((target("avx2"))) void BlendBytesAvx2(const uint8_t* b, const uint8_t* o, size_t n, uint32_t multiplier,
                                                     bool keepFourth, const int* table, uint8_t* d)
{
    const __m256i m = _mm256_set1_epi32(int32_t(multiplier));
    const __m256i bias = _mm256_set1_epi32(1 << 23);
    const __m128i fourth = _mm_set1_epi32(int32_t(0xFF000000u));
    size_t i = 0;
    // n counts bytes, not pixels. In 24-bit rows a pixel may straddle two blocks, which does no
    // harm because its bytes are treated alike.
    for (; i + 16 <= n; i += 16) {
        // The 256-bit pack works within each 128-bit half and leaves the quarters in the order 0,
        // 2, 1, 3 of the wanted one. The permutation 0xD8 swaps the middle two back; without it
        // bytes 4..7 and 8..11 of the block would change places.
        __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(BlendEight(b + i, o + i, m, bias), BlendEight(b + i + 8, o + i + 8, m, bias)), 0xD8);
        __m128i r = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        if (keepFourth) {
            __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            r = _mm_or_si128(_mm_andnot_si128(fourth, r), _mm_and_si128(fourth, bv));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
    }
    // The tail starts at a multiple of 16, so i % 4 == 3 still marks the fourth byte of a 32-bit
    // pixel.
    for (; i < n; ++i)
        d[i] = (keepFourth && i % 4 == 3) ? b[i] : uint8_t(b[i] + table[o[i] - b[i]]);
}
#endif

// One channel at a proportion of level/256: MulDiv(overlay - base, level, 256) rounds the
// magnitude half up, |d| * level + 128 >> 8, and gives it the difference's sign.
inline uint8_t MixChannel(int base, int overlay, int level)
{
    const int d = overlay - base;
    const int t = ((d < 0 ? -d : d) * level + 128) >> 8;
    return uint8_t(base + (d < 0 ? -t : t));
}

#if defined(__SSE2__)
// The same as one sum: with d = overlay - base, base + MulDiv(d, level, 256) equals
// (overlay * level + base * (256 - level) + 128 - (d < 0 ? 1 : 0)) >> 8 (a negative exact
// half rounds down, away from zero), and the sum stays below 65536. Sixteen bytes (four
// pixels) are worked as their even bytes (blue, red) and their odd bytes (green, fourth) in
// 16-bit lanes, each lane with its own proportion: a lane given level 0 keeps its base byte.
struct TMixLevels {
    __m128i EvenLevel, EvenRest, OddLevel, OddRest;
};

inline __m128i MixSixteen(__m128i base, __m128i overlay, const TMixLevels& m)
{
    const __m128i low = _mm_set1_epi16(0x00FF), high = _mm_set1_epi16(int16_t(0xFF00)), half = _mm_set1_epi16(128);
    const __m128i be = _mm_and_si128(base, low), oe = _mm_and_si128(overlay, low);
    const __m128i bo = _mm_srli_epi16(base, 8), oo = _mm_srli_epi16(overlay, 8);
    __m128i even = _mm_add_epi16(_mm_mullo_epi16(oe, m.EvenLevel), _mm_mullo_epi16(be, m.EvenRest));
    // The comparison yields -1 in lanes where the base is the larger, so adding it supplies the "-
    // 1" of the formula. Base 255, overlay 0 at level 128 gives (32640 + 128 - 1) >> 8 = 127, as
    // MixChannel does.
    even = _mm_add_epi16(_mm_add_epi16(even, half), _mm_cmpgt_epi16(be, oe));
    __m128i odd = _mm_add_epi16(_mm_mullo_epi16(oo, m.OddLevel), _mm_mullo_epi16(bo, m.OddRest));
    odd = _mm_add_epi16(_mm_add_epi16(odd, half), _mm_cmpgt_epi16(bo, oo));
    // The even results move down to the low byte of their lanes. The odd results already stand in
    // the high byte, where they belong, and only need their fraction masked off.
    return _mm_or_si128(_mm_srli_epi16(even, 8), _mm_and_si128(odd, high));
}

// Towards one colour the base's share is worked out once: `sum` holds base * (256 - level) +
// 128 of each lane, `base` the colour's bytes.
struct TFadeLevels {
    __m128i EvenLevel, EvenBase, EvenSum, OddLevel, OddBase, OddSum;
};

// The colour plays the base and the source row the overlay, so the comparison asks whether the
// colour is the larger. Apart from the precomputed sum the arithmetic is that of MixSixteen.
inline __m128i FadeSixteen(__m128i source, const TFadeLevels& f)
{
    const __m128i low = _mm_set1_epi16(0x00FF), high = _mm_set1_epi16(int16_t(0xFF00));
    const __m128i se = _mm_and_si128(source, low), so = _mm_srli_epi16(source, 8);
    const __m128i even =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(se, f.EvenLevel), f.EvenSum), _mm_cmpgt_epi16(f.EvenBase, se));
    const __m128i odd =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(so, f.OddLevel), f.OddSum), _mm_cmpgt_epi16(f.OddBase, so));
    return _mm_or_si128(_mm_srli_epi16(even, 8), _mm_and_si128(odd, high));
}
#endif

#if defined(__x86_64__)
// The same sums on 32 bytes (eight pixels) at a time, for processors with AVX2 (checked at
// run time). The lane vectors are the SSE2 ones repeated in both halves.
__attribute__((target("avx2"))) int BlendRow32Avx2(const uint8_t* base, const uint8_t* overlay, int count,
                                                   const TMixLevels& m, uint8_t* target)
{
    const __m256i low = _mm256_set1_epi16(0x00FF), high = _mm256_set1_epi16(int16_t(0xFF00)), half = _mm256_set1_epi16(128);
    const __m256i evenLevel = _mm256_broadcastsi128_si256(m.EvenLevel), evenRest = _mm256_broadcastsi128_si256(m.EvenRest);
    const __m256i oddLevel = _mm256_broadcastsi128_si256(m.OddLevel), oddRest = _mm256_broadcastsi128_si256(m.OddRest);
    int i = 0;
    // Only whole groups of eight pixels are taken. The return value is the number of pixels done,
    // from which the caller goes on with narrower steps.
    for (; i + 8 <= count; i += 8) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + size_t(i) * 4));
        const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(overlay + size_t(i) * 4));
        // All operations stay inside 16-bit lanes, so the two 128-bit halves never mix and no
        // reordering is needed before the store.
        const __m256i be = _mm256_and_si256(b, low), oe = _mm256_and_si256(o, low);
        const __m256i bo = _mm256_srli_epi16(b, 8), oo = _mm256_srli_epi16(o, 8);
        __m256i even = _mm256_add_epi16(_mm256_mullo_epi16(oe, evenLevel), _mm256_mullo_epi16(be, evenRest));
        even = _mm256_add_epi16(_mm256_add_epi16(even, half), _mm256_cmpgt_epi16(be, oe));
        __m256i odd = _mm256_add_epi16(_mm256_mullo_epi16(oo, oddLevel), _mm256_mullo_epi16(bo, oddRest));
        odd = _mm256_add_epi16(_mm256_add_epi16(odd, half), _mm256_cmpgt_epi16(bo, oo));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + size_t(i) * 4),
                            _mm256_or_si256(_mm256_srli_epi16(even, 8), _mm256_and_si256(odd, high)));
    }
    return i;
}

// The eight-pixel form of FadeSixteen. It too returns how many pixels it has written and leaves up
// to seven to the caller.
__attribute__((target("avx2"))) int FadeRow32Avx2(const uint8_t* source, int count, const TFadeLevels& f, uint8_t* target)
{
    const __m256i low = _mm256_set1_epi16(0x00FF), high = _mm256_set1_epi16(int16_t(0xFF00));
    const __m256i evenLevel = _mm256_broadcastsi128_si256(f.EvenLevel), evenBase = _mm256_broadcastsi128_si256(f.EvenBase);
    const __m256i evenSum = _mm256_broadcastsi128_si256(f.EvenSum), oddLevel = _mm256_broadcastsi128_si256(f.OddLevel);
    const __m256i oddBase = _mm256_broadcastsi128_si256(f.OddBase), oddSum = _mm256_broadcastsi128_si256(f.OddSum);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + size_t(i) * 4));
        const __m256i se = _mm256_and_si256(s, low), so = _mm256_srli_epi16(s, 8);
        const __m256i even = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(se, evenLevel), evenSum),
                                              _mm256_cmpgt_epi16(evenBase, se));
        const __m256i odd = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(so, oddLevel), oddSum),
                                             _mm256_cmpgt_epi16(oddBase, so));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + size_t(i) * 4),
                            _mm256_or_si256(_mm256_srli_epi16(even, 8), _mm256_and_si256(odd, high)));
    }
    return i;
}
#endif

} // namespace

// Blends one row of 32-bit pixels at level/256; level must lie in 0..256. Three loops share the
// counter i, each taking over where the wider one stopped: with AVX2, 13 pixels are done as 8,
// then 4, then 1. Because they round alike, the result does not depend on the processor.
void BlendRow32(const uint8_t* base, const uint8_t* overlay, int count, int level, uint8_t* target)
{
    int i = 0;
#if defined(__SSE2__)
    // The odd lanes alternate green (at the level) and the fourth byte (the base's).
    const TMixLevels m{_mm_set1_epi16(int16_t(level)), _mm_set1_epi16(int16_t(256 - level)), _mm_set1_epi32(level),
                       _mm_set1_epi32(int32_t(uint32_t(256 - level) | 256u << 16))};
#if defined(__x86_64__)
    if (ProcessorHasAvx2())
        i = BlendRow32Avx2(base, overlay, count, m, target);
#endif
    for (; i + 4 <= count; i += 4) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + size_t(i) * 4));
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(overlay + size_t(i) * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + size_t(i) * 4), MixSixteen(b, o, m));
    }
#endif
    for (; i < count; ++i) {
        const uint8_t* b = base + size_t(i) * 4;
        const uint8_t* o = overlay + size_t(i) * 4;
        uint8_t* t = target + size_t(i) * 4;
        t[0] = MixChannel(b[0], o[0], level);
        t[1] = MixChannel(b[1], o[1], level);
        t[2] = MixChannel(b[2], o[2], level);
        t[3] = b[3];
    }
}

// Mixes a source row with one colour: level 0 gives the colour, 256 the source. colourPixel uses
// the byte order of the row, its low byte going to the first byte of each pixel. Unlike
// BlendRow32, the fourth byte is set to 0 and not carried over.
void FadeRow32(uint32_t colourPixel, const uint8_t* source, int count, int level, uint8_t* target)
{
    const int c0 = int(colourPixel & 0xFF), c1 = int((colourPixel >> 8) & 0xFF), c2 = int((colourPixel >> 16) & 0xFF);
    int i = 0;
#if defined(__SSE2__)
    // Even lanes: blue, red. Odd lanes: green, and the fourth byte at level 0 from a base of 0,
    // which makes it 0.
    const int rest = 256 - level;
    // Each 32-bit constant holds two 16-bit lanes. A sum is at most 255 * 256 + 128 = 65408, so
    // the lower lane never carries into the upper one. The constants built from level and c1 alone
    // leave the upper lane 0, and that is the lane of the fourth byte.
    const TFadeLevels f{_mm_set1_epi16(int16_t(level)),
                        _mm_set1_epi32(int32_t(uint32_t(c0) | uint32_t(c2) << 16)),
                        _mm_set1_epi32(int32_t(uint32_t(c0 * rest + 128) | uint32_t(c2 * rest + 128) << 16)),
                        _mm_set1_epi32(level),
                        _mm_set1_epi32(c1),
                        _mm_set1_epi32(c1 * rest + 128)};
#if defined(__x86_64__)
    if (ProcessorHasAvx2())
        i = FadeRow32Avx2(source, count, f, target);
#endif
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + size_t(i) * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + size_t(i) * 4), FadeSixteen(s, f));
    }
#endif
    for (; i < count; ++i) {
        const uint8_t* s = source + size_t(i) * 4;
        uint8_t* t = target + size_t(i) * 4;
        t[0] = MixChannel(c0, s[0], level);
        t[1] = MixChannel(c1, s[1], level);
        t[2] = MixChannel(c2, s[2], level);
        t[3] = 0;
    }
}

// --- blending -------------------------------------------------------------------------------------

void BlendRow555(const uint16_t* base, const uint16_t* overlay, int count, const int* table, uint16_t* target)
{
    for (int i = 0; i < count; ++i) {
        int a = base[i], o = overlay[i];
        int ar = (a >> 10) & 31, ag = (a >> 5) & 31, ab = a & 31;
        int orr = (o >> 10) & 31, og = (o >> 5) & 31, ob = o & 31;
        // The value is red * 8, so a shift of 7 puts it at bit 10, and the mask drops the three
        // fraction bits. Base 10 and overlay 20 at 1/2 give 80 + 40 = 120, which is stored as 15.
        int red = ((ar * 8 + table[orr * 8 - ar * 8]) << 7) & 0x7C00;
        int green = ((ag * 8 + table[og * 8 - ag * 8]) << 2) & 0x3E0;
        // Blue sits at bit 0, so the change is shifted down instead. The arithmetic shift rounds
        // downwards, which matches dropping the low bits of the sum: base 1, overlay 0 at 1/2
        // gives 1 + (-4 >> 3) = 0.
        int blue = (ab + (table[ob * 8 - ab * 8] >> 3)) & 0x1F;
        target[i] = uint16_t(red | green | blue);
    }
}

// As BlendRow555, but green has six bits and is scaled by 4. The largest scaled value is 252, so
// the differences stay inside the table.
void BlendRow565(const uint16_t* base, const uint16_t* overlay, int count, const int* table, uint16_t* target)
{
    for (int i = 0; i < count; ++i) {
        int a = base[i], o = overlay[i];
        int ar = (a >> 11) & 31, ag = (a >> 5) & 63, ab = a & 31;
        int orr = (o >> 11) & 31, og = (o >> 5) & 63, ob = o & 31;
        int red = ((ar * 8 + table[orr * 8 - ar * 8]) << 8) & 0xF800;
        int green = ((ag * 4 + table[og * 4 - ag * 4]) << 3) & 0x7E0;
        int blue = (ab + (table[ob * 8 - ab * 8] >> 3)) & 0x1F;
        target[i] = uint16_t(red | green | blue);
    }
}

// Returns the number of rows blended, or 0 if a format is not described, the denominator is 0 or
// nothing is left after clipping. There is no scaling: targetRect gives the size, while only Left
// and Top of baseRect and overlayRect are used.
int BlendBitmaps(TBitmap& target, const TRect& targetRect, TBitmap& base, const TRect& baseRect, TBitmap& overlay,
                 const TRect& overlayRect, int numerator, int denominator)
{
    TPixelFormatInfo ti, bi, oi;
    if (!GetPixelFormatInfo(ti, &target) || !GetPixelFormatInfo(bi, &base) || !GetPixelFormatInfo(oi, &overlay))
        return 0;
    if (denominator == 0)
        return 0;
    int table[kTableSize];
    // The division is done once per possible difference instead of once per channel. Proportion 0
    // leaves the base and proportion 1 gives the overlay.
    for (int d = -255; d <= 255; ++d)
        table[d + 255] = MulDiv(d, numerator, denominator);
    const int* centre = table + 255;

    // The common extent: the three rectangles move together, cut to all three bitmaps.
    int32_t skipX = std::max({0, -targetRect.Left, -baseRect.Left, -overlayRect.Left});
    int32_t skipY = std::max({0, -targetRect.Top, -baseRect.Top, -overlayRect.Top});
    // The skip is subtracted last because the limits are measured from the unclipped Left. With
    // targetRect.Left = -3, width 50 and large enough bitmaps, the skip is 3 and 47 columns
    // remain, starting 3 pixels into base and overlay as well.
    int32_t w = std::min({targetRect.Width(), target.Width() - targetRect.Left, base.Width() - baseRect.Left,
                          overlay.Width() - overlayRect.Left}) - skipX;
    int32_t h = std::min({targetRect.Height(), target.Height() - targetRect.Top, base.Height() - baseRect.Top,
                          overlay.Height() - overlayRect.Top}) - skipY;
    if (w <= 0 || h <= 0)
        return 0;

    const int tb = ti.BytesPerPixel, bb = bi.BytesPerPixel, ob = oi.BytesPerPixel;
    // Equal red masks are what tells two 16-bit layouts apart here. A mixed pair, such as 555 onto
    // 565, goes through the general loop at the end.
    const bool sixteen = bb == 2 && ob == 2 && tb == 2 && oi.RedMask == bi.RedMask && ti.RedMask == bi.RedMask;
    // The byte paths need results within 0..255, that is a proportion between 0 and 1.
    const bool inRange = (numerator >= 0) == (denominator > 0) && std::abs(numerator) <= std::abs(denominator);
    const bool bytes = !sixteen && inRange && IsByteLayout(bi) && oi.LayoutKey == bi.LayoutKey &&
                       ti.LayoutKey == bi.LayoutKey;
#if defined(__x86_64__)
    uint32_t multiplier = 0;
    // The tests run from cheap to costly, so the 256-step check of the multiplier happens only
    // when the vector path could be used.
    const bool vectorOk = bytes && ProcessorHasAvx2() && TableMultiplier(centre, denominator < 0 ? -numerator : numerator,
                                                   std::abs(denominator), multiplier);
#endif
    // Bits of a target pixel that belong to no channel. The general loop keeps them from the
    // target, whereas the 32-bit byte paths take the fourth byte from the base.
    const uint32_t keep = ~uint32_t(ti.RedMask | ti.GreenMask | ti.BlueMask);
    const TBitmap& baseBits = base;
    const TBitmap& overlayBits = overlay;
    // 32-bit pixels at a proportion of n/256 (every step of a cross fade): 16-bit arithmetic,
    // rows shared out over a few threads for a large picture.
    const int level = denominator < 0 ? -numerator : numerator;
    // The bytes condition includes inRange, so the level passed on lies in 0..256 as BlendRow32
    // requires.
    if (bytes && bb == 4 && std::abs(denominator) == 256) {
        target.ScanLine(targetRect.Top + skipY); // the pixels made the target's own before the threads write
        const TBitmap& targetBits = target;      // rows written through the const access from here
        // Bands are half-open row ranges counted from the clipped top, and the lambda writes only
        // the rows it is given.
        ForRowBands(h, int64_t(w) * h, [&](int32_t from, int32_t to) {
            for (int32_t y = from; y < to; ++y) {
                const uint8_t* b = baseBits.ScanLine(baseRect.Top + skipY + y) + size_t(baseRect.Left + skipX) * 4;
                const uint8_t* o = overlayBits.ScanLine(overlayRect.Top + skipY + y) + size_t(overlayRect.Left + skipX) * 4;
                auto* t = const_cast<uint8_t*>(targetBits.ScanLine(targetRect.Top + skipY + y)) +
                          size_t(targetRect.Left + skipX) * 4;
                BlendRow32(b, o, w, level, t);
            }
        });
        return h;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* b = baseBits.ScanLine(baseRect.Top + skipY + y) + size_t(baseRect.Left + skipX) * size_t(bb);
        const uint8_t* o = overlayBits.ScanLine(overlayRect.Top + skipY + y) + size_t(overlayRect.Left + skipX) * size_t(ob);
        uint8_t* t = target.ScanLine(targetRect.Top + skipY + y) + size_t(targetRect.Left + skipX) * size_t(tb);
        if (sixteen) {
            auto* b16 = reinterpret_cast<const uint16_t*>(b);
            auto* o16 = reinterpret_cast<const uint16_t*>(o);
            auto* t16 = reinterpret_cast<uint16_t*>(t);
            // The rows are known to share one layout by now, and any 16-bit red mask other than
            // 0x7C00 is handled as 565.
            if (bi.RedMask == 0x7C00)
                BlendRow555(b16, o16, w, centre, t16);
            else
                BlendRow565(b16, o16, w, centre, t16);
            continue;
        }
        if (bytes) {
#if defined(__x86_64__)
            if (vectorOk) {
                BlendBytesAvx2(b, o, size_t(w) * size_t(bb), multiplier, bb == 4, centre, t);
                continue;
            }
#endif
            BlendBytes(b, o, w, bb, centre, t);
            continue;
        }
        // The general case: each bitmap keeps its own pixel size and masks, and the channels meet
        // at byte scale. The three pointers therefore advance by different steps.
        for (int32_t x = 0; x < w; ++x, b += bb, o += ob, t += tb) {
            uint32_t bp = LoadPixel(b, bb), op = LoadPixel(o, ob);
            int br = Channel(bp, bi.RedMask, bi.RedShift), bg = Channel(bp, bi.GreenMask, bi.GreenShift),
                bl = Channel(bp, bi.BlueMask, bi.BlueShift);
            int orr = Channel(op, oi.RedMask, oi.RedShift), og = Channel(op, oi.GreenMask, oi.GreenShift),
                ol = Channel(op, oi.BlueMask, oi.BlueShift);
            // Clamping is needed because proportions outside 0..1 are allowed here. Base 200,
            // overlay 250 at 2/1 gives 200 + 100, stored as 255.
            int r = std::clamp(br + centre[orr - br], 0, 255);
            int g = std::clamp(bg + centre[og - bg], 0, 255);
            int l = std::clamp(bl + centre[ol - bl], 0, 255);
            StorePixel(t, tb,
                       (LoadPixel(t, tb) & keep) | Place(r, ti.RedMask, ti.RedShift) | Place(g, ti.GreenMask, ti.GreenShift) |
                           Place(l, ti.BlueMask, ti.BlueShift));
        }
    }
    return h;
}

// Aligns the top left corners of both whole bitmaps with that of targetRect. If one is smaller
// than targetRect, only the part covered by both is blended.
int BlendWholeBitmaps(TBitmap& target, const TRect& targetRect, TBitmap& base, TBitmap& overlay, int numerator,
                      int denominator)
{
    return BlendBitmaps(target, targetRect, base, TRect{0, 0, base.Width(), base.Height()}, overlay,
                        TRect{0, 0, overlay.Width(), overlay.Height()}, numerator, denominator);
}

// --- geometry -----------------------------------------------------------------------------------------

double LineAngle(const TPoint& p, const TPoint& q)
{
    if (q.X != p.X)
        return std::atan(double(q.Y - p.Y) / double(p.X - q.X));
    return p.Y < q.Y ? 1.5707963267948966 : 4.71238898038469;
}

void SwapIntegers(int32_t& a, int32_t& b) { std::swap(a, b); }

// Finds where the line through point at the given angle leaves the rectangle. The segment is a
// pair of end points and not an ordered rectangle: Left/Top is the upper end and Right/Bottom the
// lower, so Left may exceed Right. It stays all zero when the point lies outside.
void LineThroughRect(const TRect& rect, const TPoint& point, TRect& segment, double angle)
{
    segment = TRect{};
    int32_t x0 = point.X, y0 = point.Y;
    if (x0 < rect.Left || x0 >= rect.Right || y0 < rect.Top || y0 >= rect.Bottom)
        return;
    // A line is the same after half a turn, so the angle is brought into 0..pi, where the sine is
    // not negative. -pi/4 becomes 3/4 pi.
    if (angle >= M_PI)
        angle -= std::trunc(angle / M_PI) * M_PI;
    else if (angle < 0)
        angle += (std::trunc(-angle / M_PI) + 1) * M_PI;
    double s = std::sin(angle), c = std::cos(angle);
    if (s == 0) {
        segment = TRect{rect.Left, y0, rect.Right, y0 + 1};
    } else if (c == 0) {
        segment = TRect{x0, rect.Top, x0 + 1, rect.Bottom};
    } else {
        // e is the distance along the line to the border going up, g going down; each is the
        // shorter of the ways to the side and to the top or bottom edge. In a 10 by 10 rectangle
        // at the origin, point (5,5) and angle pi/4 give about 7.07 for both, and the ends (10,0)
        // and (1,10) after clamping.
        double e, g;
        if (c > 0) {
            e = std::min((y0 - rect.Top + 1) / s, (rect.Right - x0) / c);
            g = std::min((x0 - rect.Left + 1) / c, (rect.Bottom - y0) / s);
        } else {
            e = std::min((x0 - rect.Left + 1) / -c, (y0 - rect.Top + 1) / s);
            g = std::min((rect.Right - x0) / -c, (rect.Bottom - y0) / s);
        }
        segment.Left = x0 + int32_t(Round(c * e));
        segment.Top = y0 - int32_t(Round(s * e));
        segment.Right = x0 - int32_t(Round(c * g)) + 1;
        segment.Bottom = y0 + int32_t(Round(s * g)) + 1;
    }
    // The + 1 terms and the rounding can push an end just past the border, so both ends are pulled
    // back onto it.
    segment.Left = std::clamp(segment.Left, rect.Left, rect.Right);
    segment.Right = std::clamp(segment.Right, rect.Left, rect.Right);
    segment.Top = std::clamp(segment.Top, rect.Top, rect.Bottom);
    segment.Bottom = std::clamp(segment.Bottom, rect.Top, rect.Bottom);
}

// --- the colour ramp --------------------------------------------------------------------------------

TBlendColor::TBlendColor(int32_t startPos, TCanvas* canvas, int32_t flags, TColor endColor, TColor startColor,
                         int32_t endPos)
{
    // Devices above 8 bits per pixel report no colour-table size (-1): they are true colour,
    // and a true-colour ramp is drawn smooth rather than dithered to steps of 8.
    ColorDepth = 24;
    if (canvas) {
        int colours = canvas->GetDeviceCaps(NUMCOLORS);
        if (colours > 0)
            ColorDepth = colours;
    }
    Flags = flags;
    if (ColorDepth >= 24)
        Flags |= kBlendSolid;
    TColor from = ColorToRGB(startColor), to = ColorToRGB(endColor);
    LowPos = startPos;
    HighPos = endPos;
    // Positions are kept in ascending order, and the colours are swapped with them so that each
    // stays at its own end. Callers may therefore run a ramp backwards.
    if (endPos < startPos) {
        std::swap(LowPos, HighPos);
        std::swap(from, to);
    }
    FromColor[0] = GetRValue(from);
    FromColor[1] = GetGValue(from);
    FromColor[2] = GetBValue(from);
    ToColor[0] = GetRValue(to);
    ToColor[1] = GetGValue(to);
    ToColor[2] = GetBValue(to);
    Span = HighPos - LowPos;
    Banded = (Flags & kBlendBanded) != 0;
    // Each channel that changes goes back and forth an odd number of times: 3 for the first such
    // channel, then 5, then 7. An odd number makes the last pass a rising one, so the ramp still
    // arrives at ToColor.
    if (Banded) {
        int next = 3;
        for (int c = 0; c < 3; ++c)
            if (FromColor[c] != ToColor[c]) {
                BandCount[c] = next;
                next += 2;
            }
    }
}

// Returns the exact colour and, as a side effect, replaces the dither colours and levels used by
// the painting methods. Positions beyond the ends get the end colours, which also keeps a ramp
// with a Span of 0 away from the divisions.
TColor TBlendColor::ColorAt(int32_t position)
{
    int32_t v[3];
    if (position <= LowPos) {
        std::copy(FromColor, FromColor + 3, v);
    } else if (position >= HighPos) {
        std::copy(ToColor, ToColor + 3, v);
    } else {
        int32_t p = position - LowPos;
        for (int c = 0; c < 3; ++c) {
            if (!Banded) {
                v[c] = FromColor[c] + MulDiv(ToColor[c] - FromColor[c], p, Span);
                continue;
            }
            // The whole part of the quotient is the pass, the remainder the place within it; odd
            // passes run backwards. With Span 100 and 3 passes, position 40 gives 120: pass 1,
            // remainder 20, hence 80 percent of the way to ToColor.
            int32_t f = p * BandCount[c];
            int32_t segment = f / Span, rest = f % Span;
            v[c] = segment % 2 == 0 ? FromColor[c] + MulDiv(ToColor[c] - FromColor[c], rest, Span)
                                    : ToColor[c] + MulDiv(FromColor[c] - ToColor[c], rest, Span);
        }
    }
    TColor exact = RGB(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]));
    DitherColorA = DitherColorB = exact;
    HasDither = false;
    std::fill(DitherLevels, DitherLevels + 3, 0);
    // Both dither colours already equal the exact one here, so a painting call after this return
    // fills plainly.
    if ((Flags & kBlendSolid) || (v[0] < 8 && v[1] < 8 && v[2] < 8))
        return exact;
    int32_t lower[3], upper[3];
    for (int c = 0; c < 3; ++c) {
        // The neighbouring steps of 8 around the value, with 255 as the top step above 248. They
        // are never equal, so the division below cannot be by zero. The swap for a falling channel
        // makes colour A the one nearer the start of the ramp.
        int32_t l = v[c] & ~7;
        int32_t u = l > 247 ? 255 : l + 8;
        if (ToColor[c] < FromColor[c])
            std::swap(l, u);
        lower[c] = l;
        upper[c] = u;
        // f is the place between the two steps in fifteenths and d the distance from colour A. The
        // level runs from 3 at A through 0 halfway to -3 at B. A rising channel at 98 lies between
        // 96 and 104: f = 4, level 1. A falling one at 98 gives d = 11, level -1.
        int32_t f = MulDiv(v[c] - std::min(l, u), 15, std::abs(u - l));
        int32_t d = l < u ? f : 15 - f;
        DitherLevels[c] = d == 0 ? 3 : d <= 3 ? 2 : d <= 6 ? 1 : d <= 8 ? 0 : d <= 11 ? -1 : d <= 14 ? -2 : -3;
    }
    DitherColorA = RGB(uint8_t(lower[0]), uint8_t(lower[1]), uint8_t(lower[2]));
    DitherColorB = RGB(uint8_t(upper[0]), uint8_t(upper[1]), uint8_t(upper[2]));
    HasDither = DitherColorA != DitherColorB;
    return exact;
}

// One pattern has to serve all three channels: the level of greatest magnitude selects the row,
// the first channel winning a tie. If at least two channels lean towards colour B the bits are
// inverted. Levels -2, 1, -1 select row 2, inverted.
void TBlendColor::DitherPattern(uint8_t pattern[8]) const
{
    static const uint8_t kRows[4][8] = {
        {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA},
        {0x11, 0xAA, 0x33, 0xAA, 0x11, 0xAA, 0x33, 0xAA},
        {0x05, 0x0B, 0x15, 0xAB, 0x05, 0x0B, 0x15, 0x2B},
        {0, 0, 0, 0, 0, 0, 0, 0},
    };
    int level = 0, negatives = 0;
    for (int c = 0; c < 3; ++c) {
        if (std::abs(DitherLevels[c]) > std::abs(level))
            level = DitherLevels[c];
        negatives += DitherLevels[c] < 0;
    }
    int m = std::abs(level);
    uint8_t x = negatives >= 2 ? 0xFF : 0x00;
    for (int i = 0; i < 8; ++i)
        pattern[i] = kRows[m][i] ^ x;
}

// Note the order of the arguments, colour B before colour A. A goes in as the text colour and B as
// the background colour of a one-bit brush. Brush and both colours are put back before the local
// bitmap goes out of scope.
void TBlendColor::FillPattern(TCanvas& canvas, const TRect& rect, TColor colorB, TColor colorA, const uint8_t pattern[8])
{
    TBitmap bits(8, 8, pf1bit);
    for (int y = 0; y < 8; ++y)
        bits.ScanLine(y)[0] = pattern[y];
    TBrush saved;
    saved.Assign(canvas.Brush());
    TColor oldText = canvas.GetTextColor(), oldBk = canvas.GetBkColor();
    canvas.Brush().SetBitmap(&bits);
    canvas.SetTextColor(colorA);
    canvas.SetBkColor(colorB);
    canvas.FillRect(rect);
    canvas.Brush().Assign(saved);
    canvas.SetTextColor(oldText);
    canvas.SetBkColor(oldBk);
}

// Paints the state left by the last ColorAt call. Without a dither pair it fills with colour A,
// and the canvas brush keeps that colour afterwards.
void TBlendColor::FillDithered(TCanvas& canvas, const TRect& rect) const
{
    if (HasDither) {
        uint8_t pattern[8];
        DitherPattern(pattern);
        FillPattern(canvas, rect, DitherColorB, DitherColorA, pattern);
        return;
    }
    canvas.Brush().SetColor(DitherColorA);
    canvas.FillRect(rect);
}

void TBlendColor::FrameDithered(TCanvas& canvas, const TRect& rect) const
{
    if (!HasDither) {
        canvas.Brush().SetColor(DitherColorA);
        canvas.FrameRect(rect);
        return;
    }
    // Right and Bottom are exclusive, so the last column and row start one pixel before them. The
    // strips overlap at the corners.
    FillDithered(canvas, TRect{rect.Left, rect.Top, rect.Left + 1, rect.Bottom});
    FillDithered(canvas, TRect{rect.Right - 1, rect.Top, rect.Right, rect.Bottom});
    FillDithered(canvas, TRect{rect.Left, rect.Top, rect.Right, rect.Top + 1});
    FillDithered(canvas, TRect{rect.Left, rect.Bottom - 1, rect.Right, rect.Bottom});
}

// --- gradients ----------------------------------------------------------------------------------------------

namespace {

// Reads a point given as two percentages of the rectangle separated by a blank: "50 25" in a 200
// by 100 rectangle at the origin is (100,25). A missing or malformed value, or -1 for either
// number, returns false and leaves the point as it was, so callers set their default first.
bool ReadPoint(const AnsiString& options, const char* key, const TRect& rect, TPoint& point)
{
    AnsiString value = Trim(ReadKeyValue(options, key, ""));
    size_t blank = value.find(' ');
    if (blank == AnsiString::npos)
        return false;
    int32_t x, y;
    if (!TryStrToInt(value.substr(0, blank), x) || !TryStrToInt(value.substr(blank + 1), y) || x == -1 || y == -1)
        return false;
    point = TPoint{rect.Left + MulDiv(rect.Width(), x, 100), rect.Top + MulDiv(rect.Height(), y, 100)};
    return true;
}

TPoint CentrePoint(const AnsiString& options, const TRect& rect)
{
    // The middle of the rectangle stands unless the option supplies a point, so the result of
    // ReadPoint need not be checked.
    TPoint c{(rect.Left + rect.Right) / 2, (rect.Top + rect.Bottom) / 2};
    ReadPoint(options, "PT1", rect, c);
    return c;
}

void FillSolid(TCanvas& canvas, const TRect& r, TColor c)
{
    canvas.Brush().SetColor(c);
    canvas.FillRect(r);
}

void FillRegion(TCanvas& canvas, const QRegion& region, TColor c)
{
    canvas.Brush().SetColor(c);
    canvas.FillRgn(region);
}

bool Empty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// The k-th of 257 rectangles shrinking from the whole rectangle to the centre point.
TRect Shrunk(const TRect& rect, const TPoint& c, int k)
{
    // Each side travels its own distance, so an off-centre point works too. A side 50 pixels from
    // the point has moved 25 at k = 128, and at k = 256 all four sides meet in the point.
    return TRect{rect.Left + MulDiv(k, c.X - rect.Left, 256), rect.Top + MulDiv(k, c.Y - rect.Top, 256),
                 rect.Right - MulDiv(k, rect.Right - c.X, 256), rect.Bottom - MulDiv(k, rect.Bottom - c.Y, 256)};
}

inline int32_t StepTowards(int32_t from, int32_t to) { return from < to ? from + 1 : from > to ? from - 1 : from; }

} // namespace

void FillGradientHorizontal(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor, int32_t flags,
                            const AnsiString&)
{
    // The ramp ends at Right - 1, the last column painted, so that column gets exactly the end
    // colour. The vertical fill does the same with its rows.
    TBlendColor ramp(rect.Left, &canvas, flags, endColor, startColor, rect.Right - 1);
    for (int32_t x = rect.Left; x < rect.Right; ++x) {
        TColor c = ramp.ColorAt(x);
        TRect column{x, rect.Top, x + 1, rect.Bottom};
        // The test uses the ramp's own flags because the constructor may have added kBlendSolid to
        // those passed in. When dithering, the colour returned is not needed, but the ColorAt call
        // is.
        if (ramp.Flags & kBlendSolid)
            FillSolid(canvas, column, c);
        else
            ramp.FillDithered(canvas, column);
    }
}

void FillGradientVertical(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor, int32_t flags,
                          const AnsiString&)
{
    TBlendColor ramp(rect.Top, &canvas, flags, endColor, startColor, rect.Bottom - 1);
    for (int32_t y = rect.Top; y < rect.Bottom; ++y) {
        TColor c = ramp.ColorAt(y);
        TRect row{rect.Left, y, rect.Right, y + 1};
        if (ramp.Flags & kBlendSolid)
            FillSolid(canvas, row, c);
        else
            ramp.FillDithered(canvas, row);
    }
}

void FillGradientRectangular(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor, int32_t flags,
                             const AnsiString& options)
{
    TPoint centre = CentrePoint(options, rect);
    TBlendColor ramp(0, &canvas, flags, endColor, startColor, 256);
    // Starts one pixel outside the rectangle, so that the first step lands on its border and
    // paints it in the start colour.
    TRect frame{rect.Left - 1, rect.Top - 1, rect.Right + 1, rect.Bottom + 1};
    for (int k = 0; k <= 256 && !Empty(frame); ++k) {
        TRect target = Shrunk(rect, centre, k);
        // In a small rectangle several values of k round to the same target; these are skipped.
        if (target == frame)
            continue;
        TColor c = ramp.ColorAt(k);
        // In a large rectangle one k can move a side by several pixels, so the frame goes there
        // one pixel at a time, all in the same colour, leaving no gaps. A side that has arrived
        // waits for the others.
        while (frame != target) {
            frame = TRect{StepTowards(frame.Left, target.Left), StepTowards(frame.Top, target.Top),
                          StepTowards(frame.Right, target.Right), StepTowards(frame.Bottom, target.Bottom)};
            if (ramp.Flags & kBlendSolid) {
                canvas.Brush().SetColor(c);
                canvas.FrameRect(frame);
            } else {
                ramp.FrameDithered(canvas, frame);
            }
        }
    }
}

void FillGradientElliptical(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor, int32_t flags,
                           const AnsiString& options)
{
    TPoint centre = CentrePoint(options, rect);
    TBlendColor ramp(0, &canvas, flags, endColor, startColor, 256);
    // The area not painted yet. Each pass paints what lies outside the next ellipse, so the first
    // one colours the corners of the rectangle. This fill uses the exact colours and does not
    // dither.
    QRegion remaining = CreateRectRgn(rect);
    TRect frame{rect.Left - 1, rect.Top - 1, rect.Right + 1, rect.Bottom + 1};
    TColor last = startColor;
    for (int k = 0; k <= 256 && !Empty(frame); ++k) {
        TRect target = Shrunk(rect, centre, k);
        if (target == frame)
            continue;
        QRegion ellipse = CreateEllipticRgn(target);
        QRegion ring = remaining.subtracted(ellipse);
        // An ellipse that uncovers nothing new leaves the remaining area unchanged, and last keeps
        // the colour of the latest ring painted.
        if (!ring.isEmpty()) {
            last = ramp.ColorAt(k);
            FillRegion(canvas, ring, last);
            remaining = ellipse;
        }
        frame = target;
    }
    // Whatever the last ellipse still encloses takes the colour of the last ring.
    FillRegion(canvas, remaining, last);
}

namespace {

// The part of the rectangle on the side of the band line that faces away from the walk's
// direction: the band's two ends and the corners behind it, as a convex polygon.
std::vector<TPoint> BandPolygon(const TRect& rect, const TRect& band, const TPoint& at, const TPoint& direction)
{
    std::vector<TPoint> points = {TPoint{band.Left, band.Top}, TPoint{band.Right, band.Bottom}};
    const TPoint corners[4] = {{rect.Left, rect.Top}, {rect.Right, rect.Top}, {rect.Right, rect.Bottom}, {rect.Left, rect.Bottom}};
    for (const TPoint& c : corners)
        if (int64_t(c.X - at.X) * direction.X + int64_t(c.Y - at.Y) * direction.Y < 0)
            points.push_back(c);
    points.erase(std::unique(points.begin(), points.end()), points.end());
    // Fewer than three points enclose no area, and the caller skips such a band.
    if (points.size() < 3)
        return points;
    double cx = 0, cy = 0;
    for (const TPoint& p : points) {
        cx += p.X;
        cy += p.Y;
    }
    cx /= double(points.size());
    cy /= double(points.size());
    // The points were collected in no particular order. Sorting them by their angle around the
    // mean point gives the outline of the convex shape without crossing edges.
    std::sort(points.begin(), points.end(), [cx, cy](const TPoint& a, const TPoint& b) {
        return std::atan2(a.Y - cy, a.X - cx) < std::atan2(b.Y - cy, b.X - cx);
    });
    return points;
}

} // namespace

void FillGradientAlongLine(TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor, int32_t flags,
                           const AnsiString& options)
{
    TPoint p1{rect.Left, rect.Top}, p2{rect.Right, rect.Bottom};
    ReadPoint(options, "PT1", rect, p1);
    ReadPoint(options, "PT2", rect, p2);
    // Equal points give no direction to walk in, so the default diagonal takes their place. This
    // also guarantees a span above 0 below.
    if (p1 == p2) {
        p1 = TPoint{rect.Left, rect.Top};
        p2 = TPoint{rect.Right, rect.Bottom};
    }
    // The bands lie across the walk, hence the quarter turn added to the angle of the line.
    double theta = LineAngle(p1, p2) + M_PI / 2;
    TPoint direction{p2.X - p1.X, p2.Y - p1.Y};
    QRegion remaining = CreateRectRgn(rect);
    // The walk follows the axis with the greater extent one pixel at a time, and the other
    // coordinate is interpolated, so no step is longer than a pixel on either axis. The ramp is
    // measured on the same axis and may run backwards.
    bool alongX = std::abs(p1.Y - p2.Y) < std::abs(p1.X - p2.X);
    int32_t from = alongX ? p1.X : p1.Y, to = alongX ? p2.X : p2.Y;
    TBlendColor ramp(from, &canvas, flags, endColor, startColor, to);
    int32_t span = std::abs(to - from);
    for (int32_t v = from; v != to;) {
        // The step comes first in the body, so the continue statements below cannot stall the
        // loop. The colour at the start position itself is not used.
        v = StepTowards(v, to);
        int32_t walked = std::abs(v - from);
        TPoint at = alongX ? TPoint{v, p1.Y + MulDiv(walked, p2.Y - p1.Y, span)}
                           : TPoint{p1.X + MulDiv(walked, p2.X - p1.X, span), v};
        TColor c = ramp.ColorAt(v);
        if (at.X < rect.Left || at.X >= rect.Right || at.Y < rect.Top || at.Y >= rect.Bottom)
            continue; // no band line through a point outside the rectangle
        TRect band;
        LineThroughRect(rect, at, band, theta);
        // The polygon covers everything behind the band, not just a strip. Taking the painted part
        // away from the remaining area is what reduces each later band to its own strip.
        std::vector<TPoint> polygon = BandPolygon(rect, band, at, direction);
        if (polygon.size() < 3)
            continue;
        QRegion part = CreatePolygonRgn(polygon);
        FillRegion(canvas, remaining.intersected(part), c);
        remaining = remaining.subtracted(part);
    }
    // The area ahead of the last band gets the end colour. With the default points this includes
    // the bottom right corner, since the end point lies on the exclusive border and is skipped.
    FillRegion(canvas, remaining, endColor);
}

// Routes the hook to the horizontal fill with no flags and no options, so the canvas alone decides
// between solid and dithered painting.
void InstallFillGradientHook()
{
    SetFillGradientHook([](TCanvas& canvas, const TRect& rect, TColor startColor, TColor endColor) {
        FillGradientHorizontal(canvas, rect, startColor, endColor, 0, AnsiString());
    });
}

} // namespace kym
