// Phrase drawing and measuring: a phrase's font, text widths and character positions, phrase
// backgrounds (plain, patterned, two-tone), the background kept under phrases that must be
// able to vanish, shadows, outlines and text in four passes on one baseline, word-wrapped box
// text, blinking and the hand-over of a line's text to a text effect.
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "foundation/ui/uPatternBrush.h"
#include "platform/rtl/rects.h"
#include "model/gUtils.h"
#include "model/uBasicTextPage.h"
#include "model/uEffects.h"
#include "platform/gfx/fonts.h"
#include "platform/gfx/textlayout.h"
#include "platform/sys/clock.h"

namespace kym {

namespace {

constexpr TColor kNoColor = 0x1FFFFFFF;
constexpr int32_t kOptBlinkRedraw = 0x1;
constexpr int32_t kAlignLeft = 0x200;
constexpr int32_t kAlignRight = 0x400;
constexpr int32_t kAlignCentre = 0x600;
constexpr uint8_t kDefaultCharset = 1;

// Text whose edges must be hard while it is drawn: blinking text, text without colour and
// mask text, where smoothed edges would leave traces once the text is removed or used as a
// mask. The system's smoothing switch goes off for the drawing and back on afterwards; the
// font asks for hard edges as well, so that another thread switching smoothing back on in
// the meantime cannot soften this text.
class THardEdges {
public:
    THardEdges(TCanvas& canvas, bool wanted) : FCanvas(canvas), FWanted(wanted)
    {
        if (!FWanted)
            return;
        FKeptQuality = canvas.Font().Quality();
        canvas.Font().SetQuality(fqNonAntialiased);
        FSwitched = FontSmoothing();
        if (FSwitched)
            SetFontSmoothing(false);
    }
    ~THardEdges()
    {
        if (!FWanted)
            return;
        if (FSwitched)
            SetFontSmoothing(true);
        FCanvas.Font().SetQuality(FKeptQuality);
    }
    THardEdges(const THardEdges&) = delete;
    THardEdges& operator=(const THardEdges&) = delete;

private:
    TCanvas& FCanvas;
    bool FWanted;
    bool FSwitched = false;
    TFontQuality FKeptQuality = fqDefault;
};

TRect UnionOf(const TRect& a, const TRect& b)
{
    return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                 std::max(a.Bottom, b.Bottom)};
}

bool Blinks(const TTextPhrase& phrase) { return (phrase.Flags & pfBlink) && phrase.BlinkRate > 0; }

bool Drawable(const TTextPhrase& phrase) { return !phrase.Text.empty() && !(phrase.Flags & pfHidden); }

bool NeedsHardEdges(const TTextPhrase& phrase, bool maskMode)
{
    return (phrase.Flags & pfBlink) || phrase.Color == kNoColor || maskMode;
}

// A phrase that can vanish needs the pixels under it: one that blinks into no colour, or one
// without colour, which shows as a cut-out of what lay beneath.
bool KeepsBackground(const TTextPhrase& phrase)
{
    return phrase.Color == kNoColor || (Blinks(phrase) && phrase.BlinkColor == kNoColor);
}

// The shadow/outline margin by which wrapped text keeps clear of its rectangle.
int32_t EffectMargin(const TTextPhrase& phrase)
{
    int32_t m = 0;
    if (phrase.Flags & (pfShadow | pfDroppedShadow))
        m = std::max(phrase.ShadowDepth, 0);
    if (phrase.Flags & pfOutline)
        m = std::max(m, 1);
    return m;
}

// The deepest shadow copy that can still touch the canvas. A copy k steps away lies k pixels
// from the unshifted text, whose drawing stays within the given coordinates and sizes; past
// their sum and the canvas size nothing shows. So a depth from a damaged page costs no more
// than the copies that can be seen.
int32_t VisibleShadowDepth(TCanvas& canvas, int32_t depth, std::initializer_list<int64_t> extents)
{
    const TBitmap& bitmap = canvas.Bitmap();
    int64_t reach = int64_t(bitmap.Width()) + bitmap.Height() + 1;
    for (int64_t e : extents)
        reach += e < 0 ? -e : e;
    return int32_t(std::min<int64_t>(depth, reach));
}

// The canvas font for one phrase of a line: a turned line makes its font straight from the
// record (the record's height taken as the font's height), every other line converts it.
void SelectPassFont(TCanvas& canvas, const TTextPhrase& phrase, int32_t angle)
{
    TFont& font = canvas.Font();
    if (angle != 0) {
        font.SetName(phrase.Font.GetName());
        font.SetHeight(phrase.Font.Height);
        font.SetStyle(phrase.Font.Style & (fsBold | fsItalic | fsUnderline | fsStrikeOut));
        font.SetPitch(fpDefault);
        font.SetCharset(kDefaultCharset);
        font.SetEscapement((angle % 360) * 10);
    } else {
        FontRecordToFont(phrase.Font, font);
        font.SetEscapement(0);
    }
    font.SetQuality(fqDefault);
}

// "Restore": the kept background shows through a mask shaped like the text, so the text's
// pixels return to what lay under the phrase before it was drawn. drawText draws the text on
// the mask's canvas at its place relative to r.
template <class DrawMaskText> void RestoreUnderText(TCanvas& canvas, TTextPhrase& phrase, const TRect& r,
                                                    DrawMaskText drawText)
{
    TBitmap* background = phrase.Background.get();
    if (!background || background->Empty())
        return;
    const int32_t w = background->Width(), h = background->Height();
    const TRect whole{0, 0, w, h};

    TPageBitmap mask;
    mask.SetSize(w, h);
    TCanvas& maskCanvas = mask.Canvas();
    maskCanvas.Brush().SetColor(clBlack);
    maskCanvas.FillRect(whole);
    maskCanvas.Font().Assign(canvas.Font());
    maskCanvas.Font().SetColor(clWhite);
    maskCanvas.Brush().SetStyle(bsClear);
    maskCanvas.SetBkMode(TRANSPARENT);
    SetTextAlign(maskCanvas, GetTextAlign(canvas));
    drawText(maskCanvas);
    background->SetMaskHandle(mask.ReleaseHandle());

    TPageBitmap under;
    under.SetSize(w, h);
    under.Canvas().CopyRect(whole, canvas, TRect{r.Left, r.Top, r.Left + w, r.Top + h});
    StretchDrawMaskedFull(under, *background);
    canvas.Draw(r.Left, r.Top, under);
}

// The colour of the text pass: the blink colour while a blinking phrase is in its on phase,
// else the phrase's colour. "restore" when that colour is none and there is a background to
// restore; false when nothing is to be drawn.
bool ChooseTextColor(const TTextPhrase& phrase, TColor& color, bool& restore)
{
    if (Blinks(phrase) && phrase.BlinkOn) {
        color = phrase.BlinkColor;
        restore = color == kNoColor;
        return true;
    }
    color = phrase.Color;
    restore = color == kNoColor;
    return !restore || phrase.Background != nullptr;
}

void FillWithPattern(TCanvas& canvas, const TRect& r, TColor color, int32_t pattern)
{
    SetPatternBrush(canvas, pattern, color);
    canvas.FillRect(r);
}

int32_t PhraseWidth(TTextPhrase& phrase, TCanvas& canvas, int32_t count)
{
    if (count < 0 || size_t(count) >= phrase.Text.size())
        return canvas.TextWidth(phrase.Text);
    return canvas.TextWidth(phrase.Text.substr(0, size_t(count)));
}

} // namespace

