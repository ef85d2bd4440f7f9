// Device-independent pixel storage: rows in the Windows byte layouts of every pixel format,
// top-down, each row padded to a multiple of 4 bytes. Everything that reads or writes pixels
// (canvases, codecs, the pixel kernels) works on this one representation; Qt images are only
// views over it for drawing.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <QImage>

#include "platform/rtl/types.h"

namespace kym {

// Numbered as the class library numbers them; stored pixel formats and their byte layouts:
// pf1bit/pf4bit/pf8bit palette indices (most significant bits first), pf15bit x555 and pf16bit
// 565 little-endian words, pf24bit B,G,R, pf32bit B,G,R,x (x = alpha when the alpha format says
// so), pfCustom 16, 24 or 32 bits with arbitrary bit-field masks.
enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum TAlphaFormat : uint8_t { afIgnored, afDefined, afPremultiplied };

struct TRGBQuad {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};
static_assert(sizeof(TRGBQuad) == 4);

struct TBitFields {
    uint32_t Red = 0;
    uint32_t Green = 0;
    uint32_t Blue = 0;
    friend bool operator==(const TBitFields&, const TBitFields&) = default;
};

// The 40-byte header of a device-independent bitmap as files and readers hold it.
struct TBitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0; // positive: rows bottom-up
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(TBitmapInfoHeader) == 40);

// Images larger than this are refused: a damaged header must not make us allocate gigabytes.
constexpr int64_t kMaxImageBytes = int64_t(1) << 30;
constexpr int32_t kMaxImageSide = 65535;

int BitsPerPixelOf(TPixelFormat format);
// The row length in bytes of a DIB row: padded to a multiple of 4.
int64_t DibStride(int64_t width, int bitsPerPixel);
// The palette an indexed image gets when nobody gives it one (black/white, the 16 VGA
// colours, or those followed by a colour cube and a grey ramp).
std::vector<TRGBQuad> DefaultPalette(TPixelFormat format);

// Memory for pixels. A block of a whole frame or so (kHugePixelBytes and over) is a mapping of
// its own in huge pages where the system has them (2 MiB, asked for with madvise), given back
// to the system when freed: a frame copy then walks a few dozen pages rather than thousands,
// which on a machine whose processors other work shares (a virtual one above all) is much of
// a large copy's time. Smaller blocks come from the heap. FreePixels takes the size asked for.
inline constexpr size_t kHugePixelBytes = size_t(4) << 20;
void* AllocatePixels(size_t bytes);
void FreePixels(void* block, size_t bytes) noexcept;

// Pixel memory that is not cleared when allocated: the large intermediate buffers of blits are
// written in full before they are read, and clearing megabytes per frame shows.
class TPixelArray {
public:
    TPixelArray() = default;
    explicit TPixelArray(size_t n)
        : FData(n ? static_cast<uint32_t*>(AllocatePixels(n * sizeof(uint32_t))) : nullptr, TFree{n * sizeof(uint32_t)}),
          FSize(n)
    {
    }
    TPixelArray(size_t n, uint32_t fill) : TPixelArray(n) { std::fill_n(FData.get(), n, fill); }
    TPixelArray(const TPixelArray& o) : TPixelArray(o.FSize) { std::copy_n(o.FData.get(), FSize, FData.get()); }
    TPixelArray(TPixelArray&&) noexcept = default;
    TPixelArray& operator=(TPixelArray&&) noexcept = default;
    TPixelArray& operator=(const TPixelArray& o)
    {
        if (this != &o)
            *this = TPixelArray(o);
        return *this;
    }
    uint32_t* data() { return FData.get(); }
    const uint32_t* data() const { return FData.get(); }
    size_t size() const { return FSize; }
    uint32_t& operator[](size_t i) { return FData[i]; }
    uint32_t operator[](size_t i) const { return FData[i]; }
    uint32_t* begin() { return FData.get(); }
    uint32_t* end() { return FData.get() + FSize; }

private:
    struct TFree {
        size_t Bytes; // value-initialised (0) where the array is made empty
        void operator()(uint32_t* block) const noexcept { FreePixels(block, Bytes); }
    };
    std::unique_ptr<uint32_t[], TFree> FData;
    size_t FSize = 0;
};

// 0xAARRGGBB pixels of a rectangle, the intermediate form of conversions and blits. Without a
// fill value the pixels are left uninitialised.
struct TArgbBuffer {
    int32_t Width = 0;
    int32_t Height = 0;
    TPixelArray Pixels;

