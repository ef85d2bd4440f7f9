// Page rendering: a page is drawn off-screen, layer by layer, into an image of its own size,
// which is then handed over as it is or fitted, scaled down and centred on black, into a target
// size. Also the page-to-target mapping, the layout of one line's rectangle, the usable text
// area, tiling, resizing and the small geometry helpers the text animations use.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "foundation/uDisplayArea.h"
#include "platform/rtl/rects.h"
#include "model/gUtils.h"
#include "model/uBasicTextPage.h"
#include "model/uEffects.h"
#include "model/uExtGraphic.h"
#include "platform/gfx/textlayout.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Draw flags this unit adds or tests.
constexpr int32_t kDrawWrapped = 0x2;         // drawn by a wrapper (effect or tiling) of this unit
constexpr int32_t kMoveBackground = 0x8;      // the background copy under a line moves by the page offsets
constexpr int32_t kKeepDisplayArea = 0x40;    // do not give the components the new image as display area

// The largest page image drawn: 8192 x 8192 (256 MB at 32 bits), room for a video wall of
// four 4K screens or an 8K page in the editor's double size. Page files carry their own size,
// and a damaged one asking for a gigabyte would take many seconds to fill and scale for a
// preview; such a page fails to build like any image beyond the platform's limits.
constexpr int64_t kMaxPageImagePixels = int64_t(8192) * 8192;
// A thumbnail (a fit into a target more than 8 times smaller a side) is drawn from the page at
// its full size, so its cost is the page's, not the thumbnail's. Pages larger than two 4K
// screens get none: a page file that declares 8192 x 8192 would otherwise hold up a preview
// list for seconds to give a few pixels.
constexpr int64_t kMaxThumbnailPagePixels = int64_t(3840) * 2160 * 2;
constexpr int64_t kThumbnailAreaRatio = 64;

// Bits of TTextLine::DrawState.
constexpr uint8_t kDrawnInPass = 0x1;
constexpr uint8_t kPlacedByTiling = 0x2;

// Line placements (TTextLine::Flags & lfPlacementMask).
constexpr int32_t kPlaceLeft = 0x200;
constexpr int32_t kPlaceRight = 0x400;
constexpr int32_t kPlaceCentre = 0x600;

constexpr uint32_t kOpaqueBlack = 0xFF000000; // ARGB, for filling images

// Stored rectangles may hold anything; scaled values that no longer fit are pinned.
int32_t ClampToInt32(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

int32_t RoundToInt(double value)
{
    if (!(value == value))
        return 0;
    return ClampToInt32(Round(std::clamp(value, double(INT32_MIN), double(INT32_MAX))));
}

int32_t TruncToInt(double value)
{
    if (!(value == value))
        return 0;
    return ClampToInt32(Trunc(std::clamp(value, double(INT32_MIN), double(INT32_MAX))));
}

// A page without a size scales by 1: there is nothing to fit.
double Ratio(int32_t target, int32_t size)
{
    return size > 0 ? double(target) / size : 1.0;
}

// The reference rectangle of alignment, tiling and effects.
const TRect& ReferenceRect(const TTextLine& line)
{
    return IsEmptyRect(line.TextRect) ? line.Rect : line.TextRect;
}

struct TMargins {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    void Raise(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        Left = std::max(Left, left);
        Top = std::max(Top, top);
        Right = std::max(Right, right);
        Bottom = std::max(Bottom, bottom);
    }
    // The margins a shadow of that depth and direction needs.
    void RaiseForShadow(int32_t direction, int32_t depth)
    {
        const TShadowStep step = ShadowStep(direction);
        const int32_t sx = depth * step.dx, sy = depth * step.dy;
        Raise(std::max(0, -sx), std::max(0, -sy), std::max(0, sx), std::max(0, sy));
    }
};

void ApplyEffectToCanvas(TEffect* effect, TTextLine& line, TCanvas& canvas, const TRect& rect)
{
    const TSavedEffect& e = line.Effect;
    effect->ApplyToCanvas(canvas, rect, e.Param1, e.Param2, e.Param3, e.Param4, e.Settings);
}

// The line's rectangles, put back when a tile has been drawn (also when its drawing fails).
class TRectsRestorer {
public:
    explicit TRectsRestorer(TTextLine& line) : FLine(line), FRect(line.Rect), FTextRect(line.TextRect) {}
    ~TRectsRestorer()
    {
        FLine.Rect = FRect;
        FLine.TextRect = FTextRect;
    }
    TRectsRestorer(const TRectsRestorer&) = delete;
    TRectsRestorer& operator=(const TRectsRestorer&) = delete;

private:
    TTextLine& FLine;
    TRect FRect;
    TRect FTextRect;
};

} // namespace