// --- Phrases

std::unique_ptr<TSelectData> TTextPhrase::SelectFont(TCanvas& canvas, bool maskMode, bool mayChangeSmoothing)
{
    FontRecordToFont(Font, canvas.Font());
    canvas.Font().SetEscapement(0);
    auto data = std::make_unique<TSelectData>();
    if (mayChangeSmoothing && NeedsHardEdges(*this, maskMode) && FontSmoothing()) {
        data->Smoothing = 1;
        SetFontSmoothing(false);
    }
    return data;
}

void TTextPhrase::DeselectFont(TCanvas&, std::unique_ptr<TSelectData> data)
{
    if (data && data->Smoothing != 0)
        SetFontSmoothing(true);
}

void TTextPhrase::SaveBackground(TCanvas& canvas, const TRect& r)
{
    const int32_t w = std::max(r.Width(), 0), h = std::max(r.Height(), 0);
    if (Background && Background->Width() == w && Background->Height() == h && (Flags & pfPrepared))
        return;
    TCanvasLock lock(canvas);
    auto copy = std::make_unique<TPageBitmap>();
    copy->SetSize(w, h);
    if (w > 0 && h > 0)
        copy->Canvas().CopyRect(TRect{0, 0, w, h}, canvas, r);
    Background = std::move(copy);
}

