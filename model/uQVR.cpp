#include "model/uQVR.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/dHLS.h"
#include "model/uThumbnail.h"
#include "platform/gfx/codecs.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mathutil.h"

namespace kym {

namespace {

constexpr const char* kNotValid = "Not a valid .QVR picture";
constexpr const char* kPrematureEnd = "Premature end of file in .QVR file";
constexpr const char* kReadError = "Error reading .QVR file";
constexpr const char* kUnsupported = "Unsupported .QVR sub-type";
constexpr const char* kLoadingMessage = "Loading .QVR";

constexpr size_t kPreview555Bytes = size_t(kThumbnailSide) * kThumbnailSide * 2;
// Deflate makes at most this many bytes of one byte of input: raw or zlib rows that could not
// fill the picture even at that rate belong to a damaged header, not to a file cut short.
constexpr size_t kMaxInflateRatio = 1032;
// The rectangle codec fills a block of any size with one value from a few bits, so its reach
// has no natural limit. What is judged is the picture the reader builds, 32 bits a pixel
// whatever the depth of its rows (a 1-bit picture takes 32 times its rows): pictures up to
// kFreeRectangleBytes decode whatever their coded size (a solid full-HD picture codes to a
// handful of bytes); larger ones need at least one coded byte per kMaxRectangleRatio bytes
// built, or their header is taken as damaged.
constexpr size_t kFreeRectangleBytes = size_t(8) << 20;
constexpr size_t kMaxRectangleRatio = 65536;

// ---------------------------------------------------------------------------------------------
// The rectangle codec

constexpr int kModeBits = 3;
constexpr int kRangeCodeBits = 3;
constexpr unsigned kKeepRange = 7;
constexpr int kHistoryIndexBits = 8;
constexpr size_t kHistorySize = 256;
// Splitting halves a block, so real data never nests deeper than about twice the bits of the
// largest side. A 1 x 1 block told to split contains itself: without a bound, data made of
// nothing but split codes would recurse once per three bits.
constexpr int kMaxBlockDepth = 64;

enum TBlockMode : unsigned {
    bmFillRange = 0,
    bmSplit = 1,
    bmRaw = 2,
    bmCopy = 3,
    bmSplitTwice = 7,
};

// The state of one decode.
class TRectDecoder {
public:
    TRectDecoder(const uint8_t* data, size_t size, uint8_t* out, size_t outSize)
        : FIn(data), FLeft(data ? size : 0), FOut(out), FOutSize(out ? outSize : 0)
    {
    }

    bool Run(int32_t width, int32_t height)
    {
        const unsigned valueBits = Read(8) & 0x0F;
        FRangeBase = 0;
        FRangeBits = int(valueBits) - 1;
        int64_t w;
        // Fewer than 8 bits a value: the rows are packed pixels, coded as whole bytes.
        if (valueBits < 8) {
            w = (int64_t(width) * valueBits + 7) / 8;
            FValueBits = 8;
        } else {
            w = width;
            FValueBits = int(valueBits);
        }
        FRowStride = size_t((w + 3) & 0xFFFC);
        if (w <= 0 || height <= 0)
            return !FEnded;
        const int32_t x1 = int32_t(std::min<int64_t>(w, INT32_MAX));
        const int32_t xm = x1 / 2;
        const int32_t ym = height / 2;
        DecodeQuadrant(0, 0, xm, ym);
        DecodeQuadrant(xm, 0, x1, ym);
        DecodeQuadrant(xm, ym, x1, height);
        DecodeQuadrant(0, ym, xm, height);
        return !FEnded;
    }

private:
    // Up to 16 bits, lowest first; 0 once the data has run out.
    unsigned Read(int n)
    {
        if (n <= 0 || FEnded)
            return 0;
        while (FCount < n) {
            if (FLeft == 0) {
                FEnded = true;
                return 0;
            }
            if (FLeft == 1) {
                FBits |= uint32_t(*FIn++) << FCount;
                FCount += 8;
                FLeft = 0;
            } else {
                FBits |= uint32_t(FIn[0] | (FIn[1] << 8)) << FCount;
                FIn += 2;
                FLeft -= 2;
                FCount += 16;
            }
        }
        unsigned value = FBits & ((1u << n) - 1);
        FBits >>= n;
        FCount -= n;
        return value;
    }

    // Writes that would fall outside the output are dropped: the sizes come from the file.
    void Put(int32_t x, int32_t y, unsigned value)
    {
        size_t at = size_t(y) * FRowStride + size_t(x);
        if (at < FOutSize)
            FOut[at] = uint8_t(value);
    }

