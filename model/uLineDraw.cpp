// Line drawing: the frame and box shadow of a line, its fill, the picture of a picture line
// (loaded once and cached in the line), the editor's look of special lines and empty boxes,
// the rows of a repeating line and the image effect of a box. The text itself is drawn last
// by the phrase drawing.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "foundation/dutils_paths.h"
#include "platform/rtl/rects.h"
#include "foundation/uDebug.h"
#include "foundation/ui/uOEMPictures.h"
#include "model/uAnimatedItem.h"
#include "model/uBasicTextPage.h"
#include "model/uEffects.h"
#include "model/uExtGraphic.h"
#include "platform/gfx/textlayout.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

constexpr TColor kNoColor = 0x1FFFFFFF;
constexpr TColor kPlaceholderColor2 = 0xFFFF00;
constexpr TColor kEditorRowGrey = 0x808080;
constexpr TColor kAdditionalRowText = 0xC0C0C0;
constexpr int32_t kMovieCaptionHeight = 18;
// Lines that show nothing of the editor: prepared for display, without placeholder frame, or
// with a border of their own.
constexpr int32_t kNoEditorLook = lfPrepared | lfNoPlaceholder | lfBorder;
constexpr int32_t kOptBlinkRedraw = 0x1;
constexpr int32_t kOptMoveDrawing = 0x4;
constexpr int32_t kOptMoveBackground = 0x8;
constexpr int32_t kParamStretch = 0x1;
constexpr int32_t kParamResource = 0x4;
constexpr char kTab = '\t';

// The system's dotted focus frame: every other pixel of the rectangle's outline inverted, in
// a checkerboard fixed to the device origin, so that drawing it twice removes it. Only the
// part of the outline on the bitmap is visited: a page may give a frame far larger than it.
void DrawFocusRect(TCanvas& canvas, const TRect& r)
{
    if (IsEmptyRect(r))
        return;
    const int32_t width = canvas.Bitmap().Width();
    const int32_t height = canvas.Bitmap().Height();
    auto invert = [&canvas](int32_t x, int32_t y) {
        if (((x + y) & 1) != 0)
            return;
        const TColor c = canvas.Pixel(x, y);
        if (c != clNone)
            canvas.SetPixel(x, y, c ^ 0xFFFFFF);
    };
    auto row = [&](int32_t y) {
        if (y < 0 || y >= height)
            return;
        for (int32_t x = std::max(r.Left, 0), end = std::min(r.Right, width); x < end; ++x)
            invert(x, y);
    };
    auto column = [&](int32_t x) {
        if (x < 0 || x >= width)
            return;
        for (int32_t y = std::max(r.Top + 1, 0), end = std::min(r.Bottom - 1, height); y < end; ++y)
            invert(x, y);
    };
    row(r.Top);
    if (r.Bottom - 1 > r.Top)
        row(r.Bottom - 1);
    column(r.Left);
    if (r.Right - 1 > r.Left)
        column(r.Right - 1);
}

// A shadow deeper than the canvas and the distance of r from it puts its far copies where
// nothing shows; the depth is cut there, so a depth from a damaged page neither overflows the
// coordinates nor costs a copy per pixel of it.
int32_t VisibleDepth(TCanvas& canvas, int32_t depth, const TRect& r)
{
    const TBitmap& bitmap = canvas.Bitmap();
    const int64_t reach = int64_t(bitmap.Width()) + bitmap.Height() + std::abs(int64_t(r.Left)) +
                          std::abs(int64_t(r.Top)) + std::abs(int64_t(r.Right)) + std::abs(int64_t(r.Bottom)) + 1;
    return int32_t(std::min<int64_t>(depth, reach));
}

void FillWith(TCanvas& canvas, const TRect& r, TColor color)
{
    canvas.Brush().SetBitmap(nullptr);
    canvas.Brush().SetStyle(bsSolid);
    canvas.Brush().SetColor(color);
    canvas.FillRect(r);
}

// The colours of one frame ring: top and left edges, bottom and right edges.
struct TRingColors {
    TColor TopLeft;
    TColor BottomRight;
};

TRingColors RingColors(int32_t style, TColor color, int32_t ring, int32_t width)
{
    const TRingColors raised{ScaleColorPercent(color, 125), ScaleColorPercent(color, 75)};
    const TRingColors sunken{raised.BottomRight, raised.TopLeft};
    switch (style) {
    case 2:
        return raised;
    case 3:
        return sunken;
    case 4: {
        const int32_t c = std::max(1, (width + 1) / 3);
        if (ring > width - c)
            return raised;
        if (ring <= c)
            return sunken;
        return TRingColors{color, color};
    }
    default:
        return TRingColors{color, color};
    }
}