// --- The page image

std::unique_ptr<TBitmap> TTextPage::CreateBitmap()
{
    return std::make_unique<TPageBitmap>();
}

void TTextPage::TakePageIndex()
{
    PageIndex = PageNumber;
    ++PageNumber;
}

void TTextPage::MarkLinesShown()
{
    for (TTextLine* line = FirstLine; line; line = line->Next) {
        line->Flags |= lfPrepared;
        for (TTextPhrase* phrase = line->FirstPhrase; phrase; phrase = phrase->Next)
            phrase->Flags |= pfPrepared;
    }
}

std::unique_ptr<TPageBitmap> BuildPageBitmap(TTextPage* page, bool fit, const TRect* target, int32_t flags)
{
    if (!page)
        return nullptr;
    std::unique_ptr<TPageBitmap> image;
    try {
        int32_t targetWidth = DisplayWidth();
        int32_t targetHeight = DisplayHeight();
        if (fit && target) {
            targetWidth = target->Width();
            targetHeight = target->Height();
        }

        // In the editor a half or quarter page is shown on the full-size area it belongs to.
        int32_t width = page->Width;
        int32_t height = page->Height;
        if (page->Editing) {
            const int32_t mode = page->SizeFlags & 3;
            if (mode == 2 || mode == 3)
                width = ClampToInt32(int64_t(width) * 2);
            if (mode == 1 || mode == 3)
                height = ClampToInt32(int64_t(height) * 2);
        }
        const int64_t pixels = int64_t(std::max(width, 0)) * std::max(height, 0);
        if (pixels > kMaxPageImagePixels)
            throw EOutOfResources("Out of system resources");
        const int64_t targetPixels = int64_t(std::max(targetWidth, 0)) * std::max(targetHeight, 0);
        if (fit && pixels > kMaxThumbnailPagePixels && pixels > kThumbnailAreaRatio * targetPixels)
            throw EOutOfResources("Page too large for a thumbnail");
        image = std::make_unique<TPageBitmap>();
        image->SetSizeFilled(width, height, kOpaqueBlack);

        if (fit) {
            // A page is never enlarged here: a small page stays sharp, centred on black.
            page->ScaleX = std::min(1.0, Ratio(targetWidth, page->Width));
            page->ScaleY = std::min(1.0, Ratio(targetHeight, page->Height));
            page->OffsetX = ClampToInt32((int64_t(targetWidth) - RoundToInt(page->Width * page->ScaleX)) / 2);
            page->OffsetY = ClampToInt32((int64_t(targetHeight) - RoundToInt(page->Height * page->ScaleY)) / 2);
        } else {
            page->ScaleX = 1.0;
            page->ScaleY = 1.0;
        }

        page->TakePageIndex();
        page->PrepareWeather();
        page->MarkLinesShown();
        if (!(flags & kKeepDisplayArea))
            page->SetDisplayArea(nullptr, 0, true, TRect{0, 0, image->Width(), image->Height()});
        page->DrawLayers(*image, flags | kMoveBackground);

        if (fit && (targetWidth != page->Width || targetHeight != page->Height)) {
            auto fitted = std::make_unique<TPageBitmap>();
            fitted->SetSizeFilled(targetWidth, targetHeight, kOpaqueBlack);
            DrawGraphicInRect(fitted->Canvas(), page->PageToTarget(TRect{0, 0, page->Width, page->Height}),
                              image.get());
            image = std::move(fitted);
        }
        return image;
    } catch (const Exception& e) {
        LogMemoryLine("Exception during page building: " + e.Message());
        return nullptr;
    }
}

// --- The layer pass

void TTextPage::BeforeDrawLayers()
{
    for (TTextLine* line = FirstLine; line; line = line->Next)
        line->DrawState = 0;
}

void TTextPage::AfterDrawLayers() {}

