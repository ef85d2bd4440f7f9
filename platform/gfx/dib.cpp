/*
 * Holds pictures as rows of packed pixels from 1 to 32 bits deep and carries them to and from
 * 32-bit ARGB, the form in which converting, filling and scaling are done. Init settles format,
 * masks, stride and storage together, and the pixel readers and writers depend on those agreeing.
 * The pixels are either the image's own block or memory that belongs to someone else and is only
 * pointed at. Indexed formats read through the palette and write through a nearest-colour search.
 * The scalers work on bare ARGB rows whose strides count pixels: one picks source pixels, the
 * other blends rows first and columns second with fixed-point weights.
 */
#include "platform/gfx/dib.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include <sys/mman.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/rtl/exceptions.h"
#include "platform/sys/process.h"

namespace kym {

namespace {

// Has to stay a power of two, because the rounding here and in AllocatePixels masks with this
// value minus one.
constexpr size_t kHugePage = size_t(2) << 20;

// Rounds up to whole huge pages: 5 MB becomes 6 MB, and 4 MB stays 4 MB. AllocatePixels and
// FreePixels both go through it, which is how freeing finds the mapped length again from the
// requested one.
size_t HugeRounded(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

} // namespace

void* AllocatePixels(size_t bytes)
{
    // The size alone picks the allocator, and FreePixels repeats this test, so the two comparisons
    // must change together.
    if (bytes < kHugePixelBytes)
        return ::operator new(bytes);
    // One huge page more than needed, so that a start on a huge page's boundary lies inside;
    // what lies before and after it is given back at once.
    const size_t size = HugeRounded(bytes);
    void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not as null. Throwing bad_alloc makes both ways of
    // allocating fail alike.
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    // With a 4 MB block mapped at 3 MB, the mapping runs from 3 to 9 MB and the aligned start is 4
    // MB. The first megabyte and the one from 8 to 9 MB are unmapped, leaving 4 to 8 MB.
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    // Head and tail together make up exactly the one extra huge page. If the mapping happened to
    // start on a boundary, the head is empty and the tail is the whole extra page.
    if (const uintptr_t end = start + size + kHugePage; end > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // Only advice: without huge pages the block is ordinary memory.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

// The byte count must be the one given to AllocatePixels: it decides between operator delete and
// munmap, and gives munmap its length. Null is accepted and ignored.
void FreePixels(void* block, size_t bytes) noexcept
{
    if (!block)
        return;
    if (bytes < kHugePixelBytes)
        ::operator delete(block);
    else
        munmap(block, HugeRounded(bytes));
}

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// One colour channel of a packed pixel, described by its mask. The shifts take the mask's set bits
// to be contiguous, since the width is simply their count.
struct ChannelField {
    uint32_t Mask = 0;
    int Low = 0;  // lowest set bit
    int Bits = 0; // width of the field

    explicit ChannelField(uint32_t mask = 0) : Mask(mask)
    {
        if (mask) {
            Low = std::countr_zero(mask);
            Bits = std::popcount(mask);
        }
    }
    // The field as an 8-bit value; narrower fields repeat their top bits below themselves so
    // that full intensity stays 255.
    uint32_t Extract(uint32_t pixel) const
    {
        // A channel without a mask reads as 0; the early return also keeps the loop below from
        // running forever with a step of 0.
        if (!Bits)
            return 0;
        uint32_t v = (pixel & Mask) >> Low;
        // Fields wider than 8 bits keep only their top 8.
        if (Bits >= 8)
            return v >> (Bits - 8);
        // For a 3-bit field holding 101, r starts as 10100000, becomes 10110100 after the first
        // turn and 10110110 after the second. A 5-bit 31 gives 248, then 248 | 7 = 255.
        uint32_t r = v << (8 - Bits);
        for (int filled = Bits; filled < 8; filled += Bits)
            r |= r >> Bits;
        return r & 0xFF;
    }
    // The reverse of Extract: narrower fields keep the top bits without rounding, so 255 goes into
    // 5 bits as 31, while wider fields get zeros below the value.
    uint32_t Insert(uint32_t value8) const
    {
        if (!Bits)
            return 0;
        uint32_t v = Bits >= 8 ? value8 << (Bits - 8) : value8 >> (8 - Bits);
        return (v << Low) & Mask;
    }
};

// The three channels of a custom pixel layout. There is no mask for alpha, so ToArgb reports every
// pixel as opaque and FromArgb drops the alpha it is given.
struct Layout {
    ChannelField R, G, B;
    explicit Layout(TBitFields m) : R(m.Red), G(m.Green), B(m.Blue) {}
    uint32_t ToArgb(uint32_t px) const { return kOpaque | (R.Extract(px) << 16) | (G.Extract(px) << 8) | B.Extract(px); }
    uint32_t FromArgb(uint32_t c) const { return R.Insert((c >> 16) & 0xFF) | G.Insert((c >> 8) & 0xFF) | B.Insert(c & 0xFF); }
};

// Copies the top bits into the gap below, so that 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4
// = 132. A plain shift would leave white at 248.
inline uint32_t Expand5(uint32_t v) { return (v << 3) | (v >> 2); }
inline uint32_t Expand6(uint32_t v) { return (v << 2) | (v >> 4); }

// Assembles the value byte by byte, so the address needs no alignment and the result does not
// depend on the host's byte order. At most 4 bytes fit.
inline uint32_t LoadLE(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}
inline void StoreLE(uint8_t* p, int bytes, uint32_t v)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The quad's fourth byte is ignored: palette colours always come out opaque.
uint32_t QuadToArgb(const TRGBQuad& q) { return kOpaque | (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue; }

// Exact palette matches are common (masks, pictures drawn in their own colours), so they are
// looked up before the distance search.
class PaletteMatcher {
public:
    // Keeps a reference to the image and remembers answers, so the image must outlive the matcher
    // and its palette must not change while the matcher is in use.
    explicit PaletteMatcher(const TDibImage& image) : FImage(image) {}
    int Index(uint32_t argb)
    {
        // Alpha plays no part in the search, so colours that differ only in alpha share one entry.
        uint32_t key = argb & 0xFFFFFF;
        auto it = FCache.find(key);
        if (it != FCache.end())
            return it->second;
        int index = FImage.NearestIndex(argb);
        FCache.emplace(key, index);
        return index;
    }

private:
    const TDibImage& FImage;
    std::unordered_map<uint32_t, int> FCache;
};

} // namespace

int MaskBitCount(uint32_t mask) { return std::popcount(mask); }
// The position of the highest set bit, counted from 0: 0xF800 has 16 leading zeros and gives 15.
// An empty mask gives -1.
int MaskTopBit(uint32_t mask) { return mask ? 31 - std::countl_zero(mask) : -1; }

int BitsPerPixelOf(TPixelFormat format)
{
    switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    // 15-bit pixels occupy 16 bits, with the top one unused.
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    // A custom format also lands here, but Init takes its depth from the caller and does not ask
    // this function.
    default: return 32;
    }
}

// Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, 16 bytes. The 64-bit width keeps the product from overflowing before Init has checked the
// size.
int64_t DibStride(int64_t width, int bitsPerPixel) { return ((width * bitsPerPixel + 31) / 32) * 4; }

// Gives 2 entries for 1 bit, 16 for 4 bits and 256 for any other format. The 256 are the 16 basic
// colours, a 6 x 6 x 6 colour cube and 24 greys.
std::vector<TRGBQuad> DefaultPalette(TPixelFormat format)
{
    auto quad = [](int r, int g, int b) { return TRGBQuad{uint8_t(b), uint8_t(g), uint8_t(r), 0}; };
    std::vector<TRGBQuad> pal;
    if (format == pf1bit) {
        pal = {quad(0, 0, 0), quad(255, 255, 255)};
        return pal;
    }
    static const int vga[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
                                   {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                   {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    for (auto& c : vga)
        pal.push_back(quad(c[0], c[1], c[2]));
    if (format == pf4bit)
        return pal;
    // The levels are 51 apart, so 5 * 51 reaches 255. Blue runs fastest, which puts a cube colour
    // at index 16 + 36r + 6g + b.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                pal.push_back(quad(r * 51, g * 51, b * 51));
    // Greys from 8 to 238 in steps of 10, filling entries 232 to 255.
    for (int i = 0; i < 24; ++i) {
        int v = 8 + i * 10;
        pal.push_back(quad(v, v, v));
    }
    return pal;
}

TDibImage::TDibImage(int32_t width, int32_t height, TPixelFormat format, int customBits, TBitFields customMasks)
{
    Init(width, height, format, customBits, customMasks, true);
}

TDibImage::TDibImage(const TDibImage& other)
    : FWidth(other.FWidth), FHeight(other.FHeight), FFormat(other.FFormat), FBitsPerPixel(other.FBitsPerPixel),
      FStride(other.FStride), FMasks(other.FMasks), FAlpha(other.FAlpha), FPalette(other.FPalette)
{
    // A copy owns its pixels, whoever owns the original's.
    const uint8_t* from = other.Bits();
    FBits.assign(from, from + other.ByteCount());
}

// Taking FOver and leaving null behind makes sure that only one of the two still points at the
// borrowed pixels. The source keeps its width and height although its storage is gone, so it is
// fit only for being assigned to or destroyed.
TDibImage::TDibImage(TDibImage&& other) noexcept
    : FWidth(other.FWidth), FHeight(other.FHeight), FFormat(other.FFormat), FBitsPerPixel(other.FBitsPerPixel),
      FStride(other.FStride), FMasks(other.FMasks), FAlpha(other.FAlpha), FBits(std::move(other.FBits)),
      FOver(std::exchange(other.FOver, nullptr)), FPalette(std::move(other.FPalette))
{
}

TDibImage& TDibImage::operator=(const TDibImage& other)
{
    // The copy is finished before anything here changes, so a failed allocation leaves this image
    // as it was.
    if (this != &other)
        *this = TDibImage(other);
    return *this;
}

TDibImage& TDibImage::operator=(TDibImage&& other) noexcept
{
    // Moving the pixel and palette containers onto themselves could lose their contents.
    if (this == &other)
        return *this;
    FWidth = other.FWidth;
    FHeight = other.FHeight;
    FFormat = other.FFormat;
    FBitsPerPixel = other.FBitsPerPixel;
    FStride = other.FStride;
    FMasks = other.FMasks;
    FAlpha = other.FAlpha;
    FBits = std::move(other.FBits);
    FOver = std::exchange(other.FOver, nullptr);
    FPalette = std::move(other.FPalette);
    return *this;
}

// Wraps 32-bit pixels that the caller owns; nothing is copied. The memory must hold width * height
// * 4 bytes and outlive the image. Unusable arguments give a default image, where Init would
// throw.
TDibImage TDibImage::Over(uint8_t* bits, int32_t width, int32_t height)
{
    TDibImage image;
    if (!bits || width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        return image;
    image.FFormat = pf32bit;
    image.FBitsPerPixel = 32;
    image.FMasks = {0xFF0000, 0xFF00, 0xFF};
    image.FWidth = width;
    image.FHeight = height;
    // 32-bit rows need no padding, so this is exactly 4 * width.
    image.FStride = int32_t(DibStride(width, 32));
    image.FOver = bits;
    return image;
}

// Skips the clearing step, so the pixels may hold anything until written. The caller has to fill
// every one of them before reading.
TDibImage TDibImage::Uncleared(int32_t width, int32_t height, TPixelFormat format, int customBits,
                               TBitFields customMasks)
{
    TDibImage image;
    image.Init(width, height, format, customBits, customMasks, false);
    return image;
}

void TDibImage::Init(int32_t width, int32_t height, TPixelFormat format, int customBits, TBitFields customMasks,
                     bool clear)
{
    // A side of 0 is allowed and gives an image without pixels; negative or oversized sides are
    // refused before any size is computed from them.
    if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide)
        throw EOutOfResources("Out of system resources");
    // pfDevice is never stored, so the switches on FFormat need no case for it.
    if (format == pfDevice)
        format = pf32bit;
    FFormat = format;
    if (format == pfCustom) {
        // Custom pixels must fill whole bytes, because they are loaded and stored by byte count,
        // and each of the three colours needs a mask.
        if ((customBits != 16 && customBits != 24 && customBits != 32) || !customMasks.Red || !customMasks.Green ||
            !customMasks.Blue)
            throw EInvalidGraphic("Invalid pixel format");
        FBitsPerPixel = customBits;
        FMasks = customMasks;
    } else {
        FBitsPerPixel = BitsPerPixelOf(format);
        if (format == pf15bit)
            FMasks = {0x7C00, 0x3E0, 0x1F};
        else if (format == pf16bit)
            FMasks = {0xF800, 0x7E0, 0x1F};
        else if (format == pf24bit || format == pf32bit)
            FMasks = {0xFF0000, 0xFF00, 0xFF};
        else
            FMasks = {};
    }
    int64_t stride = DibStride(width, FBitsPerPixel);
    // Tested in 64 bits, before the stride is narrowed to 32 and the byte count is handed to the
    // allocator.
    if (stride * height > kMaxImageBytes)
        throw EOutOfResources("Out of system resources");
    FWidth = width;
    FHeight = height;
    FStride = int32_t(stride);
    const size_t bytes = size_t(stride * height);
    // A block of a frame or more is a fresh mapping whose pages the system hands over zeroed:
    // clearing it again would only fault it all in ahead of the writes that follow.
    FOver = nullptr;
    // The capacity has to be read before the resize: only an empty buffer is certain to get a new
    // block. Smaller blocks come from operator new, which promises no zeros, so they are always
    // cleared on request.
    const bool zeroed = FBits.capacity() == 0 && bytes >= kHugePixelBytes;
    FBits.resize(bytes);
    if (clear && !zeroed && bytes > 0)
        std::memset(FBits.data(), 0, bytes);
    if (Indexed())
        FPalette = DefaultPalette(format);
}

// Reads one pixel as ARGB. The column is not checked here and must lie within the width.
uint32_t TDibImage::GetArgb(int32_t x, int32_t y) const
{
    const uint8_t* row = Row(y);
    switch (FFormat) {
    case pf1bit: {
        // The leftmost pixel sits in the top bit: x = 10 is in byte 1, shifted right by 7 - 2 = 5.
        int index = (row[x >> 3] >> (7 - (x & 7))) & 1;
        // A palette may be shorter than the depth allows; an index past its end reads as opaque
        // black.
        return size_t(index) < FPalette.size() ? QuadToArgb(FPalette[size_t(index)]) : kOpaque;
    }
    case pf4bit: {
        // Even columns are in the high half of the byte, odd ones in the low half.
        int index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
        return size_t(index) < FPalette.size() ? QuadToArgb(FPalette[size_t(index)]) : kOpaque;
    }
    case pf8bit: {
        int index = row[x];
        return size_t(index) < FPalette.size() ? QuadToArgb(FPalette[size_t(index)]) : kOpaque;
    }
    case pf15bit: {
        uint32_t p = LoadLE(row + 2 * x, 2);
        return kOpaque | (Expand5((p >> 10) & 31) << 16) | (Expand5((p >> 5) & 31) << 8) | Expand5(p & 31);
    }
    case pf16bit: {
        uint32_t p = LoadLE(row + 2 * x, 2);
        return kOpaque | (Expand5((p >> 11) & 31) << 16) | (Expand6((p >> 5) & 63) << 8) | Expand5(p & 31);
    }
    case pf24bit: {
        const uint8_t* p = row + 3 * x;
        return kOpaque | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    case pf32bit: {
        uint32_t p = LoadLE(row + 4 * x, 4);
        // With ignored alpha the fourth byte may hold anything, so it is overridden. Otherwise the
        // pixel is returned as stored, and premultiplied colours stay premultiplied.
        return FAlpha == afIgnored ? (p | kOpaque) : p;
    }
    default: {
        int bytes = FBitsPerPixel / 8;
        return Layout(FMasks).ToArgb(LoadLE(row + bytes * x, bytes));
    }
    }
}

// Writes one pixel. Indexed formats search the palette on every call, which is why WriteArgb has
// its own loop with a cache for them.
void TDibImage::SetArgb(int32_t x, int32_t y, uint32_t argb)
{
    uint8_t* row = Row(y);
    switch (FFormat) {
    case pf1bit: {
        uint8_t bit = uint8_t(0x80 >> (x & 7));
        // Index 0 clears the bit and any other index sets it; the byte's other seven pixels stay
        // as they are.
        if (NearestIndex(argb))
            row[x >> 3] |= bit;
        else
            row[x >> 3] &= uint8_t(~bit);
        break;
    }
    case pf4bit: {
        uint8_t index = uint8_t(NearestIndex(argb));
        uint8_t& b = row[x >> 1];
        // Only this pixel's half of the byte is replaced. The index must be below 16, or its upper
        // bits would spill into the neighbour.
        b = (x & 1) ? uint8_t((b & 0xF0) | index) : uint8_t((b & 0x0F) | (index << 4));
        break;
    }
    case pf8bit: row[x] = uint8_t(NearestIndex(argb)); break;
    case pf15bit:
        // Each channel moves straight to its field and loses its low 3 bits: 0xFF0000 >> 9 is
        // 0x7F80, and the mask leaves 0x7C00.
        StoreLE(row + 2 * x, 2, ((argb >> 9) & 0x7C00) | ((argb >> 6) & 0x3E0) | ((argb >> 3) & 0x1F));
        break;
    case pf16bit:
        StoreLE(row + 2 * x, 2, ((argb >> 8) & 0xF800) | ((argb >> 5) & 0x7E0) | ((argb >> 3) & 0x1F));
        break;
    case pf24bit: {
        uint8_t* p = row + 3 * x;
        p[0] = uint8_t(argb);
        p[1] = uint8_t(argb >> 8);
        p[2] = uint8_t(argb >> 16);
        break;
    }
    // When alpha is ignored the spare byte is stored as 0, whatever the caller passed in.
    case pf32bit: StoreLE(row + 4 * x, 4, FAlpha == afIgnored ? (argb & 0xFFFFFF) : argb); break;
    default: {
        int bytes = FBitsPerPixel / 8;
        StoreLE(row + bytes * x, bytes, Layout(FMasks).FromArgb(argb));
        break;
    }
    }
}

// The palette entry with the smallest sum of squared channel differences, all channels counting
// alike. Among equals the lowest index wins, because only a strictly smaller distance replaces the
// best. An empty palette gives 0.
int TDibImage::NearestIndex(uint32_t argb) const
{
    int r = int((argb >> 16) & 0xFF), g = int((argb >> 8) & 0xFF), b = int(argb & 0xFF);
    int best = 0;
    // Above the largest possible distance, 3 * 255 * 255 = 195075, so the first entry is always
    // taken as a start.
    int bestDistance = 1 << 30;
    for (size_t i = 0; i < FPalette.size(); ++i) {
        const TRGBQuad& q = FPalette[i];
        int dr = q.rgbRed - r, dg = q.rgbGreen - g, db = q.rgbBlue - b;
        int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
            if (d == 0)
                break;
        }
    }
    return best;
}

// Copies a rectangle out as ARGB. The stride counts pixels, not bytes, and the rectangle must lie
// inside the image. The two common formats have loops of their own; the rest go through GetArgb.
void TDibImage::ReadArgb(const TRect& r, uint32_t* dst, ptrdiff_t dstStride) const
{
    int32_t w = r.Width();
    for (int32_t y = r.Top; y < r.Bottom; ++y, dst += dstStride) {
        const uint8_t* row = Row(y);
        switch (FFormat) {
        case pf24bit:
            for (int32_t i = 0; i < w; ++i) {
                const uint8_t* p = row + 3 * (r.Left + i);
                dst[i] = kOpaque | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            }
            break;
        case pf32bit: {
            const uint8_t* p = row + 4 * r.Left;
            // The stored order blue, green, red, alpha is already an ARGB word on a little-endian
            // host, so whole rows can be copied.
            std::memcpy(dst, p, size_t(w) * 4);
            if (FAlpha == afIgnored)
                for (int32_t i = 0; i < w; ++i)
                    dst[i] |= kOpaque;
            break;
        }
        default:
            for (int32_t i = 0; i < w; ++i)
                dst[i] = GetArgb(r.Left + i, y);
            break;
        }
    }
}

// Writes a rectangle of ARGB pixels. The optional mask has one byte per pixel and its own stride;
// pixels whose byte is 0 keep what they had. Without a mask everything is written.
void TDibImage::WriteArgb(const TRect& r, const uint32_t* src, ptrdiff_t srcStride, const uint8_t* only,
                          ptrdiff_t onlyStride)
{
    int32_t w = r.Width();
    if (Indexed()) {
        // The cache lives for this call only, so a palette changed between calls is never matched
        // with old answers.
        PaletteMatcher matcher(*this);
        // The mask pointer advances only if there is one, so a null mask stays null on every row.
        for (int32_t y = r.Top; y < r.Bottom; ++y, src += srcStride, only += only ? onlyStride : 0) {
            uint8_t* row = Row(y);
            for (int32_t i = 0; i < w; ++i) {
                if (only && !only[i])
                    continue;
                int x = r.Left + i;
                int index = matcher.Index(src[i]);
                if (FFormat == pf8bit) {
                    row[x] = uint8_t(index);
                } else if (FFormat == pf4bit) {
                    uint8_t& b = row[x >> 1];
                    b = (x & 1) ? uint8_t((b & 0xF0) | index) : uint8_t((b & 0x0F) | (index << 4));
                } else {
                    uint8_t bit = uint8_t(0x80 >> (x & 7));
                    row[x >> 3] = index ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
                }
            }
        }
        return;
    }
    if (FFormat == pf32bit && !only) {
        // A large rectangle's rows are shared out.
        const uint32_t keep = FAlpha == afIgnored ? 0x00FFFFFFu : 0xFFFFFFFFu;
        // The band limits count from the top of the rectangle, so the same y serves both the
        // source offset and Row(r.Top + y). Each band writes only its own rows.
        ForRowBands(r.Height(), int64_t(w) * r.Height(), [&](int32_t from, int32_t to) {
            for (int32_t y = from; y < to; ++y)
                CopyPixels(reinterpret_cast<uint32_t*>(Row(r.Top + y)) + r.Left, src + srcStride * y, size_t(w), keep);
        });
        return;
    }
    for (int32_t y = r.Top; y < r.Bottom; ++y, src += srcStride, only += only ? onlyStride : 0) {
        for (int32_t i = 0; i < w; ++i)
            if (!only || only[i])
                SetArgb(r.Left + i, y, src[i]);
    }
}

// The whole image as tightly packed ARGB rows, with the width as the stride.
TArgbBuffer TDibImage::ToArgb() const
{
    TArgbBuffer out(FWidth, FHeight);
    if (!Empty())
        ReadArgb(TRect{0, 0, FWidth, FHeight}, out.Pixels.data(), FWidth);
    return out;
}

namespace {

// Goes by depth and masks and not by FFormat, so a custom layout with standard masks gets a Qt
// format as well. Indexed images and other layouts give Format_Invalid.
QImage::Format QtFormatOf(const TDibImage& image)
{
    TBitFields m = image.Masks();
    switch (image.BitsPerPixel()) {
    case 16:
        if (m == TBitFields{0x7C00, 0x3E0, 0x1F})
            return QImage::Format_RGB555;
        if (m == TBitFields{0xF800, 0x7E0, 0x1F})
            return QImage::Format_RGB16;
        break;
    case 24:
        if (m == TBitFields{0xFF0000, 0xFF00, 0xFF})
            return QImage::Format_BGR888;
        break;
    case 32:
        if (m == TBitFields{0xFF0000, 0xFF00, 0xFF}) {
            if (image.Alpha() == afDefined)
                return QImage::Format_ARGB32;
            if (image.Alpha() == afPremultiplied)
                return QImage::Format_ARGB32_Premultiplied;
            return QImage::Format_RGB32;
        }
        break;
    default: break;
    }
    return QImage::Format_Invalid;
}

} // namespace

// The QImage borrows the pixels without copying them, so painting on it changes this image, which
// must outlive it. A null QImage means there is no matching Qt format, or nothing to show.
QImage TDibImage::PaintView()
{
    QImage::Format f = QtFormatOf(*this);
    if (f == QImage::Format_Invalid || Empty())
        return QImage();
    return QImage(Bits(), FWidth, FHeight, FStride, f);
}

// Borrows the pixels in the same way, so it is valid only as long as they stay in place.
QImage TDibImage::ConstView() const
{
    QImage::Format f = QtFormatOf(*this);
    if (f == QImage::Format_Invalid || Empty())
        return QImage();
    return QImage(Bits(), FWidth, FHeight, FStride, f);
}

TDibImage TDibImage::Converted(TPixelFormat format, int customBits, TBitFields customMasks) const
{
    TDibImage out(FWidth, FHeight, format, customBits, customMasks);
    // The alpha mode passes over only between two 32-bit images; no other pairing has an alpha
    // byte on both sides.
    if (out.FFormat == pf32bit && FFormat == pf32bit)
        out.FAlpha = FAlpha;
    if (Indexed() && out.Indexed() && FBitsPerPixel <= out.FBitsPerPixel) {
        // Widening an indexed image keeps its colours exactly: the indices stay, the palette
        // comes along.
        out.FPalette = FPalette;
        // The copied palette is brought to the full size for the new depth, from 2 to 256 entries
        // when 1 bit becomes 8, so that every index the target can hold has an entry.
        out.FPalette.resize(size_t(1) << out.FBitsPerPixel);
        for (int32_t y = 0; y < FHeight; ++y)
            for (int32_t x = 0; x < FWidth; ++x) {
                const uint8_t* row = Row(y);
                int index = FFormat == pf1bit ? (row[x >> 3] >> (7 - (x & 7))) & 1
                          : FFormat == pf4bit ? (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F
                                              : row[x];
                uint8_t* o = out.Row(y);
                if (out.FFormat == pf8bit)
                    o[x] = uint8_t(index);
                else
                    o[x >> 1] = (x & 1) ? uint8_t((o[x >> 1] & 0xF0) | index) : uint8_t((o[x >> 1] & 0x0F) | (index << 4));
            }
        return out;
    }
    if (!Empty()) {
        // One row of ARGB is all the extra memory needed. For an indexed target the colour cache
        // therefore starts afresh on each row.
        std::vector<uint32_t> row(static_cast<size_t>(FWidth));
        for (int32_t y = 0; y < FHeight; ++y) {
            ReadArgb(TRect{0, y, FWidth, y + 1}, row.data(), FWidth);
            out.WriteArgb(TRect{0, y, FWidth, y + 1}, row.data(), FWidth);
        }
    }
    return out;
}

// Only the first row is converted and the rest are byte copies, so an indexed image searches its
// palette once for the entire fill.
void TDibImage::Fill(uint32_t argb)
{
    if (Empty())
        return;
    std::vector<uint32_t> row(size_t(FWidth), argb);
    // The first row is cleared before its pixels go in: sub-byte pixels keep the bits around
    // them, and its padding is copied into every other row.
    std::memset(Row(0), 0, size_t(FStride));
    WriteArgb(TRect{0, 0, FWidth, 1}, row.data(), FWidth);
    for (int32_t y = 1; y < FHeight; ++y)
        std::memcpy(Row(y), Row(0), size_t(FStride));
}

// ---------------------------------------------------------------------------------------------
// Resampling

TArgbBuffer StretchNearest(const uint32_t* src, ptrdiff_t stride, int32_t srcWidth, int32_t srcHeight, int32_t width,
                           int32_t height, const TRect* window)
{
    // The window is in the coordinates of the scaled picture, and the result has the window's
    // size. Null means the whole picture.
    TRect w = window ? *window : TRect{0, 0, width, height};
    TArgbBuffer out(w.Width(), w.Height());
    if (w.Width() > 0 && w.Height() > 0)
        StretchNearestInto(src, stride, srcWidth, srcHeight, width, height, w, out.Pixels.data(), out.Width);
    return out;
}

namespace {

// d[i] = s[xs[i]] & keep for every i below count. Four independent loads a turn: on the
// processor measured (an AMD EPYC) this is two to three times as fast as an AVX2 gather, which
// some processors run as microcode.
void PickColumns(uint32_t* d, const uint32_t* s, const int32_t* xs, size_t count, uint32_t keep)
{
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const uint32_t a = s[xs[i]], b = s[xs[i + 1]], c = s[xs[i + 2]], e = s[xs[i + 3]];
        d[i] = a & keep;
        d[i + 1] = b & keep;
        d[i + 2] = c & keep;
        d[i + 3] = e & keep;
    }
    for (; i < count; ++i)
        d[i] = s[xs[i]] & keep;
}

// The source column under each target column's centre, (2x + 1) * srcWidth / (2 width), from
// target column `first` on, walked along without a division a column.
class TColumnWalk {
public:
    // The position is kept as a whole part and a rest over 2 * width. For 3 source columns onto 5,
    // the rest starts at 3 of 10 and grows by 6 a step: positions 0.3, 0.9, 1.5, 2.1 and 2.7 give
    // columns 0, 0, 1, 2, 2.
    TColumnWalk(int32_t srcWidth, int32_t width, int32_t first)
        : FDen(2 * int64_t(width)), FStepWhole(2 * int64_t(srcWidth) / FDen), FStepRest(2 * int64_t(srcWidth) % FDen),
          FWhole((2 * int64_t(first) + 1) * srcWidth / FDen), FRest((2 * int64_t(first) + 1) * srcWidth % FDen)
    {
    }
    int32_t Next()
    {
        const int32_t x = int32_t(FWhole);
        FWhole += FStepWhole;
        FRest += FStepRest;
        // The rest and its step are both below FDen, so one subtraction always brings the sum back
        // into range.
        if (FRest >= FDen) {
            FRest -= FDen;
            ++FWhole;
        }
        return x;
    }

private:
    // FDen must stay first: members are initialised in the order of declaration, and the others
    // are computed from it.
    int64_t FDen, FStepWhole, FStepRest, FWhole, FRest;
};

} // namespace

void StretchNearestRow(uint32_t* dst, const uint32_t* src, int32_t srcWidth, int32_t width, uint32_t keep)
{
    if (width <= 0 || srcWidth <= 0)
        return;
    // Equal widths need no column picking. CopyPixels may use memcpy here, so the two rows must
    // not overlap.
    if (srcWidth == width) {
        CopyPixels(dst, src, size_t(width), keep);
        return;
    }
    TColumnWalk column(srcWidth, width, 0);
    for (int32_t x = 0; x < width; ++x)
        dst[x] = src[column.Next()] & keep;
}

// Scales only the window w of the width x height target; dst points at the window's first pixel,
// and strides count pixels. Flipping mirrors within the window, not within the whole target.
void StretchNearestInto(const uint32_t* src, ptrdiff_t stride, int32_t srcWidth, int32_t srcHeight, int32_t width,
                        int32_t height, const TRect& w, uint32_t* dst, ptrdiff_t dstStride, uint32_t keep, bool flipX,
                        bool flipY)
{
    if (w.Width() <= 0 || w.Height() <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return;
    // The source columns are worked out once, and every row then only reads them.
    std::vector<int32_t> xs(static_cast<size_t>(w.Width()));
    TColumnWalk column(srcWidth, width, w.Left);
    for (int32_t& x : xs)
        x = column.Next();
    // A large window's rows are shared out.
    ForRowBands(w.Height(), int64_t(w.Width()) * w.Height(), [&](int32_t from, int32_t to) {
        // An enlarged picture shows each source row in several target rows one after another:
        // the first is made from the source, the others are copies of the row just made (in
        // the cache, as it is, with no column to pick again).
        const uint32_t* made = nullptr;
        // Both pointers belong to one band, so a band never copies from a row that another band
        // may still be writing.
        const uint32_t* madeFrom = nullptr;
        for (int32_t y = w.Top + from; y < w.Top + to; ++y) {
            // The source row under the target row's centre: for 2 rows onto 4, (2y + 1) * 2 / 8
            // gives 0, 0, 1, 1.
            const uint32_t* s = src + stride * ptrdiff_t((int64_t(2 * y + 1) * srcHeight) / (2 * int64_t(height)));
            uint32_t* d = dst + dstStride * (flipY ? w.Bottom - 1 - y : y - w.Top);
            if (s == madeFrom) {
                // The finished row already has its mask and mirroring applied, so a plain copy is
                // right.
                std::memcpy(d, made, xs.size() * 4);
                continue;
            }
            made = d;
            madeFrom = s;
            if (flipX) {
                const size_t last = xs.size() - 1;
                for (size_t i = 0; i < xs.size(); ++i)
                    d[last - i] = s[xs[i]] & keep;
            } else if (srcWidth == width) {
                CopyPixels(d, s + w.Left, xs.size(), keep); // the same width: a plain copy
            } else {
                PickColumns(d, s, xs.data(), xs.size(), keep);
            }
        }
    });
}

// Copies pixels and clears the bits not in keep. The ranges must not overlap, because a full mask
// turns into memcpy.
void CopyPixels(uint32_t* to, const uint32_t* from, size_t count, uint32_t keep)
{
    if (keep == 0xFFFFFFFFu) {
        std::memcpy(to, from, count * 4);
        return;
    }
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(int32_t(keep));
    for (; i + 8 <= count; i += 8) {
        // Unaligned loads and stores, since a row or window may begin at any pixel.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_and_si128(a, mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 4), _mm_and_si128(b, mask));
    }
#endif
    for (; i < count; ++i)
        to[i] = from[i] & keep;
}

namespace {

// For each target position along one axis: the first source index, how many follow, where
// their weights start, and the sum of those weights.
struct Contribution {
    int32_t First;
    int32_t Count;
    // An index and not a pointer, because Weights still grows, and may move, while the kernel is
    // being built.
    size_t WeightStart;
    // The source size when shrinking, 256 when enlarging; Normalise divides by it.
    uint32_t Total;
};

struct Kernel {
    std::vector<Contribution> Items;
    std::vector<uint32_t> Weights;
};

// Works out which source pixels feed each target pixel along one axis, and by how much. Shrinking
// 3 to 2, target 0 covers [0, 3) and takes pixels 0 and 1 with weights 2 and 1; target 1 covers
// [3, 6) and takes pixels 1 and 2 with weights 1 and 2.
Kernel BuildKernel(int32_t srcSize, int32_t dstSize)
{
    Kernel k;
    k.Items.reserve(size_t(dstSize));
    if (dstSize < srcSize) {
        // Area averaging in units of 1/dstSize source pixels: target i covers
        // [i*src, (i+1)*src), source j covers [j*dst, (j+1)*dst).
        for (int32_t i = 0; i < dstSize; ++i) {
            int64_t a = int64_t(i) * srcSize, b = a + srcSize;
            int32_t first = int32_t(a / dstSize);
            // The interval excludes b, so b - 1 is its last unit. This avoids a pixel of weight 0
            // when the edge falls on a boundary, and keeps the last target from reaching past the
            // source.
            int32_t last = int32_t((b - 1) / dstSize);
            Contribution c{first, last - first + 1, k.Weights.size(), uint32_t(srcSize)};
            for (int32_t j = first; j <= last; ++j) {
                int64_t lo = std::max<int64_t>(a, int64_t(j) * dstSize);
                int64_t hi = std::min<int64_t>(b, int64_t(j + 1) * dstSize);
                k.Weights.push_back(uint32_t(hi - lo));
            }
            k.Items.push_back(c);
        }
    } else {
        // Bilinear between pixel centres, weights in 1/256.
        for (int32_t i = 0; i < dstSize; ++i) {
            // Enlarging 2 to 4, target 1 gives 3 * 2 - 4 = 2 over 8: source pixel 0 with fraction
            // 64, hence weights 192 and 64.
            int64_t num = int64_t(2 * i + 1) * srcSize - dstSize; // centre position * 2*dst
            int64_t den = 2 * int64_t(dstSize);
            // Target centres before the first source centre take the first pixel unblended.
            if (num < 0)
                num = 0;
            int32_t x0 = int32_t(num / den);
            uint32_t frac = uint32_t(((num % den) * 256) / den);
            // The last source pixel has no right-hand neighbour to blend with, so it is used
            // alone.
            if (x0 >= srcSize - 1) {
                x0 = srcSize - 1;
                frac = 0;
            }
            // A zero fraction leaves a single source pixel, so equal sizes give a one-to-one
            // mapping and the vertical pass can skip its blend.
            Contribution c{x0, frac ? 2 : 1, k.Weights.size(), 256};
            k.Weights.push_back(256 - frac);
            if (frac)
                k.Weights.push_back(frac);
            k.Items.push_back(c);
        }
    }
    return k;
}

// Weights are normalised to sum to 1 << kWeightShift so that every target channel is a
// shift, not a division.
constexpr int kWeightShift = 14;
// 16384 still fits a signed 16-bit number, which the multiply-and-add instructions below require
// of each weight.
constexpr uint32_t kWeightOne = 1u << kWeightShift;

// Rounds every weight to the common scale and puts the rounding error on the largest one. Three
// equal weights become 5461 each, 16383 in all, so the first is raised to 5462. With an exact sum,
// an area of one colour keeps that colour.
void Normalise(Kernel& k)
{
    for (const Contribution& c : k.Items) {
        uint32_t* w = &k.Weights[c.WeightStart];
        uint32_t sum = 0;
        int32_t largest = 0;
        for (int32_t i = 0; i < c.Count; ++i) {
            w[i] = uint32_t((uint64_t(w[i]) * kWeightOne + c.Total / 2) / c.Total);
            sum += w[i];
            if (w[i] > w[largest])
                largest = i;
        }
        // If the sum came out too large, the unsigned difference wraps and the addition still
        // lowers the weight correctly.
        w[largest] += kWeightOne - sum;
    }
}

} // namespace

namespace {

#if !defined(__SSE2__)
// Two channels per 64-bit word, 32 bits apart: a channel times its weight stays below 2^22,
// so the lanes never carry into each other (where SSE2 is missing).
inline uint64_t SpreadAG(uint32_t v) { return (uint64_t(v >> 24) << 32) | ((v >> 8) & 0xFF); }
inline uint64_t SpreadRB(uint32_t v) { return (uint64_t((v >> 16) & 0xFF) << 32) | (v & 0xFF); }
constexpr uint64_t kLaneHalf = (uint64_t(kWeightOne / 2) << 32) | (kWeightOne / 2);
inline uint32_t Gather(uint64_t ag, uint64_t rb)
{
    // The shift also moves the upper lane's fraction bits down into the lower word, which is why
    // the lower lane is masked with 0xFF and the upper one is not.
    ag = (ag + kLaneHalf) >> kWeightShift;
    rb = (rb + kLaneHalf) >> kWeightShift;
    return (uint32_t(ag >> 32) << 24) | (uint32_t(rb >> 32) << 16) | (uint32_t(ag & 0xFF) << 8) | uint32_t(rb & 0xFF);
}
#endif

} // namespace

namespace {

// g++ vectorizes this loop only when asked; clang does at -O1 and up, and knows no such attribute.
#if defined(__clang__)
#define KYM_VECTORIZE
#else
#define KYM_VECTORIZE __attribute__((optimize("tree-vectorize")))
#endif

// out[k] = (sum of rows[i][k] * w[i] + half) >> 14 over `count` rows `rowBytes` apart.
KYM_VECTORIZE void AccumulateRows(const uint8_t* rows, ptrdiff_t rowBytes, int32_t count, const uint32_t* w, int32_t n,
                                  uint32_t* acc, uint8_t* out)
{
    // Marks where the vector loop stopped. The plain loops below finish the last bytes, or do all
    // of them without SSE2.
    int32_t start = 0;
#if defined(__SSE2__)
    // Sixteen bytes of the row at a time, the sums kept in registers: two rows' bytes are
    // interleaved into 16-bit pairs and multiplied and added with their two weights at once
    // (every weight is at most 1 << 14, every sum below 2^23: exact in 32 bits).
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(int(kWeightOne / 2));
    for (; start + 16 <= n; start += 16) {
        __m128i s0 = half, s1 = half, s2 = half, s3 = half;
        for (int32_t i = 0; i < count; i += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + rowBytes * i + start));
            // With an odd number of rows the last one is paired with zeros and a weight of 0, so
            // nothing beyond it is read.
            const bool pair = i + 1 < count;
            const __m128i b =
                pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + rowBytes * (i + 1) + start)) : zero;
            // The first row's weight goes in the low half, matching the interleaving below, where
            // its byte comes first in each pair.
            const __m128i weights = _mm_set1_epi32(int(w[i] | (pair ? w[i + 1] << 16 : 0u)));
            const __m128i low = _mm_unpacklo_epi8(a, b), high = _mm_unpackhi_epi8(a, b);
            s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(low, zero), weights));
            s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), weights));
            s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), weights));
            s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(high, zero), weights));
        }
        // The sums are at most 255 * 16384 + 8192, so they shift down to 255 or less. The
        // saturating packs change no value and put the sixteen bytes back in order.
        const __m128i words0 = _mm_packs_epi32(_mm_srli_epi32(s0, kWeightShift), _mm_srli_epi32(s1, kWeightShift));
        const __m128i words1 = _mm_packs_epi32(_mm_srli_epi32(s2, kWeightShift), _mm_srli_epi32(s3, kWeightShift));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + start), _mm_packus_epi16(words0, words1));
    }
