// JPEG pictures as a graphic: decoded on loading (optionally scaled down), saved as the bytes
// that were read, or compressed at CompressionQuality when the picture came from a bitmap.
#pragma once

#include <vector>

#include "platform/gfx/graphics.h"

namespace kym {

enum TJPEGScale : uint8_t { jsFullSize, jsHalf, jsQuarter, jsEighth };

class TJPEGImage : public TGraphic {
public:
    TGraphicClass ClassType() const override { return GraphicClassOf<TJPEGImage>(); }
    void Assign(const TGraphic& source) override;
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool GetEmpty() const override { return FBitmap.Empty(); }
    int32_t GetWidth() const override { return FBitmap.Width(); }
    int32_t GetHeight() const override { return FBitmap.Height(); }
    void SetWidth(int32_t) override;
    void SetHeight(int32_t) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    int CompressionQuality() const { return FQuality; }
    void SetCompressionQuality(int q) { FQuality = q; }
    TJPEGScale Scale() const { return FScale; }
    // Decodes the kept bytes again at the new scale.
    void SetScale(TJPEGScale scale);
    const TBitmap& Bitmap() const { return FBitmap; }

private:
    void Decode();

    TBitmap FBitmap;
    std::vector<uint8_t> FBytes;
    int FQuality = 90;
    TJPEGScale FScale = jsFullSize;
};

} // namespace kym
