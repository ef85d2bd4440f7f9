/*
 * Converts colours between 8-bit RGB and hue, lightness and saturation in integers, mostly adding
 * half the divisor before dividing so that results round. The way back fixes two levels from
 * lightness and saturation, and HueToRGB picks each channel between them, with red and blue a
 * third of the circle either side of green.
 */
#include "foundation/dHLS.h"

#include <algorithm>

namespace kym {

void RGBToHLS(THLS& hls, TColor colour)
{
    int r = int(colour & 0xFF), g = int((colour >> 8) & 0xFF), b = int((colour >> 16) & 0xFF);
    int cMax = std::max({r, g, b}), cMin = std::min({r, g, b});
    int sum = cMax + cMin;
    int l = (sum * HLSMAX + RGBMAX) / (2 * RGBMAX);
    int h, s;
    if (cMax == cMin) {
        s = 0;
        h = HLSMAX * 2 / 3; // hue undefined
    } else {
        // The channels differ here, so neither sum nor 2 * RGBMAX - sum can be zero below.
        int d = cMax - cMin;
        if (l <= HLSMAX / 2)
            s = (d * HLSMAX + sum / 2) / sum;
        else
            s = (d * HLSMAX + (2 * RGBMAX - sum) / 2) / (2 * RGBMAX - sum);
        // Each distance runs from 0 for the largest channel to 40 for the smallest: (255, 128, 0)
        // gives 0, 20 and 40, so h = 40 - 20 = 20.
        int rd = ((cMax - r) * (HLSMAX / 6) + d / 2) / d;
        int gd = ((cMax - g) * (HLSMAX / 6) + d / 2) / d;
        int bd = ((cMax - b) * (HLSMAX / 6) + d / 2) / d;
        if (r == cMax)
            h = bd - gd;
        else if (g == cMax)
            h = HLSMAX / 3 + rd - bd;
        else
            h = 2 * HLSMAX / 3 + gd - rd;
        if (h < 0)
            h += HLSMAX;
        if (h > HLSMAX)
            h -= HLSMAX;
    }
    hls.Hue = uint8_t(h);
    hls.Lightness = uint8_t(l);
    hls.Saturation = uint8_t(s);
}

int HueToRGB(int m1, int m2, int hue)
{
    // One turn is enough, as HLSToRGB passes a byte plus or minus 80.
    if (hue < 0)
        hue += HLSMAX;
    if (hue > HLSMAX)
        hue -= HLSMAX;
    if (hue < HLSMAX / 6)
        return m1 + ((m2 - m1) * hue + HLSMAX / 12) / (HLSMAX / 6);
    if (hue < HLSMAX / 2)
        return m2;
    if (hue < HLSMAX * 2 / 3)
        return m1 + ((m2 - m1) * (HLSMAX * 2 / 3 - hue) + HLSMAX / 12) / (HLSMAX / 6);
    return m1;
}

TColor HLSToRGB(uint32_t packedHLS)
{
    int h = int(packedHLS & 0xFF), l = int((packedHLS >> 8) & 0xFF), s = int((packedHLS >> 16) & 0xFF);
    if (s == 0) {
        uint32_t grey = uint32_t(l * RGBMAX / HLSMAX);
        return grey | (grey << 8) | (grey << 16);
    }
    int m2 = l <= HLSMAX / 2 ? (l * (HLSMAX + s) + HLSMAX / 2) / HLSMAX : l + s - (l * s + HLSMAX / 2) / HLSMAX;
    int m1 = 2 * l - m2;
    auto channel = [&](int hue) {
        int v = (HueToRGB(m1, m2, hue) * RGBMAX + HLSMAX / 2) / HLSMAX;
        return uint32_t(std::clamp(v, 0, 255));
    };
    return channel(h + HLSMAX / 3) | (channel(h) << 8) | (channel(h - HLSMAX / 3) << 16);
}

} // namespace kym