// One ring of one pixel along r: the corners (right - 1, top) and (left, bottom - 1) in the
// plain colour, the edges of each side in their colour.
void DrawRing(TCanvas& canvas, const TRect& r, TColor plain, const TRingColors& colors)
{
    if (IsEmptyRect(r))
        return;
    canvas.SetPixel(r.Right - 1, r.Top, plain);
    canvas.SetPixel(r.Left, r.Bottom - 1, plain);
    FillWith(canvas, TRect{r.Left, r.Top, r.Right - 1, r.Top + 1}, colors.TopLeft);
    FillWith(canvas, TRect{r.Left, r.Top, r.Left + 1, r.Bottom - 1}, colors.TopLeft);
    FillWith(canvas, TRect{r.Right - 1, r.Top + 1, r.Right, r.Bottom}, colors.BottomRight);
    FillWith(canvas, TRect{r.Left + 1, r.Bottom - 1, r.Right, r.Bottom}, colors.BottomRight);
}

// The file part of a picture entry expanded to a usable path, the TAB and index kept.
AnsiString ExpandPictureEntry(const AnsiString& entry)
{
    const size_t tab = entry.find(kTab);
    if (tab == AnsiString::npos)
        return ExpandDataPath(entry);
    return ExpandDataPath(entry.substr(0, tab)) + entry.substr(tab);
}

// A picture the line names as a resource ("name", optionally a TAB and a module handle). The
// program carries its pictures in its own resource table, so whatever module the entry names,
// only names that table knows are accepted.
void LoadResourcePictureEntry(TPicture& picture, const AnsiString& entry)
{
    const AnsiString name = entry.substr(0, entry.find(kTab));
    std::unique_ptr<TGraphic> graphic = LoadResourceGraphic(name);
    if (!graphic)
        throw EInvalidArgument("Resource " + name + " not found");
    picture.SetGraphicOwned(std::move(graphic));
}

TAnimatedGraphic* AnimatedWithFrames(TGraphic* graphic)
{
    auto* animated = dynamic_cast<TAnimatedGraphic*>(graphic);
    return animated && animated->HasFrames() ? animated : nullptr;
}

// Sets a value for a scope and puts the old one back, also when an exception leaves it.
template <class T> class TScopedValue {
public:
    TScopedValue(T& place, T value) : FPlace(place), FKept(place) { FPlace = value; }
    ~TScopedValue() { FPlace = FKept; }
    TScopedValue(const TScopedValue&) = delete;
    TScopedValue& operator=(const TScopedValue&) = delete;

private:
    T& FPlace;
    T FKept;
};

// The canvas's clip, restored when the scope ends.
class TClipKeeper {
public:
    explicit TClipKeeper(TCanvas& canvas) : FCanvas(canvas), FHad(canvas.HasClipRegion())
    {
        if (FHad)
            FKept = canvas.ClipRegion();
    }
    ~TClipKeeper() { FCanvas.SelectClipRgn(FHad ? &FKept : nullptr); }
    TClipKeeper(const TClipKeeper&) = delete;
    TClipKeeper& operator=(const TClipKeeper&) = delete;

private:
    TCanvas& FCanvas;
    bool FHad;
    QRegion FKept;
};

// The effect's view of what lies under the line exists only while the effect runs.
class TUnderlyingPicture {
public:
    TUnderlyingPicture(TEffect& effect, TBitmap* picture) : FEffect(effect) { FEffect.UnderlyingPicture = picture; }
    ~TUnderlyingPicture() { FEffect.UnderlyingPicture = nullptr; }
    TUnderlyingPicture(const TUnderlyingPicture&) = delete;
    TUnderlyingPicture& operator=(const TUnderlyingPicture&) = delete;

private:
    TEffect& FEffect;
};