void TTextPage::DrawLayers(TBitmap& bitmap, int32_t flags)
{
    TCanvas& canvas = bitmap.Canvas();
    TCanvasLock lock(canvas);
    try {
        BeforeDrawLayers();
        // Layers are drawn from 0 upwards in chain order within each layer. Only the layers
        // that lines use get a pass, so a stray layer number far up costs one pass, not
        // millions; negative layers are never reached.
        int64_t layer = 0;
        while (true) {
            int64_t nextLayer = INT64_MAX;
            for (TTextLine* line = FirstLine; line; line = line->Next) {
                if (line->Layer == layer) {
                    if (!(line->DrawState & kDrawnInPass)) {
                        LogMemoryLine("Drawing Line on Layer " + IntToStr(layer));
                        CalcLineRect(canvas, *line, nullptr);
                        DrawLineToBitmap(line, bitmap, flags);
                        line->DrawState |= kDrawnInPass;
                    }
                } else if (line->Layer > layer) {
                    nextLayer = std::min<int64_t>(nextLayer, line->Layer);
                }
            }
            if (nextLayer == INT64_MAX)
                break;
            layer = nextLayer;
        }
        AfterDrawLayers();
    } catch (const Exception& e) {
        // What was drawn so far stays: a half page is better than none.
        LogMemoryLine("Exception during page draw: " + e.Message());
    }
}

bool TTextPage::CanDrawLine(TTextLine* line) const
{
    if (!line)
        return false;
    if (line->Flags & (lfHidden | lfAnimatedPicture))
        return false;
    // An animated line shown on the display is drawn by its animation, not into the static image.
    return (line->Flags & (lfAnimated | lfPrepared)) != (lfAnimated | lfPrepared);
}

void TTextPage::DrawLineToBitmap(TTextLine* line, TBitmap& bitmap, int32_t flags)
{
    if (!CanDrawLine(line))
        return;
    line->EffectApplied = 0;
    line->Draw(bitmap.Canvas(), *this, flags | kDrawWrapped, 0, 0);
    if (!(line->Flags & lfBox))
        return;
    if (line->Effect.Active && !(line->EffectApplied & 1)) {
        if (TEffect* effect = FindEffect(line->Effect.GetName())) {
            const TSavedEffect& e = line->Effect;
            effect->ApplyToBitmap(bitmap, ReferenceRect(*line), e.Param1, e.Param2, e.Param3, e.Param4, e.Settings);
        }
    }
    if ((line->Flags & lfTiled) && !(line->DrawState & kPlacedByTiling))
        TileLines(line, bitmap.Canvas());
}

int32_t TTextPage::DrawLineWithEffect(TTextLine* line, TCanvas& canvas, int32_t flags)
{
    if (!CanDrawLine(line))
        return -1;
    TCanvasLock lock(canvas);
    line->EffectApplied = 0;
    const int32_t result = line->Draw(canvas, *this, flags | kDrawWrapped, 0, 0);
    if (line->Flags & lfBox) {
        if (line->Effect.Active && !(line->EffectApplied & 1)) {
            if (TEffect* effect = FindEffect(line->Effect.GetName()))
                ApplyEffectToCanvas(effect, *line, canvas, ReferenceRect(*line));
        }
        if (line->Flags & lfTiled)
            TileLines(line, canvas);
    }
    return result;
}

// --- Tiling