    void DecodeQuadrant(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        FHistoryPos = 0;
        DecodeBlock(false, x0, y0, x1, y1, 0);
    }

    void DecodeBlock(bool forced, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int depth)
    {
        if (x0 >= x1 || y0 >= y1 || FEnded)
            return;
        if (depth > kMaxBlockDepth) {
            FEnded = true;
            return;
        }
        const unsigned mode = forced ? unsigned(bmSplit) : Read(kModeBits);
        switch (mode) {
        case bmFillRange:
            FillRange(x0, y0, x1, y1);
            break;
        case bmSplit:
        case bmSplitTwice: {
            const int32_t xm = int32_t((int64_t(x0) + x1) / 2);
            const int32_t ym = int32_t((int64_t(y0) + y1) / 2);
            const bool force = mode == bmSplitTwice;
            DecodeBlock(force, x0, y0, xm, ym, depth + 1);
            DecodeBlock(force, xm, y0, x1, ym, depth + 1);
            DecodeBlock(force, xm, ym, x1, y1, depth + 1);
            DecodeBlock(force, x0, ym, xm, y1, depth + 1);
            break;
        }
        case bmRaw:
            ReadRawBlock(x0, y0, x1, y1);
            break;
        case bmCopy:
            CopyBlock(x0, y0, x1, y1);
            break;
        default:
            FEnded = true;
            break;
        }
        FHistory[FHistoryPos] = {uint16_t(x0), uint16_t(y0)};
        FHistoryPos = (FHistoryPos + 1) % kHistorySize;
    }

    void FillRange(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        const unsigned code = Read(kRangeCodeBits);
        if (code != kKeepRange) {
            FRangeBits = int(code) + (code != 0 && FValueBits > 7 ? 1 : 0);
            FRangeBase = Read(FValueBits);
        }
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                Put(x, y, FRangeBits > 0 ? FRangeBase + Read(FRangeBits) : FRangeBase);
    }

    void ReadRawBlock(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                Put(x, y, Read(FValueBits));
    }

    // Rows whose source or target would reach outside the output are left as they are: the
    // history may point anywhere in damaged data.
    void CopyBlock(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        const auto [hx, hy] = FHistory[Read(kHistoryIndexBits)];
        const size_t width = size_t(x1 - x0);
        for (int32_t r = 0; r < y1 - y0; ++r) {
            const size_t from = (size_t(hy) + size_t(r)) * FRowStride + hx;
            const size_t to = size_t(y0 + r) * FRowStride + size_t(x0);
            if (from + width <= FOutSize && to + width <= FOutSize)
                std::memmove(FOut + to, FOut + from, width);
        }
    }

    const uint8_t* FIn;
    size_t FLeft;
    uint32_t FBits = 0;
    int FCount = 0;
    bool FEnded = false;
    uint8_t* FOut;
    size_t FOutSize;
    size_t FRowStride = 0;
    int FValueBits = 8;
    int FRangeBits = 0;
    unsigned FRangeBase = 0;
    std::array<std::pair<uint16_t, uint16_t>, kHistorySize> FHistory{};
    size_t FHistoryPos = 0;
};

// ---------------------------------------------------------------------------------------------
// The picture

// The bitmap format of a pixel depth: depths without a format of their own are widened.
TPixelFormat FormatForBits(int bits)
{
    if (bits == 1)
        return pf1bit;
    if (bits >= 2 && bits <= 4)
        return pf4bit;
    if (bits >= 5 && bits <= 8)
        return pf8bit;
    if (bits == 24)
        return pf24bit;
    throw EInvalidGraphic(kUnsupported);
}

// One stored row (`bits` a pixel) into a row of the bitmap's format.
void StoreRow(const uint8_t* src, size_t srcBytes, uint8_t* dst, int32_t width, int bits)
{
    const int formatBits = BitsPerPixelOf(FormatForBits(bits));
    if (formatBits == bits) {
        std::memcpy(dst, src, std::min(srcBytes, size_t(DibStride(width, bits))));
        return;
    }
    const unsigned mask = (1u << bits) - 1;
    for (int32_t x = 0; x < width; ++x) {
        const size_t bit = size_t(x) * size_t(bits);
        const unsigned pair = (unsigned(src[bit / 8]) << 8) | (bit / 8 + 1 < srcBytes ? src[bit / 8 + 1] : 0);
        const unsigned value = (pair >> (16 - bits - bit % 8)) & mask;
        if (formatBits == 4)
            dst[x / 2] |= uint8_t((x & 1) ? value : value << 4);
        else
            dst[x] = uint8_t(value);
    }
}

std::vector<TRGBQuad> ReadQvrPalette(const std::vector<uint8_t>& file, size_t at, int entries, uint32_t flags)
{
    std::vector<TRGBQuad> palette(size_t(std::max(entries, 0)));
    for (size_t i = 0; i < palette.size(); ++i) {
        uint8_t triple[3] = {};
        for (size_t k = 0; k < 3; ++k) {
            size_t pos = at + 3 * i + k;
            triple[k] = pos < file.size() ? file[pos] : 0;
        }
        if (flags & qiPaletteRGB) {
            palette[i] = TRGBQuad{triple[2], triple[1], triple[0], 0};
        } else {
            TColor c = HLSToRGB(PackHLS(THLS{triple[0], triple[1], triple[2]}));
            palette[i] = TRGBQuad{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0};
        }
    }
    return palette;
}

// Everything a zlib stream gives, up to `size` bytes; what comes before damage or the end of
// the input is kept.
size_t InflateInto(const uint8_t* data, size_t dataSize, uint8_t* out, size_t size)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return 0;
    z.next_in = const_cast<uint8_t*>(data);
    z.next_out = out;
    size_t produced = 0;
    while (produced < size && dataSize > 0) {
        // zlib counts in 32 bits; feed larger blocks in steps.
        const uInt inStep = uInt(std::min<size_t>(dataSize, 1u << 30));
        const uInt outStep = uInt(std::min<size_t>(size - produced, 1u << 30));
        z.avail_in = inStep;
        z.avail_out = outStep;
        int rc = inflate(&z, Z_NO_FLUSH);
        dataSize -= inStep - z.avail_in;
        produced += outStep - z.avail_out;
        if (rc != Z_OK)
            break;
    }
    inflateEnd(&z);
    return produced;
}

// The file's bytes as the headers are read: a read that asks for more than the size given to
// the reader fails as premature, one that meets the end of the bytes as a read error.
class THeaderReader {
public:
    THeaderReader(const std::vector<uint8_t>& file, int64_t size) : FFile(file), FBytesLeft(size) {}

