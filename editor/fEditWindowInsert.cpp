// The edit window's insertions: boxes, pictures, fields inside text, components, hot spots,
// bullets, fonts and colours.
#include "editor/fEditWindow.h"

#include <QLocale>
#include <QMenu>

#include "editor/uEditDialogs.h"
#include "editor/uHistoryList.h"
#include "effects/uWeatherStyle.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/ui/fUtils.h"
#include "model/uExtGraphic.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Starting side of a box at the insertion point; NewCentredBox and InsertPicture replace the
// rectangle right afterwards.
constexpr int32_t kNewBoxSide = 25;
constexpr int32_t kComponentSide = 300;
constexpr int32_t kHotSpotSide = 150;
// Side of an item that InsertSpecial turns into a field, unless the item is a picture.
constexpr int32_t kFieldItemSide = 64;

// The system's formats in the stored format letters.
AnsiString SystemLongDateFormat()
{
    return "dddd, mmmm d, yyyy";
}

// Minutes are written n, because m stands for the month in these formats.
AnsiString SystemShortTimeFormat()
{
    return "h:nn AMPM";
}

} // namespace

// Takes the first ":s" out together with its colon, then drops each s or S that is left. "h:nn:ss
// AMPM" first becomes "h:nns AMPM" and then "h:nn AMPM"; a format without seconds comes back
// unchanged.
AnsiString StripSeconds(AnsiString format)
{
    const size_t colon = format.find(":s");
    if (colon != AnsiString::npos)
        format.erase(colon, 2);
    AnsiString out;
    for (char c : format)
        if (c != 's' && c != 'S')
            out += c;
    return out;
}

// Adds an empty box at the insertion point, makes it the current item and returns it. Null means
// nothing was added: the page is read-only, or it is a crawl that already has an item. Callers set
// the kind and the final rectangle themselves and then call EndItemChange.
TTextLine* TfrmEditWindow::NewBoxItem()
{
    if (FCrawlMode && FPage->FirstLine)
        return nullptr;
    ClearSelection();
    if (FReadOnly)
        return nullptr;
    // Tidying comes before PushUndo, so the undo step holds the tidied page without the new box.
    TidyCurrentItem();
    PushUndo();
    TTextLine* box = FPage->AddLine();
    box->Flags = lfBox;
    // Each corner is snapped on its own, so with a grid the sides can differ from kNewBoxSide.
    box->Rect = TRect{SnapX(FInsertPoint.X), SnapY(FInsertPoint.Y), SnapX(FInsertPoint.X + kNewBoxSide),
                      SnapY(FInsertPoint.Y + kNewBoxSide)};
    box->BorderColor = 0xFFFFFF;
    box->TextColor = 0xFFFFFF;
    box->Layer = FPage->BackLayer;
    FCurrentItem = box;
    // The box has no text yet, so there is no phrase for the caret to stand in; 1 is the position
    // in front of the first character.
    FCaretPhrase = nullptr;
    FCaretPos = 1;
    ReportFormat();
    // A box on a layer below the one being edited belongs to the background, which therefore has
    // to be drawn again.
    if (box->Layer < FPage->EditLayer)
        FBackgroundDirty = true;
    EndEdit();
    return box;
}

// Limits the wanted size to the page and centres the box. A square of 300 on a page of 400 x 200
// is first cut to 300 x 200, then to 200 x 200, and its left edge lies at 100 before snapping.
// Null is passed on from NewBoxItem.
TTextLine* TfrmEditWindow::NewCentredBox(int32_t w, int32_t h, bool square)
{
    TTextLine* box = NewBoxItem();
    if (!box)
        return nullptr;
    w = std::min(w, FPage->Width);
    h = std::min(h, FPage->Height);
    if (square && w >= h)
        w = h;
    const int32_t left = SnapX((FPage->Width - w) / 2), top = SnapY((FPage->Height - h) / 2);
    box->Rect = TRect{left, top, SnapX(left + w), SnapY(top + h)};
    return box;
}

