/*
 * Draws a row or column of forecast cells, each with an optional icon and a text expanded from a
 * template. Both paint entries lead to PaintOnto, which copies the background into a bitmap, lets
 * DrawContent draw over it and puts the result on the canvas. For each cell DrawContent calls
 * FetchCell, which fills FForecast and FCondition; the icon loader and the template tokens then
 * work from these, so the fetch has to come first. FUnit is bound in Ready and used by every later
 * query.
 */
#include "effects/uForecast.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/uWeather.h"
#include "effects/uWeatherText.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/ui/uOEMPictures.h"
#include "model/uBasicTextPage.h"
#include "model/uExtGraphic.h"
#include "platform/gfx/textlayout.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/rects.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Deeper groups are dropped: a template is page data and may be damaged.
constexpr int32_t kMaxTemplateDepth = 16;

bool Capital(char c) { return c >= 'A' && c <= 'Z'; }

bool HasModifier(std::string_view modifiers, char m) { return modifiers.find(m) != std::string_view::npos; }

// The text of a length-prefixed field up to an icon code after a NUL.
AnsiString DisplayText(const uint8_t* field, size_t capacity)
{
    AnsiString text = GetShortString(field, capacity);
    const size_t nul = text.find('\0');
    if (nul != AnsiString::npos)
        text.erase(nul);
    return Trim(text);
}

// The leading space lets the text be appended straight to a date; a period not listed, such as 0,
// adds nothing.
AnsiString PeriodText(int32_t period)
{
    switch (period) {
    case 1: return " (am)";
    case 2: return " (pm)";
    case 3: return " (eve)";
    case 4:
    case 6: return " (night)";
    case 5: return " (day)";
    default: return AnsiString();
    }
}