    void Read(size_t at, void* out, size_t n)
    {
        if (FBytesLeft < int64_t(n))
            throw EInvalidGraphic(kPrematureEnd);
        const size_t got = at < FFile.size() ? std::min(n, FFile.size() - at) : 0;
        std::memcpy(out, FFile.data() + std::min(at, FFile.size()), got);
        FBytesLeft -= int64_t(got);
        if (got < n)
            throw EInvalidGraphic(kReadError);
    }

private:
    const std::vector<uint8_t>& FFile;
    int64_t FBytesLeft;
};

// The pixel data of a picture: the bytes from its offset to the end of the file.
struct TPixelSource {
    const uint8_t* Data;
    size_t Size;
};

class TQvrDecoder {
public:
    TQvrDecoder(const TQvrImageHeader& header, TPixelSource source)
        : FHeader(header), FSource(source), FWidth(header.Width), FHeight(header.Height), FBits(header.BitsPerPixel),
          FRowBytes(size_t(DibStride(header.Width, header.BitsPerPixel)))
    {
    }

    // All rows into a bitmap of the picture's format. Rows that the data does not cover stay 0.
    TDibImage DecodeAll(std::vector<TRGBQuad> palette)
    {
        TDibImage image(FWidth, FHeight, FormatForBits(FBits));
        if (image.Indexed() && !palette.empty())
            image.Palette() = std::move(palette);
        // Rows come bottom-up; a depth that the bitmap holds as it is decodes in place.
        const bool inPlace = image.BitsPerPixel() == FBits;
        std::vector<uint8_t> block(inPlace ? 0 : FRowBytes * size_t(FHeight));
        uint8_t* rows = inPlace ? image.Bits() : block.data();
        const size_t total = FRowBytes * size_t(FHeight);
        switch (FHeader.Compression) {
        case qcRaw:
            std::memcpy(rows, FSource.Data, std::min(total, FSource.Size));
            break;
        case qcZlib:
            InflateInto(FSource.Data, FSource.Size, rows, total);
            break;
        case qcRectangle:
            DecodeRectangles(rows, total);
            break;
        default:
            throw EInvalidGraphic(kUnsupported);
        }
        if (inPlace) {
            for (int32_t k = 0; k < FHeight / 2; ++k)
                std::swap_ranges(image.Row(k), image.Row(k) + FRowBytes, image.Row(FHeight - 1 - k));
        } else {
            for (int32_t k = 0; k < FHeight; ++k)
                StoreRow(rows + size_t(k) * FRowBytes, FRowBytes, image.Row(FHeight - 1 - k), FWidth, FBits);
        }
        return image;
    }

