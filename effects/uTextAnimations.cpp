/*
 * Draws one frame of an animated text line onto a canvas and reports the touched area in
 * drawnRect, which stays empty when nothing is drawn. Elapsed time and the record's span go
 * through AnimationValue, which yields sizes and, through PathPointAt, path offsets; spelling
 * first splits the time into letters with SpellProgress. Travel and spelling work out each frame
 * afresh from their arguments. The wipe keeps state instead: its first successful frame captures
 * images and starts a wipe, and later frames step it. RegisterTextAnimations makes the three
 * classes available by name.
 */
#include "effects/uTextAnimations.h"

#include <algorithm>

#include "effects/fSelectWipe.h"
#include "effects/uWipe.h"
#include "foundation/dutils_keyvalue.h"
#include "model/uBasicTextPage.h"
#include "model/uHotSpots.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/rects.h"
#include "platform/rtl/strings.h"
#include "platform/ui/forms.h"

namespace kym {

namespace {

constexpr double kMsPerDay = 86400000.0;

// The times are whole seconds, widened before subtracting so that extreme values cannot overflow
// 32 bits. A null record gives 0, which AnimationValue treats as already finished.
int64_t SpanMs(const TTextAnimation* record)
{
    return record ? (int64_t(record->EndTime) - int64_t(record->StartTime)) * 1000 : 0;
}

// A null record and every kind other than akExit count as an entry.
bool IsEntry(const TTextAnimation* record) { return !record || record->Kind != akExit; }

// x * numerator / denominator rounded to nearest, halves away from zero, in 64 bits.
int64_t MulDiv64(int64_t x, int64_t numerator, int64_t denominator)
{
    // Two 64-bit factors always fit a 128-bit product, so only the final quotient has to fit 64
    // bits. The denominator must not be 0.
    const __int128 product = __int128(x) * numerator;
    const __int128 absProduct = product < 0 ? -product : product;
    const __int128 absDen = denominator < 0 ? -__int128(denominator) : __int128(denominator);
    // Adding half the divisor turns truncation into rounding: 5 x 1 / 2 gives (5 + 1) / 2 = 3. The
    // sign is put back afterwards, so -5 gives -3.
    const __int128 q = (absProduct + absDen / 2) / absDen;
    return int64_t(((product < 0) != (denominator < 0)) ? -q : q);
}

void MoveLine(TTextLine& line, int32_t dx, int32_t dy)
{
    line.Rect = OffsetRect(line.Rect, dx, dy);
    // An empty TextRect is left alone, so moving the line does not give it a position.
    if (!IsEmptyRect(line.TextRect))
        line.TextRect = OffsetRect(line.TextRect, dx, dy);
}

bool IsBlank(char c) { return c == ' '; }

// Counts the non-space characters of phrases that are not hidden. The two phrase walks in
// TTextSpell::Animate must skip the same things, or their positions would no longer match this
// count.
int32_t CountLetters(const TTextLine& line)
{
    int32_t n = 0;
    for (const TTextPhrase* p = line.FirstPhrase; p; p = p->Next)
        if (!(p->Flags & pfHidden))
            for (char c : p->Text)
                if (!IsBlank(c))
                    ++n;
    return n;
}

} // namespace

int32_t AnimationValue(int32_t from, int32_t to, int64_t elapsedMs, int64_t spanMs)
{
    // Testing the span first also keeps a zero divisor away from MulDiv64.
    if (spanMs <= 0 || elapsedMs >= spanMs)
        return to;
    if (elapsedMs <= 0)
        return from;
    // Elapsed time now lies strictly inside the span, so the result stays between from and to and
    // fits 32 bits. From 100 to 200 at 250 of 1000 ms gives 125.
    return int32_t(int64_t(from) + MulDiv64(int64_t(to) - int64_t(from), elapsedMs, spanMs));
}

TSpellProgress SpellProgress(int32_t startSeconds, int32_t endSeconds, int32_t letters, int64_t elapsedMs)
{
    TSpellProgress p;
    if (letters <= 0)
        return p;
    const int64_t span = (int64_t(endSeconds) - int64_t(startSeconds)) * 1000;
    // 10 s for 3 letters gives 3333 ms each; at 7000 ms two letters are whole and 334 ms of the
    // third have passed.
    p.Period = span > 0 ? MulDiv64(span, 1, letters) : 0;
    // A positive span can also round to 0 when there are more than two letters per millisecond.
    // This check then shows everything and avoids dividing by zero below.
    if (p.Period <= 0) {
        p.Period = 0;
        p.Shown = letters;
        return p;
    }
    const int64_t t = std::max<int64_t>(elapsedMs, 0);
    const int64_t shown = t / p.Period;
    // Compared in 64 bits before narrowing, so a very late time cannot wrap the letter count.
    if (shown >= letters) {
        p.Shown = letters;
        return p;
    }
    p.Shown = int32_t(shown);
    p.Remainder = t % p.Period;
    return p;
}

TPoint PathPointAt(TPath* path, bool entry, int64_t elapsedMs, int64_t spanMs)
{
    if (!path)
        return TPoint{};
    const int32_t length = path->FlatLength();
    if (length < 2)
        return TPoint{};
    // d runs from 0 to length - 1, so both directions stay within the flattened points. With 11
    // points at a quarter of the span, d is 3: an exit reads point 3, an entry point 7.
    const int32_t d = AnimationValue(0, length - 1, elapsedMs, spanMs);
    return path->FlatPoint(entry ? length - d - 1 : d);
}

// --- Wipe ------------------------------------------------------------------------------------------

TTextWipe::TTextWipe() = default;

TTextWipe::~TTextWipe()
{
    // Freeing a started wipe aborts it; it must go before the images it draws from.
    RunningWipe.reset();
}

void TTextWipe::Animate(TCanvas& canvas, int32_t elapsedMs, TRect& drawnRect, TTextAnimation* record, TTextLine*,
                        TTextLine* line, TTextPage* page)
{
    drawnRect = TRect{};
    if (!line || !page || !record)
        return;
    // Set up only once. An early return below leaves RunningWipe null, so the next frame tries
    // again.
    if (!RunningWipe) {
        TRect r;
        page->CalcLineRect(canvas, *line, &r);
        // What lies off the canvas is never shown: the images cover only the visible part.
        const TBitmap& surface = canvas.Bitmap();
        r = IntersectRects(r, TRect{0, 0, surface.Width(), surface.Height()});
        if (IsEmptyRect(r))
            return;
        const AnsiString name = GetKeyValue(record->Options, "WIPE");
        if (name.empty())
            return;
        TWipe* prototype = FindWipe(name);
        if (!prototype)
            return;
        // Kept for later frames, which draw here even if the line's rectangle has changed since.
        LineRect = r;
        const int32_t w = r.Width(), h = r.Height();
        auto image = [&] {
            auto b = std::make_unique<TBitmap>(w, h, pf32bit);
            b->Canvas().CopyRect(TRect{0, 0, w, h}, canvas, r);
            return b;
        };
        // All three images start as copies of the canvas as it stands, and the line is then added
        // to just one: the target image for an entry, the source image for an exit.
        FromImage = image();
        ToImage = image();
        ResultBitmap = image();
        // Shifts the line into image coordinates, where the visible corner is (0, 0). The opposite
        // move after drawing restores the caller's line.
        MoveLine(*line, -r.Left, -r.Top);
        TBitmap& target = IsEntry(record) ? *ToImage : *FromImage;
        line->Draw(target.Canvas(), *page, 0, 0, 0);
        MoveLine(*line, r.Left, r.Top);
        RunningWipe = CloneWipe(prototype);
        if (!RunningWipe)
            return;
        RunningWipe->SetOptions(GetKeyValue(record->Options, "WIPECONFIG"));
        const int64_t speed = (int64_t(record->EndTime) - int64_t(record->StartTime)) * 4;
        RunningWipe->Start(FromImage.get(), ToImage.get(), TRect{0, 0, w, h}, &ResultBitmap->Canvas(),
                           int32_t(std::clamp<int64_t>(speed, INT32_MIN, INT32_MAX)));
        // A late first frame finds the wipe as far as the animation.
        RunningWipe->StartTime -= uint32_t(std::max(elapsedMs, 0));
    } else {
        // The done flag is not acted on: further frames keep copying ResultBitmap to the canvas.
        bool done = false;
        RunningWipe->Step(done);
    }
    canvas.BitBlt(LineRect.Left, LineRect.Top, LineRect.Width(), LineRect.Height(), ResultBitmap->Canvas(), 0, 0,
                  SRCCOPY);
    drawnRect = LineRect;
}

bool TTextWipe::EditProperties(QWidget* parent, bool entry, AnsiString& settings)
{
    return EditWipeSettings(parent, entry ? akEntry : akExit, settings);
}

bool TTextWipe::EditWipeSettings(QWidget* parent, int32_t kind, AnsiString& settings)
{
    uint8_t mask;
    switch (kind) {
    case akEntry: mask = 9; break;
    case akExit: mask = 10; break;
    case akLoop: mask = 4; break;
    default: return false;
    }
    const AnsiString current = GetKeyValue(settings, "WIPE");
    AnsiString config = GetKeyValue(settings, "WIPECONFIG");
    AnsiString chosen;
    TfrmSelectWipe dialog(parent);
    dialog.Execute(mask, current, chosen, config);
    // An empty choice leaves settings untouched. Otherwise both old keys are removed before the
    // new ones are appended, so neither appears twice and other keys survive; Trim drops the
    // leading space when nothing else remained.
    if (!chosen.empty())
        settings = Trim(DeleteKeyValues(settings, {"WIPE", "WIPECONFIG"}) + " WIPE=" + QuoteValue(chosen) +
                        " WIPECONFIG=(" + config + ")");
    return false;
}

// --- Travel ----------------------------------------------------------------------------------------

void TTextTravel::Animate(TCanvas& canvas, int32_t elapsedMs, TRect& drawnRect, TTextAnimation* record, TTextLine*,
                          TTextLine* line, TTextPage* page)
{
    drawnRect = TRect{};
    if (!line || !page || !record)
        return;
    const int64_t span = SpanMs(record);
    // Taken before scaling, so the line grows or shrinks around its original centre. The offset is
    // added to this centre, so line must arrive at its resting place on each frame.
    TPoint centre = page->GetLineCenter(canvas, *line);
    ScaleLine(*page, *line, AnimationValue(record->StartSize, record->EndSize, elapsedMs, span));
    const TPoint offset = PathPointAt(record->Path.get(), IsEntry(record), elapsedMs, span);
    centre.X += offset.X;
    centre.Y += offset.Y;
    page->CenterLineAt(canvas, *line, centre);
    page->CalcLineRect(canvas, *line, &drawnRect);
    line->Draw(canvas, *page, 0, 0, 0);
}

// --- Spell -----------------------------------------------------------------------------------------

void TTextSpell::Animate(TCanvas& canvas, int32_t elapsedMs, TRect& drawnRect, TTextAnimation* record,
                         TTextLine* pageLine, TTextLine* line, TTextPage* page)
{
    drawnRect = TRect{};
    if (!line || !page || !record || (line->Flags & lfBox))
        return;
    const int32_t letters = CountLetters(*line);
    if (letters == 0)
        return;
    int32_t x = line->Rect.Left;
    TPoint centre = page->GetLineCenter(canvas, *line);
    const TSpellProgress progress = SpellProgress(record->StartTime, record->EndTime, letters, elapsedMs);
    const TRect box = pageLine ? pageLine->Rect : line->Rect;

    // Builds a temporary line with the original's style, so the caller's line is only read. It
    // takes the page line's rectangle when there is one.
    auto newLine = [&] {
        std::unique_ptr<TTextLine> temp = LineClass();
        temp->AssignStyle(*line);
        temp->Rect = box;
        return temp;
    };
    auto addPhrase = [&](TTextLine& temp, const TTextPhrase& source, const AnsiString& text) {
        TTextPhrase* phrase = page->AddPhrase(temp);
        phrase->AssignStyle(&source);
        phrase->Text = text;
        phrase->TextLength = int32_t(text.size());
    };

    if (progress.Shown > 0) {
        std::unique_ptr<TTextLine> written = newLine();
        int32_t taken = 0;
        for (const TTextPhrase* p = line->FirstPhrase; p && taken < progress.Shown; p = p->Next) {
            if (p->Flags & pfHidden)
                continue;
            // Takes characters until enough letters are counted, then the blanks after them. For
            // "ab cd" with 2 letters shown, end stops at 2 and moves to 3, giving "ab ".
            size_t end = 0;
            while (end < p->Text.size() && taken < progress.Shown) {
                if (!IsBlank(p->Text[end]))
                    ++taken;
                ++end;
            }
            while (end < p->Text.size() && IsBlank(p->Text[end]))
                ++end;
            addPhrase(*written, *p, p->Text.substr(0, end));
        }
        TRect r;
        page->CalcLineRect(canvas, *written, &r);
        written->Draw(canvas, *page, 0, 0, 0);
        drawnRect = r;
        // The next letter starts where the written text ends.
        x += r.Width();
        centre.X += r.Width();
    }
    if (progress.Shown < letters && progress.Period > 0) {
        // The next letter, in its phrase's style.
        int32_t index = 0;
        const TTextPhrase* owner = nullptr;
        char letter = 0;
        for (const TTextPhrase* p = line->FirstPhrase; p && !owner; p = p->Next) {
            if (p->Flags & pfHidden)
                continue;
            // index advances only for non-blanks, because the blank test comes first. In "ab cd"
            // with 2 shown, a and b take 0 and 1, the space is skipped and c matches 2.
            for (char c : p->Text)
                if (!IsBlank(c) && index++ == progress.Shown) {
                    owner = p;
                    letter = c;
                    break;
                }
        }
        if (!owner)
            return;
        std::unique_ptr<TTextLine> next = newLine();
        addPhrase(*next, *owner, AnsiString(1, letter));
        // Each letter runs through the whole size range and path within its own period. From size
        // 300 to 100, at 125 of 500 ms, the size is 250.
        const int32_t size = AnimationValue(record->StartSize, record->EndSize, progress.Remainder, progress.Period);
        const TPoint offset = PathPointAt(record->Path.get(), IsEntry(record), progress.Remainder, progress.Period);
        centre.X += offset.X;
        centre.Y += offset.Y;
        x += offset.X;
        ScaleLine(*page, *next, size);
        page->CenterLineAt(canvas, *next, centre);
        // Centring settles the vertical place; this move then puts the left edge at x, whatever
        // width the scaled letter has.
        MoveLine(*next, x - next->Rect.Left, 0);
        TRect r;
        page->CalcLineRect(canvas, *next, &r);
        next->Draw(canvas, *page, 0, 0, 0);
        // With no text written yet, the letter's rectangle is used alone, keeping the empty
        // initial one out of the union.
        drawnRect = IsEmptyRect(drawnRect) ? r : UnionRects(drawnRect, r);
    }
}

// --- registration ----------------------------------------------------------------------------------

void RegisterTextAnimations()
{
    // Each name is looked up first, so a class already registered under it stays in place.
    if (!FindTextAnimationClass("Wipe"))
        RegisterTextAnimation(TextAnimateClassOf<TTextWipe>(), "Wipe");
    if (!FindTextAnimationClass("Spell"))
        RegisterTextAnimation(TextAnimateClassOf<TTextSpell>(), "Spell");
    if (!FindTextAnimationClass("Travel"))
        RegisterTextAnimation(TextAnimateClassOf<TTextTravel>(), "Travel");
}

} // namespace kym