// Makes a field in one of two forms. With asItem the whole current item becomes the field;
// otherwise the field goes into the text at the caret as a phrase of its own. Without a caret in
// an item, NewTextItem has to provide the item first, and if there is still none, nothing is
// inserted.
void TfrmEditWindow::InsertSpecial(int32_t kind, int32_t parameter, bool asItem, const AnsiString& options,
                                   const AnsiString& text)
{
    if (!CheckWritable())
        return;
    BeginEdit();
    if (FCaretPhrase && FCurrentItem)
        BeginItemChange(FCurrentItem);
    else
        NewTextItem();
    TTextLine* item = FCurrentItem;
    if (!item)
        return;
    if (asItem) {
        item->Flags |= lfSpecial;
        // A picture keeps its place and size; any other item is moved to the insertion point as a
        // field of 64 x 64.
        if (!(item->Flags & lfPicture)) {
            item->Flags |= 0x2001;
            const int32_t x = FInsertPoint.X, y = FInsertPoint.Y;
            item->Rect = TRect{x, y, x + kFieldItemSide, y + kFieldItemSide};
        }
        item->Special = kind;
        item->Param1 = parameter;
        item->Text = text;
        item->Options = options;
        item->TextColor = 0xFFFFFF;
        FCaretPos = 1;
    } else {
        // Divides the text at the caret and gives the phrase that is to become the field. Null
        // leaves the text without a field.
        TTextPhrase* p = FModel.SplitBefore(*item, FCaretPhrase, FCaretPos);
        if (p) {
            p->Flags |= pfSpecial;
            p->Special = kind;
            p->Parm = parameter;
            p->Text = text;
            // A field counts as a single character however long its text is: "h:nn AMPM" has nine
            // characters, yet the caret passes it in one step. That is why position 2 below stands
            // directly behind the field.
            p->TextLength = 1;
            p->Options = options;
            FCaretPhrase = p;
            FCaretPos = 2;
        }
    }
    EndEdit();
    EndItemChange(item);
    UpdateCaretGeometry();
}

// Changes the field at the caret if it has the same kind, else inserts a new one. Kinds other than
// date and time are ignored.
void TfrmEditWindow::InsertDateTime(int32_t kind)
{
    if (!CheckWritable() || (kind != skDate && kind != skTime))
        return;
    TTextPhrase* field = nullptr;
    // Since a field is one character long, position 1 is in front of it and 2 behind it. From
    // behind, a new field is inserted instead of changing this one.
    if (FCaretPhrase && (FCaretPhrase->Flags & pfSpecial) && FCaretPhrase->SpecialKind() == kind && FCaretPos <= 1)
        field = FCaretPhrase;
    AnsiString format = field ? field->Text : kind == skDate ? SystemLongDateFormat() : SystemShortTimeFormat();
    const bool ok = InputText(kind == skDate ? "Enter Date Format" : "Enter Time Format",
                              kind == skDate ? "Year=yy/yyyy, Month=m/mm/mmm/mmmm, Day=d/dd, Weekday=ddd/dddd"
                                             : "Hour=h/hh, Minute=n/nn, AMPM=(a/p, am/pm, ampm)",
                              format);
    if (!ok)
        return;
    // This also holds for a format typed by the operator: "h:nn:ss" is stored as "h:nn".
    if (kind == skTime)
        format = StripSeconds(format);
    if (!field) {
        InsertSpecial(kind, 0, false, AnsiString(), format);
        return;
    }
    // The pointer was taken before the dialog opened, so it is used only if the phrase is still
    // part of the current item.
    if (!PhraseInLine(*FCurrentItem, field))
        return;
    ChangeItem(FCurrentItem, [field, &format](TTextLine&) {
        // False reports no change, so confirming the format as it was shown does not count as an
        // edit.
        if (field->Text == format)
            return false;
        field->Text = format;
        return true;
    });
}

