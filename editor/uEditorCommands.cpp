#include "editor/uEditorCommands.h"

#include <QMenu>
#include <QMessageBox>
#include <QPoint>

#include <fstream>

#include "display/fConfig.h"
#include "editor/fEditWindow.h"
#include "editor/fHotSpot.h"
#include "editor/fItemDialogs.h"
#include "editor/fNewFontSettings.h"
#include "editor/fRect.h"
#include "editor/fTextAnimation.h"
#include "editor/uCorrect.h"
#include "editor/uHistoryList.h"
#include "editor/uSpell.h"
#include "model/uBasicTextPage.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "scheduler/fScheduler.h"

namespace kym {

namespace {

QString Q(const AnsiString& s) { return QString::fromStdString(AnsiToUtf8(s)); }

bool IsWordChar(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; }

void Inform(const AnsiString& message)
{
    if (EditorCommandHooks().Inform)
        EditorCommandHooks().Inform(message);
    else
        QMessageBox::information(nullptr, "Information", Q(message));
}

} // namespace

TEditorCommandHooks& EditorCommandHooks()
{
    static TEditorCommandHooks hooks;
    return hooks;
}

// --- Members of the edit window that the dialogs need

void TfrmEditWindow::SetCaretIndex(int32_t index)
{
    if (!FCurrentItem)
        return;
    TEditCaret caret = TTextEditModel::CaretAtIndex(*FCurrentItem, index);
    FCaretPhrase = caret.Phrase;
    FCaretPos = caret.Pos;
}

void TfrmEditWindow::LayersChanged()
{
    FBackgroundDirty = true;
    InvalidateArea(nullptr);
}

// --- Spelling

AnsiString PlainTextOf(const TTextLine& line)
{
    AnsiString text;
    for (const TTextPhrase* p = line.FirstPhrase; p; p = p->Next)
        text += (p->Flags & pfSpecial) ? AnsiString(p->Text.size(), ' ') : p->Text;
    return text;
}

std::vector<TWordSpan> SpellWords(const AnsiString& text)
{
    std::vector<TWordSpan> out;
    size_t i = 0;
    while (i < text.size()) {
        if (!IsWordChar(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < text.size() && IsWordChar(static_cast<unsigned char>(text[i])))
            ++i;
        out.push_back({start, i});
    }
    return out;
}

int32_t SpellCheckPage(TfrmEditWindow& window)
{
    if (!window.CheckWritable() || !window.Page())
        return -1;
    window.TidyCurrentItem();
    LoadDictionaryIndex();
    const AnsiString additions = GetAdditionsPath();
    std::unique_ptr<TfrmCorrect> dialog;
    auto correct = [&](AnsiString& word) -> int32_t {
        if (EditorCommandHooks().CorrectWord)
            return EditorCommandHooks().CorrectWord(&window, word);
        if (!dialog)
            dialog = std::make_unique<TfrmCorrect>(&window);
        return dialog->Execute(word);
    };
    int32_t count = 0;
    int32_t result = 0;
    for (TTextLine* item = window.Page()->FirstLine; item && result == 0; item = item->Next) {
        AnsiString text = PlainTextOf(*item);
        size_t from = 0;
        bool again = true;
        while (again && result == 0) {
            again = false;
            for (const TWordSpan& w : SpellWords(text)) {
                if (w.Start < from)
                    continue;
                if (w.End - w.Start < 2)
                    continue;
                AnsiString word = text.substr(w.Start, w.End - w.Start);
                const int check = CheckSpelling(word);
                ++count;
                if (check == -2) {
                    Inform(DictionaryMissingMessage);
                    result = -2;
                    break;
                }
                if (check == 0)
                    continue;
                window.SetCurrentItem(item);
                window.SetCaretIndex(int32_t(w.Start) + 1);
                window.UpdateCaretGeometry();
                AnsiString replacement = word;
                const int32_t answer = correct(replacement);
                if (answer == mrCancel) {
                    result = -1;
                    break;
                }
                if (answer == mrRetry) {
                    std::ofstream out(additions, std::ios::app | std::ios::binary);
                    out << AnsiUpperCase(word) << "\r\n";
                } else if (answer == mrYes && replacement != word) {
                    window.SetCaretIndex(int32_t(w.Start) + 1);
                    window.DeleteChars(int32_t(word.size()));
                    for (char c : replacement)
                        window.TypeChar(c);
                    window.TidyCurrentItem();
                    text = PlainTextOf(*item);
                    from = w.Start;
                    again = true;
                    --count; // the word is checked again at its start
                    break;
                }
            }
        }
    }
    FreeDictionary();
    if (result == 0)
        Inform(Format("Checked a total of %d words", count));
    return result == 0 ? count : result;
}

// --- Page and item dialogs

void EditTextAnimation(TfrmEditWindow& window)
{
    TTextLine* item = window.CurrentItem();
    if (!item)
        return;
    window.BeginEdit();
    const TRect before = item->Rect;
    TfrmTextAnimation dialog(&window);
    dialog.Execute(*item);
    window.InvalidateArea(&before);
    window.InvalidateArea(&item->Rect);
    window.EndEdit();
}

void EditPageLayers(TfrmEditWindow& window)
{
    TTextPage* page = window.Page();
    if (!page || !window.CheckWritable())
        return;
    const int32_t edit = page->EditLayer, back = page->BackLayer, flags = page->Flags;
    TfrmEditLayers dialog(&window);
    if (dialog.EditLayers(*page) != mrOk)
        return;
    if (page->EditLayer == edit && page->BackLayer == back && page->Flags == flags)
        return;
    const int32_t newEdit = page->EditLayer, newBack = page->BackLayer, newFlags = page->Flags;
    page->EditLayer = edit;
    page->BackLayer = back;
    page->Flags = flags;
    window.BeginEdit(); // the undo step holds the page as it was
    page->EditLayer = newEdit;
    page->BackLayer = newBack;
    page->Flags = newFlags;
    window.EndEdit();
    window.ClearSelection();
    window.LayersChanged();
}

void EditPageGrid(TfrmEditWindow& window)
{
    TTextPage* page = window.Page();
    if (!page || !window.CheckWritable())
        return;
    const int32_t gx = page->GridX, gy = page->GridY;
    TfrmEditGrid dialog(&window);
    if (dialog.EditGrid(*page) != mrOk || (page->GridX == gx && page->GridY == gy))
        return;
    const int32_t nx = page->GridX, ny = page->GridY;
    page->GridX = gx;
    page->GridY = gy;
    window.BeginEdit();
    page->GridX = nx;
    page->GridY = ny;
    window.EndEdit();
}

void EditItemEffect(TfrmEditWindow& window, TTextLine* item)
{
    if (!item)
        return;
    TfrmEditEffect dialog(&window);
    dialog.EditItemEffect(window, item, false);
}

void InsertHotSpot(TfrmEditWindow& window)
{
    TTextPage* page = window.Page();
    if (!page || !window.CheckWritable())
        return;
    window.BeginEdit();
    const int32_t w = page->Width > 0 ? page->Width : 640, h = page->Height > 0 ? page->Height : 480;
    TRect r{(w - 150) / 2, (h - 150) / 2, (w - 150) / 2 + 150, (h - 150) / 2 + 150};
    TTextLine* item = window.NewBoxItem(r);
    if (!item) {
        window.EndEdit();
        return;
    }
    item->Flags |= lfSpecial | lfHidden;
    item->Special = skHotSpot;
    TTextPhrase* phrase = page->AddPhrase(*item);
    if (page->DefaultPhrase)
        phrase->Assign(*page->DefaultPhrase);
    phrase->Text.clear();
    phrase->TextLength = 0;
    window.SetCurrentItem(item);
    TfrmHotSpot dialog(&window);
    dialog.Page = page;
    dialog.Window = &window;
    if (dialog.Execute(*item)) {
        window.EndEdit();
        window.InvalidateArea(&item->Rect);
    } else {
        window.ClearCurrentItem();
        const TRect old = item->Rect;
        page->DeleteLine(item);
        window.InvalidateArea(&old);
    }
}

bool EditHotSpot(TfrmEditWindow& window, TTextLine* item)
{
    TTextPage* page = window.Page();
    if (!page || !item || !window.CheckWritable())
        return false;
    // The dialog works on copies: the undo step is taken only when OK changes the line.
    TfrmHotSpot dialog(&window);
    dialog.Page = page;
    dialog.Window = &window;
    std::unique_ptr<TTextLine> copy(static_cast<TTextLine*>(item->Clone().release()));
    const AnsiString colours = page->CustomColors;
    if (!dialog.Execute(*copy))
        return false;
    const AnsiString newColours = page->CustomColors;
    page->CustomColors = colours;
    window.BeginEdit();
    window.BeginItemChange(item);
    page->CustomColors = newColours;
    TTextLine* next = item->Next;
    item->Assign(*copy);
    item->Next = next;
    window.EndItemChange(item);
    window.EndEdit();
    return true;
}

// --- Bullets

void InsertBulletText(TfrmEditWindow& window, const AnsiString& fontName, const AnsiString& text)
{
    if (!window.CheckWritable() || text.empty())
        return;
    AddBulletToHistory(HistoryKey(hlBullets), fontName, text);
    // The bullet goes in as typed text, then its characters take the bullet font; typing goes
    // on in the font before it.
    const TEditCaret before = window.Caret();
    AnsiString oldFont;
    if (before.Phrase)
        oldFont = before.Phrase->Font.GetName();
    for (char c : text)
        window.TypeChar(c);
    TTextLine* item = window.CurrentItem();
    const TEditCaret after = window.Caret();
    if (!item || !after.Phrase)
        return;
    window.BeginEdit();
    window.BeginItemChange(item);
    TTextEditModel model;
    const int32_t end = TTextEditModel::CaretIndex(*item, after);
    const int32_t start = end - int32_t(text.size());
    TTextPhrase* bullet = model.PhraseAtIndex(*item, start);
    model.PhraseAtIndex(*item, end);
    if (bullet) {
        if (oldFont.empty())
            oldFont = bullet->Font.GetName();
        bullet->Font.SetName(fontName.substr(0, 77));
        if (bullet->Next) {
            if (bullet->Next->Text.empty())
                bullet->Next->Font.SetName(oldFont);
        } else {
            TTextPhrase* rest = model.SplitAt(*item, bullet, int32_t(bullet->Text.size()) + 1);
            if (rest && rest != bullet)
                rest->Font.SetName(oldFont);
        }
    }
    window.EndItemChange(item);
    window.EndEdit();
    window.SetCaretIndex(end);
    window.UpdateCaret();
}

void InsertBullet(TfrmEditWindow& window)
{
    if (!window.CheckWritable())
        return;
    AnsiString font, text;
    uint16_t code = 0;
    if (EditorCommandHooks().PickBullet)
        code = EditorCommandHooks().PickBullet(&window, font, text);
    else {
        TfrmBullets dialog(&window);
        code = dialog.PickBullet(font, text);
    }
    if (code)
        InsertBulletText(window, font, text);
}

void ShowRecentBullets(TfrmEditWindow& window, const QPoint& screen)
{
    TfrmEditWindow* target = &window;
    std::unique_ptr<QMenu> menu(BulletHistoryPopupMenu(HistoryKey(hlBullets), &window, [target](QAction* item) {
        AnsiString font, text;
        BulletFromHistoryItem(item, font, text);
        InsertBulletText(*target, font, text);
    }));
    if (menu)
        menu->exec(screen);
}

// --- The format panel

TFormatContext FormatContextOf(TfrmEditWindow& window)
{
    TFormatContext ctx;
    ctx.Window = &window;
    ctx.Page = window.Page();
    ctx.SelectedItems = window.MarkedCount();
    ctx.HasSelection = window.CharSelection() && window.SelEnd() > window.SelStart();
    ctx.SelStart = window.SelStart();
    ctx.SelEnd = window.SelEnd();
    const TEditCaret caret = window.Caret();
    ctx.Phrase = caret.Phrase;
    ctx.CaretOffset = caret.Pos;
    return ctx;
}

void AttachFontPanel(TfrmNewFontSettings& panel, TfrmEditWindow& window)
{
    TfrmEditWindow* w = &window;
    panel.BeforeChange = [w](TTextLine* line) {
        w->BeginEdit();
        w->BeginItemChange(line);
    };
    panel.AfterChange = [w](TTextLine* line) {
        w->EndItemChange(line);
        w->EndEdit();
    };
    panel.ChooseColour = [w](QWidget*, TColor& colour) { return w->RunColourDialog(colour); };
    panel.RunBullets = [w](QWidget*) { InsertBullet(*w); };
    panel.RunSpellCheck = [w](QWidget*) { SpellCheckPage(*w); };
    panel.RunTextAnimation = [w](QWidget*) { EditTextAnimation(*w); };
}

void ShowFontPanel(TfrmNewFontSettings& panel, TfrmEditWindow& window)
{
    const TFormatContext ctx = FormatContextOf(window);
    TTextLine* line = window.CurrentItem();
    panel.SetContext(ctx, line, ctx.Phrase);
}

// --- Start-up

void InstallEditorCommands()
{
    ConfigHooks().EditRectangle = [](QWidget* owner, TRect& rect) {
        TfrmRectangle picker(owner);
        return picker.Execute(rect);
    };
}

} // namespace kym
