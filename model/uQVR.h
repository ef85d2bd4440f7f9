// QVR pictures, the system's own bitmap format: a small file header, an optional 96 x 96
// thumbnail, an image header, an optional palette and the pixel rows (raw, zlib, or coded with
// the rectangle codec). Read only; a loaded picture saves the bytes it was read from. The
// rectangle codec also decodes the previews of old page files.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/uExtGraphic.h"

namespace kym {

// The byte 0x1A followed by "QVR".
constexpr uint8_t kQvrSignature[4] = {0x1A, 'Q', 'V', 'R'};

// Codings of the thumbnail and of the pixel rows.
enum : uint16_t { qcRaw = 0, qcRectangle = 4, qcZlib = 6 };

// File header flags.
enum : uint8_t {
    qfRejectedKind = 0x01, // a kind of image this reader does not read
    qfThumbnail555 = 0x02, // the thumbnail is an RGB555 preview, else RGB332
};
// Image header flags.
enum : uint32_t {
    qiHasPalette = 0x01,
    qiPaletteRGB = 0x04, // palette triples are red, green, blue; else hue, lightness, saturation
};

static_assert(std::endian::native == std::endian::little, "the headers are read byte for byte");

#pragma pack(push, 1)
struct TQvrFileHeader {
    uint8_t Signature[4];
    uint32_t Reserved1;
    uint16_t HeaderSize; // bytes of this header the file holds; the rest read as 0
    uint16_t Reserved2;
    uint16_t ThumbnailOffset; // 0: no thumbnail
    uint16_t ImageHeaderOffset; // also where the thumbnail ends
    uint8_t Flags;
    uint8_t Reserved3[3];
    uint16_t ThumbnailCoding;
    uint16_t Reserved4;
};
static_assert(sizeof(TQvrFileHeader) == 24);

// At ImageHeaderOffset; the offsets in it count from there.
struct TQvrImageHeader {
    uint16_t Size; // the palette starts this far into the image header
    int16_t Width;
    int16_t Height;
    int16_t BitsPerPixel; // 1, 2 to 4, 5 to 8, or 24
    int16_t Compression;
    int16_t PaletteEntries;
    uint32_t Flags;
    uint32_t Reserved1;
    uint32_t CodedSize; // bytes of rectangle-codec data
    uint16_t PixelDataOffset;
    uint16_t Reserved2;
};
static_assert(sizeof(TQvrImageHeader) == 28);
#pragma pack(pop)

// The rectangle codec: a quad-tree coder of byte rows. The decoder's state lives in each call
// of Decode, so any number of decodes may run at once.
class tIMGRect {
public:
    tIMGRect() = default;
    ~tIMGRect();
    tIMGRect(const tIMGRect&) = delete;
    tIMGRect& operator=(const tIMGRect&) = delete;

    // Decodes one coded block into Buffer (outSize bytes; only the bytes of decoded blocks
    // are written). True when it ended without running out of data or meeting a code it
    // does not accept. Flags are always 0.
    bool Decode(const uint8_t* data, size_t dataSize, int flags, int32_t width, int32_t height, size_t outSize);

    // While OwnsBuffer is set, Decode allocates a new buffer of the output size; a caller that
    // lends its own buffer clears it.
    uint8_t* Buffer = nullptr;
    bool OwnsBuffer = true;
    size_t BufferSize = 0;
};

// Decodes one coded block into out (outSize bytes), whatever the codec's result.
void QvrRectDecode(const uint8_t* data, size_t dataSize, uint8_t* out, int32_t width, int32_t height, size_t outSize);

// The QVR picture class. It always reports IsPreview, so that picture dialogs load the file
// again for a full view; in GraphicPreviewMode it decodes only the stored thumbnail.
class TQVR : public TExtendedGraphic {
public:
    TQVR();
    TGraphicClass ClassType() const override { return GraphicClassOf<TQVR>(); }
    // The 4-byte signature.
    bool CanLoad(TStream& stream) override;
    // EInvalidGraphic "Not a valid .QVR picture", "Premature end of file in .QVR file",
    // "Error reading .QVR file", "Unsupported .QVR sub-type", or "Out of system resources" for
    // a picture too large to hold. Pixel data that ends early leaves the rest of the picture
    // black.
    void ReadImage(TStream& stream, int64_t size) override;

private:
    void ReadQvr(TStream& stream, int64_t size);
    void ReadThumbnail(const std::vector<uint8_t>& file, const TQvrFileHeader& header);
};

} // namespace kym