void TTextPage::TileLines(TTextLine* first, TCanvas& canvas)
{
    std::vector<TTextLine*> set;
    if (first) {
        first->DrawState |= kPlacedByTiling;
        set.push_back(first);
    }
    for (TTextLine* line = FirstLine; line; line = line->Next) {
        if (line == first || !CanDrawLine(line) || !(line->Flags & lfTiled) || (line->DrawState & kPlacedByTiling))
            continue;
        line->DrawState |= kPlacedByTiling;
        if (line->Flags & lfPrepared)
            line->DrawState |= kDrawnInPass; // the layer pass must not draw it again
        set.push_back(line);
    }
    if (set.empty())
        return;

    TCanvasLock lock(canvas);
    const TRect cell = ReferenceRect(*set.front());
    const int64_t m = LineFrameMargin(set.front());
    const int64_t pitchX = int64_t(cell.Width()) + 2 * m;
    const int64_t pitchY = int64_t(cell.Height()) + 2 * m;
    if (pitchX <= 0 || pitchY <= 0)
        return;
    const int64_t count = int64_t(set.size());

    // How far a tile's drawing can reach beyond its cell: its frame and its box shadow. Tiles
    // whose reach cannot meet the canvas are stepped over without drawing.
    int64_t reach = m;
    for (TTextLine* line : set)
        reach = std::max<int64_t>(reach, m + std::max(0, line->ShadowDepth));
    const int64_t limitX = std::min<int64_t>(Width, int64_t(canvas.Bitmap().Width()) + reach);
    const int64_t limitY = std::min<int64_t>(Height, int64_t(canvas.Bitmap().Height()) + reach);

    // Start at the whole number of pitches before the cell that reaches the page's top-left
    // corner; the set index steps back with every pitch.
    int64_t x = 0, y = 0, k = 0;
    if (cell.Left - m > 0) {
        const int64_t steps = (cell.Left - m + pitchX - 1) / pitchX;
        x -= steps * pitchX;
        k -= steps;
    }
    if (cell.Top - m > 0) {
        const int64_t steps = (cell.Top - m + pitchY - 1) / pitchY;
        y -= steps * pitchY;
        k -= steps;
    }
    k %= count;
    if (k < 0)
        k += count;
    const int64_t startX = x;

    auto skipped = [reach](int64_t cellStart, int64_t size, int64_t pos, int64_t pitch) {
        // Whole pitches whose tile ends before the canvas starts.
        const int64_t end = cellStart + pos + size + reach;
        return end <= 0 ? (-end) / pitch + 1 : 0;
    };

    int64_t rowStart = k;
    {
        const int64_t rows = skipped(cell.Top, cell.Height(), y, pitchY);
        y += rows * pitchY;
        rowStart = (rowStart + rows) % count;
    }
    while (cell.Top + y < limitY) {
        x = startX;
        int64_t j = rowStart;
        const int64_t columns = skipped(cell.Left, cell.Width(), x, pitchX);
        x += columns * pitchX;
        j = (j + columns) % count;
        while (cell.Left + x < limitX) {
            TTextLine& tile = *set[size_t(j)];
            const int32_t tx = int32_t(x), ty = int32_t(y);
            if (x != tx || y != ty) {
                // A cell stored near the end of the coordinate range: such a tile cannot be placed.
            } else if (tx == 0 && ty == 0) {
                // The line's own place: in the editor an inverted ring marks it as the tiles' origin.
                if (!(tile.Flags & lfPrepared)) {
                    canvas.InvertRect(InflateRect(cell, -1));
                    canvas.InvertRect(InflateRect(cell, int32_t(m)));
                }
            } else {
                TEffect* effect = tile.Effect.Active ? FindEffect(tile.Effect.GetName()) : nullptr;
                {
                    TRectsRestorer restore(tile);
                    tile.EffectApplied = 0;
                    if (IsEmptyRect(tile.TextRect)) {
                        tile.Rect = cell;
                    } else {
                        const TRect text = tile.TextRect;
                        tile.Rect = OffsetRect(tile.Rect, MulDiv(cell.Left - text.Left, tile.Rect.Width(), text.Width()),
                                               MulDiv(cell.Top - text.Top, tile.Rect.Height(), text.Height()));
                        tile.TextRect = cell;
                    }
                    tile.Draw(canvas, *this, Flags | kDrawWrapped, tx, ty);
                }
                if (effect && !(tile.EffectApplied & 1))
                    ApplyEffectToCanvas(effect, tile, canvas, OffsetRect(cell, tx, ty));
            }
            x += pitchX;
            j = (j + 1) % count;
        }
        y += pitchY;
        rowStart = (rowStart + 1) % count;
    }
}

// --- Layout of one line

int32_t TTextPage::LineFrameMargin(TTextLine* line) const
{
    return line ? line->GetFrameMargin(false) : 0;
}

int32_t CallLineRepeatCount(TTextPage*, TTextLine* line)
{
    return line ? line->GetRepeatCount() : 1;
}

