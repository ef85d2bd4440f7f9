#include "model/uPCX.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace kym {

namespace {

constexpr const char* kUnsupportedFormat = "Unsupported PCX file format.";
constexpr const char* kFileReadError = "File read error!";

// Header offsets of the fields the reader uses.
constexpr size_t kOffBitsPerPixel = 3;
constexpr size_t kOffXmin = 4;
constexpr size_t kOffYmin = 6;
constexpr size_t kOffXmax = 8;
constexpr size_t kOffYmax = 10;
constexpr size_t kOffColorMap = 16;
constexpr size_t kOffPlanes = 65;
constexpr size_t kOffBytesPerLine = 66;
constexpr int kHeaderColors = 16;

// A code byte at or above this starts a run; its low six bits are the run's length.
constexpr uint8_t kRunCode = 0xC0;
constexpr size_t kLongestRun = 63;

uint16_t U16At(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

struct TPcxHeader {
    int Bits = 0;
    int Planes = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    size_t BytesPerLine = 0;
    const uint8_t* ColorMap = nullptr; // 16 red, green, blue triples
};

TPcxHeader ParseHeader(const uint8_t* data)
{
    TPcxHeader h;
    h.Bits = data[kOffBitsPerPixel];
    h.Planes = data[kOffPlanes];
    h.Width = int32_t(U16At(data + kOffXmax)) - int32_t(U16At(data + kOffXmin)) + 1;
    h.Height = int32_t(U16At(data + kOffYmax)) - int32_t(U16At(data + kOffYmin)) + 1;
    h.BytesPerLine = U16At(data + kOffBytesPerLine);
    h.ColorMap = data + kOffColorMap;
    return h;
}

std::vector<TRGBQuad> TriplesToQuads(const uint8_t* rgb, size_t count)
{
    std::vector<TRGBQuad> quads(count);
    for (size_t i = 0; i < count; ++i)
        quads[i] = TRGBQuad{rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i], 0};
    return quads;
}

// The pixel data: bytes from the end of the header up to the picture's end, never beyond.
class TRunReader {
public:
    TRunReader(const uint8_t* begin, const uint8_t* end) : FPos(begin), FEnd(end) {}

    size_t Remaining() const { return size_t(FEnd - FPos); }

    // One scan line. A run reaching past the line's end is cut there: lines are coded one
    // by one, and nothing may be written beyond the line.
    void DecodeLine(uint8_t* line, size_t length)
    {
        size_t n = 0;
        while (n < length) {
            uint8_t code = Next();
            if (code < kRunCode) {
                line[n++] = code;
                continue;
            }
            uint8_t value = Next();
            size_t run = std::min(size_t(code - kRunCode), length - n);
            std::memset(line + n, value, run);
            n += run;
        }
    }

private:
    uint8_t Next()
    {
        if (FPos == FEnd)
            throw EInvalidGraphic(kFileReadError);
        return *FPos++;
    }

    const uint8_t* FPos;
    const uint8_t* FEnd;
};

// One decoder per kind of picture. Each decoded scan line is stored in its row of a pixel
// block in the bitmap format the kind maps to; the block then becomes a screen bitmap.
class MDecoder {
public:
    MDecoder(const uint8_t* data, size_t size, const TPcxHeader& header) : FData(data), FSize(size), FHeader(header) {}
    virtual ~MDecoder() = default;

