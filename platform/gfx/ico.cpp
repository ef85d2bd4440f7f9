// ICO and CUR files.
#include <cstring>

#include "platform/gfx/bytereader.h"
#include "platform/gfx/codecs.h"

namespace kym {

namespace {

constexpr const char* kFormat = "Icon";
constexpr uint16_t kTypeIcon = 1;
constexpr uint16_t kTypeCursor = 2;
constexpr size_t kDirEntrySize = 16;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct Entry {
    int32_t Width;
    int32_t Height;
    int Bits;
    uint32_t Size;
    uint32_t Offset;
};

// The image half of a DIB entry and its AND mask (set bit = transparent) as 32 bits with
// alpha. An entry whose own 32-bit pixels carry alpha keeps it; otherwise the mask decides.
TDibImage DecodeDibEntry(const uint8_t* data, size_t size)
{
    size_t rowsEnd = 0;
    TDibImage xorImage = ReadPackedDib(data, size, true, &rowsEnd);
    int32_t w = xorImage.Width(), h = xorImage.Height();
    TDibImage out(w, h, pf32bit);
    out.SetAlpha(afDefined);
    bool ownAlpha = false;
    // One non-zero alpha byte anywhere makes the whole entry use its own alpha. With all of them
    // zero the channel is taken as unused, since trusting it would make the picture fully
    // transparent.
    if (xorImage.Format() == pf32bit)
        for (int32_t y = 0; y < h && !ownAlpha; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (xorImage.Row(y)[4 * x + 3]) {
                    ownAlpha = true;
                    break;
                }
    size_t maskStride = size_t(DibStride(w, 1));
    // A mask that is missing or cut short is not an error: maskRow then stays null, and pixels
    // without their own alpha come out opaque.
    bool haveMask = rowsEnd + maskStride * size_t(h) <= size;
    for (int32_t y = 0; y < h; ++y) {
        // Mask rows are stored bottom up, so output row 0 reads mask row h - 1.
        const uint8_t* maskRow = haveMask ? data + rowsEnd + maskStride * size_t(h - 1 - y) : nullptr;
        for (int32_t x = 0; x < w; ++x) {
            uint32_t argb = xorImage.GetArgb(x, y) & 0xFFFFFF;
            uint32_t alpha;
            // Mask bits run from high to low within a byte: x = 10 reads byte 1 shifted right by
            // 5.
            if (ownAlpha)
                alpha = xorImage.Row(y)[4 * x + 3];
            else
                alpha = maskRow && ((maskRow[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 0xFF;
            // A fully transparent pixel is stored as zero, which drops any colour left beneath the
            // mask.
            out.SetArgb(x, y, (alpha << 24) | (alpha ? argb : 0));
        }
    }
    return out;
}

} // namespace

// Picks one entry from the directory and decodes it as PNG or DIB, depending on its first bytes.
TDibImage ReadIco(TStream& stream)
{
    std::vector<uint8_t> bytes = ReadRemainingBytes(stream, kMaxPictureFileBytes, kFormat);
    TByteReader in(bytes.data(), bytes.size(), kFormat);
    if (bytes.size() < 6 || in.U16() != 0)
        throw EInvalidGraphic("Icon image is not valid");
    uint16_t type = in.U16();
    uint16_t count = in.U16();
    if ((type != kTypeIcon && type != kTypeCursor) || count == 0)
        throw EInvalidGraphic("Icon image is not valid");
    in.Need(size_t(count) * kDirEntrySize);
    Entry best{};
    bool found = false;
    for (uint16_t i = 0; i < count; ++i) {
        // The entry's 16 bytes are consumed before it can be skipped, so the reader stays aligned
        // on the next one.
        Entry e;
        e.Width = in.U8();
        e.Height = in.U8();
        in.Skip(4); // colour count, reserved, planes (or hot spot)
        e.Bits = in.U16();
        e.Size = in.U32();
        e.Offset = in.U32();
        // A byte cannot hold 256, so a stored 0 stands for it.
        if (e.Width == 0)
            e.Width = 256;
        if (e.Height == 0)
            e.Height = 256;
        // Subtracting avoids the 32-bit wrap of Offset + Size: 0xFFFFFFF0 + 0x20 would give 0x10
        // and pass. A bad entry is skipped so that the others can still be used.
        if (e.Size == 0 || e.Offset > bytes.size() || e.Size > bytes.size() - e.Offset)
            continue;
        int64_t area = int64_t(e.Width) * e.Height, bestArea = int64_t(best.Width) * best.Height;
        // The larger area wins, then the higher Bits; on a full tie the earlier entry stays. 48x48
        // (2304) beats 32x32 (1024) whatever their Bits.
        if (!found || area > bestArea || (area == bestArea && e.Bits > best.Bits)) {
            best = e;
            found = true;
        }
    }
    if (!found)
        throw EInvalidGraphic("Icon image is truncated");
    const uint8_t* data = bytes.data() + best.Offset;
    if (best.Size >= sizeof(kPngSignature) && std::memcmp(data, kPngSignature, sizeof(kPngSignature)) == 0) {
        TMemoryStream png;
        png.WriteBuffer(data, best.Size);
        png.SetPosition(0);
        TDibImage image = ReadPng(png);
        if (image.Format() == pf32bit)
            return image;
        // A PNG without alpha arrives as 24 bits. It is widened and its alpha bytes filled, so
        // that it too is returned as 32 bits with defined alpha.
        TDibImage opaque = image.Converted(pf32bit);
        for (int32_t y = 0; y < opaque.Height(); ++y)
            for (int32_t x = 0; x < opaque.Width(); ++x)
                opaque.Row(y)[4 * x + 3] = 0xFF;
        opaque.SetAlpha(afDefined);
        return opaque;
    }
    return DecodeDibEntry(data, best.Size);
}

} // namespace kym