// Step 5 of a box that is not an editor placeholder: the picture, then the rows.
void DrawBoxRows(TTextLine& line, TCanvas& canvas, TTextPage& page, bool drawAllowed, int32_t x1, int32_t y1,
                 TEffect* effect, TBitmap* background, std::unique_ptr<TPicture>& work)
{
    TAnimatedItem* item = nullptr;
    if (line.Flags & lfPicture) {
        if (!line.Picture) {
            line.Picture = std::make_unique<TPagePicture>();
            for (TTextLine* other = page.FirstLine; other; other = other->Next) {
                if (other != &line && (other->Flags & lfPicture) && other->Picture && other->Picture->Graphic() &&
                    other->Text == line.Text) {
                    line.Picture->Assign(*other->Picture);
                    break;
                }
            }
        }
        if (!line.Picture->Graphic() || line.Picture->Graphic()->Empty()) {
            const bool resource = !(line.Flags & lfSpecial) && (line.Param1 & kParamResource);
            const AnsiString entry = resource ? line.Text : ExpandPictureEntry(line.Text);
            LogMemoryLine("Loading graphic page: " + entry);
            if (!resource) {
                LoadPictureEntry(*line.Picture, entry);
            } else {
                try {
                    LoadResourcePictureEntry(*line.Picture, entry);
                } catch (const std::exception& e) {
                    Debug->Log(AnsiString("Exception: ") + e.what());
                }
            }
            if (!line.Picture->Graphic() || line.Picture->Graphic()->Empty()) {
                line.Picture.reset();
            } else if (page.Editing) {
                if (TAnimatedGraphic* animated = AnimatedWithFrames(line.Picture->Graphic()))
                    if (!animated->ReadNextFrame())
                        animated->Rewind();
            }
        }
        if (line.Picture) {
            work = std::make_unique<TPicture>();
            work->Assign(*line.Picture);
            Debug->Log("Picture dimensions are: " + IntToStr(line.Picture->Width()) + "x" +
                       IntToStr(line.Picture->Height()));
            if (TAnimatedGraphic* animated = AnimatedWithFrames(line.Picture->Graphic())) {
                if (!line.AnimatedItem && !page.Editing) {
                    auto made = std::make_unique<TAnimatedItem>(*animated);
                    line.AnimatedItem = made.get();
                    page.AnimatedItems.Add(made.release());
                }
                item = line.AnimatedItem;
            }
        }
        if (work && work->Graphic() && !work->Graphic()->Empty())
            line.FitPictureRect(work->Graphic());
        else
            work.reset();
    }

    TRect r = OffsetRect(!IsEmptyRect(line.TextRect) && !work ? line.TextRect : line.Rect, x1, y1);
    TRect q = OffsetRect(!IsEmptyRect(line.TextRect) ? line.TextRect : line.Rect, x1, y1);
    canvas.Brush().SetStyle(bsClear);
    FontRecordToFont(line.Font, canvas.Font());
    canvas.Font().SetEscapement(0);
    canvas.Font().SetColor(line.TextColor);
    SetTextAlign(canvas, TA_LEFT | TA_TOP);
    canvas.SetBkMode(line.BkMode);

    const int32_t n = line.GetRepeatCount();
    const int32_t first = line.GetFirstRecord(canvas, q, page, page.PageIndex + 1, n);
    if (first <= 0 || !line.OpenRecords(page, first, n))
        return;
    struct TCloseRecords {
        TTextLine& Line;
        TTextPage& Page;
        ~TCloseRecords() { Line.CloseRecords(Page); }
    } closeRecords{line, page};

    const int32_t rowHeight = line.Rect.Height();
    int32_t record = first;
    for (int32_t m = 0; m < n;) {
        TRect row = q;
        const int32_t span = line.GetRowSpan(canvas, row, page, record, n);
        if (span == 0)
            break;
        if (span > 1) {
            if (m > 0 && m + span > n)
                break;
            r.Bottom += (span - 1) * r.Height();
            row.Bottom += (span - 1) * row.Height();
        }

        const bool editorRow = m > 0 && !(line.Flags & lfPrepared);
        if ((line.Flags & (lfPicture | lfFilled)) == lfFilled || editorRow) {
            if (editorRow)
                FillTwoToneBackground(canvas, r, 0, kEditorRowGrey, 0, kNoColor, 0);
            else
                FillTwoToneBackground(canvas, r, line.Flags, line.FillColor, line.BkPattern, line.BkColor2,
                                      line.BkPattern2);
        }
        line.DrawFrame(canvas, row);
        if (line.Flags & lfNoPlaceholder)
            line.DrawSelectionFrame(canvas, row);

        if (drawAllowed && !line.DrawRepeatRow(canvas, row, page, record, n, span)) {
            if (!line.FirstPhrase && !(line.Flags & lfPicture)) {
                TScopedValue<TColor> color(line.TextColor, m > 0 ? kAdditionalRowText : line.TextColor);
                line.DrawCaption(canvas, page, m > 0 ? AnsiString("Additional Line") : line.Text, row,
                            DT_WORDBREAK | DT_CENTER);
            }
            TClipKeeper clip(canvas);
            if (!IsEmptyRect(line.TextRect))
                canvas.IntersectClipRect(row);
            if (item) {
                item->Rect = row;
                if (page.Editing) {
                    item->Enabled = true;
                    struct TDisable {
                        TAnimatedItem& Item;
                        ~TDisable() { Item.Enabled = false; }
                    } disable{*item};
                    item->Step(canvas);
                    DrawFocusRect(canvas, row);
                } else {
                    if (!item->Backdrop && !IsEmptyRect(row)) {
                        item->Backdrop = std::make_unique<TPageBitmap>();
                        item->Backdrop->SetSize(row.Width(), row.Height());
                        item->Backdrop->Canvas().CopyRect(TRect{0, 0, row.Width(), row.Height()}, canvas, row);
                    }
                    item->Enabled = true;
                    item->Step(canvas);
                    line.Flags |= lfAnimatedPicture;
                }
            } else if (work) {
                line.DrawPicture(canvas, r, work->Graphic());
            }
        }

        if (effect) {
            TUnderlyingPicture under(*effect, background);
            effect->ApplyToCanvas(canvas, row, line.Effect.Param1, line.Effect.Param2, line.Effect.Param3, line.Effect.Param4,
                                  line.Effect.Settings);
            line.EffectApplied |= 1;
        }

        const int32_t qHeight = q.Height();
        m += span;
        if (m < n) {
            r = OffsetRect(line.Rect, x1, y1 + m * rowHeight);
            q = OffsetRect(q, 0, span * qHeight);
            ++record;
            if (!line.HasRecords(page))
                break;
        }
    }
}

} // namespace