void TTextPage::CalcLineRect(TCanvas& canvas, TTextLine& line, TRect* outer)
{
    TMargins margins;
    int32_t h = 0;
    int64_t w = 0;
    // A clock line has no text to measure: it keeps the rectangle its clock is shown in, with
    // the box flag or without it (as converted old pages have it).
    const bool box = (line.Flags & lfBox) != 0 || line.IsSpecial(skAnalogClock);
    if (box) {
        h = line.Rect.Height();
        w = line.Rect.Width();
        if ((line.Flags & lfBoxShadow) && line.ShadowDepth > 0)
            margins.RaiseForShadow(line.ShadowDir, line.ShadowDepth);
    }

    int32_t ascent = 0, descent = 0;
    for (TTextPhrase* phrase = line.FirstPhrase; phrase; phrase = phrase->Next) {
        // A hidden phrase is neither drawn nor measured.
        if (phrase->Text.empty() || (phrase->Flags & pfHidden))
            continue;
        if (phrase->Flags & pfOutline)
            margins.Raise(1, 1, 1, 1);
        if ((phrase->Flags & (pfShadow | pfDroppedShadow)) && phrase->ShadowDepth > 0)
            margins.RaiseForShadow(phrase->ShadowDir, phrase->ShadowDepth);
        FontRecordToFont(phrase->Font, canvas.Font());
        const TPoint extent = canvas.TextExtent(phrase->Text);
        w += extent.X;
        h = std::max(h, extent.Y);
        TTextMetric metric;
        if (GetTextMetrics(canvas, metric)) {
            ascent = std::max(ascent, metric.tmAscent);
            descent = std::max(descent, metric.tmDescent);
        }
    }
    h = std::max(h, ascent + descent);
    if (h == 0)
        h = canvas.TextHeight("Mj");
    line.Baseline = ascent;

    if (!box) {
        line.Rect.Bottom = ClampToInt32(int64_t(line.Rect.Top) + h);
        line.Rect.Right = ClampToInt32(line.Rect.Left + w);
    }

    const int32_t placement = line.Flags & lfPlacementMask;
    if (placement != 0) {
        const TRect display = GetDisplayMargins();
        const TRect reference = ReferenceRect(line);
        int64_t move = 0;
        if (placement == kPlaceLeft) {
            move = int64_t(display.Left) - reference.Left;
        } else if (placement == kPlaceRight) {
            move = (int64_t(Width) - display.Right) - reference.Right;
        } else if (placement == kPlaceCentre) {
            const int64_t centre = ((int64_t(Width) - display.Right) + display.Left) / 2;
            move = centre - reference.Width() / 2 - reference.Left;
        }
        const int32_t dx = ClampToInt32(move);
        if (!IsEmptyRect(line.TextRect))
            line.TextRect = OffsetRect(line.TextRect, dx, 0);
        line.Rect = OffsetRect(line.Rect, dx, 0);
    }

    // A page file's margins and frame may be anything: the sums stop at the int range.
    if (line.Flags & lfBorder) {
        const int64_t frame = LineFrameMargin(&line);
        margins.Left = ClampToInt32(margins.Left + frame);
        margins.Top = ClampToInt32(margins.Top + frame);
        margins.Right = ClampToInt32(margins.Right + frame);
        margins.Bottom = ClampToInt32(margins.Bottom + frame);
    }

    if (outer) {
        *outer = line.Rect;
        if (margins.Left > 0)
            outer->Left = ClampToInt32(int64_t(outer->Left) - margins.Left);
        if (margins.Top > 0)
            outer->Top = ClampToInt32(int64_t(outer->Top) - margins.Top);
        if (margins.Right > 0)
            outer->Right = ClampToInt32(int64_t(outer->Right) + margins.Right);
        if (margins.Bottom > 0)
            outer->Bottom = ClampToInt32(int64_t(outer->Bottom) + margins.Bottom);
    }
}

// --- The usable text area

int32_t TTextPage::MonitorWidth() const
{
    if (OwnerWindow && OwnerWindow->isWindow() && QGuiApplication::screens().size() > 1)
        if (QScreen* screen = OwnerWindow->screen())
            return screen->geometry().width();
    return DisplayWidth();
}

int32_t TTextPage::MonitorHeight() const
{
    if (OwnerWindow && OwnerWindow->isWindow() && QGuiApplication::screens().size() > 1)
        if (QScreen* screen = OwnerWindow->screen())
            return screen->geometry().height();
    return DisplayHeight();
}

int32_t TTextPage::GetMarginLeft()
{
    if (DisplayAreaSet)
        return GetDisplayMargins().Left;
    // The page is taken as centred on its monitor.
    const int32_t a = (MonitorWidth() - Width) / 2;
    const TRect client = GetDisplayClientRect();
    return client.Left < a ? 0 : client.Left - a;
}