// The style object carries the settings in and out: StyleWord is filled from the field at the
// caret, EditSettings works on it and on options, and the result is written to that field or to a
// new one.
void TfrmEditWindow::InsertWeather(int32_t styleIndex)
{
    if (!ConfirmWeather())
        return;
    // The plug-in is requested again on each call until a request succeeds; after that the flag
    // prevents further requests.
    if (!FWeatherRequested)
        FWeatherRequested = Editor().RequestWeatherPlugin();
    TWeatherStyle* style = WeatherStyleByIndex(styleIndex);
    if (!style)
        return;
    // The style object is not created here and may still hold the word of an earlier use, which
    // must not reach a new field.
    style->StyleWord = 0;
    AnsiString options;
    TTextPhrase* field = nullptr;
    // Only a field of the same style is edited. With another style at the caret, a new field is
    // inserted and the old one stays.
    if (FCaretPhrase && (FCaretPhrase->Flags & pfSpecial) && FCaretPhrase->SpecialKind() == skWeather &&
        FCaretPhrase->Text == style->Name && FCaretPos <= 1) {
        field = FCaretPhrase;
        style->StyleWord = field->Parm;
        options = GetKeyValue(field->Options, "WEATHER");
    }
    // Read-only is checked after the dialog, so the settings of a field can still be looked at on
    // such a page.
    if (!style->EditSettings(this, options) || FReadOnly)
        return;
    // The same key form that GetKeyValue takes apart when the field is edited the next time.
    const AnsiString optionText = "WEATHER=(" + options + ")";
    if (!field) {
        InsertSpecial(skWeather, style->StyleWord, false, optionText, style->Name);
        return;
    }
    const int32_t word = style->StyleWord;
    const AnsiString name = style->Name;
    ChangeItem(FCurrentItem, [&, field](TTextLine&) {
        field->Special = skWeather;
        field->Text = name;
        field->Parm = word;
        field->Options = optionText;
        return true;
    });
}

// Applies setup to the current item if it is already this component, else to a new centred box.
// The marker is kept in the item's text and separates components that share a kind: a gauge is a
// skWeather item with the text "<GAUGE>". An empty marker matches each item of the kind.
void TfrmEditWindow::MakeComponent(int32_t kind, const AnsiString& marker,
                                   const std::function<void(TTextLine&)>& setup)
{
    TTextLine* item = FCurrentItem;
    const bool existing = item && item->IsSpecial(kind) && (marker.empty() || item->Text == marker);
    if (existing) {
        // Taken before setup runs and handed over only afterwards, so undo brings back the old
        // settings.
        auto before = Snapshot();
        BeginItemChange(item);
        setup(*item);
        EndItemChange(item);
        TakeUndoStep(std::move(before));
    } else {
        // The new box takes this command's undo step (after the current item is tidied).
        FUndoTaken = false;
        item = NewCentredBox(kComponentSide, kComponentSide, true);
        if (!item)
            return;
        item->Flags |= lfSpecial;
        item->Special = kind;
        item->Text = marker;
        setup(*item);
        EndItemChange(item);
    }
    EndEdit();
    UpdateActions();
}

// The test for an existing gauge matches the one in MakeComponent, so the item whose values fill
// the dialog is also the item that is changed. Keep the two alike.
void TfrmEditWindow::InsertGauge()
{
    if (!CheckWritable())
        return;
    auto& hook = EditDialogHooks().Gauge;
    const bool existing = FCurrentItem && FCurrentItem->IsSpecial(skWeather) && FCurrentItem->Text == "<GAUGE>";
    AnsiString text = existing ? GetKeyValue(FCurrentItem->Options, "GAUGE") : AnsiString();
    // Without an installed dialog the result is -1, the same as after a cancel, and nothing
    // changes.
    const int32_t result = hook ? hook(this, existing ? FCurrentItem->Param1 : 0, text) : -1;
    if (result == -1)
        return;
    MakeComponent(skWeather, "<GAUGE>", [&](TTextLine& item) {
        item.Param1 = result;
        // Replaces only the GAUGE entry and keeps the other options. Trim removes the leading
        // blank that is left when there are no others: " GAUGE=(x)" becomes "GAUGE=(x)".
        item.Options = Trim(DeleteKeyValue(item.Options, "GAUGE") + " GAUGE=(" + text + ")");
    });
}