void TTextPhrase::DrawWrapped(TCanvas& canvas, const TRect& r, bool keepColor)
{
    if (!keepColor)
        canvas.Font().SetColor(Color);
    SetTextAlign(canvas, TA_LEFT | TA_TOP);
    canvas.SetBkMode(TRANSPARENT);
    uint32_t format = DT_WORDBREAK;
    switch (Flags & pfAlignMask) {
    case kAlignLeft:
        format |= DT_LEFT;
        break;
    case kAlignRight:
        format |= DT_RIGHT;
        break;
    default:
        format |= DT_CENTER;
        break;
    }
    TRect measured = r;
    const int32_t h = DrawText(canvas, Text, measured, format | DT_CALCRECT);
    TRect target = r;
    if (h < target.Height()) {
        target.Top = (target.Top + target.Bottom - h) / 2;
        target.Bottom = target.Top + h;
    }
    DrawText(canvas, Text, target, format);
}

void TTextPhrase::DrawTextAt(TCanvas& canvas, int32_t x, int32_t y, int32_t dx, int32_t dy, const TRect& r)
{
    if (IsEmptyRect(WrapRect)) {
        canvas.TextOut(x + dx, y + dy, Text);
        return;
    }
    DrawWrapped(canvas, InflateRect(OffsetRect(r, dx, dy), -EffectMargin(*this)), true);
}

int32_t TTextPhrase::Draw(TCanvas& canvas, int32_t x, int32_t y, int32_t options, const TRect& r)
{
    TCanvasLock lock(canvas);
    FontRecordToFont(Font, canvas.Font());
    canvas.Font().SetEscapement(0);
    THardEdges hard(canvas, NeedsHardEdges(*this, false));

    if (!(options & kOptBlinkRedraw)) {
        const bool blinkNone = Blinks(*this) && BlinkColor == kNoColor;
        if (!blinkNone && KeepsBackground(*this))
            SaveBackground(canvas, r);
        if (Flags & pfBackground)
            FillTwoToneBackground(canvas, r, Flags, BkColor, BkPattern, BkColor2, BkPattern2);
        if (blinkNone)
            SaveBackground(canvas, r);
        if ((Flags & (pfSpecial | pfFramed)) && !(Flags & pfPrepared)) {
            canvas.Brush().SetColor(Color);
            canvas.FrameRect(r);
        }
        canvas.Brush().SetStyle(bsClear);
        if ((Flags & (pfShadow | pfDroppedShadow)) && ShadowColor != kNoColor && ShadowDepth > 0) {
            canvas.Font().SetColor(ShadowColor);
            const TShadowStep step = ShadowStep(ShadowDir);
            const TPoint extent = canvas.TextExtent(Text);
            const int32_t depth = VisibleShadowDepth(canvas, ShadowDepth,
                                                     {x, y, r.Left, r.Top, r.Right, r.Bottom, 2 * extent.X, 2 * extent.Y});
            for (int32_t k = (Flags & pfDroppedShadow) ? 1 : depth; k <= depth; ++k)
                DrawTextAt(canvas, x, y, k * step.dx, k * step.dy, r);
        }
        if ((Flags & pfOutline) && OutlineColor != kNoColor) {
            canvas.Font().SetColor(OutlineColor);
            for (int32_t oy = -1; oy <= 1; ++oy)
                for (int32_t ox = -1; ox <= 1; ++ox)
                    if (ox != 0 || oy != 0)
                        DrawTextAt(canvas, x, y, ox, oy, r);
        }
    }
    if (!(options & kOptBlinkRedraw) || Blinks(*this)) {
        TColor color = 0;
        bool restore = false;
        if (ChooseTextColor(*this, color, restore)) {
            if (!restore) {
                canvas.Font().SetColor(color);
                DrawTextAt(canvas, x, y, 0, 0, r);
            } else {
                RestoreUnderText(canvas, *this, r, [&](TCanvas& mask) {
                    DrawTextAt(mask, x - r.Left, y - r.Top, 0, 0, OffsetRect(r, -r.Left, -r.Top));
                });
            }
        }
    }
    return canvas.TextWidth(Text);
}

