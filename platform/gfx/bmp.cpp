// BMP files and packed DIBs.
#include <algorithm>
#include <cstring>
#include <memory>

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/gfx/bytereader.h"
#include "platform/gfx/codecs.h"

namespace kym {

namespace {

constexpr uint16_t kBmpSignature = 0x4D42; // "BM"
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr const char* kFormat = "Bitmap";
constexpr uint64_t kRleMaxPixelsPerByte = 512;
constexpr uint64_t kRleMinPixels = 65536;

struct DibHeader {
    uint32_t HeaderSize = 0;
    int32_t Width = 0;
    int32_t Height = 0; // rows of the image itself, always positive
    bool TopDown = false;
    int Bits = 0;
    uint32_t Compression = BI_RGB;
    uint32_t ColorsUsed = 0;
    TBitFields Masks;
    std::vector<TRGBQuad> Palette;
};

// Reads the info header, the masks and the colour table; the reader is left after them.
DibHeader ReadHeader(TByteReader& in, bool iconImage)
{
    DibHeader h;
    size_t start = in.Position();
    h.HeaderSize = in.U32();
    if (h.HeaderSize < kCoreHeaderSize || h.HeaderSize > in.Remaining() + 4)
        in.Fail("has an invalid header");
    int32_t height;
    if (h.HeaderSize == kCoreHeaderSize) {
        h.Width = in.U16();
        height = int16_t(in.U16());
        if (in.U16() != 1)
            in.Fail("has an invalid plane count");
        h.Bits = in.U16();
    } else {
        if (h.HeaderSize < kInfoHeaderSize)
            in.Fail("has an invalid header");
        h.Width = in.I32();
        height = in.I32();
        if (in.U16() != 1)
            in.Fail("has an invalid plane count");
        h.Bits = in.U16();
        h.Compression = in.U32();
        in.Skip(12); // image size, resolution
        h.ColorsUsed = in.U32();
        in.Skip(4);
        if (h.HeaderSize >= 52) {
            h.Masks = {in.U32(), in.U32(), in.U32()};
        }
        in.Seek(start + h.HeaderSize);
        if (h.Compression == BI_BITFIELDS && h.HeaderSize < 52)
            h.Masks = {in.U32(), in.U32(), in.U32()};
    }
    if (height == INT32_MIN)
        in.Fail("has an invalid size");
    h.TopDown = height < 0;
    h.Height = height < 0 ? -height : height;
    if (iconImage)
        h.Height /= 2;
    if (h.Width <= 0 || h.Height <= 0 || h.Width > kMaxImageSide || h.Height > kMaxImageSide)
        in.Fail("has an invalid size");
    switch (h.Bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: in.Fail("has an unsupported bit count");
    }
    bool rle = h.Compression == BI_RLE8 || h.Compression == BI_RLE4;
    if ((h.Compression == BI_RLE8 && h.Bits != 8) || (h.Compression == BI_RLE4 && h.Bits != 4) ||
        (h.Compression == BI_BITFIELDS && h.Bits != 16 && h.Bits != 32) || h.Compression > BI_BITFIELDS)
        in.Fail("has an unsupported compression");
    if (rle && h.TopDown)
        in.Fail("has an invalid size");
    if (h.Compression == BI_BITFIELDS && (!h.Masks.Red || !h.Masks.Green || !h.Masks.Blue))
        in.Fail("has invalid bit fields");
    if (h.Bits <= 8) {
        uint32_t maxColors = 1u << h.Bits;
        uint32_t count = h.ColorsUsed == 0 || h.ColorsUsed > maxColors ? maxColors : h.ColorsUsed;
        size_t entry = h.HeaderSize == kCoreHeaderSize ? 3 : 4;
        in.Need(count * entry);
        h.Palette.resize(maxColors);
        for (uint32_t i = 0; i < count; ++i) {
            TRGBQuad& q = h.Palette[i];
            q.rgbBlue = in.U8();
            q.rgbGreen = in.U8();
            q.rgbRed = in.U8();
            if (entry == 4)
                in.Skip(1);
        }
    }
    return h;
}

TDibImage MakeImage(const DibHeader& h)
{
    switch (h.Bits) {
    case 1: return TDibImage(h.Width, h.Height, pf1bit);
    case 4: return TDibImage(h.Width, h.Height, pf4bit);
    case 8: return TDibImage(h.Width, h.Height, pf8bit);
    case 24: return TDibImage(h.Width, h.Height, pf24bit);
    case 16:
        if (h.Compression != BI_BITFIELDS || h.Masks == TBitFields{0x7C00, 0x3E0, 0x1F})
            return TDibImage(h.Width, h.Height, pf15bit);
        if (h.Masks == TBitFields{0xF800, 0x7E0, 0x1F})
            return TDibImage(h.Width, h.Height, pf16bit);
        return TDibImage(h.Width, h.Height, pfCustom, 16, h.Masks);
    default:
        if (h.Compression != BI_BITFIELDS || h.Masks == TBitFields{0xFF0000, 0xFF00, 0xFF})
            return TDibImage(h.Width, h.Height, pf32bit);
        return TDibImage(h.Width, h.Height, pfCustom, 32, h.Masks);
    }
}

void DecodeRows(TByteReader& in, const DibHeader& h, TDibImage& image)
{
    size_t stride = size_t(image.Stride());
    in.Need(stride * size_t(h.Height));
    for (int32_t i = 0; i < h.Height; ++i) {
        int32_t y = h.TopDown ? i : h.Height - 1 - i;
        std::memcpy(image.Row(y), in.Here(), stride);
        in.Skip(stride);
    }
}

void PutIndex(TDibImage& image, int bits, int32_t x, int32_t y, uint8_t index)
{
    uint8_t* row = image.Row(y);
    if (bits == 8)
        row[x] = index;
    else
        row[x >> 1] = (x & 1) ? uint8_t((row[x >> 1] & 0xF0) | (index & 0x0F)) : uint8_t((row[x >> 1] & 0x0F) | (index << 4));
}

// RLE streams are bottom-up. Pixels outside the picture are dropped, pixels the stream skips
// stay index 0; running out of input between records ends the picture like an end marker,
// running out inside a record is damage.
void DecodeRle(TByteReader& in, const DibHeader& h, TDibImage& image)
{
    int bits = h.Bits;
    int32_t x = 0, line = 0; // line counts from the bottom
    auto put = [&](uint8_t index) {
        if (x < h.Width && line < h.Height)
            PutIndex(image, bits, x, h.Height - 1 - line, index);
        ++x;
    };
    while (in.Remaining() >= 2 && line < h.Height) {
        uint8_t count = in.U8();
        uint8_t value = in.U8();
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                put(bits == 8 ? value : ((i & 1) ? (value & 0x0F) : (value >> 4)));
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++line;
            break;
        case 1: // end of picture
            return;
        case 2: { // delta
            uint8_t dx = in.U8();
            uint8_t dy = in.U8();
            x += dx;
            line += dy;
            break;
        }
        default: { // absolute run, padded to a 16-bit boundary
            int n = value;
            size_t bytes = bits == 8 ? size_t(n) : size_t((n + 1) / 2);
            in.Need(bytes);
            const uint8_t* p = in.Here();
            for (int i = 0; i < n; ++i)
                put(bits == 8 ? p[i] : ((i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4)));
            in.Skip(bytes);
            if (bytes & 1)
                in.Skip(std::min<size_t>(1, in.Remaining()));
            break;
        }
        }
    }
}

TDibImage DecodeDib(TByteReader& in, bool iconImage, size_t pixelOffset)
{
    DibHeader h = ReadHeader(in, iconImage);
    if (pixelOffset)
        in.Seek(pixelOffset);
    bool rle = h.Compression == BI_RLE8 || h.Compression == BI_RLE4;
    // Sizes are checked against the input before the image is allocated. Plain rows must all
    // be there; a run-length record yields at most 255 pixels, and deltas skip, so a generous
    // multiple of the input bounds a genuine RLE picture.
    uint64_t pixels = uint64_t(h.Width) * uint64_t(h.Height);
    if (!rle && uint64_t(DibStride(h.Width, h.Bits)) * uint64_t(h.Height) > in.Remaining())
        in.Fail("is truncated");
    if (rle && pixels > uint64_t(in.Remaining()) * kRleMaxPixelsPerByte + kRleMinPixels)
        in.Fail("is truncated");
    TDibImage image = MakeImage(h);
    if (image.Indexed())
        image.Palette() = h.Palette;
    if (rle) {
        size_t bytes = in.Remaining();
        TByteReader rle(in.Here(), bytes, kFormat);
        DecodeRle(rle, h, image);
        in.Skip(rle.Position());
    } else {
        DecodeRows(in, h, image);
    }
    return image;
}

void Put16(TStream& s, uint16_t v) { s.WriteBuffer(&v, 2); }
void Put32(TStream& s, uint32_t v) { s.WriteBuffer(&v, 4); }

} // namespace

