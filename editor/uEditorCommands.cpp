/*
 * Runs the spelling check over a page in an edit window and ties the font settings panel to that
 * window. The check flattens an item to plain text, cuts it into words and looks them up; a word's
 * offset in that text doubles as its caret position, so a correction is made by moving the
 * window's caret, deleting and typing. The panel gets callbacks that enclose its changes in the
 * window's edit calls, and a context rebuilt from the window whenever it is shown.
 */
#include "editor/uEditorCommands.h"

#include <QMenu>
#include <QMessageBox>
#include <QPoint>

#include <algorithm>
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

// Digits and apostrophes end a word: "don't" yields "don" and "t", and the check then skips "t" as
// too short.
bool IsWordChar(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; }

void Inform(const AnsiString& message) { EditorCommandHooks().Inform(message); }

} // namespace

TEditorCommandHooks& EditorCommandHooks()
{
    static TEditorCommandHooks hooks;
    return hooks;
}

int32_t CorrectWordDialog(QWidget* owner, AnsiString& word) { return TfrmCorrect(owner).Execute(word); }

void InformationBox(const AnsiString& message) { QMessageBox::information(nullptr, "Information", Q(message)); }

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
    // A special phrase becomes as many blanks as its text is long, which keeps the offsets of
    // later words equal to their caret positions: "ab", a special phrase of 3 and "cd" put "cd" at
    // 5.
    for (const TTextPhrase* p = line.FirstPhrase; p; p = p->Next)
        text += (p->Flags & pfSpecial) ? AnsiString(p->Text.size(), ' ') : p->Text;
    return text;
}

std::vector<TWordSpan> SpellWords(const AnsiString& text)
{
    // Spans are half open: "a-b cd" gives {0, 3} and {4, 6}.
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
    auto correct = [&](AnsiString& word) -> int32_t { return EditorCommandHooks().CorrectWord(&window, word); };
    int32_t count = 0;
    int32_t result = 0;
    for (TTextLine* item = window.Page()->FirstLine; item && result == 0; item = item->Next) {
        AnsiString text = PlainTextOf(*item);
        size_t from = 0;
        bool again = true;
        while (again && result == 0) {
            again = false;
            for (const TWordSpan& w : SpellWords(text)) {
                // After a correction the text is split again from its beginning; words before the
                // corrected one were already checked and counted.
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
                // Word offsets count from 0 and the caret index from 1, so a word at the very
                // start gets index 1.
                window.SetCaretIndex(int32_t(w.Start) + 1);
                window.UpdateCaretGeometry();
                AnsiString replacement = word;
                const int32_t answer = correct(replacement);
                if (answer == mrCancel) {
                    result = -1;
                    break;
                }
                if (answer == mrRetry) {
                    // The word goes in as found on the page, in upper case, and the stream closes
                    // with this block, so an added word is on disk before the next one is looked
                    // up.
                    std::ofstream out(additions, std::ios::app | std::ios::binary);
                    out << AnsiUpperCase(word) << "\r\n";
                } else if (answer == mrYes && replacement != word) {
                    window.SetCaretIndex(int32_t(w.Start) + 1);
                    window.DeleteChars(int32_t(word.size()));
                    for (char c : replacement)
                        window.TypeChar(c);
                    window.TidyCurrentItem();
                    // The spans belong to the old text, so the loop over them is left and the text
                    // read anew.
                    text = PlainTextOf(*item);
                    from = w.Start;
                    again = true;
                    --count; // the word is checked again at its start
                    break;
                }
            }
        }
    }
    // A cancel or a missing dictionary also leaves through the loops, so the dictionary is
    // released on those ways out too.
    FreeDictionary();
    if (result == 0)
        Inform(Format("Checked a total of %d words", count));
    return result == 0 ? count : result;
}

// --- The format panel

TFormatContext FormatContextOf(TfrmEditWindow& window)
{
    TFormatContext ctx;
    ctx.Window = &window;
    ctx.Page = window.Page();
    ctx.SelectedItems = window.MarkedCount();
    // A selection made backwards (Shift+Left, Shift+Home) ends before it starts; the panel
    // works on the same characters as the forward one.
    ctx.SelStart = std::min(window.SelStart(), window.SelEnd());
    ctx.SelEnd = std::max(window.SelStart(), window.SelEnd());
    // A caret without a range, where both ends are equal, does not count as a selection.
    ctx.HasSelection = window.CharSelection() && ctx.SelEnd > ctx.SelStart;
    const TEditCaret caret = window.Caret();
    ctx.Phrase = caret.Phrase;
    ctx.CaretOffset = caret.Pos;
    return ctx;
}

void AttachFontPanel(TfrmNewFontSettings& panel, TfrmEditWindow& window)
{
    // The callbacks keep this plain pointer: the window must outlive them, or another attach must
    // replace them first.
    TfrmEditWindow* w = &window;
    panel.BeforeChange = [w](TTextLine* line) {
        w->BeginEdit();
        w->BeginItemChange(line);
    };
    panel.AfterChange = [w](TTextLine* line) {
        // Closes in the reverse order of BeforeChange, the item change inside the edit.
        w->EndItemChange(line);
        w->EndEdit();
    };
    panel.ChooseColour = [w](QWidget*, TColor& colour) { return w->RunColourDialog(colour); };
    panel.RunBullets = [w](QWidget*) { w->InsertBullet(); };
    panel.RunSpellCheck = [w](QWidget*) { w->SpellCheckPage(); };
    panel.RunTextAnimation = [w](QWidget*) { w->EditTextAnimation(); };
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
    ConfigHooks().EditRectangle = &PickRectangle;
}

} // namespace kym