// --- Measuring

int32_t MeasurePhrase(TTextPhrase& phrase, TCanvas& canvas, int32_t x, int32_t y, TRect* rect, int32_t* ascent,
                      int32_t* descent, int32_t count)
{
    const int32_t width = PhraseWidth(phrase, canvas, count);
    if (!rect && !ascent && !descent)
        return width;
    TTextMetric metric;
    GetTextMetrics(canvas, metric);
    if (rect) {
        const int32_t base = (phrase.Flags & pfMargin) ? 1 : 0;
        int32_t left = base, top = base, right = base, bottom = base;
        if (phrase.Flags & pfDroppedShadow) {
            const TShadowStep step = ShadowStep(phrase.ShadowDir);
            const int64_t ox = int64_t(phrase.ShadowDepth) * step.dx;
            const int64_t oy = int64_t(phrase.ShadowDepth) * step.dy;
            auto widen = [](int32_t& margin, int64_t by) {
                margin = int32_t(std::max<int64_t>(margin, std::min<int64_t>(by, INT32_MAX)));
            };
            if (ox < 0)
                widen(left, -ox);
            if (ox > 0)
                widen(right, ox);
            if (oy < 0)
                widen(top, -oy);
            if (oy > 0)
                widen(bottom, oy);
        }
        *rect = TRect{x - left, y - top, x + width + right, y + metric.tmHeight + bottom};
    }
    if (ascent)
        *ascent = metric.tmAscent;
    if (descent)
        *descent = metric.tmDescent;
    return width;
}

int32_t MeasureLineChars(TTextLine& line, TCanvas& canvas, int32_t count)
{
    int32_t width = 0;
    for (TTextPhrase* phrase = line.FirstPhrase; phrase && count > 0; phrase = phrase->Next) {
        std::unique_ptr<TSelectData> data = phrase->SelectFont(canvas, false, false);
        const auto length = int32_t(std::min<size_t>(phrase->Text.size(), INT32_MAX));
        width += PhraseWidth(*phrase, canvas, std::min(count, length));
        phrase->DeselectFont(canvas, std::move(data));
        count -= length;
    }
    return width;
}

int32_t LineCharIndexAt(TTextLine& line, TCanvas& canvas, int32_t x, int32_t direction)
{
    int32_t before = 0;    // width of the text before the current phrase
    int32_t position = 1;  // its first character's position
    for (TTextPhrase* phrase = line.FirstPhrase; phrase; phrase = phrase->Next) {
        std::unique_ptr<TSelectData> data = phrase->SelectFont(canvas, false, false);
        const auto length = int32_t(std::min<size_t>(phrase->Text.size(), INT32_MAX));
        const int32_t width = canvas.TextWidth(phrase->Text);
        if (before + width > x) {
            // The largest k whose first k characters end at or before x (widths grow with k).
            int32_t low = 0, high = length;
            while (low < high) {
                const int32_t mid = low + (high - low + 1) / 2;
                if (before + PhraseWidth(*phrase, canvas, mid) <= x)
                    low = mid;
                else
                    high = mid - 1;
            }
            int32_t result = position + low;
            if (direction > 0 && low < length && x > before + PhraseWidth(*phrase, canvas, low))
                ++result;
            phrase->DeselectFont(canvas, std::move(data));
            return result;
        }
        phrase->DeselectFont(canvas, std::move(data));
        before += width;
        position += length;
    }
    return position;
}

void InstallLineMeasureHooks()
{
    LineMeasureHooks.MeasureLineChars = &MeasureLineChars;
    LineMeasureHooks.LineCharIndexAt = &LineCharIndexAt;
}

