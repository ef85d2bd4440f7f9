// The drawing objects the program's code is written against: pens, brushes, fonts, the canvas
// with GDI's drawing rules, bitmaps with their pixel formats, masks and transparency, and the
// picture classes. Pixels live in TDibImage storage; Qt paints into views of it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QBrush>
#include <QRegion>

#include "platform/gfx/colors.h"
#include "platform/gfx/dib.h"
#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"

class QPainter;

namespace kym {

class TBitmap;
class TCanvas;
class TGraphic;

// A bitmap handle: an image object owned by whoever holds the handle. Bitmaps hand theirs
// over with ReleaseHandle/ReleaseMaskHandle and take one over with SetHandle/SetMaskHandle;
// DeleteObject frees one that nobody took.
using HBITMAP = TDibImage*;
void DeleteObject(HBITMAP handle);

// Raster operations (the ternary codes of GDI; any code works, these are the named ones).
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCINVERT = 0x00660046;
constexpr uint32_t SRCERASE = 0x00440328;
constexpr uint32_t NOTSRCCOPY = 0x00330008;
constexpr uint32_t NOTSRCERASE = 0x001100A6;
constexpr uint32_t MERGECOPY = 0x00C000CA;
constexpr uint32_t MERGEPAINT = 0x00BB0226;
constexpr uint32_t PATCOPY = 0x00F00021;
constexpr uint32_t PATPAINT = 0x00FB0A09;
constexpr uint32_t PATINVERT = 0x005A0049;
constexpr uint32_t DSTINVERT = 0x00550009;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;

// Stretch modes. BLACKONWHITE and WHITEONBLACK are kept as values but sample like
// COLORONCOLOR; HALFTONE averages.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// Background modes for text and hatch brushes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Device capabilities asked of a canvas.
constexpr int BITSPIXEL = 12;
constexpr int NUMCOLORS = 24;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
// Logical resolution of every canvas.
constexpr int kLogicalDpi = 96;

enum TPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum TBrushStyle : uint8_t { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };
enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;
enum TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };
enum TFontQuality : uint8_t { fqDefault, fqNonAntialiased, fqAntialiased };
enum TTransparentMode : uint8_t { tmAuto, tmFixed };
enum THandleType : uint8_t { bmDIB, bmDDB };

// Pens, brushes and fonts tell their canvas when they change (the canvas then takes the new
// text or background colour, as a device context does when a font or brush is selected).
class TGraphicsObject {
public:
    std::function<void()> OnChange;

protected:
    void Changed()
    {
        if (OnChange)
            OnChange();
    }
};

class TPen : public TGraphicsObject {
public:
    TColor Color() const { return FColor; }
    void SetColor(TColor c) { FColor = c; Changed(); }
    int Width() const { return FWidth; }
    void SetWidth(int w) { FWidth = w < 1 ? 1 : w; Changed(); }
    TPenStyle Style() const { return FStyle; }
    void SetStyle(TPenStyle s) { FStyle = s; Changed(); }
    void Assign(const TPen& other) { FColor = other.FColor; FWidth = other.FWidth; FStyle = other.FStyle; Changed(); }

private:
    TColor FColor = clBlack;
    int FWidth = 1;
    TPenStyle FStyle = psSolid;
};

class TBrush : public TGraphicsObject {
public:
    TColor Color() const { return FColor; }
    // Choosing a colour turns a clear brush solid, as the class library does.
    void SetColor(TColor c);
    TBrushStyle Style() const { return FStyle; }
    void SetStyle(TBrushStyle s) { FStyle = s; Changed(); }
    // A pattern brush: the bitmap's top-left 8x8 pixels (a copy is kept). For a 1-bit pattern,
    // clear bits take the text colour and set bits the background colour. nullptr removes it.
    void SetBitmap(const TBitmap* pattern);
    const std::shared_ptr<const TDibImage>& Pattern() const { return FPattern; }
    void Assign(const TBrush& other);

private:
    TColor FColor = clWhite;
    TBrushStyle FStyle = bsSolid;
    std::shared_ptr<const TDibImage> FPattern;
};

