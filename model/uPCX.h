// PC Paintbrush (PCX) pictures: run-length coded scan lines of one plane of 1 to 8 bits, four
// 1-bit planes (16 colours) or three 8-bit planes (24-bit colour). Read only; a loaded picture
// saves the bytes it was read from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/uExtGraphic.h"
#include "platform/gfx/graphics.h"

namespace kym {

constexpr uint8_t kPcxManufacturer = 0x0A;
// Pixel data starts after the full header; the reader looks at its first 70 bytes only.
constexpr size_t kPcxHeaderSize = 128;
constexpr size_t kPcxUsedHeaderSize = 70;
// 8-bit pictures may end with a marker byte and 256 red, green, blue triples.
constexpr uint8_t kPcxVgaPaletteMarker = 12;
constexpr size_t kPcxVgaPaletteSize = 1 + 256 * 3;

// The picture in `data` (exactly the picture's bytes) as a bitmap in the screen's format that
// the caller owns; nullptr when its pixel block cannot be allocated. EInvalidGraphic
// "Unsupported PCX file format." for kinds this reader does not know and "File read error!"
// when the pixel data ends early.
HBITMAP ReadPcxBitmap(const uint8_t* data, size_t size);

class TPCX : public TExtendedGraphic {
public:
    TPCX();
    TGraphicClass ClassType() const override { return GraphicClassOf<TPCX>(); }
    // The manufacturer byte.
    bool CanLoad(TStream& stream) override;
    void ReadImage(TStream& stream, int64_t size) override;
};

} // namespace kym
