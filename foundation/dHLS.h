// Colours between RGB and hue, lightness and saturation on the 0..240 scale, in the integer
// arithmetic the stored colour choices were made with.
#pragma once

#include <cstdint>

#include "platform/rtl/types.h"

namespace kym {

constexpr int HLSMAX = 240;
constexpr int RGBMAX = 255;

struct THLS {
    uint8_t Hue = 0;
    uint8_t Lightness = 0;
    uint8_t Saturation = 0;
};

// Hue in the low byte, lightness in the second, saturation in the third.
constexpr uint32_t PackHLS(const THLS& hls)
{
    return uint32_t(hls.Hue) | (uint32_t(hls.Lightness) << 8) | (uint32_t(hls.Saturation) << 16);
}

// Colour: red in the low byte (a plain RGB value, not a system colour).
void RGBToHLS(THLS& hls, TColor colour);
TColor HLSToRGB(uint32_t packedHLS);
// One channel on the 0..240 scale.
int HueToRGB(int m1, int m2, int hue);

} // namespace kym