    TArgbBuffer() = default;
    TArgbBuffer(int32_t w, int32_t h) : Width(w), Height(h), Pixels(Area(w, h)) {}
    TArgbBuffer(int32_t w, int32_t h, uint32_t fill) : Width(w), Height(h), Pixels(Area(w, h), fill) {}
    uint32_t* Row(int32_t y) { return Pixels.data() + size_t(y) * size_t(Width); }
    const uint32_t* Row(int32_t y) const { return Pixels.data() + size_t(y) * size_t(Width); }

private:
    static size_t Area(int32_t w, int32_t h) { return size_t(w > 0 ? w : 0) * size_t(h > 0 ? h : 0); }
};

class TDibImage {
public:
    TDibImage() = default;
    // Raises EOutOfResources beyond kMaxImageBytes. pfDevice is stored as 32 bits. For pfCustom
    // customBits is 16, 24 or 32 and the masks must be non-zero. Every byte starts as 0.
    TDibImage(int32_t width, int32_t height, TPixelFormat format, int customBits = 0, TBitFields customMasks = {});
    // The same with its bytes left as the allocator gives them, for a caller that writes every
    // one of them (Fill does) before anything reads the image: clearing a new full-screen
    // picture first would cost as much as filling it.
    static TDibImage Uncleared(int32_t width, int32_t height, TPixelFormat format, int customBits = 0,
                               TBitFields customMasks = {});
    // A 32-bit picture over pixels that someone else owns and keeps (a window's own picture):
    // `bits` holds `height` rows of `width` pixels top down, each row exactly 4 x width bytes.
    // Drawing on it draws there. A copy of it owns a copy of its pixels; sizing it anew (Init)
    // makes it own its pixels as well.
    static TDibImage Over(uint8_t* bits, int32_t width, int32_t height);
    bool Borrowed() const { return FOver != nullptr; }

    TDibImage(const TDibImage& other);
    TDibImage(TDibImage&& other) noexcept;
    TDibImage& operator=(const TDibImage& other);
    TDibImage& operator=(TDibImage&& other) noexcept;
    ~TDibImage() = default;

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    bool Empty() const { return FWidth <= 0 || FHeight <= 0; }
    TPixelFormat Format() const { return FFormat; }
    int BitsPerPixel() const { return FBitsPerPixel; }
    int32_t Stride() const { return FStride; }
    bool Indexed() const { return FBitsPerPixel <= 8; }

    uint8_t* Bits() { return FOver ? FOver : FBits.data(); }
    const uint8_t* Bits() const { return FOver ? FOver : FBits.data(); }
    size_t ByteCount() const { return FOver ? size_t(FStride) * size_t(FHeight) : FBits.size(); }
    uint8_t* Row(int32_t y) { return Bits() + size_t(y) * size_t(FStride); }
    const uint8_t* Row(int32_t y) const { return Bits() + size_t(y) * size_t(FStride); }

    std::vector<TRGBQuad>& Palette() { return FPalette; }
    const std::vector<TRGBQuad>& Palette() const { return FPalette; }
    // The red, green and blue masks of the layout (fixed ones for 15, 16, 24 and 32 bits).
    TBitFields Masks() const { return FMasks; }
    TAlphaFormat Alpha() const { return FAlpha; }
    void SetAlpha(TAlphaFormat alpha) { FAlpha = alpha; }

    // One pixel as 0xAARRGGBB (alpha 0xFF unless the image carries alpha), and back.
    uint32_t GetArgb(int32_t x, int32_t y) const;
    void SetArgb(int32_t x, int32_t y, uint32_t argb);
    // The palette entry nearest to an RGB value (exact matches first).
    int NearestIndex(uint32_t argb) const;

    // A rectangle (inside the image) as 0xAARRGGBB, and writing such pixels back in the
    // image's layout. With `only` given, only pixels whose mask byte is non-zero are written.
    void ReadArgb(const TRect& r, uint32_t* dst, ptrdiff_t dstStride) const;
    void WriteArgb(const TRect& r, const uint32_t* src, ptrdiff_t srcStride, const uint8_t* only = nullptr,
                   ptrdiff_t onlyStride = 0);
    TArgbBuffer ToArgb() const;

    // A view for QPainter without copying, for the layouts Qt paints on (15, 16, 24, 32 bits);
    // a null image for the others.
    QImage PaintView();
    // The same layouts read-only (no detach, no copy).
    QImage ConstView() const;