TDibImage ReadPackedDib(const uint8_t* data, size_t size, bool iconImage, size_t* rowsEnd)
{
    TByteReader in(data, size, kFormat);
    TDibImage image = DecodeDib(in, iconImage, 0);
    if (rowsEnd)
        *rowsEnd = in.Position();
    return image;
}

namespace {

TDibImage DecodeBmpFile(const uint8_t* data, size_t size)
{
    TByteReader in(data, size, kFormat);
    if (size < kFileHeaderSize + kCoreHeaderSize || in.U16() != kBmpSignature)
        throw EInvalidGraphic("Bitmap image is not valid");
    in.Skip(8); // file size and reserved words: often wrong in files that are otherwise fine
    uint32_t offBits = in.U32();
    // A pixel offset outside the file is ignored: the rows then follow the colour table.
    size_t pixelOffset = offBits > kFileHeaderSize && offBits < size ? offBits : 0;
    return DecodeDib(in, false, pixelOffset);
}

// The bytes read first from a file: the headers and the colour table of any plain bitmap.
constexpr int64_t kHeadBytes = 64 * 1024;

// A plain (not run-length) bitmap file has its rows read straight into the image, bottom row
// first, in a few calls: the file's bytes are not first gathered in a block of their own. The
// file is left at its end. Anything else (or a file that changes under the read) returns false
// with the file where it was, for the reader of whole files.
bool ReadPlainBmpFile(TFileStream& file, TDibImage& image)
{
    const int64_t position = file.Position();
    const int64_t size = file.Size();
    const int64_t remaining = size - position;
    if (remaining <= kHeadBytes || remaining > kMaxPictureFileBytes)
        return false;
    std::vector<uint8_t> head(static_cast<size_t>(kHeadBytes));
    if (::pread(file.Handle(), head.data(), head.size(), off_t(position)) != ssize_t(head.size()))
        return false;
    try {
        TByteReader in(head.data(), head.size(), kFormat);
        if (in.U16() != kBmpSignature)
            return false;
        in.Skip(8);
        const uint32_t offBits = in.U32();
        DibHeader h = ReadHeader(in, false);
        if (h.Compression == BI_RLE8 || h.Compression == BI_RLE4 || h.Width <= 0 || h.Height <= 0)
            return false;
        const int64_t rowsStart = offBits > kFileHeaderSize && offBits < uint64_t(remaining) ? int64_t(offBits)
                                                                                            : int64_t(in.Position());
        // The rows must fit what the file holds before the image is made: a small file may
        // declare a picture of a gigabyte.
        const int64_t stride = DibStride(h.Width, h.Bits);
        if (rowsStart + stride * h.Height > remaining)
            return false;
        TDibImage made = MakeImage(h);
        // Rows are read straight into the image: a depth it keeps in rows of another width is
        // left to the reader of whole files.
        if (made.Stride() != stride)
            return false;
        if (made.Indexed())
            made.Palette() = h.Palette;
        std::vector<iovec> rows(size_t(h.Height));
        for (int32_t i = 0; i < h.Height; ++i) {
            const int32_t y = h.TopDown ? i : h.Height - 1 - i;
            rows[size_t(i)] = iovec{made.Row(y), size_t(stride)};
        }
        int64_t offset = position + rowsStart;
        for (size_t done = 0; done < rows.size();) {
            const int count = int(std::min<size_t>(rows.size() - done, IOV_MAX));
            const ssize_t want = ssize_t(stride) * count;
            if (::preadv(file.Handle(), rows.data() + done, count, off_t(offset)) != want)
                return false;
            offset += want;
            done += size_t(count);
        }
        image = std::move(made);
    } catch (const std::exception&) {
        return false;
    }
    file.SetPosition(size);
    return true;
}

} // namespace