int32_t TTextPage::GetMarginRight()
{
    if (DisplayAreaSet)
        return Width - GetDisplayMargins().Right;
    const int32_t monitor = MonitorWidth();
    const int32_t a = (monitor - Width) / 2;
    const TRect client = GetDisplayClientRect();
    return client.Right > monitor - a ? Width : client.Right - a;
}

int32_t TTextPage::GetUsableWidth()
{
    if (DisplayAreaSet) {
        const TRect margins = GetDisplayMargins();
        return Width - margins.Left - margins.Right;
    }
    return GetMarginRight() - GetMarginLeft();
}

// --- Mapping between page and target

void TTextPage::ComputeFit(double& scaleX, double& scaleY, int32_t& offsetX, int32_t& offsetY) const
{
    scaleX = Ratio(DisplayRect.Width(), Width);
    scaleY = Ratio(DisplayRect.Height(), Height);
    if (KeepAspect)
        scaleX = scaleY = std::min(scaleX, scaleY);
    if (!AllowEnlarge) {
        scaleX = std::min(scaleX, 1.0);
        scaleY = std::min(scaleY, 1.0);
    }
    offsetX = ClampToInt32((int64_t(DisplayRect.Width()) - RoundToInt(Width * scaleX)) / 2);
    offsetY = ClampToInt32((int64_t(DisplayRect.Height()) - RoundToInt(Height * scaleY)) / 2);
}

TRect TTextPage::MapToDisplay(const TRect& rect, bool addPageOffsets) const
{
    if (IsEmptyRect(DisplayRect))
        return rect;
    if (IsEmptyRect(rect))
        return DisplayRect;
    double scaleX = 1.0, scaleY = 1.0;
    int32_t offsetX = 0, offsetY = 0;
    ComputeFit(scaleX, scaleY, offsetX, offsetY);
    TRect result = MapRect(rect, offsetX, offsetY, scaleY, scaleX);
    if (addPageOffsets)
        result = OffsetRect(result, OffsetX, OffsetY);
    return result;
}

TRect TTextPage::PageToTarget(const TRect& rect) const
{
    return MapRect(rect, OffsetX, OffsetY, ScaleY, ScaleX);
}

TRect MapRect(const TRect& rect, int32_t offsetX, int32_t offsetY, double scaleY, double scaleX)
{
    TRect result;
    result.Left = ClampToInt32(int64_t(offsetX) + RoundToInt(rect.Left * scaleX));
    result.Top = ClampToInt32(int64_t(offsetY) + RoundToInt(rect.Top * scaleY));
    result.Right = ClampToInt32(int64_t(result.Left) + RoundToInt(double(rect.Width()) * scaleX));
    result.Bottom = ClampToInt32(int64_t(result.Top) + RoundToInt(double(rect.Height()) * scaleY));
    return result;
}

TRect ScaleRect(const TRect& rect, double scaleX, double scaleY)
{
    return TRect{TruncToInt(rect.Left * scaleX), TruncToInt(rect.Top * scaleY), RoundToInt(rect.Right * scaleX),
                 RoundToInt(rect.Bottom * scaleY)};
}

void DrawGraphicInRect(TCanvas& canvas, const TRect& rect, TGraphic* graphic)
{
    if (!graphic || graphic->Empty() || IsEmptyRect(rect))
        return;
    if (dynamic_cast<TPngImage*>(graphic)) {
        graphic->Draw(canvas, rect); // keeps its alpha
        return;
    }
    if (graphic->Transparent()) {
        canvas.StretchDraw(rect, *graphic);
        return;
    }
    TPageBitmap source;
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic)) {
        source.Assign(*bitmap);
    } else {
        source.SetPixelFormat(pf24bit);
        source.SetSize(graphic->Width(), graphic->Height());
        source.Canvas().Draw(0, 0, *graphic);
    }
    if (rect.Width() == source.Width() && rect.Height() == source.Height()) {
        // Resampling at one to one would only copy.
        canvas.Draw(rect.Left, rect.Top, source);
        return;
    }
    TPageBitmap sized;
    sized.SetSize(rect.Width(), rect.Height());
    StretchDrawDithered(sized, TRect{0, 0, rect.Width(), rect.Height()}, source,
                        TRect{0, 0, source.Width(), source.Height()});
    canvas.Draw(rect.Left, rect.Top, sized);
}