void TfrmEditWindow::InsertClock()
{
    if (!CheckWritable())
        return;
    auto& hook = EditDialogHooks().AnalogClock;
    const bool existing = FCurrentItem && FCurrentItem->IsSpecial(skAnalogClock);
    // -1 stands for no choice, so 0 remains a valid setting for the clock.
    const int32_t result = hook ? hook(this, existing ? FCurrentItem->Param1 : 0) : -1;
    if (result == -1)
        return;
    MakeComponent(skAnalogClock, "<CLOCK>", [result](TTextLine& item) { item.Param1 = result; });
}

// There is nothing to set up: on a video window that is already current, this only puts Param1
// back to 0.
void TfrmEditWindow::InsertVideoWindow()
{
    if (!ConfirmVideoWindow() || !CheckWritable())
        return;
    MakeComponent(skVideoWindow, "<VIDEO-WINDOW>", [](TTextLine& item) { item.Param1 = 0; });
}

// With a movie as the current item no file is asked for; only its Param1 goes back to 0, and an
// item that already has 0 counts as unchanged. Otherwise a chosen file becomes a new centred item.
void TfrmEditWindow::InsertMovie()
{
    if (!CheckWritable())
        return;
    if (FCurrentItem && FCurrentItem->IsSpecial(skMovie)) {
        ChangeItem(FCurrentItem, [](TTextLine& item) {
            if (item.Param1 == 0)
                return false;
            item.Param1 = 0;
            return true;
        });
        return;
    }
    auto& hook = EditDialogHooks().OpenFile;
    AnsiString name;
    if (!hook || !hook(this, name, GetMovieFilter()) || name.empty())
        return;
    // The wanted size only; NewCentredBox limits it to the page.
    const TPoint size = MovieNaturalSize(name);
    // Cleared so that the PushUndo inside NewBoxItem starts a step for this command.
    FUndoTaken = false;
    TTextLine* item = NewCentredBox(size.X, size.Y, false);
    if (!item)
        return;
    item->Flags |= lfSpecial;
    item->Special = skMovie;
    item->Text = CompactDataPath(name);
    item->Param1 = 0;
    EndItemChange(item);
    EndEdit();
}

// The hot spot is put on the page first and the dialog then edits it in place. A cancel, or a
// missing dialog, therefore has to remove the item and take back the undo step as well.
void TfrmEditWindow::InsertHotSpot()
{
    if (!CheckWritable())
        return;
    FUndoTaken = false;
    // Remembered to find out after a cancel whether this command really added a step.
    const size_t depth = FUndoStack.size();
    TTextLine* item = NewCentredBox(kHotSpotSide, kHotSpotSide, true);
    if (!item)
        return;
    item->Flags |= lfSpecial | lfHidden;
    item->Special = skHotSpot;
    TTextPhrase* p = FPage->AddPhrase(*item);
    p->Assign(*FPage->DefaultPhrase);
    FCaretPhrase = p;
    FCaretPos = 1;
    auto& hook = EditDialogHooks().HotSpot;
    // The item may have left the page while the dialog was open, so its presence is checked before
    // it is touched again, here and in the cancel path.
    if (hook && hook(this, *FPage, *item) && ItemInPage(item)) {
        EndItemChange(item);
        EndEdit();
        return;
    }
    // Cancelled: nothing of the hot spot stays, and neither does its undo step.
    if (ItemInPage(item))
        DeleteItem(item);
    ClearCurrentItem();
    FUndoTaken = false;
    // If the stack did not grow, its top step belongs to an earlier command and must stay.
    if (FUndoStack.size() > depth)
        FUndoStack.pop_back();
    SetFrameAction("actUndo", !FUndoStack.empty());
    InvalidateArea(nullptr);
}