    // Rows one at a time into the bitmap, reporting each (raw and zlib rows only).
    void DecodeIncremental(TBitmap& bitmap, const TProgressEvent& progress)
    {
        if (FHeader.Compression != qcRaw && FHeader.Compression != qcZlib)
            throw EInvalidGraphic(kUnsupported);
        std::vector<uint8_t> rows(FRowBytes);
        size_t consumed = 0;
        std::vector<uint8_t> inflated;
        if (FHeader.Compression == qcZlib) {
            inflated.resize(FRowBytes * size_t(FHeight));
            inflated.resize(InflateInto(FSource.Data, FSource.Size, inflated.data(), inflated.size()));
        }
        const TPixelSource from = FHeader.Compression == qcZlib ? TPixelSource{inflated.data(), inflated.size()} : FSource;
        for (int32_t k = 0; k < FHeight; ++k) {
            std::fill(rows.begin(), rows.end(), 0);
            if (consumed < from.Size)
                std::memcpy(rows.data(), from.Data + consumed, std::min(FRowBytes, from.Size - consumed));
            consumed += FRowBytes;
            const int32_t y = FHeight - 1 - k;
            StoreRow(rows.data(), FRowBytes, bitmap.ScanLine(y), FWidth, FBits);
            progress(psRunning, MulDiv(k, 100, FHeight), true, TRect{0, y, FWidth, y + 1}, "");
        }
    }

private:
    // The codec counts bytes: a 24-bit picture's rows are three bytes a pixel wide.
    void DecodeRectangles(uint8_t* rows, size_t total)
    {
        const size_t coded = std::min<size_t>(FHeader.CodedSize, FSource.Size);
        const int32_t codecWidth = FBits == 24 ? FWidth * 3 : FWidth;
        QvrRectDecode(FSource.Data, coded, rows, codecWidth, FHeight, total);
    }

    const TQvrImageHeader& FHeader;
    TPixelSource FSource;
    int32_t FWidth;
    int32_t FHeight;
    int FBits;
    size_t FRowBytes;
};

std::vector<uint8_t> ReadPictureBytes(TStream& stream, int64_t size)
{
    int64_t available = stream.Remaining();
    if (size < 0 || size > available)
        size = available;
    if (size > kMaxPictureFileBytes)
        throw EInvalidGraphic(kNotValid);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (!bytes.empty())
        stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    return bytes;
}

} // namespace

// ---------------------------------------------------------------------------------------------

tIMGRect::~tIMGRect()
{
    if (OwnsBuffer)
        delete[] Buffer;
}

bool tIMGRect::Decode(const uint8_t* data, size_t dataSize, int /*flags*/, int32_t width, int32_t height,
                      size_t outSize)
{
    if (OwnsBuffer) {
        delete[] Buffer;
        Buffer = nullptr;
        Buffer = new uint8_t[outSize]();
    }
    BufferSize = outSize;
    TRectDecoder decoder(data, dataSize, Buffer, BufferSize);
    return decoder.Run(width, height);
}

void QvrRectDecode(const uint8_t* data, size_t dataSize, uint8_t* out, int32_t width, int32_t height, size_t outSize)
{
    tIMGRect codec;
    codec.OwnsBuffer = false;
    codec.Buffer = out;
    codec.Decode(data, dataSize, 0, width, height, outSize);
}

TQVR::TQVR()
{
    HasSignature = true;
    IsPreview = true;
}

bool TQVR::CanLoad(TStream& stream)
{
    uint8_t head[4] = {};
    return stream.Read(head, sizeof head) == 4 && std::memcmp(head, kQvrSignature, 4) == 0;
}

void TQVR::ReadThumbnail(const std::vector<uint8_t>& file, const TQvrFileHeader& header)
{
    const size_t from = std::min<size_t>(header.ThumbnailOffset, file.size());
    const size_t to = std::clamp<size_t>(header.ImageHeaderOffset, from, file.size());
    std::vector<uint8_t> bytes(file.begin() + ptrdiff_t(from), file.begin() + ptrdiff_t(to));
    if (header.ThumbnailCoding == qcRectangle) {
        std::vector<uint8_t> decoded(kThumbnail332Bytes, 0);
        QvrRectDecode(bytes.data(), bytes.size(), decoded.data(), kThumbnailSide, kThumbnailSide, decoded.size());
        bytes = std::move(decoded);
    }
    const bool preview555 = header.Flags & qfThumbnail555;
    const bool compressed = header.ThumbnailCoding == qcZlib;
    // Thumbnail bytes that the file does not hold read as black.
    if (!compressed)
        bytes.resize(std::max(bytes.size(), preview555 ? kPreview555Bytes : size_t(kThumbnail332Bytes)), 0);
    TMemoryStream stream;
    if (!bytes.empty())
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    try {
        Bitmap.SetHandle(preview555 ? ReadPreview555(stream, kThumbnailSide, kThumbnailSide, compressed)
                                    : ReadThumbnail332(stream, true));
    } catch (const EStreamError&) {
        throw EInvalidGraphic(kReadError);
    }
}