int32_t TTextLine::MeasureExtent(TCanvas& canvas, int32_t x, int32_t y, bool maskMode, TRect* rect, int32_t* ascent,
                                 int32_t* descent)
{
    InstallLineMeasureHooks();
    if (Flags & lfBox) {
        if (rect)
            *rect = InflateRect(Rect, GetFrameMargin(false));
        if (ascent)
            *ascent = 0;
        if (descent)
            *descent = 0;
        return Rect.Width();
    }
    int32_t total = 0, maxAscent = 0, maxDescent = 0;
    bool any = false;
    TRect all;
    for (TTextPhrase* phrase = FirstPhrase; phrase; phrase = phrase->Next) {
        if (phrase->Flags & pfHidden)
            continue;
        std::unique_ptr<TSelectData> data = phrase->SelectFont(canvas, maskMode, true);
        TRect r;
        int32_t a = 0, d = 0;
        const int32_t width = MeasurePhrase(*phrase, canvas, x + total, y, &r, &a, &d);
        phrase->DeselectFont(canvas, std::move(data));
        maxAscent = std::max(maxAscent, a);
        maxDescent = std::max(maxDescent, d);
        all = any ? UnionOf(all, r) : r;
        any = true;
        total += width;
    }
    if (rect)
        *rect = all;
    if (ascent)
        *ascent = maxAscent;
    if (descent)
        *descent = maxDescent;
    return total;
}

// --- Fills

void FillTwoToneBackground(TCanvas& canvas, const TRect& r, int32_t flags, TColor color1, int32_t pattern1,
                           TColor color2, int32_t pattern2)
{
    TCanvasLock lock(canvas);
    if (flags & pfTwoTone) {
        const int32_t middle = (r.Top + r.Bottom) / 2;
        if (color1 != kNoColor)
            FillWithPattern(canvas, TRect{r.Left, r.Top, r.Right, middle}, color1, pattern1);
        if (color2 != kNoColor)
            FillWithPattern(canvas, TRect{r.Left, middle, r.Right, r.Bottom}, color2, pattern2);
    } else if (color1 != kNoColor) {
        FillWithPattern(canvas, r, color1, pattern1);
    }
    canvas.Brush().SetBitmap(nullptr);
    canvas.Brush().SetStyle(bsSolid);
}

// --- Lines

bool TTextLine::BlinkStep(uint32_t tick)
{
    bool changed = false;
    for (TTextPhrase* phrase = FirstPhrase; phrase; phrase = phrase->Next) {
        if (!Blinks(*phrase))
            continue;
        // Elapsed time, so that the blinking goes on when the tick count wraps.
        const uint32_t period = 1000u / uint32_t(phrase->BlinkRate);
        if (tick - phrase->BlinkTick >= period) {
            phrase->BlinkTick = tick;
            phrase->BlinkOn = !phrase->BlinkOn;
            changed = true;
        }
    }
    return changed;
}

void TTextLine::DrawWrappedText(TCanvas& canvas, const TRect& rect, TTextPhrase& phrase)
{
    phrase.DrawWrapped(canvas, rect, true);
}

void TTextLine::DrawPhraseText(int32_t x, int32_t y, const TRect& wrap, TCanvas& canvas, TTextPhrase& phrase,
                               int32_t ascent, int32_t dx, int32_t dy, bool maskMode)
{
    THardEdges hard(canvas, NeedsHardEdges(phrase, maskMode));
    if (IsEmptyRect(phrase.WrapRect)) {
        canvas.TextOut(x + dx, y + dy + ascent, phrase.Text);
    } else {
        const int32_t m = EffectMargin(phrase);
        TRect lineRect = OffsetRect(Rect, dx, dy);
        TRect w = OffsetRect(wrap, dx, dy);
        if (Flags & lfBox) {
            DrawWrappedText(canvas, InflateRect(lineRect, -m), phrase);
        } else {
            SetTextAlign(canvas, TA_LEFT | TA_TOP);
            const TPoint extent = canvas.TextExtent(phrase.Text);
            int32_t tx = w.Left;
            switch (phrase.Flags & pfAlignMask) {
            case kAlignRight:
                tx = w.Right - extent.X;
                break;
            case kAlignCentre:
                tx = (w.Left + w.Right - extent.X) / 2;
                break;
            default:
                break;
            }
            canvas.TextRect(w, tx, (w.Top + w.Bottom - extent.Y) / 2, phrase.Text);
        }
    }
    SetTextAlign(canvas, TA_BASELINE);
}