// Null means the cell is drawn without an icon. A missing name, a failed load and an empty graphic
// all end that way, and exceptions from the file stream or the loader are caught here so that one
// bad icon doesn't stop the painting.
std::unique_ptr<TPicture> LoadIcon(const KymWeatherCondition& condition)
{
    const AnsiString name = GetShortString(condition.Icon, sizeof condition.Icon);
    if (name.empty())
        return nullptr;
    try {
        auto picture = std::make_unique<TPicture>();
        if (condition.Flags & KYM_WEATHER_CONDITION_RESOURCE) {
            std::unique_ptr<TGraphic> graphic = LoadResourceGraphic(name);
            if (!graphic)
                return nullptr;
            picture->SetGraphicOwned(std::move(graphic));
        } else {
            TFileStream stream(ExpandDataPath(name), fmOpenRead | fmShareDenyWrite);
            if (!LoadPictureFromStream(*picture, stream))
                return nullptr;
        }
        if (!picture->Graphic() || picture->Graphic()->Empty())
            return nullptr;
        return picture;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Places the icon in the cell's text area by placement and shrinks the area.
TRect PlaceIcon(int32_t place, TRect& area, const TPoint& size)
{
    // Centres the icon along the side it is placed on: 32 pixels in an area 96 wide start 34
    // pixels... before halving (96 - 32) / 2 = 32, so at Left + 32.
    const int32_t midX = area.Left + (area.Width() - size.X) / 2;
    const int32_t midY = area.Top + (area.Height() - size.Y) / 2;
    switch (place) {
    case ipLeft: {
        const TRect r{area.Left, midY, area.Left + size.X, midY + size.Y};
        // The text keeps 2 pixels away from the icon: with the area from 2 and an icon 32 wide,
        // the icon ends at 34 and the text starts at 36.
        area.Left += size.X + 2;
        return r;
    }
    case ipTop: {
        const TRect r{midX, area.Top, midX + size.X, area.Top + size.Y};
        area.Top += size.Y + 2;
        return r;
    }
    case ipBottom: {
        const TRect r{midX, area.Bottom - size.Y, midX + size.X, area.Bottom};
        area.Bottom -= size.Y + 2;
        return r;
    }
    case ipRight: {
        const TRect r{area.Right - size.X, midY, area.Right, midY + size.Y};
        area.Right -= size.X + 2;
        return r;
    }
    default:
        // The area isn't reduced here, so the text is drawn over the icon.
        return TRect{area.Left, area.Top, area.Left + size.X, area.Top + size.Y};
    }
}

} // namespace

// --- TBasicComponent ---------------------------------------------------------------------------

TBasicComponent::TBasicComponent(TTextPage* page, QObject* owner) : TGraphicComponent(page, owner) {}

void TBasicComponent::StartDisplay()
{
    SetVisible(true);
}

bool TBasicComponent::CaptureBackground(TBitmap& bitmap, TCanvas& canvas, const TRect& rect)
{
    bitmap.SetSize(rect.Width(), rect.Height());
    bitmap.Canvas().CopyRect(TRect{0, 0, rect.Width(), rect.Height()}, canvas, rect);
    return true;
}

void TBasicComponent::PaintOnto(TCanvas& canvas, const TRect& target)
{
    if (IsEmptyRect(target))
        return;
    TBitmap bitmap(target.Width(), target.Height(), pf32bit);
    // Must run before DrawContent: a transparent component paints no background of its own and
    // shows these pixels behind its text.
    const bool captured = CaptureBackground(bitmap, canvas, target);
    DrawContent(TRect{0, 0, bitmap.Width(), bitmap.Height()}, bitmap, captured);
    const int old = canvas.SetStretchBltMode(COLORONCOLOR);
    canvas.StretchDraw(target, bitmap);
    // The canvas belongs to the caller, so its stretch mode is put back.
    canvas.SetStretchBltMode(old);
}

void TBasicComponent::Paint()
{
    if (!PlacementCanvas)
        return;
    // Without a placement rectangle the component's own bounds are used.
    const TRect target = IsEmptyRect(PlacementRect) ? BoundsRect() : PlacementRect;
    PaintOnto(*PlacementCanvas, target);
    // The page's window presents only what its components say they drew.
    if (Page && PageCanvasChangedHook && !IsEmptyRect(target))
        PageCanvasChangedHook(*Page, target);
}

void TBasicComponent::PaintControl(TCanvas& canvas, int32_t x, int32_t y)
{
    // Only the size comes from the bounds; the position is the caller's. Unlike Paint, this
    // doesn't report the drawn area to the page hook.
    const TRect bounds = BoundsRect();
    PaintOnto(canvas, TRect{x, y, x + bounds.Width(), y + bounds.Height()});
}

// --- TForecastComponent ------------------------------------------------------------------------

TForecastComponent::TForecastComponent(TTextPage* page, QObject* owner) : TBasicComponent(page, owner) {}

void TForecastComponent::BindUnit()
{
    // The low byte of Parm and the UNIT option together select the unit. The result is stored, so
    // a change to either takes effect only when this runs again.
    FUnit = FindWeatherUnitByName(Parm & 0xFF, ReadKeyValue(Options, "UNIT", ""));
}

void TForecastComponent::Ready()
{
    TBasicComponent::Ready();
    BindUnit();
}

void TForecastComponent::FetchCell(int32_t index)
{
    GetWeatherForecast(FUnit, index, 0, FForecast);
    // Cleared for each cell so that no icon or description of the previous cell remains; Size is
    // set afterwards because the clearing wipes it.
    std::memset(&FCondition, 0, sizeof FCondition);
    FCondition.Size = KYM_WEATHER_CONDITION_SIZE;
    const AnsiString condition = GetShortString(FForecast.Condition, sizeof FForecast.Condition);
    MapConditionToIcon(&FCondition, condition, FForecast.Flags, &FForecast);
}

void TForecastComponent::DrawContent(const TRect& rect, TBitmap& bitmap, bool /*captured*/)
{
    TCanvas& canvas = bitmap.Canvas();
    const TRect whole{0, 0, rect.Width(), rect.Height()};
    if (Transparent) {
        canvas.SetBkMode(TRANSPARENT);
    } else {
        canvas.Brush().Assign(*Brush);
        canvas.FillRect(whole);
        canvas.SetBkMode(TRANSPARENT);
    }
    canvas.Font().Assign(*Font);

    // The lower bound of 1 also keeps the division below from dividing by zero.
    const int32_t cells = std::max(ReadKeyInt(Options, "MAX", 1), 1);
    const bool stacked = (Parm & fcStacked) != 0;
    // The division drops the remainder: 100 pixels for 3 cells give 33 each, and the last pixel
    // belongs to no cell.
    const int32_t cellSize = (stacked ? whole.Height() : whole.Width()) / cells;
    const int32_t place = (Parm >> fcIconShift) & 0xF;
    const AnsiString templ = ReadKeyValue(Options, "TXT", "");
    const int32_t last = CallWeatherUnitMaxForecast(FUnit);
    int32_t index = (Parm & fcFromCurrent) ? 0 : 1;
    // Stops at the last forecast, leaving the remaining cells blank: with last = 3, five cells and
    // a start at index 1, three cells are filled and their size stays a fifth.
    for (int32_t cell = 0; cell < cells && index <= last; ++cell, ++index) {
        FetchCell(index);
        const TRect box = stacked ? TRect{0, cell * cellSize, whole.Right, (cell + 1) * cellSize}
                                  : TRect{cell * cellSize, 0, (cell + 1) * cellSize, whole.Bottom};
        TRect area = InflateRect(box, -2);
        if (place != ipNone)
            if (std::unique_ptr<TPicture> icon = LoadIcon(FCondition)) {
                const TRect at = PlaceIcon(place, area, TPoint{icon->Width(), icon->Height()});
                canvas.Draw(at.Left, at.Top, *icon->Graphic());
            }
        int32_t count = 0;
        const AnsiString text = ExpandTemplate(templ, count);
        DrawText(canvas, text, area, DT_WORDBREAK | DT_NOPREFIX);
    }
    // The loop leaves the last cell's data in FForecast; this loads index 0 again. FCondition
    // isn't reloaded.
    GetWeatherForecast(FUnit, 0, 0, FForecast);
}

// The letter is the capital that ends a token and the modifiers are the characters between it and
// the percent sign. An empty result tells Expand that the token has no value, which can hide the
// group around it.
AnsiString TForecastComponent::TokenValue(char letter, std::string_view modifiers)
{
    switch (letter) {
    case 'A':
        return DisplayText(FForecast.Extra, sizeof FForecast.Extra);
    case 'D': {
        const double date = FForecast.DateTime;
        // NaN would slip through both range comparisons, as they are false for it, so isfinite is
        // needed too. A date of 0 counts as no date.
        if (date == 0 || !std::isfinite(date) || date < -693594 || date > 2958465)
            return AnsiString();
        AnsiString text = FormatDateTime("ddddd", date);
        if (HasModifier(modifiers, 'p'))
            text += PeriodText(FForecast.Period);
        return text;
    }
    case 'F':
        if (HasModifier(modifiers, 'c'))
            return DisplayText(FForecast.Condition, sizeof FForecast.Condition);
        if (HasModifier(modifiers, 'g'))
            return DisplayText(FCondition.Description, sizeof FCondition.Description);
        return DisplayText(FForecast.Forecast, sizeof FForecast.Forecast);
    case 'P': {
        // Asked of the unit with nothing about the cell passed, unlike the tokens that read
        // FForecast.
        const int32_t value = ReadAndPublishWeatherValue(FUnit, 110, 0, "");
        return value == kWeatherNotAvailable ? AnsiString() : FormatWeatherValue("Humidity", 110, value);
    }
    case 'T': {
        // The first match in the order c, o, i wins, then h goes before l: "%ohT" gives 21, "%oT"
        // gives 20, and "%T" alone has no code and stays empty.
        int32_t code = 0;
        if (HasModifier(modifiers, 'c'))
            code = 53;
        else if (HasModifier(modifiers, 'o'))
            code = HasModifier(modifiers, 'h') ? 21 : HasModifier(modifiers, 'l') ? 22 : 20;
        else if (HasModifier(modifiers, 'i'))
            code = HasModifier(modifiers, 'h') ? 11 : HasModifier(modifiers, 'l') ? 12 : 10;
        if (code == 0)
            return AnsiString();
        const int32_t value = ReadAndPublishWeatherValue(FUnit, code, 0, "");
        if (value == kWeatherNotAvailable)
            return AnsiString();
        return FormatWeatherValue("Temperature", (Parm & fcFahrenheit) ? 256 : 0, value);
    }
    default:
        return AnsiString();
    }
}

// Expands text from pos up to the brace that closes this group, or to the end if none does. pos is
// shared with the caller, which goes on right behind the group; count receives the number of
// tokens with a value and of inner groups kept.
AnsiString TForecastComponent::Expand(std::string_view text, size_t& pos, int32_t depth, int32_t& count)
{
    AnsiString out;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '}' && depth > 0) {
            ++pos;
            return out;
        }
        if (c == '{') {
            ++pos;
            int32_t inner = 0;
            // Bounds the recursion: groups at depths 1 to 15 are expanded, and one opened inside
            // depth 15 is skipped up to its matching brace.
            if (depth + 1 >= kMaxTemplateDepth) {
                // Too deep: skip the whole group.
                for (int32_t open = 1; pos < text.size() && open > 0; ++pos)
                    open += text[pos] == '{' ? 1 : text[pos] == '}' ? -1 : 0;
                continue;
            }
            const AnsiString group = Expand(text, pos, depth + 1, inner);
            // A group without any value vanishes with its fixed text: "{Note: %A}" leaves nothing
            // when Extra is empty, and so does "{abc}". A kept group counts as one value for the
            // group around it.
            if (inner > 0) {
                out += group;
                ++count;
            }
            continue;
        }
        if (c == '%') {
            if (pos + 1 < text.size() && text[pos + 1] == '%') {
                out += '%';
                pos += 2;
                continue;
            }
            size_t end = pos + 1;
            // Anything but a capital is taken as a modifier, spaces and braces included, so a
            // literal percent sign must be doubled: in "5% of Days" the token runs up to the D.
            while (end < text.size() && !Capital(text[end]))
                ++end;
            // No capital follows, so the rest of the text is dropped along with the percent sign.
            if (end >= text.size()) {
                pos = end;
                continue;
            }
            const AnsiString value = TokenValue(text[end], text.substr(pos + 1, end - pos - 1));
            if (!value.empty())
                ++count;
            out += value;
            pos = end + 1;
            continue;
        }
        out += c;
        ++pos;
    }
    return out;
}

AnsiString TForecastComponent::ExpandTemplate(const AnsiString& text, int32_t& count)
{
    size_t pos = 0;
    count = 0;
    // Depth 0 is the text outside groups: it is returned whatever the count, and a closing brace
    // there is copied as an ordinary character.
    return Expand(text, pos, 0, count);
}

} // namespace kym
