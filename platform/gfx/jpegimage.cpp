/*
 * Keeps a decoded bitmap next to the JPEG bytes it came from. Loading stores the bytes and then
 * decodes them at the current scale; a change of scale decodes them again. Saving writes the kept
 * bytes back unchanged, and compresses the bitmap only when there are none.
 */
#include "platform/gfx/jpegimage.h"

#include "platform/gfx/codecs.h"
#include "platform/rtl/exceptions.h"

namespace kym {

void TJPEGImage::Assign(const TGraphic& source)
{
    if (auto* jpeg = dynamic_cast<const TJPEGImage*>(&source)) {
        FBitmap.Assign(jpeg->FBitmap);
        FBytes = jpeg->FBytes;
        FQuality = jpeg->FQuality;
        FScale = jpeg->FScale;
        return;
    }
    if (auto* bmp = dynamic_cast<const TBitmap*>(&source)) {
        FBitmap.Assign(*bmp);
        // With no bytes kept, saving has to compress the new bitmap instead of writing out the old
        // picture.
        FBytes.clear();
        return;
    }
    TGraphic::Assign(source);
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) { FBitmap.Draw(canvas, rect); }

void TJPEGImage::SetWidth(int32_t) { throw EInvalidGraphicOperation("Cannot change the size of a JPEG image"); }
void TJPEGImage::SetHeight(int32_t) { throw EInvalidGraphicOperation("Cannot change the size of a JPEG image"); }

void TJPEGImage::LoadFromStream(TStream& stream)
{
    std::vector<uint8_t> bytes(size_t(std::max<int64_t>(0, stream.Remaining())));
    if (!bytes.empty())
        stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    FBytes = std::move(bytes);
    try {
        Decode();
    } catch (...) {
        // Bytes that failed to decode must not be saved or decoded again later.
        FBytes.clear();
        throw;
    }
}

void TJPEGImage::Decode()
{
    TMemoryStream source;
    if (!FBytes.empty())
        source.WriteBuffer(FBytes.data(), int64_t(FBytes.size()));
    source.SetPosition(0);
    // Indexed by TJPEGScale, so the order must match the enum: jsQuarter is 2 and gives 4.
    static const int kDenominators[] = {1, 2, 4, 8};
    FBitmap.SetHandle(new TDibImage(ReadJpeg(source, kDenominators[FScale])));
}

void TJPEGImage::SetScale(TJPEGScale scale)
{
    if (scale == FScale)
        return;
    FScale = scale;
    if (!FBytes.empty())
        Decode();
}

void TJPEGImage::SaveToStream(TStream& stream)
{
    if (!FBytes.empty()) {
        stream.WriteBuffer(FBytes.data(), int64_t(FBytes.size()));
        return;
    }
    if (FBitmap.Empty())
        throw EInvalidGraphic("JPEG image is empty");
    WriteJpeg(stream, FBitmap.Image(), FQuality);
}

} // namespace kym