// Copies the current hot spot with its phrases, a little to the right and below, and makes the
// copy the current item. Does nothing on a crawl that already has an item or when the current item
// is no hot spot.
void TfrmEditWindow::CloneHotSpot()
{
    if (FCrawlMode && FPage->FirstLine)
        return;
    if (!CheckWritable())
        return;
    TTextLine* source = FCurrentItem;
    if (!source || !source->IsSpecial(skHotSpot))
        return;
    // Taken before AddLine, so undo removes the whole copy.
    auto before = Snapshot();
    TTextLine* copy = FPage->AddLine();
    copy->Flags = source->Flags;
    copy->AssignStyle(*source);
    copy->Special = source->Special;
    copy->Param1 = source->Param1;
    copy->Param2 = source->Param2;
    copy->Param3 = source->Param3;
    copy->Text = source->Text;
    copy->Layer = source->Layer;
    // The same offset goes to both edges, so the copy keeps its size: with an offset of 20, edges
    // at 100 and 250 move to 120 and 270.
    const int32_t dx = SnapX(20), dy = SnapY(20);
    copy->Rect = TRect{source->Rect.Left + dx, source->Rect.Top + dy, source->Rect.Right + dx, source->Rect.Bottom + dy};
    // The copy gets phrases of its own, so later edits to one hot spot do not reach the other.
    // TextLength is copied separately because it need not equal the length of the text; a field
    // counts as 1.
    for (TTextPhrase* p = source->FirstPhrase; p; p = p->Next) {
        TTextPhrase* q = FPage->AddPhrase(*copy);
        q->AssignStyle(p);
        q->Text = p->Text;
        q->TextLength = p->TextLength;
    }
    SetCurrentItem(copy);
    EndItemChange(copy);
    TakeUndoStep(std::move(before));
    EndEdit();
}

void TfrmEditWindow::InsertPicture()
{
    if (!CheckWritable())
        return;
    auto& hook = EditDialogHooks().OpenPicture;
    AnsiString name;
    if (!hook || !hook(this, name, GetPictureFilter()) || name.empty())
        return;
    FUndoTaken = false;
    TTextLine* item = NewBoxItem();
    if (!item)
        return;
    item->Flags |= 0x2001;
    item->Text = CompactDataPath(ExpandPictureEntry(name));
    // The picture starts out covering the whole page, in place of the small box from NewBoxItem.
    item->Rect = TRect{0, 0, FPage->Width, FPage->Height};
    // Bit 0 of Param1 is clear while EndItemChange runs and is set only after it, so these two
    // lines cannot be merged into one.
    item->Param1 &= ~1;
    EndItemChange(item);
    item->Param1 |= 1;
    EndEdit();
    TidyCurrentItem();
}

void TfrmEditWindow::InsertBullet()
{
    if (!CheckWritable())
        return;
    auto& hook = EditDialogHooks().Bullets;
    AnsiString font, text;
    if (hook && hook(this, font, text))
        InsertBulletText(font, text);
}

// Used by both the bullet dialog and the menu of recent bullets. The bullet becomes a phrase of
// its own in its own font, and the text behind it goes back to the font that was in use at the
// caret. Empty text inserts nothing.
void TfrmEditWindow::InsertBulletText(const AnsiString& font, const AnsiString& text)
{
    if (!CheckWritable() || text.empty())
        return;
    AddBulletToHistory(FRegistryBase + "\\HistoryLists\\hlBullets", font, text);
    if (FCaretPhrase && FCurrentItem)
        BeginItemChange(FCurrentItem);
    else
        NewTextItem();
    TTextLine* item = FCurrentItem;
    if (!item || (item->Flags & lfBox))
        return;
    BeginEdit();
    if (FCaretPhrase && (FCaretPhrase->Flags & 0x60)) {
        // Leave the field: the bullet goes into a plain phrase behind it.
        FCaretPhrase = FModel.SplitBefore(*item, FCaretPhrase->Next ? FCaretPhrase->Next : FCaretPhrase, 1);
        FCaretPos = 1;
    }
    TTextPhrase* p = FModel.SplitBefore(*item, FCaretPhrase, FCaretPos);
    if (!p)
        return;
    // Has to be read before SetName below replaces it; the phrase behind the bullet needs it.
    const AnsiString oldFont = p->Font.GetName();
    p->Text = text;
    p->TextLength = int32_t(text.size());
    p->Font.SetName(font.substr(0, 77));
    // Splits behind the last character of the bullet: for one character that is position 2. Moving
    // the caret into the new phrase makes the next typed text use the old font again.
    TTextPhrase* after = FModel.SplitBefore(*item, p, p->TextLength + 1);
    if (after) {
        after->Font.SetName(oldFont);
        FCaretPhrase = after;
        FCaretPos = 1;
    }
    EndEdit();
    EndItemChange(item);
    UpdateCaretGeometry();
    UpdateCaret();
}

