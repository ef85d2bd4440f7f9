/*
 * Implements brushes, fonts, bitmaps and icons on top of TDibImage, and refuses metafiles. Bitmaps
 * share one image through a shared_ptr until a writer calls Writable, which makes a private copy
 * and then calls Changed. Changed counts the change and drops a mask that was built from the
 * transparent colour, while a mask set by the caller stays. TIcon wraps a TBitmap for drawing and
 * keeps the loaded bytes for saving.
 */
#include <algorithm>
#include <cstring>

#include <QPainter>

#include "platform/gfx/codecs.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mathutil.h"

namespace kym {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

uint32_t ArgbOf(TColor c) { return kOpaque | ColorToRgbPixel(ColorToRGB(c)); }

// A colour as the image's layout can hold it: what a pixel of that colour reads back as.
uint32_t Quantised(const TDibImage& like, uint32_t argb)
{
    // Writes the colour to a one-pixel image of the same layout and reads it back, so the rounding
    // is that of TDibImage itself.
    TDibImage probe(1, 1, like.Format(), like.BitsPerPixel(), like.Masks());
    if (probe.Indexed())
        probe.Palette() = like.Palette();
    probe.SetArgb(0, 0, argb);
    return probe.GetArgb(0, 0) & 0xFFFFFF;
}

// The 1-bit mask of an image: set bits where the pixel has the given colour.
TDibImage BuildMask(const TDibImage& image, TColor color)
{
    TDibImage mask(image.Width(), image.Height(), pf1bit);
    // The key goes through the image's own precision. A colour the layout must round would
    // otherwise match no pixel.
    uint32_t key = Quantised(image, ArgbOf(color));
    std::vector<uint32_t> row(static_cast<size_t>(image.Width()));
    for (int32_t y = 0; y < image.Height(); ++y) {
        image.ReadArgb(TRect{0, y, image.Width(), y + 1}, row.data(), image.Width());
        uint8_t* m = mask.Row(y);
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Bits are only ever
        // set here, so the mask has to start out as zeros.
        for (int32_t x = 0; x < image.Width(); ++x)
            if ((row[size_t(x)] & 0xFFFFFF) == key)
                m[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    return mask;
}

} // namespace

// A handle is a plain TDibImage pointer. Delete only those given up by ReleaseHandle or
// ReleaseMaskHandle; those from Handle and MaskHandle still belong to their bitmap.
void DeleteObject(HBITMAP handle) { delete handle; }

// --- pens, brushes, fonts ----------------------------------------------------------------------

void TBrush::SetColor(TColor c)
{
    FColor = c;
    // A clear brush turns solid when it is given a colour; other styles are kept.
    if (FStyle == bsClear)
        FStyle = bsSolid;
    Changed();
}

void TBrush::SetBitmap(const TBitmap* pattern)
{
    if (pattern && !pattern->Empty()) {
        const TDibImage& src = pattern->Image();
        // The pattern is the top left corner of the bitmap, at most 8 by 8 pixels: a 20 by 5
        // bitmap gives an 8 by 5 tile.
        int32_t w = std::min<int32_t>(8, src.Width()), h = std::min<int32_t>(8, src.Height());
        auto tile = std::make_shared<TDibImage>(w, h, src.Format() == pf1bit ? pf1bit : pf32bit);
        if (src.Format() == pf1bit) {
            tile->Palette() = src.Palette();
            // The tile is no wider than the source and has the same format, so its stride fits
            // within a source row.
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(tile->Row(y), src.Row(y), size_t(tile->Stride()));
        } else {
            std::vector<uint32_t> row(static_cast<size_t>(w));
            for (int32_t y = 0; y < h; ++y) {
                src.ReadArgb(TRect{0, y, w, y + 1}, row.data(), w);
                tile->WriteArgb(TRect{0, y, w, y + 1}, row.data(), w);
            }
        }
        FPattern = std::move(tile);
    } else {
        FPattern.reset();
    }
    Changed();
}

void TBrush::Assign(const TBrush& other)
{
    FColor = other.FColor;
    FStyle = other.FStyle;
    // The tile is shared, not copied. That works because SetBitmap builds a new tile and leaves
    // the old one as it was.
    FPattern = other.FPattern;
    Changed();
}

// The inverse of SetSize: a size in points is held as a negative height in pixels. If kLogicalDpi
// is 96, 10 points become -13, and -13 gives 9.75, rounded back to 10.
int32_t TFont::Size() const { return -MulDiv(FHeight, 72, kLogicalDpi); }

void TFont::SetSize(int32_t points)
{
    FHeight = -MulDiv(points, kLogicalDpi, 72);
    Changed();
}

void TFont::Assign(const TFont& other)
{
    // The fields are copied directly, so Changed runs once, after all of them are in place.
    FName = other.FName;
    FHeight = other.FHeight;
    FColor = other.FColor;
    FStyle = other.FStyle;
    FPitch = other.FPitch;
    FCharset = other.FCharset;
    FEscapement = other.FEscapement;
    FQuality = other.FQuality;
    Changed();
}

// --- graphic base --------------------------------------------------------------------------------

void TGraphic::Assign(const TGraphic& source)
{
    // The fallback for pairs of classes that cannot be converted; TIcon::Assign ends here for
    // anything but an icon.
    throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + ClassName());
}

void TGraphic::LoadFromFile(const AnsiString& fileName)
{
    // Others may go on reading the file meanwhile, but not write to it.
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const AnsiString& fileName)
{
    TFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
}

// --- bitmap ----------------------------------------------------------------------------------------

namespace {

// A picture of the size given in the layout, alpha and palette of `like`, every pixel the
// colour: its bytes are written once, by the fill alone.
TDibImage FilledLike(const TDibImage& like, int32_t w, int32_t h, uint32_t argb)
{
    TDibImage image = TDibImage::Uncleared(w, h, like.Format(), like.BitsPerPixel(), like.Masks());
    image.SetAlpha(like.Alpha());
    // The palette must be there before Fill, which has to express the colour as an index into it.
    if (image.Indexed())
        image.Palette() = like.Palette();
    image.Fill(argb);
    return image;
}

} // namespace

TBitmap::TBitmap() : FImage(std::make_shared<TDibImage>()) {}

TBitmap::TBitmap(int32_t width, int32_t height, TPixelFormat format) : TBitmap()
{
    // The format is set while the image is still 0 by 0, so there are no pixels to convert;
    // SetSize then makes the white picture in that format.
    SetPixelFormat(format);
    SetSize(width, height);
}

// The canvas is not copied: it is tied to the bitmap it was made for, so the copy makes its own on
// demand.
TBitmap::TBitmap(const TBitmap& other) : TGraphic(other), FImage(std::make_shared<TDibImage>()) { Assign(other); }

TBitmap& TBitmap::operator=(const TBitmap& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

TBitmap::~TBitmap() = default;

bool TBitmap::GetEmpty() const { return !FImage || FImage->Empty(); }
int32_t TBitmap::GetWidth() const { return FImage ? FImage->Width() : 0; }
int32_t TBitmap::GetHeight() const { return FImage ? FImage->Height() : 0; }

// Gives an image that no other bitmap shares. Fetch the reference again after this bitmap has been
// assigned to another: the two then share the image, and writing through the old reference would
// change both.
TDibImage& TBitmap::Writable()
{
    if (!FImage)
        FImage = std::make_shared<TDibImage>();
    else if (FImage.use_count() > 1)
        FImage = std::make_shared<TDibImage>(*FImage);
    Changed();
    return *FImage;
}

void TBitmap::Changed()
{
    ++FChanges;
    if (FMaskFromColor) {
        FMask.reset();
        FMaskFromColor = false;
    }
}

// Counts as a write even if the caller only reads: it may copy the pixels and drop the mask. Read
// through a const TBitmap to avoid that.
TDibImage& TBitmap::Image() { return Writable(); }
const TDibImage& TBitmap::Image() const { return *FImage; }

void TBitmap::Assign(const TGraphic& source)
{
    if (&source == this)
        return;
    if (auto* bmp = dynamic_cast<const TBitmap*>(&source)) {
        // Pixels are shared until one side writes, but pixels over someone else's memory (a
        // window's own picture) are copied now: the bitmap drawing there must keep drawing there.
        FImage = bmp->FImage->Borrowed() ? std::make_shared<TDibImage>(*bmp->FImage) : bmp->FImage;
        ++FChanges;
        FDevice = bmp->FDevice;
        // The mask has a single owner, so unlike the pixels it is copied at once.
        FMask = bmp->FMask ? std::make_unique<TDibImage>(*bmp->FMask) : nullptr;
        FMaskFromColor = bmp->FMaskFromColor;
        FTransparent = bmp->FTransparent;
        FTransparentMode = bmp->FTransparentMode;
        FTransparentColor = bmp->FTransparentColor;
        return;
    }
    // Anything else is drawn onto a white bitmap of its size.
    FMask.reset();
    FMaskFromColor = false;
    FDevice = false;
    FImage = std::make_shared<TDibImage>(source.Width(), source.Height(), pf24bit);
    FImage->Fill(0xFFFFFFFF);
    // Draw is not const, hence the cast. The canvas is this bitmap's own, so the source paints
    // straight into the new image.
    if (!source.Empty())
        const_cast<TGraphic&>(source).Draw(Canvas(), TRect{0, 0, source.Width(), source.Height()});
    FTransparent = source.Transparent();
}

void TBitmap::SetSize(int32_t w, int32_t h)
{
    if (w < 0)
        w = 0;
    if (h < 0)
        h = 0;
    if (w == GetWidth() && h == GetHeight())
        return;
    // Refers to the current image, so FImage may be replaced only after the pixels have been
    // copied.
    const TDibImage& old = *FImage;
    TDibImage next = FilledLike(old, w, h, 0xFFFFFFFF);
    int32_t cw = std::min(w, old.Width()), ch = std::min(h, old.Height());
    // From 8 bits up a pixel fills whole bytes and rows can be copied: 10 pixels of 24 bits are 30
    // bytes. Smaller pixels share bytes and go one by one, so that the white beyond the old width
    // stays intact.
    if (next.BitsPerPixel() >= 8) {
        for (int32_t y = 0; y < ch; ++y)
            std::memcpy(next.Row(y), old.Row(y), size_t(cw) * size_t(next.BitsPerPixel() / 8));
    } else {
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x)
                next.SetArgb(x, y, old.GetArgb(x, y));
    }
    FImage = std::make_shared<TDibImage>(std::move(next));
    Changed();
    // A mask set by the caller survives only if it still fits the new size.
    if (FMask && !FMaskFromColor && (FMask->Width() != w || FMask->Height() != h))
        FMask.reset();
}

void TBitmap::SetSizeFilled(int32_t w, int32_t h, uint32_t argb)
{
    // There is no early return for an unchanged size as in SetSize, because here the old pixels
    // are to be replaced in any case.
    w = std::max(w, 0);
    h = std::max(h, 0);
    FImage = std::make_shared<TDibImage>(FilledLike(*FImage, w, h, argb));
    Changed();
    if (FMask && !FMaskFromColor && (FMask->Width() != w || FMask->Height() != h))
        FMask.reset();
}

void TBitmap::SetTransparent(bool t) { FTransparent = t; }

TPixelFormat TBitmap::PixelFormat() const
{
    // Device bitmaps are stored as 32-bit images; FDevice alone tells pfDevice from pf32bit.
    if (FDevice && FImage->Format() == pf32bit)
        return pfDevice;
    return FImage->Format();
}

void TBitmap::SetPixelFormat(TPixelFormat format)
{
    if (format == pfCustom)
        throw EInvalidGraphicOperation("Custom pixel formats need bit fields");
    FDevice = format == pfDevice;
    TPixelFormat stored = format == pfDevice ? pf32bit : format;
    // Going between pfDevice and pf32bit thus changes the flag only and leaves pixels and mask
    // alone.
    if (FImage->Format() == stored)
        return;
    FImage = std::make_shared<TDibImage>(FImage->Converted(stored));
    Changed();
}

void TBitmap::SetCustomFormat(int bitsPerPixel, TBitFields masks)
{
    FDevice = false;
    FImage = std::make_shared<TDibImage>(FImage->Converted(pfCustom, bitsPerPixel, masks));
    Changed();
}

void TBitmap::SetHandleType(THandleType type)
{
    if (type == bmDIB) {
        FDevice = false;
        return;
    }
    // SetPixelFormat would turn the image into 32 bits here.
    if (FImage->Format() == pf1bit)
        return; // monochrome device bitmaps stay monochrome
    SetPixelFormat(pfDevice);
}

TBitFields TBitmap::BitFields() const { return FImage->Masks(); }
int TBitmap::BitsPerPixel() const { return FImage->BitsPerPixel(); }

void TBitmap::SetMonochrome(bool mono)
{
    if (mono)
        SetPixelFormat(pf1bit);
    else if (Monochrome())
        SetPixelFormat(pfDevice);
}

TAlphaFormat TBitmap::AlphaFormat() const { return FImage->Alpha(); }

void TBitmap::SetAlphaFormat(TAlphaFormat alpha)
{
    if (FImage->Alpha() == alpha)
        return;
    // Raised before Writable, so a refused call neither copies the pixels nor drops the mask.
    if (FImage->Format() != pf32bit && alpha != afIgnored)
        throw EInvalidGraphicOperation("Alpha needs a 32-bit bitmap");
    Writable().SetAlpha(alpha);
}

std::vector<TRGBQuad> TBitmap::Palette() const { return FImage->Palette(); }

void TBitmap::SetPalette(const std::vector<TRGBQuad>& palette)
{
    if (!FImage->Indexed())
        throw EInvalidGraphicOperation("Only indexed bitmaps have a palette");
    TDibImage& image = Writable();
    image.Palette() = palette;
    // Makes the palette as long as the pixel size allows: 16 entries for 4 bits. A longer one is
    // cut and a shorter one filled up, so each possible index has an entry.
    image.Palette().resize(size_t(1) << image.BitsPerPixel());
}

uint8_t* TBitmap::ScanLine(int32_t y)
{
    if (y < 0 || y >= GetHeight())
        throw EInvalidGraphicOperation("Scan line index out of range");
    // The change is counted at this call, not when the bytes are written. Fetch the pointer again
    // once a mask has been built or the bitmap assigned elsewhere.
    return Writable().Row(y);
}

const uint8_t* TBitmap::ScanLine(int32_t y) const
{
    if (y < 0 || y >= GetHeight())
        throw EInvalidGraphicOperation("Scan line index out of range");
    return FImage->Row(y);
}

int32_t TBitmap::RowBytes() const { return FImage->Stride(); }

TColor TBitmap::TransparentColor() const
{
    if (FTransparentMode == tmFixed && FTransparentColor != clDefault)
        return FTransparentColor;
    if (GetEmpty())
        return clDefault;
    // Without a fixed colour, the first pixel of the last row decides.
    return RgbPixelToColor(FImage->GetArgb(0, GetHeight() - 1) & 0xFFFFFF);
}

void TBitmap::SetTransparentColor(TColor c)
{
    FTransparentColor = c;
    FTransparentMode = c == clDefault ? tmAuto : tmFixed;
    // Only a mask built from the colour depends on it; a mask set by the caller stays.
    if (FMaskFromColor)
        Changed();
}

void TBitmap::SetTransparentMode(TTransparentMode m)
{
    FTransparentMode = m;
    // The fixed colour is forgotten, so going back to tmFixed alone still uses the pixel's colour
    // until a new one is set.
    if (m == tmAuto)
        FTransparentColor = clDefault;
    if (FMaskFromColor)
        Changed();
}

HBITMAP TBitmap::Handle()
{
    if (!FImage)
        FImage = std::make_shared<TDibImage>();
    else if (FImage.use_count() > 1)
        FImage = std::make_shared<TDibImage>(*FImage);
    // The bitmap keeps ownership. Unlike Writable this does not call Changed, so taking the handle
    // keeps the mask.
    return FImage.get();
}

void TBitmap::SetHandle(HBITMAP handle)
{
    TPixelFormat oldFormat = FImage ? FImage->Format() : pf32bit;
    // Takes ownership of the handle, so it must not be one that another bitmap still owns. Null
    // leaves an empty picture in the old format.
    FImage = handle ? std::shared_ptr<TDibImage>(handle) : std::make_shared<TDibImage>(0, 0, oldFormat);
    if (FImage->Format() != pf32bit)
        FDevice = false;
    Changed();
}

HBITMAP TBitmap::ReleaseHandle()
{
    // Other bitmaps may still show a shared image, so it is copied; an unshared one is moved out
    // without copying its pixels.
    HBITMAP handle = FImage.use_count() > 1 ? new TDibImage(*FImage) : new TDibImage(std::move(*FImage));
    TPixelFormat format = handle->Format();
    // A custom format needs bit fields, which are not given here, so the empty image that stays
    // behind falls back to 32 bits.
    FImage = std::make_shared<TDibImage>(0, 0, format == pfCustom ? pf32bit : format);
    Changed();
    return handle;
}

HBITMAP TBitmap::MaskHandle()
{
    // Built on first need and kept until Changed drops it.
    if (!FMask) {
        FMask = std::make_unique<TDibImage>(BuildMask(*FImage, TransparentColor()));
        FMaskFromColor = true;
    }
    return FMask.get();
}

void TBitmap::SetMaskHandle(HBITMAP handle)
{
    // Takes ownership. With the flag off, later changes to the pixels keep this mask; after a null
    // handle, MaskHandle builds one from the colour again.
    FMask.reset(handle);
    FMaskFromColor = false;
}

HBITMAP TBitmap::ReleaseMaskHandle()
{
    // Makes sure there is a mask to give away. The caller owns it then, and the next MaskHandle
    // call builds a new one.
    MaskHandle();
    FMaskFromColor = false;
    return FMask.release();
}

void TBitmap::Mask(TColor transparentColor)
{
    TDibImage mask = BuildMask(*FImage, transparentColor);
    FImage = std::make_shared<TDibImage>(std::move(mask));
    FDevice = false;
    Changed();
}

void TBitmap::FreeImage()
{
    FImage = std::make_shared<TDibImage>();
    FDevice = true;
    // Drops a mask set by the caller too, which Changed would keep.
    FMask.reset();
    FMaskFromColor = false;
    ++FChanges;
}

TCanvas& TBitmap::Canvas()
{
    if (!FCanvas)
        FCanvas = std::make_unique<TCanvas>(*this);
    return *FCanvas;
}

void TBitmap::LoadFromStream(TStream& stream)
{
    // Read into a local first, so a stream that cannot be read leaves the bitmap as it was.
    TDibImage image = ReadBmp(stream);
    FImage = std::make_shared<TDibImage>(std::move(image));
    FDevice = false;
    FMask.reset();
    FMaskFromColor = false;
    ++FChanges;
}

void TBitmap::SaveToStream(TStream& stream)
{
    if (GetEmpty())
        throw EInvalidGraphic("Bitmap image is empty");
    WriteBmp(stream, *FImage);
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect)
{
    if (GetEmpty() || rect.Width() == 0 || rect.Height() == 0)
        return;
    if (FTransparent) {
        DrawTransparent(canvas, rect);
        return;
    }
    if (FImage->Format() == pf32bit && FImage->Alpha() != afIgnored) {
        // Pictures with alpha are composited over what the canvas shows.
        QImage view = FImage->ConstView();
        // Scaling is smoothed only when the canvas is in HALFTONE mode.
        bool smooth = canvas.GetStretchBltMode() == HALFTONE;
        canvas.Paint(rect, [&](QPainter& p) {
            p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            p.drawImage(QRect(rect.Left, rect.Top, rect.Width(), rect.Height()), view);
        });
        return;
    }
    // A monochrome picture shows its own two colours, not the target's text and background.
    bool mono = FImage->Format() == pf1bit && FImage->Palette().size() >= 2;
    // StretchBlt paints a monochrome source in the target's text and background colours, so
    // palette entry 0 is lent as text colour and entry 1 as background, and both are put back
    // afterwards.
    TColor oldText = canvas.GetTextColor(), oldBk = canvas.GetBkColor();
    if (mono) {
        const TRGBQuad& c0 = FImage->Palette()[0];
        const TRGBQuad& c1 = FImage->Palette()[1];
        canvas.SetTextColor(RGB(c0.rgbRed, c0.rgbGreen, c0.rgbBlue));
        canvas.SetBkColor(RGB(c1.rgbRed, c1.rgbGreen, c1.rgbBlue));
    }
    canvas.StretchBlt(rect.Left, rect.Top, rect.Width(), rect.Height(), Canvas(), 0, 0, GetWidth(), GetHeight(),
                      canvas.CopyMode());
    if (mono) {
        canvas.SetTextColor(oldText);
        canvas.SetBkColor(oldBk);
    }
}

void TBitmap::DrawTransparent(TCanvas& canvas, const TRect& rect)
{
    // Puts the edges in order: a rectangle from 50 to 10 is drawn from 10 to 50, not mirrored.
    TRect dest{std::min(rect.Left, rect.Right), std::min(rect.Top, rect.Bottom), std::max(rect.Left, rect.Right),
               std::max(rect.Top, rect.Bottom)};
    HBITMAP mask = MaskHandle();
    TArgbBuffer pixels = FImage->ToArgb();
    TArgbBuffer maskPixels = mask->ToArgb();
    if (dest.Width() != GetWidth() || dest.Height() != GetHeight()) {
        // Pixels and mask are scaled by the same nearest-pixel rule, so each target pixel takes
        // its colour and its mask bit from the same source pixel.
        pixels = StretchNearest(pixels, dest.Width(), dest.Height());
        maskPixels = StretchNearest(maskPixels, dest.Width(), dest.Height());
    }
    std::vector<uint8_t> opaque(maskPixels.Pixels.size());
    for (size_t i = 0; i < opaque.size(); ++i)
        opaque[i] = (maskPixels.Pixels[i] & 0xFFFFFF) == 0; // clear mask bit: drawn
    canvas.Blit(dest, pixels.Pixels.data(), pixels.Width, SRCCOPY, opaque.data());
}

// --- icons and metafiles ---------------------------------------------------------------------------

TIcon::TIcon() { FImage.SetPixelFormat(pf32bit); }

void TIcon::Assign(const TGraphic& source)
{
    auto* icon = dynamic_cast<const TIcon*>(&source);
    if (!icon) {
        TGraphic::Assign(source);
        return;
    }
    FImage.Assign(icon->FImage);
    // Without the bytes the copy could be drawn but not saved.
    FBytes = icon->FBytes;
}

void TIcon::Draw(TCanvas& canvas, const TRect& rect) { FImage.Draw(canvas, rect); }

void TIcon::SetWidth(int32_t) { throw EInvalidGraphicOperation("Cannot change the size of an icon"); }
void TIcon::SetHeight(int32_t) { throw EInvalidGraphicOperation("Cannot change the size of an icon"); }

void TIcon::LoadFromStream(TStream& stream)
{
    int64_t start = stream.Position();
    TDibImage image = ReadIco(stream);
    // Goes back to keep the raw data from the icon's start to the end of the stream. The stream
    // must allow seeking, and whatever follows the icon is kept as well.
    stream.SetPosition(start);
    std::vector<uint8_t> bytes(size_t(std::max<int64_t>(0, stream.Remaining())));
    if (!bytes.empty())
        stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    // The members change only after both reads have succeeded. SetHandle takes over the new image.
    FImage.SetHandle(new TDibImage(std::move(image)));
    FBytes = std::move(bytes);
}

void TIcon::SaveToStream(TStream& stream)
{
    if (FBytes.empty())
        throw EInvalidGraphic("Icon image is empty");
    // Writes the loaded bytes back unchanged instead of encoding the picture anew.
    stream.WriteBuffer(FBytes.data(), int64_t(FBytes.size()));
}

void TMetafile::LoadFromStream(TStream& stream)
{
    // Zeroed, because a short stream fills only part of it. Both outcomes raise; the signature
    // only decides which message is given.
    uint8_t head[44] = {};
    int64_t got = stream.Read(head, sizeof(head));
    if (IsMetafileSignature(head, size_t(got)))
        throw EInvalidGraphic("Metafiles are not supported");
    throw EInvalidGraphic("Invalid metafile");
}

void TMetafile::SaveToStream(TStream&) { throw EInvalidGraphic("Metafiles are not supported"); }

} // namespace kym