class TFont : public TGraphicsObject {
public:
    const AnsiString& Name() const { return FName; }
    void SetName(const AnsiString& n) { FName = n; Changed(); }
    // Height in pixels at 96 DPI: negative is the character height (em), positive the cell
    // height including internal leading.
    int32_t Height() const { return FHeight; }
    void SetHeight(int32_t h) { FHeight = h; Changed(); }
    // Size in points: -Height * 72 / 96.
    int32_t Size() const;
    void SetSize(int32_t points);
    TColor Color() const { return FColor; }
    void SetColor(TColor c) { FColor = c; Changed(); }
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles s) { FStyle = s; Changed(); }
    TFontPitch Pitch() const { return FPitch; }
    void SetPitch(TFontPitch p) { FPitch = p; Changed(); }
    uint8_t Charset() const { return FCharset; }
    void SetCharset(uint8_t c) { FCharset = c; Changed(); }
    // Angle of the text line in tenths of a degree, counter-clockwise.
    int32_t Escapement() const { return FEscapement; }
    void SetEscapement(int32_t tenths) { FEscapement = tenths; Changed(); }
    // fqNonAntialiased draws hard edges whatever the smoothing setting says.
    TFontQuality Quality() const { return FQuality; }
    void SetQuality(TFontQuality q) { FQuality = q; Changed(); }
    void Assign(const TFont& other);

private:
    int32_t FEscapement = 0;
    TFontQuality FQuality = fqDefault;
    AnsiString FName = "MS Sans Serif";
    int32_t FHeight = -11;
    TColor FColor = clWindowText;
    TFontStyles FStyle = 0;
    TFontPitch FPitch = fpDefault;
    uint8_t FCharset = 1;
};

// A region helper set over QRegion (device coordinates, right and bottom exclusive).
QRegion CreateRectRgn(const TRect& r);
QRegion CreateEllipticRgn(const TRect& r);
QRegion CreatePolygonRgn(const std::vector<TPoint>& points, bool winding = false);

// A drawing surface over a bitmap, with the device context's rules: no antialiasing, pens
// and brushes as GDI draws them, raster operations on pixels, stretch modes, clip regions.
// Lock/Unlock serialise threads that draw on the same canvas.
class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap);
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TPen& Pen() { return FPen; }
    TBrush& Brush() { return FBrush; }
    TFont& Font() { return FFont; }
    TBitmap& Bitmap() const { return FBitmap; }

    // The copy mode used by CopyRect and by drawing bitmaps.
    uint32_t CopyMode() const { return FCopyMode; }
    void SetCopyMode(uint32_t rop) { FCopyMode = rop; }
    int SetStretchBltMode(int mode);
    int GetStretchBltMode() const { return FStretchMode; }
    // Device-context colours: the font colour and brush colour become these whenever the
    // font or brush changes; the setters return the previous value.
    TColor SetTextColor(TColor c);
    TColor GetTextColor() const { return FTextColor; }
    TColor SetBkColor(TColor c);
    TColor GetBkColor() const { return FBkColor; }
    int SetBkMode(int mode);
    int GetBkMode() const { return FBkMode; }
    // BITSPIXEL, NUMCOLORS (2, 16, or 20 static colours for 8 bits; -1 above), LOGPIXELSX/Y.
    int GetDeviceCaps(int index) const;

    // Shapes, with GDI's extent rules: right and bottom edges are exclusive; the pen draws
    // the outline, the brush the inside.
    TPoint PenPos() const { return FPenPos; }
    void MoveTo(int32_t x, int32_t y) { FPenPos = TPoint{x, y}; }
    void LineTo(int32_t x, int32_t y); // the end point itself is not drawn
    void Polyline(const std::vector<TPoint>& points);
    void Polygon(const std::vector<TPoint>& points);
    void Rectangle(const TRect& r);
    void Rectangle(int32_t l, int32_t t, int32_t r, int32_t b) { Rectangle(TRect{l, t, r, b}); }
    void Ellipse(const TRect& r);
    void FillRect(const TRect& r);                  // with the brush, no outline
    void FrameRect(const TRect& r);                 // one-pixel frame with the brush
    void FillRgn(const QRegion& region);            // with the brush
    void InvertRect(const TRect& r);
    TColor Pixel(int32_t x, int32_t y) const;        // clNone (-1 in GDI) outside the bitmap
    void SetPixel(int32_t x, int32_t y, TColor c);

    // Graphics.
    void Draw(int32_t x, int32_t y, TGraphic& graphic);
    void StretchDraw(const TRect& r, TGraphic& graphic);
    void CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect);

    // Blits from another canvas with a raster operation. A 1-bit source becomes text colour
    // (clear bits) and background colour (set bits) of this canvas; a colour source on a
    // 1-bit target becomes set bits where it equals the source canvas's background colour.
    // Negative widths or heights mirror. False when nothing could be drawn.
    bool BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, TCanvas& source, int32_t sx, int32_t sy, uint32_t rop);
    bool StretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, TCanvas& source, int32_t sx, int32_t sy, int32_t sw,
                    int32_t sh, uint32_t rop);
    bool PatBlt(const TRect& r, uint32_t rop);

    // Text (single lines; the layout layer builds on these). TextOut places the text at the
    // reference point by the text alignment, fills its cell with the background colour in
    // OPAQUE mode and turns it by the font's escapement around the reference point. TextRect
    // does the same clipped to r, filling r itself when opaque. The extents are the advance
    // width and the cell height (ascent + descent) of the font's metrics.
    void TextOut(int32_t x, int32_t y, const AnsiString& text);
    void TextRect(const TRect& r, int32_t x, int32_t y, const AnsiString& text);
    int32_t TextWidth(const AnsiString& text);
    int32_t TextHeight(const AnsiString& text);
    TPoint TextExtent(const AnsiString& text);
    // The TA_* flags of platform/gfx/textlayout.h; the setter returns the previous value.
    uint32_t TextAlign() const { return FTextAlign; }
    uint32_t SetTextAlign(uint32_t align);

    // Clipping: none means the whole bitmap.
    void SelectClipRgn(const QRegion* region);
    void IntersectClipRect(const TRect& r);
    void ExcludeClipRect(const TRect& r);
    bool HasClipRegion() const { return FHasClip; }
    QRegion ClipRegion() const;
    TRect ClipRect() const;

    void Lock() { FLock.lock(); ++FLockCount; }
    bool TryLock();
    void Unlock() { --FLockCount; FLock.unlock(); }
    int LockCount() const { return FLockCount.load(); }