#endif
    // Adding half before the shift rounds to nearest, just as the vector loop does, so both give
    // the same bytes.
    for (int32_t k = start; k < n; ++k)
        acc[k] = rows[k] * w[0] + kWeightOne / 2;
    for (int32_t i = 1; i < count; ++i) {
        const uint8_t* r = rows + rowBytes * i;
        const uint32_t wi = w[i];
        for (int32_t k = start; k < n; ++k)
            acc[k] += r[k] * wi;
    }
    for (int32_t k = start; k < n; ++k)
        out[k] = uint8_t(acc[k] >> kWeightShift);
}

// One target pixel of the horizontal pass: the weighted sum of `count` pixels.
inline uint32_t WeighPixels(const uint32_t* p, const uint32_t* w, int32_t count)
{
#if defined(__SSE2__)
    // Two pixels at a time: their channel bytes interleaved into 16-bit pairs, multiplied and
    // added with the two weights at once, one 32-bit sum per channel.
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = _mm_set1_epi32(int(kWeightOne / 2));
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        // Loads exactly 8 bytes, two pixels, so it never reads past the last one.
        const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
        const __m128i pairs = _mm_unpacklo_epi8(_mm_unpacklo_epi8(two, _mm_srli_si128(two, 4)), zero);
        sum = _mm_add_epi32(sum, _mm_madd_epi16(pairs, _mm_set1_epi32(int(w[i] | (w[i + 1] << 16)))));
    }
    if (i < count) {
        // A leftover pixel is widened to 32 bits per channel; the upper half of each pair is 0 and
        // adds nothing to the sum.
        const __m128i one = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p[i])), zero), zero);
        sum = _mm_add_epi32(sum, _mm_madd_epi16(one, _mm_set1_epi32(int(w[i]))));
    }
    const __m128i words = _mm_packs_epi32(_mm_srli_epi32(sum, kWeightShift), zero);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, zero)));