namespace {

// A font record as a chosen font gives it: its name (the record's when the font has none, at
// most 77 characters), pitch, style and a positive pixel height (a font given in points rounds
// up to whole pixels).
void FontToRecord(const TFont& f, TPageFontRecord& record)
{
    // Works on a copy, because FontToFontRecord may overwrite the name, and the record's own name
    // is still needed when the font has none.
    TPageFontRecord r = record;
    FontToFontRecord(f, r);
    if (f.Name().empty())
        r.SetName(record.GetName());
    else
        r.SetName(f.Name().substr(0, 77));
    // A negative height marks a size in points, converted at 96 pixels to 72 points; adding 71
    // rounds up. 10 points give 1031 / 72 = 14 pixels, 12 points give 1223 / 72 = 16.
    r.Height = f.Height() < 0 ? (f.Size() * 96 + 71) / 72 : f.Height();
    record = r;
}

// What the operator changed in the font dialog, laid over the record: every attribute the
// dialog gave back as it showed it keeps the record's own value (the dialog counts whole
// points, the record may hold pixels; a style bit left alone stays as it was).
void ChangedFontToRecord(const TFont& shown, const TFont& chosen, TPageFontRecord& record)
{
    if (chosen.Name() != shown.Name() && !chosen.Name().empty())
        record.SetName(chosen.Name().substr(0, 77));
    // Compares what the dialog showed with what it returned, not with the record. A height of 17
    // pixels is 12.75 points and would turn into 16 or 18 if it went through whole points without
    // need.
    if (chosen.Height() != shown.Height())
        record.Height = chosen.Height() < 0 ? (chosen.Size() * 96 + 71) / 72 : chosen.Height();
    // The exclusive or marks the bits the operator changed. With shown 001 and chosen 011 only 010
    // is marked, so a record of 101 becomes 111 and keeps its highest bit.
    const uint8_t styles = uint8_t(chosen.Style() ^ shown.Style());
    record.Style = uint8_t((record.Style & ~styles) | (chosen.Style() & styles));
    if (chosen.Pitch() != shown.Pitch())
        record.Pitch = uint8_t(chosen.Pitch());
}

} // namespace

// Picks what a font change applies to and lets change write into it: the text at the caret, else
// the current box, else the page's default phrase. ApplyFont and ChooseFont both go through here,
// so they agree on the target.
void TfrmEditWindow::ChangeFontTarget(const std::function<void(TPageFontRecord& record, TColor& colour)>& change)
{
    TTextLine* item = FCurrentItem;
    if (item && FCaretPhrase) {
        ChangeItem(item, [&](TTextLine& line) {
            // Gives the affected text a phrase of its own, so that the new font does not spread to
            // its neighbours. The caret has to follow into that phrase.
            TTextPhrase* p = FModel.IsolateAtCaret(line, FCaretPhrase, FCaretPos);
            if (!p)
                return false;
            FCaretPhrase = p;
            // An empty phrase has length 0, but caret positions start at 1.
            FCaretPos = std::max<int32_t>(1, p->TextLength);
            change(p->Font, p->Color);
            return true;
        });
    } else if (item && (item->Flags & lfBox)) {
        ChangeItem(item, [&](TTextLine& line) {
            change(line.Font, line.TextColor);
            // Marks the box as having its own font; ChooseFont looks at this flag to decide where
            // its dialog starts.
            line.Flags |= lfOwnFont;
            return true;
        });
    } else {
        // Leaves existing items alone and changes what is copied from the default phrase later, as
        // InsertHotSpot does.
        change(FPage->DefaultPhrase->Font, FPage->DefaultPhrase->Color);
    }
    ExecuteCommand(33, 0x20);
    UpdateCaret();
}