private:
    friend class TBitmap;
    friend int32_t DrawText(TCanvas& canvas, const AnsiString& text, TRect& r, uint32_t format);
    QRegion EffectiveClip() const;
    QBrush QtBrush() const;
    // The pixels for reading: no detaching of a shared image.
    const TDibImage& Image() const;
    void Paint(const TRect& bounds, const std::function<void(QPainter&)>& draw);
    // Combines rows of source pixels (`stride` apart; a mask of the same shape when given:
    // only its non-zero pixels are drawn) with the bitmap under dest.
    bool Blit(const TRect& dest, const uint32_t* source, ptrdiff_t stride, uint32_t rop, const uint8_t* only = nullptr);
    TArgbBuffer SourcePixels(TCanvas& source, const TRect& sourceRect);
    uint32_t PatternPixel(int32_t x, int32_t y) const;

    TBitmap& FBitmap;
    TPen FPen;
    TBrush FBrush;
    TFont FFont;
    TPoint FPenPos;
    uint32_t FCopyMode = SRCCOPY;
    int FStretchMode = COLORONCOLOR;
    TColor FTextColor = clBlack;
    TColor FBkColor = clWhite;
    int FBkMode = OPAQUE;
    uint32_t FTextAlign = 0;
    bool FHasClip = false;
    QRegion FClip;
    std::recursive_mutex FLock;
    std::atomic<int> FLockCount{0};
};

// Holds a canvas's drawing lock for a scope, released on every way out (exceptions too).
class TCanvasLock {
public:
    explicit TCanvasLock(TCanvas& canvas) : FCanvas(canvas) { FCanvas.Lock(); }
    ~TCanvasLock() { FCanvas.Unlock(); }
    TCanvasLock(const TCanvasLock&) = delete;
    TCanvasLock& operator=(const TCanvasLock&) = delete;

private:
    TCanvas& FCanvas;
};

// Graphic classes are named by a class reference that can make a new, empty instance.
struct TGraphicClassInfo {
    std::unique_ptr<TGraphic> (*Create)();
};
using TGraphicClass = const TGraphicClassInfo*;
template <class T> TGraphicClass GraphicClassOf()
{
    static const TGraphicClassInfo info{[]() -> std::unique_ptr<TGraphic> { return std::make_unique<T>(); }};
    return &info;
}