#else
    uint64_t ag = 0, rb = 0;
    for (int32_t i = 0; i < count; ++i) {
        ag += SpreadAG(p[i]) * w[i];
        rb += SpreadRB(p[i]) * w[i];
    }
    return Gather(ag, rb);
#endif
}

} // namespace

TArgbBuffer StretchHalftone(const uint32_t* src, ptrdiff_t stride, int32_t srcWidth, int32_t srcHeight, int32_t width,
                            int32_t height, const TRect* window)
{
    const TRect win = window ? *window : TRect{0, 0, width, height};
    TArgbBuffer out(win.Width(), win.Height());
    if (win.Width() > 0 && win.Height() > 0)
        StretchHalftoneInto(src, stride, srcWidth, srcHeight, width, height, win, out.Pixels.data(), out.Width);
    return out;
}

// Scales the window of the target by weighted averages, each channel on its own, alpha included.
// The mask keep and the bits in add are applied after blending: 0x00FFFFFF with 0xFF000000 makes
// every result opaque.
void StretchHalftoneInto(const uint32_t* src, ptrdiff_t stride, int32_t srcWidth, int32_t srcHeight, int32_t width,
                         int32_t height, const TRect& win, uint32_t* dst, ptrdiff_t dstStride, uint32_t keep,
                         uint32_t add)
{
    if (win.Width() <= 0 || win.Height() <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return;
    // The kernels are built for the full target size and cut down afterwards, so a window shows
    // the same pixels as that part of a full stretch.
    Kernel kx = BuildKernel(srcWidth, width);
    Kernel ky = BuildKernel(srcHeight, height);
    Normalise(kx);
    Normalise(ky);
    // Only the window's columns and rows are made.
    kx.Items = std::vector<Contribution>(kx.Items.begin() + win.Left, kx.Items.begin() + win.Right);
    // The weights are left whole, so each remaining WeightStart still points to the right place.
    ky.Items = std::vector<Contribution>(ky.Items.begin() + win.Top, ky.Items.begin() + win.Bottom);
    width = win.Width();
    height = win.Height();

    // Vertical pass first, channel bytes times 14-bit weights summed in 32 bits, then the
    // horizontal pass on the single resulting row.
    const int32_t srcBytes = srcWidth * 4;
    // One sum for each channel byte of a source row, four to a pixel.
    std::vector<uint32_t> acc(static_cast<size_t>(srcBytes));
    std::vector<uint32_t> column(static_cast<size_t>(srcWidth));
    for (int32_t y = 0; y < height; ++y) {
        const Contribution& c = ky.Items[size_t(y)];
        const uint32_t* w = &ky.Weights[c.WeightStart];
        const uint32_t* rowSrc;
        // A single contributing row has the full weight of 16384, so blending would only reproduce
        // it; the source row is read directly.
        if (c.Count == 1) {
            rowSrc = src + stride * c.First;
        } else {
            // The stride is turned from pixels into bytes, as the rows are summed byte by byte.
            AccumulateRows(reinterpret_cast<const uint8_t*>(src + stride * c.First), stride * 4, c.Count, w, srcBytes,
                           acc.data(), reinterpret_cast<uint8_t*>(column.data()));
            rowSrc = column.data();
        }
        uint32_t* d = dst + dstStride * y;
        for (int32_t x = 0; x < width; ++x) {
            const Contribution& k = kx.Items[size_t(x)];
            const uint32_t* wx = &kx.Weights[k.WeightStart];
            d[x] = (WeighPixels(rowSrc + k.First, wx, k.Count) & keep) | add;
        }
    }
}

} // namespace kym