    // A converted copy; indexed targets get the default palette and nearest colours.
    TDibImage Converted(TPixelFormat format, int customBits = 0, TBitFields customMasks = {}) const;
    // Fills every pixel with one colour; the rows' padding bytes become 0.
    void Fill(uint32_t argb);

private:
    // Pixel bytes that a resize leaves uninitialised; assign() still clears. Their memory comes
    // from AllocatePixels.
    template <typename T> struct TUnclearedAllocator : std::allocator<T> {
        template <typename U> struct rebind {
            using other = TUnclearedAllocator<U>;
        };
        T* allocate(size_t n) { return static_cast<T*>(AllocatePixels(n * sizeof(T))); }
        void deallocate(T* p, size_t n) noexcept { FreePixels(p, n * sizeof(T)); }
        template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
        template <typename U, typename... A> void construct(U* p, A&&... args)
        {
            ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
        }
    };

    void Init(int32_t width, int32_t height, TPixelFormat format, int customBits, TBitFields customMasks, bool clear);

    int32_t FWidth = 0;
    int32_t FHeight = 0;
    TPixelFormat FFormat = pf32bit;
    int FBitsPerPixel = 32;
    int32_t FStride = 0;
    TBitFields FMasks{0xFF0000, 0xFF00, 0xFF};
    TAlphaFormat FAlpha = afIgnored;
    std::vector<uint8_t, TUnclearedAllocator<uint8_t>> FBits;
    // The pixels of a picture over someone else's memory (FBits then stays empty).
    uint8_t* FOver = nullptr;
    std::vector<TRGBQuad> FPalette;
};

// The width in bits of a mask's set run and the shift that places its top bit at bit 7.
int MaskBitCount(uint32_t mask);
int MaskTopBit(uint32_t mask);

// Resampling of 0xAARRGGBB pixels. Nearest: the source pixel under each target pixel's centre.
// Halftone: area averaging where the target is smaller, bilinear interpolation where larger.
// The source is rows of `stride` pixels. With a window (in target coordinates, inside
// 0..width x 0..height) only that part of the stretched picture is made.
TArgbBuffer StretchNearest(const uint32_t* src, ptrdiff_t stride, int32_t srcWidth, int32_t srcHeight, int32_t width,
                           int32_t height, const TRect* window = nullptr);
TArgbBuffer StretchHalftone(const uint32_t* src, ptrdiff_t stride, int32_t srcWidth, int32_t srcHeight, int32_t width,
                            int32_t height, const TRect* window = nullptr);
// Copies `count` 32-bit pixels, each as value & keep (0x00FFFFFF: the colour only, for a target
// that ignores alpha), several at a time. The two runs do not overlap.
void CopyPixels(uint32_t* to, const uint32_t* from, size_t count, uint32_t keep = 0xFFFFFFFFu);
// The nearest stretch's window written straight into rows of 32-bit pixels: `dst` is the
// window's top-left pixel, rows `dstStride` pixels apart; each pixel is put in as value & keep.
// flipX and flipY write the window mirrored across and upside down.
void StretchNearestInto(const uint32_t* src, ptrdiff_t stride, int32_t srcWidth, int32_t srcHeight, int32_t width,
                        int32_t height, const TRect& window, uint32_t* dst, ptrdiff_t dstStride,
                        uint32_t keep = 0xFFFFFFFFu, bool flipX = false, bool flipY = false);
// One whole row of `width` pixels from a source row of `srcWidth` as the nearest stretch makes
// it (each pixel put in as value & keep): the pixels of StretchNearestInto's row, without its
// table of columns, for callers that stretch many rows of different widths.
void StretchNearestRow(uint32_t* dst, const uint32_t* src, int32_t srcWidth, int32_t width, uint32_t keep = 0xFFFFFFFFu);
// The halftone stretch's window written straight into rows of 32-bit pixels: `dst` is the
// window's top-left pixel, rows `dstStride` pixels apart; each pixel is put in as
// (value & keep) | add.
void StretchHalftoneInto(const uint32_t* src, ptrdiff_t stride, int32_t srcWidth, int32_t srcHeight, int32_t width,
                         int32_t height, const TRect& window, uint32_t* dst, ptrdiff_t dstStride,
                         uint32_t keep = 0xFFFFFFFFu, uint32_t add = 0);
inline TArgbBuffer StretchNearest(const TArgbBuffer& src, int32_t width, int32_t height)
{
    return StretchNearest(src.Pixels.data(), src.Width, src.Width, src.Height, width, height);
}
inline TArgbBuffer StretchHalftone(const TArgbBuffer& src, int32_t width, int32_t height)
{
    return StretchHalftone(src.Pixels.data(), src.Width, src.Width, src.Height, width, height);
}

} // namespace kym