// Applies the whole font, unlike ChooseFont, which carries over only what was changed in the
// dialog.
void TfrmEditWindow::ApplyFont(const TFont& font, TColor colour)
{
    // True exactly when ChangeFontTarget falls through to the default phrase. If the choice of
    // targets changes there, it must change here too.
    const bool toDefault = !(FCurrentItem && (FCaretPhrase || (FCurrentItem->Flags & lfBox)));
    ChangeFontTarget([&](TPageFontRecord& record, TColor& target) {
        target = colour;
        if (toDefault)
            FontToFontRecord(font, record);
        else
            FontToRecord(font, record);
    });
}

void TfrmEditWindow::ChooseFont()
{
    // The dialog starts from the font of what it changes: the character at the caret (which
    // may stand in the phrase after the caret's, as after a selection made backwards), else
    // the box's own inside-text font, else the page's default phrase.
    TFont shown;
    TColor shownColour;
    if (const TTextPhrase* target =
            FCaretPhrase && FCurrentItem ? TTextEditModel::PhraseAtCaret(*FCurrentItem, FCaretPhrase, FCaretPos) : nullptr) {
        FontRecordToFont(target->Font, shown);
        shownColour = target->Color;
    } else if (FCurrentItem && (FCurrentItem->Flags & lfOwnFont)) {
        FontRecordToFont(FCurrentItem->Font, shown);
        shownColour = FCurrentItem->TextColor;
    } else {
        FontRecordToFont(FPage->DefaultPhrase->Font, shown);
        shownColour = FPage->DefaultPhrase->Color;
    }
    TFont font;
    // The dialog changes this copy; shown stays as it was, to be compared with the result.
    font.Assign(shown);
    TColor colour = shownColour;
    if (!PickFont(font, colour))
        return;
    // The history entry stores the colour inside the font, and ShowRecentFonts takes it from there
    // again.
    font.SetColor(colour);
    AddFontToHistory(FRegistryBase + "\\HistoryLists\\hlTextEditorFonts", font);
    ChangeFontTarget([&](TPageFontRecord& record, TColor& target) {
        // The dialog gives colours without their top byte: only another colour is a change.
        if ((colour & 0xFFFFFF) != (shownColour & 0xFFFFFF))
            target = colour;
        ChangedFontToRecord(shown, font, record);
    });
}

void TfrmEditWindow::ChooseTextColour()
{
    if (!CheckWritable())
        return;
    FCommand = 12;
    FColourTarget = 0;
    ExecuteCommand(12, 0);
}

// Builds the menu anew each time, so it shows the current history. It is kept in FHistoryMenu
// because popup returns at once, while the menu must live until an entry is picked. A picked entry
// goes to ApplyFont with the colour stored in it.
void TfrmEditWindow::ShowRecentFonts(QWidget* control, int32_t x, int32_t y)
{
    delete FHistoryMenu;
    FHistoryMenu = FontHistoryPopupMenu(FRegistryBase + "\\HistoryLists\\hlTextEditorFonts", this,
                                        [this](QAction* entry) {
                                            TFont font;
                                            FontFromHistoryItem(font, entry);
                                            ApplyFont(font, font.Color());
                                        });
    // x and y are relative to control; without a control the menu is built but not shown.
    if (FHistoryMenu && control)
        FHistoryMenu->popup(control->mapToGlobal(QPoint(x, y)));
}

// Shares FHistoryMenu with ShowRecentFonts, so opening one menu deletes the other. A picked entry
// takes the same way as a bullet from the dialog, through InsertBulletText.
void TfrmEditWindow::ShowRecentBullets(QWidget* control, int32_t x, int32_t y)
{
    delete FHistoryMenu;
    FHistoryMenu = BulletHistoryPopupMenu(FRegistryBase + "\\HistoryLists\\hlBullets", this,
                                          [this](QAction* entry) {
                                              AnsiString font, bullet;
                                              BulletFromHistoryItem(entry, font, bullet);
                                              InsertBulletText(font, bullet);
                                          });
    if (FHistoryMenu && control)
        FHistoryMenu->popup(control->mapToGlobal(QPoint(x, y)));
}

} // namespace kym