// The abstract picture: something that loads from and saves to a stream and draws itself
// into a rectangle of a canvas.
class TGraphic : public TObject {
public:
    ~TGraphic() override = default;
    virtual TGraphicClass ClassType() const = 0;

    // Copies another graphic; the base raises EConvertError ("Cannot assign a X to a Y").
    virtual void Assign(const TGraphic& source);
    virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;
    virtual bool GetEmpty() const = 0;
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    virtual void SetWidth(int32_t w) = 0;
    virtual void SetHeight(int32_t h) = 0;
    virtual bool GetTransparent() const { return FTransparent; }
    virtual void SetTransparent(bool t) { FTransparent = t; }
    // Raise EInvalidGraphic when the bytes are not this kind of picture.
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    // The persisted form of a picture property; the base is the stream form.
    virtual void ReadData(TStream& stream) { LoadFromStream(stream); }
    virtual void WriteData(TStream& stream) { SaveToStream(stream); }

    bool Empty() const { return GetEmpty(); }
    int32_t Width() const { return GetWidth(); }
    int32_t Height() const { return GetHeight(); }
    bool Transparent() const { return GetTransparent(); }
    void LoadFromFile(const AnsiString& fileName); // native path
    void SaveToFile(const AnsiString& fileName);

protected:
    bool FTransparent = false;
};

class TBitmap : public TGraphic {
public:
    TBitmap();
    TBitmap(int32_t width, int32_t height, TPixelFormat format = pfDevice);
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    ~TBitmap() override;
    TGraphicClass ClassType() const override { return GraphicClassOf<TBitmap>(); }

    void Assign(const TGraphic& source) override;
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool GetEmpty() const override;
    int32_t GetWidth() const override;
    int32_t GetHeight() const override;
    void SetWidth(int32_t w) override { SetSize(w, GetHeight()); }
    void SetHeight(int32_t h) override { SetSize(GetWidth(), h); }
    // Keeps the pixels that still fit; new pixels are white.
    void SetSize(int32_t w, int32_t h);
    // A new picture of that size (in the same layout) with every pixel the colour.
    void SetSizeFilled(int32_t w, int32_t h, uint32_t argb);
    bool GetTransparent() const override { return FTransparent; }
    void SetTransparent(bool t) override;
    // BMP files (all formats this reader knows; writing keeps the pixel format).
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    // A device-format bitmap reports pfDevice and stores 32 bits; asking for a DIB (or any
    // explicit format) makes it report what it stores.
    TPixelFormat PixelFormat() const;
    void SetPixelFormat(TPixelFormat format); // converts the pixels
    void SetCustomFormat(int bitsPerPixel, TBitFields masks);
    THandleType HandleType() const { return FDevice ? bmDDB : bmDIB; }
    void SetHandleType(THandleType type);
    TBitFields BitFields() const;
    int BitsPerPixel() const;
    bool Monochrome() const { return PixelFormat() == pf1bit; }
    void SetMonochrome(bool mono);
    TAlphaFormat AlphaFormat() const;
    void SetAlphaFormat(TAlphaFormat alpha);
    std::vector<TRGBQuad> Palette() const;
    void SetPalette(const std::vector<TRGBQuad>& palette); // indexed formats; raises otherwise

    // Row y (top-down) in the stored layout; EInvalidGraphicOperation out of range.
    uint8_t* ScanLine(int32_t y);
    const uint8_t* ScanLine(int32_t y) const;
    int32_t RowBytes() const;

    // Transparency: the colour is the bottom-left pixel in tmAuto mode; setting a colour
    // switches to tmFixed, setting clDefault back to tmAuto.
    TColor TransparentColor() const;
    void SetTransparentColor(TColor c);
    TTransparentMode TransparentMode() const { return FTransparentMode; }
    void SetTransparentMode(TTransparentMode m);

    // Handles: the bitmap keeps ownership of what Handle/MaskHandle return; the Release
    // forms hand ownership to the caller and leave the bitmap without it.
    HBITMAP Handle();
    void SetHandle(HBITMAP handle);
    HBITMAP ReleaseHandle();
    // The 1-bit mask (set bit = transparent): one given with SetMaskHandle, or one built from
    // the transparent colour.
    HBITMAP MaskHandle();
    void SetMaskHandle(HBITMAP handle);
    HBITMAP ReleaseMaskHandle();
    bool HasMask() const { return FMask != nullptr; }
    // Turns this bitmap into its own 1-bit mask: set bits where the colour was transparentColor.
    void Mask(TColor transparentColor);
    // Drops everything: an empty device-format bitmap.
    void FreeImage();