void TQVR::ReadImage(TStream& stream, int64_t size)
{
    // A bitmap too large to make is reported as this picture's error, not the system's.
    try {
        ReadQvr(stream, size);
    } catch (const EOutOfResources& e) {
        throw EInvalidGraphic(e.Message());
    } catch (const std::bad_alloc&) {
        throw EInvalidGraphic("Out of system resources");
    }
}

void TQVR::ReadQvr(TStream& stream, int64_t size)
{
    const bool incremental = bool(OnProgress);
    if (size < int64_t(sizeof(TQvrFileHeader)))
        throw EInvalidGraphic(kNotValid);
    const std::vector<uint8_t> file = ReadPictureBytes(stream, size);
    THeaderReader reader(file, size);

    uint8_t raw[sizeof(TQvrFileHeader)] = {};
    reader.Read(0, raw, sizeof raw);
    if (std::memcmp(raw, kQvrSignature, 4) != 0)
        throw EInvalidGraphic(kNotValid);
    TQvrFileHeader header;
    std::memcpy(&header, raw, sizeof header);
    if (header.HeaderSize < sizeof raw) {
        std::memset(raw + header.HeaderSize, 0, sizeof raw - header.HeaderSize);
        std::memcpy(&header, raw, sizeof header);
    }

    const uint16_t coding = header.ThumbnailCoding;
    if (GraphicPreviewMode && header.ThumbnailOffset != 0 &&
        (coding == qcRaw || coding == qcRectangle || coding == qcZlib)) {
        ReadThumbnail(file, header);
        return;
    }
    if (header.Flags & qfRejectedKind)
        throw EInvalidGraphic(kUnsupported);

    const size_t at = header.ImageHeaderOffset;
    TQvrImageHeader image;
    reader.Read(at, &image, sizeof image);
    if (image.Width <= 0 || image.Height <= 0)
        throw EInvalidGraphic(kNotValid);
    const TPixelFormat format = FormatForBits(image.BitsPerPixel);

    std::vector<TRGBQuad> palette;
    if (image.Flags & qiHasPalette) {
        palette = ReadQvrPalette(file, at + image.Size, image.PaletteEntries, image.Flags);
        if (format != pf24bit && palette.size() > (size_t(1) << BitsPerPixelOf(format)))
            palette.resize(size_t(1) << BitsPerPixelOf(format));
    }

    const size_t pixelsAt = std::min(file.size(), at + image.PixelDataOffset);
    const TPixelSource source{file.data() + pixelsAt, file.size() - pixelsAt};
    const size_t total = size_t(DibStride(image.Width, image.BitsPerPixel)) * size_t(image.Height);
    if ((image.Compression == qcRaw || image.Compression == qcZlib) && total / kMaxInflateRatio > source.Size)
        throw EInvalidGraphic(kReadError);
    const size_t coded = std::min<size_t>(image.CodedSize, source.Size);
    const size_t built = size_t(image.Width) * size_t(image.Height) * 4;
    if (image.Compression == qcRectangle && built > kFreeRectangleBytes && built / kMaxRectangleRatio > coded)
        throw EInvalidGraphic(kReadError);
    TQvrDecoder decoder(image, source);
    const TRect whole{0, 0, image.Width, image.Height};
    if (incremental && (image.Compression == qcRaw || image.Compression == qcZlib)) {
        OnProgress(psStarting, 0, true, whole, kLoadingMessage);
        auto target = new TDibImage(TDibImage::Uncleared(image.Width, image.Height, format));
        if (target->Indexed() && !palette.empty())
            target->Palette() = palette;
        target->Fill(0xFF000000);
        Bitmap.SetHandle(target);
        decoder.DecodeIncremental(Bitmap, OnProgress);
        OnProgress(psEnding, 100, true, whole, "");
        return;
    }
    const TDibImage pixels = decoder.DecodeAll(std::move(palette));
    Bitmap.SetHandle(new TDibImage(pixels.Converted(pf32bit)));
}

namespace {

const TGraphicFormatRegistration QvrFormat("qvr", "QVR Graphic Format", GraphicClassOf<TQVR>(), false, gsoQVR);

} // namespace

} // namespace kym