TShadowStep ShadowStep(int32_t direction)
{
    static constexpr TShadowStep kSteps[8] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    return kSteps[direction & 7];
}

TColor ScaleColorPercent(TColor color, int32_t percent)
{
    auto scale = [percent](uint32_t component) {
        return uint32_t(std::clamp(MulDiv(int32_t(component), percent, 100), 0, 255));
    };
    const uint32_t red = scale(color & 0xFF);
    const uint32_t green = scale((color >> 8) & 0xFF);
    const uint32_t blue = scale((color >> 16) & 0xFF);
    return red | (green << 8) | (blue << 16);
}

int32_t TTextLine::GetFrameMargin(bool noPlaceholder) const
{
    int32_t m = 0;
    if (Flags & lfBorder) {
        m = BorderWidth;
        if (BorderStyle == 4)
            m = std::max(m, 2);
    }
    const bool plainPicture = (Flags & (lfPicture | lfSpecial)) == lfPicture;
    if (m > 0 || (Flags & (lfPrepared | lfNoPlaceholder)) || noPlaceholder || plainPicture)
        return m;
    return 2;
}

void TTextLine::DrawFrame(TCanvas& canvas, const TRect& rect)
{
    TCanvasLock lock(canvas);
    const int32_t margin = GetFrameMargin(false);
    TRect r = InflateRect(rect, margin);

    if (ShadowDepth > 0 && ShadowColor != kNoColor && (Flags & lfBoxShadow)) {
        const TShadowStep step = ShadowStep(ShadowDir);
        const int32_t depth = VisibleDepth(canvas, ShadowDepth, r);
        const TRect shadow = OffsetRect(r, depth * step.dx, depth * step.dy);
        canvas.Brush().SetBitmap(nullptr);
        canvas.Brush().SetStyle(bsSolid);
        canvas.Brush().SetColor(ShadowColor);
        canvas.FillRgn(CreateRectRgn(shadow).subtracted(CreateRectRgn(r)));
    }
    if (margin < 1)
        return;

    const bool border = (Flags & lfBorder) != 0;
    const bool editorLook = (Flags & kNoEditorLook) == 0;
    TColor color = border ? BorderColor : clWhite;
    int32_t width = margin;
    if (!border && editorLook && width < 2)
        width = 1;
    const int32_t rings = width;
    int32_t ring = rings;
    // Rings that enclose the whole bitmap show nothing: a wide frame starts at the first one
    // that reaches it, in the colour that ring has.
    const int64_t outside = std::min({-int64_t(r.Left), -int64_t(r.Top), int64_t(r.Right) - canvas.Bitmap().Width(),
                                      int64_t(r.Bottom) - canvas.Bitmap().Height()});
    if (outside > 0) {
        const auto skipped = int32_t(std::min<int64_t>(outside, rings));
        ring -= skipped;
        r = InflateRect(r, -skipped);
        if (!border && skipped % 2 != 0)
            color = color == clWhite ? kPlaceholderColor2 : clWhite;
    }
    for (; ring > 0; --ring) {
        DrawRing(canvas, r, color, RingColors(BorderStyle, color, ring, rings));
        if (editorLook)
            DrawFocusRect(canvas, r);
        r = InflateRect(r, -1);
        if (!border)
            color = color == clWhite ? kPlaceholderColor2 : clWhite;
    }
}