int32_t TTextLine::DrawPhrases(TCanvas& canvas, int32_t dx, int32_t dy, int32_t options)
{
    InstallLineMeasureHooks();
    const uint32_t tick = GetTickCount();
    const TRect base = !IsEmptyRect(TextRect) ? TextRect : Rect;
    TRect b = base;
    TCanvasLock lock(canvas);

    // The common baseline: the largest ascent of the phrases that are drawn.
    int32_t ascent = 0;
    for (TTextPhrase* phrase = FirstPhrase; phrase; phrase = phrase->Next) {
        if (!Drawable(*phrase))
            continue;
        FontRecordToFont(phrase->Font, canvas.Font());
        canvas.Font().SetEscapement(0);
        TTextMetric metric;
        GetTextMetrics(canvas, metric);
        ascent = std::max(ascent, metric.tmAscent);
    }

    // A text effect works on a copy of the area: the text goes into an image of it and, in
    // white, into a mask; the effect then gets both with an untouched copy of the area.
    TTextEffect* textEffect = nullptr;
    if (!(Flags & lfBox) && Effect.Active != 0 && !(options & kOptBlinkRedraw) && !IsEmptyRect(b))
        textEffect = FindTextEffect(Effect.GetName());
    std::unique_ptr<TPageBitmap> image, untouched, mask;
    TRect effectRect;
    TCanvas* target = &canvas;
    bool maskMode = false;
    if (textEffect) {
        effectRect = OffsetRect(b, dx, dy);
        const TRect whole{0, 0, b.Width(), b.Height()};
        image = std::make_unique<TPageBitmap>();
        image->SetSize(whole.Right, whole.Bottom);
        image->Canvas().CopyRect(whole, canvas, effectRect);
        untouched = std::make_unique<TPageBitmap>(*image);
        mask = std::make_unique<TPageBitmap>();
        mask->SetSize(whole.Right, whole.Bottom);
        TCanvas& maskCanvas = mask->Canvas();
        maskCanvas.Brush().SetColor(clBlack);
        maskCanvas.FillRect(whole);
        maskCanvas.Brush().SetStyle(bsClear);
        maskCanvas.Font().SetColor(clWhite);
        SetTextAlign(maskCanvas, TA_BASELINE);
        target = &image->Canvas();
        b = whole;
        dx = dy = 0;
        maskMode = true;
    }

    int32_t x = b.Left;
    for (int pass = 1; pass <= 4; ++pass) {
        x = b.Left;
        int32_t y = b.Top;
        SetTextAlign(*target, TA_BASELINE);
        target->SetBkMode(TextBkMode());
        if (pass == 4)
            BlinkStep(tick);
        for (TTextPhrase* phrase = FirstPhrase; phrase; phrase = phrase->Next) {
            if (!Drawable(*phrase))
                continue;
            SelectPassFont(*target, *phrase, Angle);
            TTextMetric metric;
            GetTextMetrics(*target, metric);
            const int32_t advance = target->TextWidth(phrase->Text) + metric.tmOverhang;

            TRect r{x, b.Top, x + advance, b.Bottom};
            TRect wrap;
            if (!IsEmptyRect(phrase->WrapRect)) {
                r = b;
                x = b.Left;
                y = b.Top;
                wrap = TRect{x, y, x + phrase->WrapRect.Width(), y + phrase->WrapRect.Height()};
            }
            r = OffsetRect(r, dx, dy);

            if (!(options & kOptBlinkRedraw)) {
                if (pass == 1) {
                    if (mask) {
                        TCanvas& maskCanvas = mask->Canvas();
                        maskCanvas.Font().Assign(target->Font());
                        maskCanvas.Font().SetColor(clWhite);
                        DrawPhraseText(x, y, wrap, maskCanvas, *phrase, ascent, 0, 0, true);
                    }
                    const bool blinkNone = Blinks(*phrase) && phrase->BlinkColor == kNoColor;
                    if (!blinkNone && KeepsBackground(*phrase))
                        phrase->SaveBackground(*target, r);
                    if (phrase->Flags & pfBackground)
                        FillTwoToneBackground(*target, r, phrase->Flags, phrase->BkColor, phrase->BkPattern,
                                              phrase->BkColor2, phrase->BkPattern2);
                    if (blinkNone)
                        phrase->SaveBackground(*target, r);
                    if ((phrase->Flags & (pfSpecial | pfFramed)) && !(phrase->Flags & pfPrepared)) {
                        // The frame takes the brush for a moment only: left solid in the text
                        // colour, it would fill behind the whole line's text in pass 4.
                        const TColor brushColour = target->Brush().Color();
                        const TBrushStyle brushStyle = target->Brush().Style();
                        const TColor bkColour = target->GetBkColor();
                        const int bkMode = target->GetBkMode();
                        target->Brush().SetColor(phrase->Color);
                        target->FrameRect(r);
                        target->Brush().SetColor(brushColour);
                        target->Brush().SetStyle(brushStyle);
                        target->SetBkColor(bkColour);
                        target->SetBkMode(bkMode);
                    }
                } else if (pass == 2) {
                    const int32_t depth = phrase->ShadowDepth;
                    if ((phrase->Flags & (pfShadow | pfDroppedShadow)) && phrase->ShadowColor != kNoColor &&
                        depth > 0) {
                        target->Font().SetColor(phrase->ShadowColor);
                        const TShadowStep step = ShadowStep(phrase->ShadowDir);
                        const int32_t visible = VisibleShadowDepth(
                            *target, depth,
                            {x + dx, y + dy, r.Left, r.Top, r.Right, r.Bottom, Rect.Left + dx, Rect.Top + dy,
                             Rect.Right + dx, Rect.Bottom + dy, 2 * advance, 2 * metric.tmHeight});
                        for (int32_t k = (phrase->Flags & pfDroppedShadow) ? 1 : visible; k <= visible; ++k)
                            DrawPhraseText(x, y, wrap, *target, *phrase, ascent, dx + k * step.dx, dy + k * step.dy,
                                           maskMode);
                    }
                } else if (pass == 3) {
                    if ((phrase->Flags & pfOutline) && phrase->OutlineColor != kNoColor) {
                        target->Font().SetColor(phrase->OutlineColor);
                        for (int32_t oy = -1; oy <= 1; ++oy)
                            for (int32_t ox = -1; ox <= 1; ++ox)
                                if (ox != 0 || oy != 0)
                                    DrawPhraseText(x, y, wrap, *target, *phrase, ascent, dx + ox, dy + oy, maskMode);
                    }
                }
            }
            if (pass == 4 && (!(options & kOptBlinkRedraw) || Blinks(*phrase))) {
                TColor color = 0;
                bool restore = false;
                if (ChooseTextColor(*phrase, color, restore)) {
                    if (!restore) {
                        target->Font().SetColor(color);
                        target->SetBkMode(TextBkMode());
                        DrawPhraseText(x, y, wrap, *target, *phrase, ascent, dx, dy, maskMode);
                    } else {
                        RestoreUnderText(*target, *phrase, r, [&](TCanvas& maskCanvas) {
                            DrawPhraseText(x, y, wrap, maskCanvas, *phrase, ascent, dx - r.Left, dy - r.Top, true);
                        });
                    }
                }
            }
            x += advance;
        }
    }

    if (textEffect) {
        const TRect whole{0, 0, b.Width(), b.Height()};
        textEffect->ApplyToText(*image, *mask, *untouched, whole, Effect.Param1, Effect.Param2, Effect.Param3,
                                Effect.Param4, Effect.Settings);
        StretchDrawWithMask(canvas, effectRect, *image, *mask, whole);
        // The image started at the base rectangle: the end is given where the text ended on
        // the line, as without an effect.
        x += base.Left;
    }
    return x;
}

} // namespace kym