// --- Resizing and the helpers of text animations

void TTextPage::Resize(int32_t width, int32_t height, int32_t sizeFlags)
{
    if (width == Width && height == Height && sizeFlags == SizeFlags)
        return;
    const int32_t mode = sizeFlags & 3;
    const int32_t newWidth = (mode == 2 || mode == 3) ? width / 2 : width;
    const int32_t newHeight = (mode == 1 || mode == 3) ? height / 2 : height;
    const double sx = Ratio(newWidth, Width);
    const double sy = Ratio(newHeight, Height);
    if (sx != 1.0 || sy != 1.0) {
        for (TTextLine* line = FirstLine; line; line = line->Next) {
            line->Rect = ScaleRect(line->Rect, sx, sy);
            line->TextRect = ScaleRect(line->TextRect, sx, sy);
            line->Font.Height = TruncToInt(sy * line->Font.Height);
            for (TTextPhrase* phrase = line->FirstPhrase; phrase; phrase = phrase->Next) {
                phrase->WrapRect = ScaleRect(phrase->WrapRect, sx, sy);
                phrase->Font.Height = TruncToInt(sy * phrase->Font.Height);
            }
        }
    }
    Width = newWidth;
    Height = newHeight;
    SizeFlags = sizeFlags;
}

void ScaleLine(TTextPage&, TTextLine& line, int32_t percent)
{
    for (TTextPhrase* phrase = line.FirstPhrase; phrase; phrase = phrase->Next) {
        phrase->Font.Height = MulDiv(phrase->Font.Height, percent, 100);
        if (phrase->Font.Height == 0)
            phrase->Flags |= pfHidden;
    }
    auto scaleKeepingCorner = [percent](TRect& r) {
        r.Right = ClampToInt32(int64_t(r.Left) + MulDiv(r.Width(), percent, 100));
        r.Bottom = ClampToInt32(int64_t(r.Top) + MulDiv(r.Height(), percent, 100));
    };
    if (line.Flags & lfBox)
        scaleKeepingCorner(line.Rect);
    if (!IsEmptyRect(line.TextRect))
        scaleKeepingCorner(line.TextRect);
}

TPoint TTextPage::GetLineCenter(TCanvas& canvas, TTextLine& line)
{
    CalcLineRect(canvas, line, nullptr);
    const TRect& r = line.Rect;
    return TPoint{int32_t((int64_t(r.Left) + r.Right) / 2), int32_t((int64_t(r.Top) + r.Bottom) / 2)};
}

void TTextPage::CenterLineAt(TCanvas& canvas, TTextLine& line, TPoint point)
{
    CalcLineRect(canvas, line, nullptr);
    const TRect old = line.Rect;
    const int32_t w = old.Width(), h = old.Height();
    line.Rect.Left = point.X - w / 2;
    line.Rect.Top = point.Y - h / 2;
    line.Rect.Right = line.Rect.Left + w;
    line.Rect.Bottom = line.Rect.Top + h;
    if (!IsEmptyRect(line.TextRect))
        line.TextRect = OffsetRect(line.TextRect, line.Rect.Left - old.Left, line.Rect.Top - old.Top);
}

// --- Files

void TTextPage::RelocateFiles(const AnsiString& folder)
{
    if (folder.empty())
        return;
    // Stored names use either separator; names keep their letter case (matching them
    // against the disk ignores case later, in the path layer).
    auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
    AnsiString base = folder;
    if (!isSeparator(base.back()))
        base += '\\';
    for (TTextLine* line = FirstLine; line; line = line->Next) {
        if (!(line->Flags & lfPicture) || line->Special != 0 || (line->Param1 & 0x4))
            continue;
        const AnsiString& name = line->Text;
        if (name.size() >= 2 && name[0] == '.' && isSeparator(name[1])) {
            line->Text = base + name.substr(2);
        } else if ((!name.empty() && isSeparator(name[0])) || name.find(':') != AnsiString::npos) {
            const size_t cut = name.find_last_of("\\/");
            line->Text = base + (cut == AnsiString::npos ? name.substr(name.find(':') + 1) : name.substr(cut + 1));
        } else {
            line->Text = base + name;
        }
    }
}

} // namespace kym