    TCanvas& Canvas();
    // The storage itself, for readers that fill pixels directly; writable access detaches a
    // shared copy and drops a mask built from the colour.
    TDibImage& Image();
    const TDibImage& Image() const;
    // Counts the times the pixels were handed out for writing or replaced: a caller that sees
    // the same count before and after some work knows the bitmap was not drawn on meanwhile.
    uint64_t ChangeCount() const { return FChanges; }

private:
    friend class TCanvas;
    TDibImage& Writable();
    void Changed();
    void DrawTransparent(TCanvas& canvas, const TRect& rect);

    std::shared_ptr<TDibImage> FImage;
    bool FDevice = true;
    std::unique_ptr<TDibImage> FMask;
    bool FMaskFromColor = false;
    TTransparentMode FTransparentMode = tmAuto;
    TColor FTransparentColor = clDefault;
    std::unique_ptr<TCanvas> FCanvas;
    uint64_t FChanges = 0;
};

// An icon: the best-looking image of an ICO file (largest, then deepest), drawn with its mask
// or alpha. Icons are read, not written.
class TIcon : public TGraphic {
public:
    TIcon();
    TGraphicClass ClassType() const override { return GraphicClassOf<TIcon>(); }
    void Assign(const TGraphic& source) override;
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool GetEmpty() const override { return FImage.Empty(); }
    int32_t GetWidth() const override { return FImage.Width(); }
    int32_t GetHeight() const override { return FImage.Height(); }
    void SetWidth(int32_t) override;
    void SetHeight(int32_t) override;
    bool GetTransparent() const override { return true; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override; // writes back the bytes that were read
    // The chosen image as a 32-bit bitmap with alpha.
    const TBitmap& Bitmap() const { return FImage; }

private:
    TBitmap FImage;
    std::vector<uint8_t> FBytes;
};

// Metafiles are recognised and refused: no reader for them exists on this platform.
class TMetafile : public TGraphic {
public:
    TGraphicClass ClassType() const override { return GraphicClassOf<TMetafile>(); }
    void Draw(TCanvas&, const TRect&) override {}
    bool GetEmpty() const override { return true; }
    int32_t GetWidth() const override { return 0; }
    int32_t GetHeight() const override { return 0; }
    void SetWidth(int32_t) override {}
    void SetHeight(int32_t) override {}
    // Raises EInvalidGraphic: "Metafiles are not supported" for metafile bytes, "Invalid
    // metafile" for anything else.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
};

// The holder of one graphic of any class, and the class library's registry of file formats
// by extension.
class TPicture {
public:
    TPicture() = default;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    TGraphic* Graphic() const { return FGraphic.get(); }
    // Keeps a copy of the graphic (nullptr clears).
    void SetGraphic(const TGraphic* graphic);
    void SetGraphicOwned(std::unique_ptr<TGraphic> graphic) { FGraphic = std::move(graphic); }
    // The graphic as a bitmap; a graphic of another class is replaced by an empty bitmap.
    TBitmap& Bitmap();
    int32_t Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int32_t Height() const { return FGraphic ? FGraphic->Height() : 0; }
    void Assign(const TPicture& source) { SetGraphic(source.Graphic()); }

    // By the file's extension; EInvalidGraphic "Unknown picture file extension (.ext)".
    void LoadFromFile(const AnsiString& fileName);
    void SaveToFile(const AnsiString& fileName);

    static void RegisterFileFormat(const AnsiString& extension, const AnsiString& description, TGraphicClass cls);
    static void UnregisterGraphicClass(TGraphicClass cls);
    // The class for an extension (with or without its dot, any case), newest registration
    // first; nullptr when none.
    static TGraphicClass FindGraphicClass(const AnsiString& extension);
    // "All (*.a;*.b)|*.a;*.b|Desc (*.a)|*.a|..." over the registered formats that can be read
    // (metafiles are left out; the "All" entry only when there is more than one format).
    static AnsiString GraphicFilter();

private:
    std::unique_ptr<TGraphic> FGraphic;
};

} // namespace kym
