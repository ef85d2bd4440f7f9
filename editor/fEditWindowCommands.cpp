// The page edit window: the format command dispatcher, stepping, the format painter and the
// key map.
#include <QApplication>
#include <QFontDatabase>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

#include "editor/fEditWindow.h"
#include "foundation/ui/uAddCtrls.h"

namespace kym {

namespace {

// Its bits reach above the 24 that PaletteEntry fills, so no palette colour can equal it.
constexpr TColor kNoColour = 0x1FFFFFFF;

// Table flags per command code 0..30.
constexpr int32_t kCommandFlags[31] = {0,   0,   0,   0,   0,   0,   0x2, 0x2, 0x2, 0x2, 0x2,
                                       0xA, 0xA, 0x8, 0x8, 0x2B, 0x39, 0xA, 0x8, 0x2, 0xB, 0x9,
                                       0x9, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2};

// Reads i as three base-3 digits, red first, then green and blue, each picking one of three
// levels. Entry 5 is 0, 1, 2 and gives red 0, green 128, blue 255. i must lie in 0..26, because 27
// would index past the end of levels.
TColor PaletteEntry(int i)
{
    static const int levels[3] = {0, 128, 255};
    const int r = levels[i / 9], g = levels[(i / 3) % 3], b = levels[i % 3];
    return TColor(r | (g << 8) | (b << 16));
}

// Measures the sum of the three channel differences to each of the 27 entries. The strict
// comparison keeps the lowest index on a tie: a colour with red 64 and nothing else is 64 away
// from both entry 0 and entry 9, and yields 0.
int NearestPalette(TColor c)
{
    int best = 0, bestDist = 1 << 30;
    for (int i = 0; i < 27; ++i) {
        const TColor p = PaletteEntry(i);
        const int d = std::abs(int(c & 0xFF) - int(p & 0xFF)) + std::abs(int((c >> 8) & 0xFF) - int((p >> 8) & 0xFF)) +
                      std::abs(int((c >> 16) & 0xFF) - int((p >> 16) & 0xFF));
        if (d < bestDist) {
            best = i;
            bestDist = d;
        }
    }
    return best;
}

// Snaps the colour to its nearest palette entry before moving, so an in-between colour lands on a
// neighbour of that entry. With noneAllowed the cycle has one extra stop: from entry 26 a step up
// gives kNoColour, and the next step up gives entry 0. Without it, entry 26 goes straight to entry
// 0.
TColor StepColour(TColor c, int direction, bool noneAllowed)
{
    if (c == kNoColour || c == TColor(-1))
        return direction > 0 ? PaletteEntry(0) : PaletteEntry(26);
    const int i = NearestPalette(c) + direction;
    if (i > 26)
        return noneAllowed ? kNoColour : PaletteEntry(0);
    if (i < 0)
        return noneAllowed ? kNoColour : PaletteEntry(26);
    return PaletteEntry(i);
}

// The fallback to 96 also keeps zero or negative values out of divisions by the result.
int32_t PixelsPerInch(const TTextPage& page)
{
    return page.PixelsPerInch > 0 ? page.PixelsPerInch : 96;
}

// Inverse of AlignmentBits: turns the placement bits of a line into the command code that sets
// them. Any pattern other than the three listed, zero included, counts as code 23.
int32_t AlignmentCode(int32_t flags)
{
    switch (flags & lfPlacementMask) {
    case 0x200: return 24;
    case 0x600: return 25;
    case 0x400: return 26;
    default: return 23;
    }
}

int32_t AlignmentBits(int32_t code)
{
    switch (code) {
    case 24: return 0x200;
    case 25: return 0x600;
    case 26: return 0x400;
    default: return 0;
    }
}

// The command areas of the font panel picture: left, top, right, bottom.
constexpr int32_t kPanelAreas[31][4] = {
    {6, 7, 42, 25},     {45, 7, 76, 25},    {79, 7, 113, 25},   {124, 7, 167, 25},  {171, 7, 218, 25},
    {230, 7, 274, 25},  {4, 37, 91, 53},    {95, 37, 182, 53},  {4, 58, 91, 74},    {95, 58, 183, 74},
    {197, 37, 266, 53}, {191, 58, 256, 74}, {285, 6, 346, 22},  {370, 6, 459, 22},  {285, 26, 362, 42},
    {283, 60, 320, 76}, {343, 60, 385, 76}, {390, 32, 469, 48}, {417, 58, 468, 74}, {486, 4, 555, 20},
    {497, 22, 541, 38}, {497, 41, 541, 57}, {497, 60, 541, 76}, {573, 14, 622, 28}, {573, 30, 622, 44},
    {573, 46, 622, 60}, {573, 62, 622, 76}, {631, 5, 696, 21},  {631, 23, 696, 39}, {631, 41, 696, 57},
    {631, 59, 696, 75}};

// Right and bottom edges are exclusive, so two areas that share an edge never both claim a point.
bool InArea(const int32_t* a, int32_t x, int32_t y)
{
    return x >= a[0] && x < a[2] && y >= a[1] && y < a[3];
}

} // namespace

// Filled on first use and then kept for as long as it is not empty. StepPhrase depends on the
// sorted order, both to walk the names and to jump from one initial letter to the next.
const std::vector<AnsiString>& TfrmEditWindow::FontNames()
{
    if (FFontNames.empty()) {
        for (const QString& family : QFontDatabase::families())
            FFontNames.push_back(family.toStdString());
        std::sort(FFontNames.begin(), FFontNames.end());
        // unique drops only neighbouring duplicates, so it has to follow the sort.
        FFontNames.erase(std::unique(FFontNames.begin(), FFontNames.end()), FFontNames.end());
    }
    return FFontNames;
}

// Tests the areas in code order. A hit on a command's own area runs it; a hit on the arrow strip
// to its right selects the command and steps its value. Button 1 passes 0x40 in place of 0x1,
// which makes the quick font commands store instead of apply, and makes the arrows take large
// steps.
void TfrmEditWindow::FontPanelClick(int32_t button, int32_t x, int32_t y)
{
    // Cleared first, so a double click that follows a click on an arrow or on empty panel does
    // nothing.
    FPanelCommand = -1;
    const int32_t flags = button == 1 ? 0x40 : 0x1;
    for (int32_t code = 0; code <= 30; ++code) {
        const int32_t* a = kPanelAreas[code];
        if (InArea(a, x, y)) {
            FPanelCommand = code;
            ExecuteCommand(code, flags);
            return;
        }
        // Flag 0x8 marks the commands that have a pair of step arrows beside their area.
        if (kCommandFlags[code] & 0x8) {
            const int32_t arrows[4] = {a[2] + 2, a[1], a[2] + 16, a[3]};
            if (InArea(arrows, x, y)) {
                // 0x20 makes the command current without opening its dialog, so that the step
                // below acts on it.
                ExecuteCommand(code, flags | 0x20);
                // The strip is cut along a diagonal: near the lower right corner steps down, the
                // rest steps up. For code 13 the strip is 461, 6, 475, 22: a click at 470, 18
                // gives 5 + 4 = 9 and steps down, while 463, 8 gives 12 + 14 = 26 and steps up.
                const bool lowerRight = (arrows[2] - x) + (arrows[3] - y) <= 17;
                if (lowerRight)
                    StepDown(button == 1);
                else
                    StepUp(button == 1);
                return;
            }
        }
    }
}

// Relies on FontPanelClick having recorded the code. Only code 16 carries table flag 0x10: a
// single click just selects it, and the 0x2 passed here is what lets ApplyCommand carry it out.
void TfrmEditWindow::FontPanelDoubleClick()
{
    if (FPanelCommand >= 0 && FPanelCommand <= 30 && (kCommandFlags[FPanelCommand] & 0x10))
        ExecuteCommand(FPanelCommand, 0x1 | 0x2);
}

// Tells whether the current command includes command x. Codes 31, 32 and 33 are groups: 31 stands
// for 19 to 22, 32 for 17 and 18, and 33 for 6 to 9 with 12 to 14. A current command of -2 matches
// any x.
bool TfrmEditWindow::Covers(int32_t x) const
{
    const int32_t c = FCommand;
    if (c == x || c == -2)
        return true;
    if (c == 31)
        return x >= 19 && x <= 22;
    if (c == 32)
        return x == 17 || x == 18;
    if (c == 33)
        return (x >= 6 && x <= 9) || (x >= 12 && x <= 14);
    return false;
}

void TfrmEditWindow::ReportFormat(bool refresh)
{
    if (FDestroying || !FPage)
        return;
    // The item is checked before the phrase because the phrase test dereferences the item. A
    // pointer that no longer belongs to the page is dropped here, and the page defaults are shown
    // in its place.
    if (FCurrentItem && !ItemInPage(FCurrentItem)) {
        FCurrentItem = nullptr;
        FCaretPhrase = nullptr;
    }
    if (FCurrentItem && FCaretPhrase && !PhraseInLine(*FCurrentItem, FCaretPhrase))
        FCaretPhrase = nullptr;
    Editor().ShowFormat(FCurrentItem ? FCurrentItem : FPage->DefaultLine.get(),
                        FCaretPhrase ? FCaretPhrase : FPage->DefaultPhrase.get(), FCommand, refresh);
    if (FCrawlMode)
        ScrollToCaret();
}

void TfrmEditWindow::ScrollToCaret()
{
    if (!FScroll || !FPB)
        return;
    // The surface is as wide as the crawl line (at least the view and half a view more).
    if (FCurrentItem) {
        const int32_t total = FCurrentItem->Rect.Right - FCurrentItem->Rect.Left;
        const int32_t view = FScroll->viewport()->width();
        // view + 1 is the lower limit for a short line: a line of 100 in a view of 400 gives
        // max(300, 401) = 401, while a line of 1000 gives 1200.
        const int32_t width = std::max(total + view / 2, view + 1);
        if (FPB->width() != width)
            FPB->resize(width, FPB->height());
    }
    QScrollBar* bar = FScroll->horizontalScrollBar();
    const int32_t v = FScroll->viewport()->width();
    const int32_t s = bar->value();
    int32_t next = s;
    // Leaves the view alone until the caret is off its left edge or within 50 pixels of its right
    // edge, then puts the caret in the middle. With a view of 400 scrolled to 0, a caret at 360 is
    // past 350 and moves the bar to 160.
    if (FCaretX < s || FCaretX > s + v - 50)
        next = std::max(0, FCaretX - v / 2);
    if (next != s)
        bar->setValue(next);
}

// Picks the targets in order of precedence: marked or banded lines, then selected characters, then
// the caret's item, then the page defaults, passed as nulls. The index starts at 1 for the first
// two and is 0 for the others; ApplyCommand treats 1 or less as the start of a run and forgets the
// earlier dialog answers there.
void TfrmEditWindow::ForEachTarget(const std::function<void(TTextLine*, TTextPhrase*, int32_t)>& apply, bool stepping)
{
    if (FBandSelection || FMarkedCount > 0) {
        int32_t index = 1;
        // Collected before the first change, so the walk along Next does not depend on what the
        // changes do to the lines.
        std::vector<TTextLine*> items;
        for (TTextLine* l = FPage->FirstLine; l; l = l->Next)
            if (InBand(l) && (FMarkedCount == 0 || (l->Selected & 1)))
                items.push_back(l);
        for (TTextLine* l : items) {
            BeginGroupChange(l);
            // A line without phrases is passed on only when stepping, where StepPhrase can change
            // the shadow fields of an empty box. A command run through ExecuteCommand skips such a
            // line in a group.
            if (!l->FirstPhrase && stepping)
                apply(l, nullptr, index++);
            for (TTextPhrase* p = l->FirstPhrase; p; p = p->Next)
                apply(l, p, index++);
            EndGroupChange(l);
        }
        return;
    }
    if (HasCharSelection()) {
        BeginItemChange(FCurrentItem);
        // The selection may have been made in either direction, so its ends are put in order. The
        // loop below stops before the phrase at b, which makes the range half open.
        const int32_t a = std::min(FSelStart, FSelEnd), b = std::max(FSelStart, FSelEnd);
        TTextPhrase* first = FModel.PhraseAtIndex(*FCurrentItem, a);
        TTextPhrase* last = FModel.PhraseAtIndex(*FCurrentItem, b);
        int32_t index = 1;
        for (TTextPhrase* p = first; p && p != last; p = p->Next)
            apply(FCurrentItem, p, index++);
        // The caret is normalised after the phrases have been changed, and both of its parts are
        // stored back together, since FCaretPos only has meaning within FCaretPhrase.
        TEditCaret c{FCaretPhrase, FCaretPos};
        TTextEditModel::NormaliseCaret(*FCurrentItem, c);
        FCaretPhrase = c.Phrase;
        FCaretPos = c.Pos;
        EndItemChange(FCurrentItem);
        return;
    }
    if (FCurrentItem) {
        BeginItemChange(FCurrentItem);
        TTextPhrase* p = FCaretPhrase;
        // A command works on the phrase that IsolateAtCaret hands back, and the caret moves into
        // it. Stepping changes the caret's phrase as it stands, so repeated steps do not isolate
        // again.
        if (!stepping && p) {
            p = FModel.IsolateAtCaret(*FCurrentItem, FCaretPhrase, FCaretPos);
            FCaretPhrase = p;
            FCaretPos = 1;
        }
        apply(FCurrentItem, p, 0);
        EndItemChange(FCurrentItem);
        return;
    }
    apply(nullptr, nullptr, 0);
}

// Codes 0 to 5 are actions and return early, with FZapPrefix still set, because the Format methods
// read it to choose between deleting and formatting. The other codes are applied to the targets,
// and an undo step is stored only if something changed.
void TfrmEditWindow::ExecuteCommand(int32_t code, int32_t flags)
{
    switch (code) {
    case 0: FormatWord(); return;
    case 1: FormatLine(); return;
    case 2: FormatPage(); return;
    case 3: StepUp(false); return;
    case 4: StepDown(false); return;
    case 5:
        // The first call arms the prefix and beeps; a second one in a row reaches FormatPage with
        // the prefix set, which erases the page after a prompt.
        if (FZapPrefix)
            FormatPage();
        else {
            QApplication::beep();
            FZapPrefix = true;
        }
        return;
    default: break;
    }
    // Repeating 17 widens it to group 32. Code 19 works the other way: its first use only selects
    // group 31, and a second use toggles the shadow. From command 6, the first call becomes 31
    // with 0x20 and changes nothing; the next arrives with FCommand at 31, stays 19 and is
    // applied.
    if (code == 17 && FCommand == 17) {
        code = 32;
        flags |= 0x20;
    } else if (code == 19 && FCommand != 31 && FCommand != 19) {
        code = 31;
        flags |= 0x20;
    }
    FZapPrefix = false;
    if (FReadOnly && !CheckWritable())
        return;
    // Remembers the state from before the targets are touched. The snapshot must also be taken
    // here, because ForEachTarget can already divide phrases before the command runs.
    const bool wasTaken = FUndoTaken;
    std::unique_ptr<TTextPage> before;
    if (!FUndoTaken)
        before = Snapshot();
    bool applied = false;
    ForEachTarget([&](TTextLine* line, TTextPhrase* phrase, int32_t index) {
        // ApplyCommand stands left of the || so that it still runs for each target after an
        // earlier one has reported a change.
        applied = ApplyCommand(line, phrase, index, flags, code) || applied;
    }, false);
    // After an applied 19 the group 31 is made current again, so the next 19 toggles the shadow
    // once more instead of being turned into a selection.
    if (code >= 31 || code == -2 || (code == 19 && applied))
        FCommand = code == 19 ? 31 : code;
    if (applied) {
        // The snapshot is of the page before the command; a command that changed nothing
        // leaves no undo step and keeps redo.
        if (!wasTaken && before) {
            FRedoStack.clear();
            FUndoStack.push_back(std::move(before));
            FUndoTaken = true;
            SetFrameAction("actUndo", true);
            SetFrameAction("actRedo", false);
        }
        EndEdit();
        UpdateCaretGeometry();
    } else if (FCurrentItem && ItemInPage(FCurrentItem)) {
        // Nothing applied: the phrase boundaries made for the command go again.
        TEditCaret caret{FCaretPhrase, FCaretPos};
        // Merging can replace the phrase the caret was in, so the caret is passed along and read
        // back.
        FModel.MergePhrases(*FCurrentItem, caret);
        FCaretPhrase = caret.Phrase;
        FCaretPos = caret.Pos;
    }
    ReportFormat(true);
}

// Makes code the current command and carries it out on one target, with nulls standing for the
// page defaults. Returns true only if the page was changed; selecting a command, cancelling a
// dialog or storing a quick font returns false, and ExecuteCommand then adds no undo step.
bool TfrmEditWindow::ApplyCommand(TTextLine* line, TTextPhrase* phrase, int32_t index, int32_t flags, int32_t code)
{
    if (!line)
        line = FPage->DefaultLine.get();
    if (!phrase)
        phrase = FPage->DefaultPhrase.get();
    // Start of a run: the dialog answers are forgotten here and kept for the targets that follow,
    // so one command asks at most once however many phrases it covers.
    if (index <= 1) {
        FColourAsked = false;
        FColourChosen = false;
        FPatternAsked = false;
        FPatternChosen = false;
        if (code != FCommand) {
            FCommand = code;
            FColourTarget = 0;
        }
    }
    if (FCommand == -1)
        return false;
    // 0 means a single background, 1 the first of two colours and 2 the second; 0x4 wins if both
    // flags are given. StepPhrase reads the value later to decide which of the two it steps.
    FColourTarget = (flags & 0x4) ? 1 : (flags & 0x8) ? 2 : 0;
    // Group codes end here, merely selected. Below this point Covers(x) is true only when FCommand
    // is x itself.
    if (FCommand < 0 || FCommand > 30)
        return false;
    const int32_t tf = kCommandFlags[FCommand];
    // Commands 13, 14, 18, 21 and 22 have neither table flag, so running them only selects them;
    // their values are changed by StepPhrase.
    if (!((tf & 0x2) || ((tf & 0x10) && (flags & 0x2))))
        return false;
    const bool isBox = (line->Flags & lfBox) != 0;
    TPageFontRecord& font = (isBox && (line->Flags & lfOwnFont)) ? line->Font : phrase->Font;
    // font already refers to line->Font, so this copy must come before the edits below, which then
    // start from the phrase's font.
    if (isBox && (line->Flags & lfOwnFont) && line->Font.GetName().empty())
        line->Font = phrase->Font;
    // Shows the dialog for the first target, starting from that target's colour, and gives the
    // same answer to the rest. After a cancel the targets keep their colours. The mask leaves the
    // 24 colour bits.
    auto askColour = [&](TColor& target) -> bool {
        if (!FColourAsked) {
            FColourAsked = true;
            TColor c = target;
            FColourChosen = ChooseColour(c);
            FChosenColour = c & 0xFFFFFF;
        }
        if (FColourChosen)
            target = FChosenColour;
        return FColourChosen;
    };
    bool changed = false;
    const bool select = (flags & 0x20) != 0;
    if (Covers(15) && !select) {
        if (flags & 0x1) {
            if (FColourTarget == 0 && askColour(phrase->BkColor)) {
                phrase->Flags = (phrase->Flags | 0x8) & ~0x800;
                changed = true;
            } else if (FColourTarget != 0) {
                // Going from one background to two, the second starts as a copy of the first, so
                // the half that was not chosen keeps the look the phrase had.
                if (!(phrase->Flags & 0x800)) {
                    phrase->BkColor2 = phrase->BkColor;
                    phrase->BkPattern2 = phrase->BkPattern;
                }
                if (askColour(FColourTarget == 1 ? phrase->BkColor : phrase->BkColor2)) {
                    phrase->Flags |= 0x808;
                    changed = true;
                }
            }
        } else if (FTransparencyAllowed) {
            // A call without 0x1, such as a click with button 1, removes the background: 0x8 says
            // there is one and 0x800 that it has two colours.
            phrase->Flags &= ~0x808;
            changed = true;
        }
    }
    if (Covers(16) && !select) {
        if (flags & 0x1) {
            const bool second = FColourTarget == 2;
            int32_t& pattern = second ? phrase->BkPattern2 : phrase->BkPattern;
            if (!FPatternAsked) {
                FPatternAsked = true;
                int32_t p = pattern;
                FPatternChosen = ChoosePattern(p);
                FChosenPattern = p;
            }
            if (FPatternChosen) {
                // This copy has to come before the chosen pattern is stored. When the second
                // pattern is the target, copying afterwards would overwrite the choice with the
                // first one.
                if (FColourTarget != 0 && !(phrase->Flags & 0x800)) {
                    phrase->BkColor2 = phrase->BkColor;
                    phrase->BkPattern2 = phrase->BkPattern;
                }
                pattern = FChosenPattern;
                TColor& colour = second ? phrase->BkColor2 : phrase->BkColor;
                // A pattern needs a colour to be drawn in, so a missing one becomes 0.
                if (colour == clNone)
                    colour = 0;
                phrase->Flags = FColourTarget == 0 ? ((phrase->Flags | 0x8) & ~0x800) : (phrase->Flags | 0x808);
                changed = true;
            }
        } else {
            phrase->Flags &= ~0x808;
            changed = true;
        }
    }
    if (Covers(17) && !select && askColour(phrase->BlinkColor)) {
        phrase->Flags |= 0x100;
        changed = true;
    }
    if (Covers(11) && !select && askColour(phrase->OutlineColor)) {
        phrase->Flags |= 0x4;
        changed = true;
    }
    if (Covers(20) && !select) {
        // A box without text has no phrase to carry the shadow, so its colour and switch live on
        // the line. Otherwise they belong to the phrase.
        if (isBox && !line->FirstPhrase) {
            if (askColour(line->ShadowColor)) {
                line->Flags |= lfBoxShadow;
                changed = true;
            }
        } else if (askColour(phrase->ShadowColor)) {
            phrase->Flags |= 0x1;
            changed = true;
        }
    }
    if (FCommand == 19 || (Covers(19) && !select)) {
        if (isBox && !line->FirstPhrase) {
            line->Flags ^= lfBoxShadow;
        } else {
            // The two low bits cycle 0, 1, 3 and back to 0; a lone 2 also goes to 0. When the
            // shadow comes on with depth 0, the depth is raised to 1 so that it has some offset.
            const int32_t s = phrase->Flags & 0x3;
            const int32_t n = s == 0 ? 0x1 : s == 0x1 ? 0x3 : 0;
            phrase->Flags = (phrase->Flags & ~0x3) | n;
            if ((n & 0x1) && phrase->ShadowDepth == 0)
                phrase->ShadowDepth = 1;
        }
        changed = true;
    }
    if (Covers(12) && !select) {
        TColor& target = isBox ? line->TextColor : phrase->Color;
        // askColour comes first, so it runs whatever changed already holds.
        changed = askColour(target) || changed;
    }
    if (Covers(10)) {
        // Flips the bit for each phrase by itself, so a selection with mixed outlines stays mixed.
        phrase->Flags ^= 0x4;
        changed = true;
    }
    // Pairs of command code and font style bit. CopyFormat has the same table, and the two must
    // agree.
    static const std::pair<int32_t, uint8_t> styles[] = {{6, 2}, {8, 1}, {7, 4}, {9, 8}};
    for (auto [c, bit] : styles)
        if (Covers(c)) {
            font.Style ^= bit;
            changed = true;
        }
    // Codes 27 to 30 are quick fonts 1 to 4. With 0x40 the caret's style is stored in the slot and
    // the page stays as it was, so changed is not set. A slot that QuickFont does not supply is
    // passed over.
    for (int32_t c = 27; c <= 30; ++c)
        if (FCommand == c) {
            TTextPhrase* quick = Editor().QuickFont(c - 26);
            if (flags & 0x40) {
                if (quick) {
                    quick->AssignStyle(FCaretPhrase ? FCaretPhrase : FPage->DefaultPhrase.get());
                    Editor().SaveQuickFonts();
                }
            } else if (quick) {
                phrase->AssignStyle(quick);
                changed = true;
            }
        }
    if (FCommand >= 23 && FCommand <= 26) {
        const int32_t bits = AlignmentBits(FCommand);
        // The sample and the default line follow the target's alignment. The mask must be cleared
        // first because the codes share bits: going from 0x600 to 0x200 with a plain OR would
        // leave 0x600.
        for (TTextLine* l : {line, FSampleLine.get(), FPage->DefaultLine.get()})
            l->Flags = (l->Flags & ~lfPlacementMask) | bits;
        changed = true;
    }
    return changed;
}

// Moves the current command's value one step on a single target, up for a positive dir and down
// otherwise. It opens no dialog and does not touch undo itself; StepUp and StepDown put BeginEdit
// and EndEdit around it.
void TfrmEditWindow::StepPhrase(TTextLine* line, TTextPhrase* phrase, int32_t dir, bool large)
{
    if (!line)
        line = FPage->DefaultLine.get();
    const bool isBox = (line->Flags & lfBox) != 0;
    // phrase stays null only for a box without text, whose shadow fields are on the line.
    if (!phrase && !(isBox && !line->FirstPhrase))
        phrase = FPage->DefaultPhrase.get();
    const int32_t s = large ? 5 : 1;
    const int32_t cmd = FCommand;
    if (cmd == 23 || cmd == 24 || cmd == 25 || cmd == 26) {
        static const int32_t cycle[4] = {23, 24, 26 - 1, 26};   // free, left, centre, right
        int i = 0;
        for (int k = 0; k < 4; ++k)
            if (cycle[k] == AlignmentCode(line->Flags))
                i = k;
        // Adding 3 modulo 4 is a step back. From 26 a step up wraps to 23, and from 23 a step down
        // wraps to 26.
        i = (i + (dir > 0 ? 1 : 3)) % 4;
        FCommand = cycle[i];
        // The index of -1 counts as the start of a run. Since FCommand stays within 23 to 26, the
        // next target of a group also comes through here and steps from its own alignment.
        ApplyCommand(line, phrase, -1, 1, cycle[i]);
        return;
    }
    // Past this test phrase can be null only for 20, 21 and 22, and their cases check for it.
    if (!phrase && !(cmd == 20 || cmd == 21 || cmd == 22))
        return;
    if (cmd == 13 || cmd == 33) {
        const std::vector<AnsiString>& names = FontNames();
        if (names.empty())
            return;
        TPageFontRecord& record = (isBox && (line->Flags & lfOwnFont)) ? line->Font : phrase->Font;
        const int32_t n = int32_t(names.size());
        // FFontIndex is a remembered position, looked up again only when it does not match the
        // target's font. If that font is not in the list, the old position, clamped into range, is
        // where the step starts.
        if (FFontIndex < 0 || FFontIndex >= n || names[size_t(FFontIndex)] != record.GetName()) {
            const auto it = std::find(names.begin(), names.end(), record.GetName());
            if (it != names.end())
                FFontIndex = int32_t(it - names.begin());
        }
        const int32_t start = std::clamp(FFontIndex, 0, n - 1);
        const char first = names[size_t(start)].empty() ? 0 : names[size_t(start)][0];
        int32_t i = start;
        // Adding n - 1 modulo n steps back by one. A large step goes on until the first letter
        // changes: with Arial, Arimo and Courier it moves from Arial to Courier. Reaching start
        // again ends the loop when all the names share a letter.
        do {
            i = (i + (dir > 0 ? 1 : n - 1)) % n;
        } while (large && i != start && !names[size_t(i)].empty() && names[size_t(i)][0] == first);
        FFontIndex = i;
        record.SetName(names[size_t(i)]);
        return;
    }
    TPageFontRecord* font = phrase ? &phrase->Font : nullptr;
    if (isBox && (line->Flags & lfOwnFont))
        font = &line->Font;
    switch (cmd) {
    case 11: phrase->OutlineColor = StepColour(phrase->OutlineColor, dir, false); break;
    case 12: {
        TColor& c = isBox ? line->TextColor : phrase->Color;
        c = StepColour(c, dir, FTransparencyAllowed);
        break;
    }
    case 14: {
        const int32_t ppi = PixelsPerInch(*FPage);
        const int64_t p = int64_t(std::abs(font->Height)) * 72 / ppi;
        const int64_t np = dir > 0 ? std::min<int64_t>(p + s, 250) : std::max<int64_t>(p - s, 1);
        font->Height = -int32_t(np * ppi / 72);
        break;
    }
    case 15:
        if (FColourTarget == 2) {
            phrase->Flags |= 0x800;
            phrase->BkColor2 = StepColour(phrase->BkColor2, dir, FTransparencyAllowed);
        } else {
            phrase->BkColor = StepColour(phrase->BkColor, dir, FTransparencyAllowed);
            phrase->Flags |= 0x8;
        }
        break;
    case 16: {
        // Pattern numbers run from 0 to 24 and wrap both ways: 24 steps up to 0, and 0 steps down
        // to 24.
        int32_t& pat = FColourTarget == 2 ? phrase->BkPattern2 : phrase->BkPattern;
        if (dir > 0)
            pat = pat >= 24 ? 0 : pat + 1;
        else
            pat = pat <= 0 ? 24 : pat - 1;
        if (pat > 0 || dir > 0)
            phrase->Flags |= FColourTarget == 2 ? 0x800 : 0x8;
        break;
    }
    case 17: phrase->BlinkColor = StepColour(phrase->BlinkColor, dir, FTransparencyAllowed); break;
    case 18:
        // The rate stays within 0..10, so a large step from 8 ends at 10. Raising it switches flag
        // 0x100 on, and coming down to 0 switches it off.
        if (dir > 0 && phrase->BlinkRate <= 9) {
            phrase->BlinkRate = std::min(phrase->BlinkRate + s, 10);
            phrase->Flags |= 0x100;
        } else if (dir < 0) {
            if (phrase->BlinkRate > 0)
                phrase->BlinkRate = std::max(phrase->BlinkRate - s, 0);
            if (phrase->BlinkRate == 0)
                phrase->Flags &= ~0x100;
        }
        break;
    case 20:
        if (phrase)
            phrase->ShadowColor = StepColour(phrase->ShadowColor, dir, false);
        else
            line->ShadowColor = StepColour(line->ShadowColor, dir, false);
        break;
    case 21: {
        int32_t& d = phrase ? phrase->ShadowDir : line->ShadowDir;
        // Directions run from 0 to 7. A large step stops at the end before it wraps: from 5 it
        // goes up to 7, and the next step gives 0.
        if (dir > 0)
            d = d > 6 ? 0 : std::min(d + s, 7);
        else
            d = d <= 0 ? 7 : std::max(d - s, 0);
        break;
    }
    case 22: {
        int32_t& d = phrase ? phrase->ShadowDepth : line->ShadowDepth;
        if (dir > 0 && d <= 9)
            d = std::min(d + s, 10);
        else if (dir < 0 && d > 0)
            d = std::max(d - s, 0);
        if (!phrase)
            line->Flags = d > 0 ? (line->Flags | lfBoxShadow) : (line->Flags & ~lfBoxShadow);
        break;
    }
    default: break;
    }
}

// Needs a selected command; -1 and -2 have no value to step. The command must therefore be set,
// usually through ExecuteCommand with 0x20, before this is called.
void TfrmEditWindow::StepUp(bool large)
{
    if (FCommand < 0 || !CheckWritable())
        return;
    BeginEdit();
    ForEachTarget([&](TTextLine* l, TTextPhrase* p, int32_t) { StepPhrase(l, p, 1, large); }, true);
    EndEdit();
    UpdateCaretGeometry();
}

// Mirror of StepUp with direction -1; a change to the edit bracket or the guard belongs in both.
void TfrmEditWindow::StepDown(bool large)
{
    if (FCommand < 0 || !CheckWritable())
        return;
    BeginEdit();
    ForEachTarget([&](TTextLine* l, TTextPhrase* p, int32_t) { StepPhrase(l, p, -1, large); }, true);
    EndEdit();
    UpdateCaretGeometry();
}

// Takes copies, not pointers, so the sample stays fixed while the targets, which can include the
// caret's own phrase, are changed.
void TfrmEditWindow::TakeFormatSample()
{
    FSamplePhrase->Assign(FCaretPhrase ? *FCaretPhrase : *FPage->DefaultPhrase);
    FSampleLine->Assign(FCurrentItem ? *FCurrentItem : *FPage->DefaultLine);
}

// Copies from the sample only the attributes that the current command covers. Unlike in
// ApplyCommand, the groups take effect here: with 33 current, the styles, font name, size and
// colour are all copied.
void TfrmEditWindow::CopyFormat(TTextLine* line, TTextPhrase* p)
{
    const TTextPhrase& s = *FSamplePhrase;
    // Replaces just the masked flags with those of the sample. For mask 0x808, target flags 0x809
    // and sample flags 0x8 give 0x9: the lowest bit is kept and 0x800 is cleared.
    auto bit = [&](int32_t mask) { p->Flags = (p->Flags & ~mask) | (s.Flags & mask); };
    static const std::pair<int32_t, uint8_t> styles[] = {{6, 2}, {8, 1}, {7, 4}, {9, 8}};
    for (auto [c, b] : styles)
        if (Covers(c))
            p->Font.Style = uint8_t((p->Font.Style & ~b) | (s.Font.Style & b));
    if (Covers(13))
        p->Font.SetName(s.Font.GetName());
    if (Covers(12))
        p->Color = s.Color;
    if (Covers(14))
        p->Font.Height = s.Font.Height;
    if (Covers(15)) {
        p->BkColor = s.BkColor;
        p->BkColor2 = s.BkColor2;
        bit(0x808);
    }
    if (Covers(16)) {
        p->BkPattern = s.BkPattern;
        p->BkPattern2 = s.BkPattern2;
        bit(0x808);
    }
    if (Covers(10))
        bit(0x4);
    if (Covers(11)) {
        p->OutlineColor = s.OutlineColor;
        bit(0x4);
    }
    if (Covers(19))
        bit(0x3);
    if (Covers(20))
        p->ShadowColor = s.ShadowColor;
    if (Covers(21))
        p->ShadowDir = s.ShadowDir;
    if (Covers(22))
        p->ShadowDepth = s.ShadowDepth;
    if (Covers(17)) {
        p->BlinkColor = s.BlinkColor;
        bit(0x100);
    }
    if (Covers(18)) {
        p->BlinkRate = s.BlinkRate;
        bit(0x100);
    }
    if (FCommand >= 23 && FCommand <= 26 && line)
        line->Flags = (line->Flags & ~lfPlacementMask) | (FSampleLine->Flags & lfPlacementMask);
    // A quick font command stands for a whole style, so the sample's complete style is taken over.
    if (FCommand >= 27 && FCommand <= 30)
        p->AssignStyle(&s);
}

// Formats the word at the caret from the sample, or deletes it when the zap prefix is set. The
// prefix also lets the method run with no command selected.
void TfrmEditWindow::FormatWord()
{
    if (!FCaretPhrase || !FCurrentItem || (FCommand < 0 && !FZapPrefix) || !CheckWritable())
        return;
    TEditCaret caret{FCaretPhrase, FCaretPos};
    // The caret is kept as a character index because the phrase pointer and offset may not hold
    // once the phrases are divided.
    const int32_t index = TTextEditModel::CaretIndex(*FCurrentItem, caret);
    int32_t s = 0, e = 0;
    TTextEditModel::WordAt(*FCurrentItem, index, s, e);
    TakeFormatSample();
    BeginEdit();
    TTextPhrase* first = FModel.PhraseAtIndex(*FCurrentItem, s);
    TTextPhrase* last = FModel.PhraseAtIndex(*FCurrentItem, e);
    if (first == last)
        return;
    BeginItemChange(FCurrentItem);
    if (FZapPrefix) {
        DeleteLineChars(*FCurrentItem, s, e);
        // Deleting the only word can leave the item without phrases. An empty one is added so that
        // the caret has a phrase to stand in, and release passes its ownership to the item.
        if (!FCurrentItem->FirstPhrase)
            FCurrentItem->AddPhrase(FModel.NewPhrase().release());
        FZapPrefix = false;
        caret = TTextEditModel::CaretAtIndex(*FCurrentItem, s);
    } else {
        for (TTextPhrase* p = first; p && p != last; p = p->Next)
            CopyFormat(FCurrentItem, p);
        caret = TTextEditModel::CaretAtIndex(*FCurrentItem, index);
    }
    FCaretPhrase = caret.Phrase;
    FCaretPos = caret.Pos;
    EndItemChange(FCurrentItem);
    EndEdit();
    UpdateCaretGeometry();
}

// Works on the banded lines, or on the current item if there is no group, but needs a current item
// in both cases because the sample and the guard use it.
void TfrmEditWindow::FormatLine()
{
    if (!FCurrentItem || (FCommand < 0 && !FZapPrefix) || !CheckWritable())
        return;
    BeginEdit();
    TakeFormatSample();
    // The lines are gathered first, since deleting one while following Next would break the walk.
    std::vector<TTextLine*> items;
    if (FBandSelection || FMarkedCount > 0) {
        for (TTextLine* l = FPage->FirstLine; l; l = l->Next)
            if (InBand(l))
                items.push_back(l);
    } else {
        items.push_back(FCurrentItem);
    }
    for (TTextLine* l : items) {
        if (FZapPrefix) {
            DeleteItem(l);
        } else {
            BeginGroupChange(l);
            for (TTextPhrase* p = l->FirstPhrase; p; p = p->Next)
                CopyFormat(l, p);
            EndGroupChange(l);
        }
    }
    // The current item may be among those just deleted, so it is cleared once the loop is done.
    if (FZapPrefix)
        ClearCurrentItem();
    FZapPrefix = false;
    EndEdit();
    UpdateCaretGeometry();
}

void TfrmEditWindow::FormatPage()
{
    if (!CheckWritable())
        return;
    if (FZapPrefix) {
        // Reset before the prompts, so answering no also ends the prefix.
        FZapPrefix = false;
        if (!FModified) {
            if (!Confirm("Do you want to zap (erase) the entire page?"))
                return;
        } else if (!ConfirmClose()) {
            return;
        }
        EndTracking();
        // The undo step has to be stored before Clear, while the old page still exists.
        PushUndo();
        FUndoTaken = true;
        TidyCurrentItem();
        ClearCurrentItem();
        // Clear empties the page these pointers lead into, so they are dropped beforehand.
        FCurrentItem = nullptr;
        FCaretPhrase = nullptr;
        FPage->Clear();
        ApplyTransparency(*FPage);
        FReadOnly = false;
        LoadTemplateKeepingHistory();
        FFileName.clear();
        // Set after the template is loaded, so the new page counts as changed.
        FModified = true;
        PageLoaded();
        ClearCurrentItem();
        FBackgroundDirty = true;
        InvalidateArea(nullptr);
        return;
    }
    if (FCommand < 0)
        return;
    PushUndo();
    FUndoTaken = true;
    TakeFormatSample();
    for (TTextLine* l = FPage->FirstLine; l; l = l->Next)
        if (Selectable(l))
            for (TTextPhrase* p = l->FirstPhrase; p; p = p->Next)
                if (!(p->Flags & 0x4000))
                    CopyFormat(l, p);
    FBackgroundDirty = true;
    EndEdit();
    UpdateCaretGeometry();
    InvalidateArea(nullptr);
}

namespace {

// The format command each function key runs, by command set; 0 none.
int32_t FunctionKeyCommand(int32_t commandSet, int key)
{
    struct TBinding {
        int Key;
        int32_t Code;
        bool AllSets;   // false: command set 1 only
    };
    static const TBinding kBindings[] = {
        {Qt::Key_F4, 12, false}, {Qt::Key_F5, 14, false}, {Qt::Key_F6, 20, true},  {Qt::Key_F7, 21, true},
        {Qt::Key_F8, 22, true},  {Qt::Key_F9, 15, true},  {Qt::Key_F10, 16, true}, {Qt::Key_F11, 13, false},
    };
    // Command sets other than 1 see only the bindings marked for all sets.
    for (const TBinding& b : kBindings)
        if (b.Key == key && (b.AllSets || commandSet == 1))
            return b.Code;
    // 0 can mean no binding because command 0 is not in the table.
    return 0;
}

} // namespace

// Returns false for a key without a binding in the current set, which lets FormKeyDown treat it as
// not handled. Outside set 1 the key runs its command directly with the caller's flags.
bool TfrmEditWindow::FunctionKey(int key, bool shift, int32_t flags)
{
    if (key == Qt::Key_F12 && FCommandSet == 1) {
        FunctionKey12();
        return true;
    }
    const int32_t code = FunctionKeyCommand(FCommandSet, key);
    if (code == 0)
        return false;
    if (FCommandSet != 1) {
        ExecuteCommand(code, flags);
        return true;
    }
    // The stepping set: the key selects its command without a dialog and steps its value.
    ExecuteCommand(code, 0x20);
    if (shift)
        StepDown(false);
    else
        StepUp(false);
    return true;
}

// Left and right move the caret when there is one. In the other cases the keys move the current
// item, or the insert point if there is no item.
void TfrmEditWindow::ArrowKey(int key, bool shift)
{
    const bool horizontal = key == Qt::Key_Left || key == Qt::Key_Right;
    if (horizontal && FCaretPhrase) {
        if (key == Qt::Key_Left)
            CaretLeft(shift);
        else
            CaretRight(shift);
        return;
    }
    // A step of the default font's height (one pixel with Shift), rounded up to the grid.
    const int32_t d = shift ? 1 : std::abs(FPage->DefaultPhrase->Font.Height);
    // At least 1, so that adding grid - 1 below never makes the step smaller.
    const int32_t grid = std::max(horizontal ? FPage->GridX : FPage->GridY, 1);
    // Adding grid - 1 turns a downward snap into rounding up: a height of 16 on a grid of 10 hands
    // 25 to the snap, for a step of 20.
    const int32_t step = horizontal ? SnapX(d + grid - 1) : SnapY(d + grid - 1);
    const int32_t sign = key == Qt::Key_Left || key == Qt::Key_Up ? -1 : 1;
    const int32_t dx = horizontal ? sign * step : 0, dy = horizontal ? 0 : sign * step;
    if (FCurrentItem)
        MoveItemTo(FCurrentItem, FCurrentItem->Rect.Left + dx, FCurrentItem->Rect.Top + dy);
    else
        FInsertPoint = TPoint{SnapX(FInsertPoint.X + dx), SnapY(FInsertPoint.Y + dy)};
}

// The order of the tests matters: tracking takes all keys, then Escape and the zap keys are
// served, and only then does CanType decide about the rest. A handled plain key still returns
// false, while a key in the Ctrl branch returns true.
bool TfrmEditWindow::FormKeyDown(int key, int32_t shift)
{
    const bool ctrl = (shift & ssCtrl) != 0, alt = (shift & ssAlt) != 0, sh = (shift & ssShift) != 0;
    const int padPlus = Qt::Key_Plus | 0x10000000, padMinus = Qt::Key_Minus | 0x10000000;
    // Shift and Ctrl select which background colour is meant. Ctrl+F9 gives 0x9 and so the second
    // colour; with Shift as well it is 0xD, and the first colour wins.
    const int32_t flags = 0x1 | (sh ? 0x4 : 0) | (ctrl ? 0x8 : 0);
    if (FTracking) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Cleared before the loop is told to quit, so the code waiting on that loop finds
            // tracking already over.
            FTracking = false;
            if (FTrackLoop)
                FTrackLoop->quit();
        } else if (key == Qt::Key_Escape) {
            EndTracking();
        }
        return true;
    }
    if (key == Qt::Key_Escape) {
        CancelModes();
        return true;
    }
    // Comes ahead of the CanType test; FormatPage makes its own check for a writable page.
    if (FZapPrefix && (key == Qt::Key_P || key == Qt::Key_Z)) {
        FormatPage();
        return true;
    }
    if (ctrl && !alt && key == Qt::Key_Z && !FZapPrefix) {
        ExecuteCommand(5, flags);
        return true;
    }
    if (!CanType(false))
        return false;   // a typed character reports the read-only page
    // A modifier pressed alone must not end the prefix, or holding Ctrl for Ctrl+L would cancel it
    // before the L arrives.
    const bool modifierOnly =
        key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta;
    if (FZapPrefix && !modifierOnly) {
        // L and W delete a line or a word; any other key only ends the prefix.
        if (key == Qt::Key_L || key == Qt::Key_W) {
            ExecuteCommand(key == Qt::Key_L ? 1 : 0, flags);
            return true;
        }
        FZapPrefix = false;
        // A plain character returns false and so is not swallowed along with the prefix; a Ctrl or
        // Alt combination is consumed.
        return ctrl || alt;
    }
    if (!ctrl || alt) {
        if (alt)
            return false;
        bool handled = true;
        switch (key) {
        case Qt::Key_Return: case Qt::Key_Enter: BreakLine(); break;
        case Qt::Key_Backspace: Backspace(); break;
        case Qt::Key_Tab: CycleItems(false); break;
        case Qt::Key_Backtab: CycleItems(true); break;
        case Qt::Key_Home: CaretHome(sh); break;
        case Qt::Key_End: CaretEnd(sh); break;
        case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down: ArrowKey(key, sh); break;
        case Qt::Key_Delete: DeleteChars(1); break;
        case Qt::Key_F2: Editor().ToggleCommandPanel(); break;
        case Qt::Key_F3: Editor().ToggleFontPanel(); break;
        case Qt::Key_F1:
            // Selects the code of the alignment the line already has, so that the step starts from
            // it: a line at 24 goes on to 25, or back to 23 with Shift.
            ExecuteCommand(AlignmentCode((FCurrentItem ? FCurrentItem : FPage->DefaultLine.get())->Flags), 0x20);
            if (sh)
                StepDown(false);
            else
                StepUp(false);
            break;
        default:
            handled = FunctionKey(key, sh, flags);
        }
        if (handled) {
            UpdateCaretGeometry();
            ReportFormat();
        }
        return false;
    }
    if (ctrl && !alt) {
        switch (key) {
        case Qt::Key_0: ExecuteCommand(11, flags); break;
        case Qt::Key_A:
            ExecuteCommand(AlignmentCode((FCurrentItem ? FCurrentItem : FPage->DefaultLine.get())->Flags), flags);
            break;
        case Qt::Key_B: ExecuteCommand(17, flags); break;
        case Qt::Key_C: ExecuteCommand(12, flags); break;
        case Qt::Key_E:
            // Runs before the copies because it can merge phrases and replace FCaretPhrase. The
            // defaults then take the style of the current item and the caret's phrase, where there
            // are any.
            ExecuteCommand(-2, flags);
            if (FCurrentItem)
                FPage->DefaultLine->AssignStyle(*FCurrentItem);
            if (FCaretPhrase)
                FPage->DefaultPhrase->AssignStyle(FCaretPhrase);
            break;
        case Qt::Key_F: ExecuteCommand(13, flags); break;
        case Qt::Key_I: ExecuteCommand(6, flags); break;
        case Qt::Key_L: FormatLine(); break;
        case Qt::Key_N: ExecuteCommand(8, flags); break;
        case Qt::Key_O: ExecuteCommand(10, flags); break;
        case Qt::Key_P: FormatPage(); break;
        case Qt::Key_Q:
            // Repeated presses go through 27, 28, 29 and 30 and then start again at 27; any other
            // current command also starts at 27.
            ExecuteCommand(FCommand >= 27 && FCommand <= 29 ? FCommand + 1 : 27, flags);
            break;
        case Qt::Key_R: ExecuteCommand(18, flags); break;
        case Qt::Key_S: ExecuteCommand(19, flags); break;
        case Qt::Key_T: ExecuteCommand(14, flags); break;
        case Qt::Key_U: ExecuteCommand(7, flags); break;
        case Qt::Key_V:
            FDownPoint = FInsertPoint;
            actPasteExecute();
            break;
        case Qt::Key_W: FormatWord(); break;
        case Qt::Key_X: ExecuteCommand(9, flags); break;
        case Qt::Key_Y: actDeleteExecute(false); break;
        case Qt::Key_F9: ExecuteCommand(15, flags); break;
        case Qt::Key_F10: ExecuteCommand(16, flags); break;
        default:
            if (key == padPlus)
                StepUp(false);
            else if (key == padMinus)
                StepDown(false);
            break;
        }
        UpdateCaretGeometry();
        ReportFormat();
        return true;
    }
    return false;
}

} // namespace kym