    HBITMAP CreatePcxBitmap()
    {
        if (FHeader.Width <= 0 || FHeader.Height <= 0 || !LineCoversWidth())
            throw EInvalidGraphic(kUnsupportedFormat);
        TRunReader reader(FData + std::min(kPcxHeaderSize, FSize), FData + FSize);
        // Every line takes at least one code byte per longest run: a picture that claims
        // more lines than its data can hold is refused before its block is allocated.
        size_t lineLength = ScanLineLength();
        size_t leastPerLine = (lineLength + kLongestRun - 1) / kLongestRun;
        if (leastPerLine > 0 && reader.Remaining() / leastPerLine < size_t(FHeader.Height))
            throw EInvalidGraphic(kFileReadError);
        std::unique_ptr<TDibImage> block;
        try {
            block = std::make_unique<TDibImage>(FHeader.Width, FHeader.Height, BlockFormat());
        } catch (const EOutOfResources&) {
            return nullptr;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        FillPixels(reader, *block);
        block->Palette() = BuildColorTable();
        // The screen bitmap is four bytes a pixel; one that cannot be made leaves the picture
        // empty, as a block that cannot be allocated does.
        try {
            return new TDibImage(block->Converted(pf32bit));
        } catch (const EOutOfResources&) {
            return nullptr;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

protected:
    virtual TPixelFormat BlockFormat() const = 0;
    // Whether one plane's line holds the picture's width.
    virtual bool LineCoversWidth() const = 0;
    virtual void StoreLine(const uint8_t* line, uint8_t* row) const = 0;
    virtual std::vector<TRGBQuad> BuildColorTable() const { return {}; }

    size_t ScanLineLength() const { return FHeader.BytesPerLine * size_t(FHeader.Planes); }
    std::vector<TRGBQuad> HeaderColors(size_t count) const { return TriplesToQuads(FHeader.ColorMap, count); }

    const uint8_t* FData;
    size_t FSize;
    TPcxHeader FHeader;

private:
    // Lines come from the top of the picture down.
    void FillPixels(TRunReader& reader, TDibImage& block) const
    {
        std::vector<uint8_t> line(ScanLineLength());
        for (int32_t y = 0; y < FHeader.Height; ++y) {
            reader.DecodeLine(line.data(), line.size());
            StoreLine(line.data(), block.Row(y));
        }
    }
};

// One plane of 1 to 8 bits. Depths that have no bitmap format of their own are widened to
// the next one (4 or 8 bits) so that their pixels keep their colours.
class MDecoder256 : public MDecoder {
public:
    using MDecoder::MDecoder;

protected:
    TPixelFormat BlockFormat() const override
    {
        return FHeader.Bits == 1 ? pf1bit : FHeader.Bits <= 4 ? pf4bit : pf8bit;
    }
    bool LineCoversWidth() const override
    {
        return uint64_t(FHeader.BytesPerLine) * 8 >= uint64_t(FHeader.Width) * uint64_t(FHeader.Bits);
    }
    void StoreLine(const uint8_t* line, uint8_t* row) const override
    {
        const int bits = FHeader.Bits;
        if (bits == 1 || bits == 4 || bits == 8) {
            std::memcpy(row, line, (size_t(FHeader.Width) * size_t(bits) + 7) / 8);
            return;
        }
        const unsigned mask = (1u << bits) - 1;
        for (int32_t x = 0; x < FHeader.Width; ++x) {
            size_t bit = size_t(x) * size_t(bits);
            unsigned pair = (unsigned(line[bit / 8]) << 8) | (bit / 8 + 1 < FHeader.BytesPerLine ? line[bit / 8 + 1] : 0);
            unsigned value = (pair >> (16 - bits - bit % 8)) & mask;
            if (bits <= 4)
                row[x / 2] |= uint8_t((x & 1) ? value : value << 4);
            else
                row[x] = uint8_t(value);
        }
    }
    std::vector<TRGBQuad> BuildColorTable() const override
    {
        const size_t colors = size_t(1) << FHeader.Bits;
        if (FHeader.Bits < 5)
            return HeaderColors(colors);
        if (const uint8_t* vga = ReadVgaPalette())
            return TriplesToQuads(vga, 256);
        // No trailing palette: the pixels are read as grey levels.
        std::vector<TRGBQuad> grey(colors);
        for (size_t i = 0; i < colors; ++i) {
            uint8_t level = uint8_t(i * 255 / (colors - 1));
            grey[i] = TRGBQuad{level, level, level, 0};
        }
        return grey;
    }

private:
    const uint8_t* ReadVgaPalette() const
    {
        if (FSize < kPcxVgaPaletteSize)
            return nullptr;
        const uint8_t* marker = FData + FSize - kPcxVgaPaletteSize;
        return *marker == kPcxVgaPaletteMarker ? marker + 1 : nullptr;
    }
};

// Four 1-bit planes holding bits 0 to 3 of each pixel's colour index.
class MDecoder16 : public MDecoder {
public:
    using MDecoder::MDecoder;

protected:
    TPixelFormat BlockFormat() const override { return pf4bit; }
    bool LineCoversWidth() const override { return uint64_t(FHeader.BytesPerLine) * 8 >= uint64_t(FHeader.Width); }
    void StoreLine(const uint8_t* line, uint8_t* row) const override
    {
        const size_t bpl = FHeader.BytesPerLine;
        for (int32_t x = 0; x < FHeader.Width; ++x) {
            const size_t i = size_t(x) / 8;
            const int shift = 7 - x % 8;
            unsigned value = 0;
            for (int plane = 0; plane < 4; ++plane)
                value |= ((line[plane * bpl + i] >> shift) & 1u) << plane;
            row[x / 2] |= uint8_t((x & 1) ? value : value << 4);
        }
    }
    std::vector<TRGBQuad> BuildColorTable() const override { return HeaderColors(kHeaderColors); }
};

// Three 8-bit planes: red, green, blue. Plane bytes beyond the width are padding.
class MDecoder16M : public MDecoder {
public:
    using MDecoder::MDecoder;

protected:
    TPixelFormat BlockFormat() const override { return pf24bit; }
    bool LineCoversWidth() const override { return FHeader.BytesPerLine >= size_t(FHeader.Width); }
    void StoreLine(const uint8_t* line, uint8_t* row) const override
    {
        const size_t bpl = FHeader.BytesPerLine;
        const uint8_t* red = line;
        const uint8_t* green = line + bpl;
        const uint8_t* blue = line + 2 * bpl;
        for (int32_t x = 0; x < FHeader.Width; ++x) {
            row[3 * x] = blue[x];
            row[3 * x + 1] = green[x];
            row[3 * x + 2] = red[x];
        }
    }
};

std::unique_ptr<MDecoder> ChooseDecoder(const uint8_t* data, size_t size)
{
    // Without the header there is nothing to choose by.
    if (size < kPcxUsedHeaderSize)
        throw EInvalidGraphic(kUnsupportedFormat);
    TPcxHeader header = ParseHeader(data);
    if (header.Bits == 8 && header.Planes == 3)
        return std::make_unique<MDecoder16M>(data, size, header);
    if (header.Bits == 1 && header.Planes == 4)
        return std::make_unique<MDecoder16>(data, size, header);
    if (header.Bits >= 1 && header.Bits <= 8 && header.Planes == 1)
        return std::make_unique<MDecoder256>(data, size, header);
    throw EInvalidGraphic(kUnsupportedFormat);
}

} // namespace

HBITMAP ReadPcxBitmap(const uint8_t* data, size_t size)
{
    return ChooseDecoder(data, size)->CreatePcxBitmap();
}

TPCX::TPCX() { HasSignature = true; }

bool TPCX::CanLoad(TStream& stream)
{
    uint8_t manufacturer = 0;
    return stream.Read(&manufacturer, 1) == 1 && manufacturer == kPcxManufacturer;
}

void TPCX::ReadImage(TStream& stream, int64_t size)
{
    int64_t available = stream.Remaining();
    if (size < 0 || size > available)
        size = available;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0)
        stream.ReadBuffer(bytes.data(), size);
    Bitmap.SetHandle(ReadPcxBitmap(bytes.data(), bytes.size()));
}

namespace {
const TGraphicFormatRegistration PcxFormat("pcx", "PC Paintbrush", GraphicClassOf<TPCX>(), false, gsoPCX);
} // namespace

} // namespace kym