void TTextLine::DrawSelectionFrame(TCanvas& canvas, const TRect& rect)
{
    TCanvasLock lock(canvas);
    canvas.Brush().SetBitmap(nullptr);
    canvas.Brush().SetStyle(bsSolid);
    canvas.Brush().SetColor(clBlack);
    canvas.FrameRect(InflateRect(rect, GetFrameMargin(false) + 1));
}

void TTextLine::DrawCaption(TCanvas& canvas, TTextPage& page, const AnsiString& text, const TRect& rect,
                            uint32_t format)
{
    TCanvasLock lock(canvas);
    TRect r = rect;
    if ((Flags & kNoEditorLook) == 0) {
        canvas.Brush().SetBitmap(nullptr);
        canvas.Brush().SetStyle(bsSolid);
        canvas.Brush().SetColor(TextColor);
        canvas.FrameRect(r);
        DrawFocusRect(canvas, r);
        r = InflateRect(r, -1);
    }
    if (Flags & lfFilled)
        FillWith(canvas, r, FillColor);

    FontRecordToFont(Font, canvas.Font());
    canvas.Font().SetEscapement(0);
    canvas.Brush().SetStyle(bsClear);
    SetTextAlign(canvas, TA_LEFT | TA_TOP);
    if (TTextPhrase* style = FindStylePhrase(2)) {
        FontRecordToFont(style->Font, canvas.Font());
        canvas.Brush().SetStyle(bsClear);
        const int32_t depth = VisibleDepth(canvas, style->ShadowDepth, r);
        if ((style->Flags & (pfShadow | pfDroppedShadow)) && style->ShadowColor != kNoColor && depth > 0) {
            canvas.Font().SetColor(style->ShadowColor);
            const TShadowStep step = ShadowStep(style->ShadowDir);
            for (int32_t i = (style->Flags & pfDroppedShadow) ? 1 : depth; i <= depth; ++i) {
                TRect shadow = OffsetRect(r, i * step.dx, i * step.dy);
                DrawText(canvas, text, shadow, format);
            }
        }
        if ((style->Flags & pfOutline) && style->OutlineColor != kNoColor) {
            canvas.Font().SetColor(style->OutlineColor);
            for (int32_t oy = -1; oy <= 1; ++oy)
                for (int32_t ox = -1; ox <= 1; ++ox) {
                    if (ox == 0 && oy == 0)
                        continue;
                    TRect outline = OffsetRect(r, ox, oy);
                    DrawText(canvas, text, outline, format);
                }
        }
    }
    canvas.Font().SetColor(TextColor);
    canvas.Brush().SetStyle(bsClear);

    if (IsSpecial(skMovie) && page.MovieIcon)
        canvas.Draw(r.Left, r.Top, *page.MovieIcon);
    DrawText(canvas, text, r, format);
}

void TTextLine::FitPictureRect(TGraphic* graphic)
{
    if (!graphic || graphic->Empty())
        return;
    const int32_t gw = graphic->Width(), gh = graphic->Height();
    if (Rect.Width() == 0)
        Rect.Right = Rect.Left + gw;
    if (Rect.Height() == 0)
        Rect.Bottom = Rect.Top + gh;
    const int32_t bw = Rect.Width(), bh = Rect.Height();
    if ((Param1 & kParamStretch) && bw != 0 && bh != 0)
        return;
    // A box of no or negative size cannot hold the picture: it keeps what it is.
    if (bw <= 0 || bh <= 0)
        return;
    double scale = 1.0;
    if (gw > bw || gh > bh)
        scale = std::max(double(gw) / bw, double(gh) / bh);
    const auto pw = int32_t(Round(gw / scale));
    const auto ph = int32_t(Round(gh / scale));
    const int32_t left = Rect.Left + (bw - pw) / 2;
    const int32_t top = Rect.Top + (bh - ph) / 2;
    Rect = TRect{left, top, left + pw, top + ph};
}