TDibImage ReadBmp(TStream& stream)
{
    // A file already in memory (a picture keeps its file's bytes) is decoded where it lies
    // rather than copied whole first.
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
        const int64_t position = memory->Position();
        const int64_t size = memory->Size();
        const int64_t remaining = size > position ? size - position : 0;
        if (remaining > kMaxPictureFileBytes)
            throw EInvalidGraphic(AnsiString(kFormat) + " image is too large");
        memory->SetPosition(size > position ? size : position);
        return DecodeBmpFile(memory->Memory() + (remaining > 0 ? position : 0), size_t(remaining));
    }
    if (auto* file = dynamic_cast<TFileStream*>(&stream)) {
        TDibImage image;
        if (ReadPlainBmpFile(*file, image))
            return image;
    }
    // Read into a block that is not cleared first: every byte of it is read over.
    int64_t remaining = stream.Remaining();
    if (remaining < 0)
        remaining = 0;
    if (remaining > kMaxPictureFileBytes)
        throw EInvalidGraphic(AnsiString(kFormat) + " image is too large");
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size_t(remaining) + 1]);
    if (remaining > 0)
        stream.ReadBuffer(bytes.get(), remaining);
    return DecodeBmpFile(bytes.get(), size_t(remaining));
}

void WriteBmp(TStream& stream, const TDibImage& image)
{
    int bits = image.BitsPerPixel();
    bool fields = image.Format() == pf16bit || image.Format() == pfCustom;
    uint32_t paletteBytes = image.Indexed() ? uint32_t(image.Palette().size() * 4) : 0;
    uint32_t offBits = kFileHeaderSize + kInfoHeaderSize + (fields ? 12 : 0) + paletteBytes;
    uint32_t dataBytes = uint32_t(image.Stride()) * uint32_t(image.Height());
    Put16(stream, kBmpSignature);
    Put32(stream, offBits + dataBytes);
    Put32(stream, 0);
    Put32(stream, offBits);
    Put32(stream, kInfoHeaderSize);
    Put32(stream, uint32_t(image.Width()));
    Put32(stream, uint32_t(image.Height()));
    Put16(stream, 1);
    Put16(stream, uint16_t(bits));
    Put32(stream, fields ? BI_BITFIELDS : BI_RGB);
    Put32(stream, dataBytes);
    Put32(stream, 3780); // 96 DPI in pixels per metre
    Put32(stream, 3780);
    Put32(stream, image.Indexed() ? uint32_t(image.Palette().size()) : 0);
    Put32(stream, 0);
    if (fields) {
        Put32(stream, image.Masks().Red);
        Put32(stream, image.Masks().Green);
        Put32(stream, image.Masks().Blue);
    }
    if (paletteBytes)
        stream.WriteBuffer(image.Palette().data(), paletteBytes);
    for (int32_t y = image.Height() - 1; y >= 0; --y)
        stream.WriteBuffer(image.Row(y), image.Stride());
}

bool IsMetafileSignature(const uint8_t* data, size_t size)
{
    if (size >= 4 && data[0] == 0xD7 && data[1] == 0xCD && data[2] == 0xC6 && data[3] == 0x9A)
        return true; // placeable metafile
    if (size >= 44 && data[0] == 1 && data[1] == 0 && data[2] == 0 && data[3] == 0 && data[40] == ' ' &&
        data[41] == 'E' && data[42] == 'M' && data[43] == 'F')
        return true; // enhanced metafile
    // A plain Windows metafile: type 1 (memory) or 2 (disk), header of 9 words, version 0x100 or 0x300.
    return size >= 18 && (data[0] == 1 || data[0] == 2) && data[1] == 0 && data[2] == 9 && data[3] == 0 &&
           (data[5] == 1 || data[5] == 3) && data[4] == 0;
}

} // namespace kym