void TTextLine::DrawPicture(TCanvas& canvas, const TRect& rect, TGraphic* graphic)
{
    if (!graphic)
        return;
    if (Flags & lfFilled) {
        TPageBitmap keyed;
        keyed.SetSize(graphic->Width(), graphic->Height());
        keyed.Canvas().Draw(0, 0, *graphic);
        keyed.SetTransparentColor(FillColor);
        keyed.SetTransparent(true);
        DrawGraphicInRect(canvas, rect, &keyed);
        return;
    }
    DrawGraphicInRect(canvas, rect, graphic);
}

int32_t TTextLine::Draw(TCanvas& canvas, TTextPage& page, int32_t options, int32_t dx, int32_t dy)
{
    // 1. Where the line lies on the canvas.
    int32_t x0 = dx, y0 = dy;
    if (options & kOptMoveBackground) {
        x0 += page.OffsetX;
        y0 += page.OffsetY;
    }
    TRect s;
    s.Left = int32_t(Round(Rect.Left * page.ScaleX)) + x0;
    s.Top = int32_t(Round(Rect.Top * page.ScaleY)) + y0;
    s.Right = s.Left + int32_t(Round(Rect.Width() * page.ScaleX));
    s.Bottom = s.Top + int32_t(Round(Rect.Height() * page.ScaleY));
    int32_t result = s.Right;

    TCanvasLock lock(canvas);
    // The pixels under the line serve only the image effect, so they are copied only for a
    // box that will run one.
    const bool box = (Flags & lfBox) != 0;
    TEffect* effect = box && !(options & kOptBlinkRedraw) ? FindEffect(Effect.GetName()) : nullptr;
    std::unique_ptr<TPageBitmap> background;
    if (effect && !IsEmptyRect(s)) {
        background = std::make_unique<TPageBitmap>();
        background->SetSize(s.Width(), s.Height());
        background->Canvas().CopyRect(TRect{0, 0, s.Width(), s.Height()}, canvas, s);
    }

    // 2. A special line may be shown by a component of the page instead.
    bool drawAllowed = true;
    if (Flags & lfSpecial)
        drawAllowed = page.AcceptsSpecialLine(*this) && page.CreateLineComponent(canvas, s, options, *this);

    // 3.
    if (drawAllowed && box && FirstPhrase)
        FirstPhrase->WrapRect = Rect;

    // 4.
    int32_t x1 = dx, y1 = dy;
    if (options & kOptMoveDrawing) {
        x1 += page.OffsetX;
        y1 += page.OffsetY;
    }

    // 5. The box.
    std::unique_ptr<TPicture> work;
    if (box) {
        try {
            if ((Flags & (lfSpecial | lfPrepared)) == lfSpecial) {
                // The editor's view of a clock, movie, video window, hot spot or weather item.
                TRect r = OffsetRect(!IsEmptyRect(TextRect) && !Picture ? TextRect : Rect, x1, y1);
                const int32_t n = GetRepeatCount();
                for (int32_t row = 0; row < n; ++row) {
                    DrawFrame(canvas, r);
                    if (IsSpecial(skMovie)) {
                        Font.SetName("Arial");
                        Font.Height = kMovieCaptionHeight;
                        TextColor = clWhite;
                    }
                    DrawCaption(canvas, page, Text, r, DT_NOPREFIX | DT_WORDBREAK | DT_CENTER);
                    r = OffsetRect(r, 0, r.Height());
                }
            } else if (!(options & kOptBlinkRedraw)) {
                DrawBoxRows(*this, canvas, page, drawAllowed, x1, y1, effect, background.get(), work);
            }
        } catch (...) {
            // A failing part of a box leaves the line drawn as far as it got.
        }
    }

    // 6. The text.
    try {
        result = DrawPhrases(canvas, x1, y1, options);
    } catch (...) {
        // As above: what was drawn stays.
    }

    // 7.
    if (Selected & 1)
        DrawFocusRect(canvas, OffsetRect(InflateRect(!IsEmptyRect(TextRect) ? TextRect : Rect, 1), x1, y1));
    return result;
}

} // namespace kym
