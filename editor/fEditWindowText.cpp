// The page edit window: typing, deleting, breaking and wrapping lines, the caret keys and
// the character selection, on top of the caret model.
#include <algorithm>

#include "editor/fEditWindow.h"

namespace kym {

void TfrmEditWindow::FormKeyPress(char ch)
{
    // The cast matters because char can be signed: codes from 128 up would otherwise be negative
    // and fail the test. Control codes such as 8 and 13 are dropped here.
    if (static_cast<unsigned char>(ch) >= 32)
        TypeChar(ch);
}

// Puts an empty text line with one empty phrase at the snapped insert point and sets the caret in
// it. It can return without making anything, so TypeChar and BreakLine test FCurrentItem and
// FCaretPhrase again afterwards.
void TfrmEditWindow::NewTextItem()
{
    // A crawl page that already has a line gets no second one from here.
    if (FCrawlMode && FPage->FirstLine)
        return;
    ClearSelection();
    if (FReadOnly)
        return;
    // The item being left may be empty, in which case it is deleted here before the new one is
    // added.
    TidyCurrentItem();
    TTextLine* line = FPage->AddLine();
    line->Assign(*FPage->DefaultLine);
    // The default line may carry these flags, but the new item has to be visible text.
    line->Flags &= ~(lfBox | lfHidden);
    const int32_t x = SnapX(FInsertPoint.X), y = SnapY(FInsertPoint.Y);
    line->Rect = TRect{x, y, x, y};
    line->Layer = FPage->EditLayer;
    TTextPhrase* phrase = FPage->AddPhrase(*line);
    phrase->Assign(*FPage->DefaultPhrase);
    phrase->Text.clear();
    phrase->TextLength = 0;
    FCurrentItem = line;
    FCaretPhrase = phrase;
    // Caret positions count from 1, so 1 stands before the first character.
    FCaretPos = 1;
    EndItemChange(line);
    // Unless the insert point is moved, the next new item starts at this line's left and bottom
    // edge.
    FInsertPoint = TPoint{line->Rect.Left, line->Rect.Bottom};
    ReportFormat();
}

void TfrmEditWindow::TypeChar(char ch)
{
    if (!CanType(true))
        return;
    ClearSelection();
    // The snapshot comes before a new item is made, so that undo removes it too.
    BeginEdit();
    // Typing goes into the current item when it is text and really holds the caret phrase. A stale
    // phrase pointer or a box leads to a new item instead.
    if (FCaretPhrase && FCurrentItem && !(FCurrentItem->Flags & lfBox) && PhraseInLine(*FCurrentItem, FCaretPhrase))
        BeginItemChange(FCurrentItem);
    else
        NewTextItem();
    if (!FCurrentItem || !FCaretPhrase)
        return;
    TEditCaret caret{FCaretPhrase, FCaretPos};
    FModel.InsertChar(*FCurrentItem, caret, ch);
    FCaretPhrase = caret.Phrase;
    FCaretPos = caret.Pos;
    EndEdit();
    bool wrapped = false;
    // Wrapping is considered only with the caret behind the last character of the last phrase, for
    // example position 6 in a five-character phrase. Typing in the middle of a line never wraps
    // it.
    if (FAutoWrap && FCaretPhrase == FCurrentItem->LastPhrase() && FCaretPos > int32_t(FCaretPhrase->Text.size())) {
        // The rectangle still dates from before the insertion, so it is measured again before its
        // right edge is compared with the page width.
        MeasureItem(FCurrentItem, ScratchCanvas());
        if (FCurrentItem->Rect.Right > FPage->Width && FPage->Width > 0) {
            TTextLine* old = FCurrentItem;
            TTextLine* fresh = FModel.WrapTail(*FPage, *old, caret, old->Rect.Left, old->Rect.Bottom);
            if (fresh) {
                EndItemChange(old);
                EndItemChange(fresh);
                FCurrentItem = fresh;
                FCaretPhrase = caret.Phrase;
                FCaretPos = caret.Pos;
                wrapped = true;
            }
        }
    }
    // After a wrap both lines have already been through EndItemChange.
    if (!wrapped)
        EndItemChange(FCurrentItem);
    UpdateCaretGeometry();
    ReportFormat();
}

// Splits the current line at the caret, or moves the whole line down when the caret is at its very
// start. In crawl mode nothing is split: the caret just goes back to the start.
void TfrmEditWindow::BreakLine()
{
    if (!CanType(true))
        return;
    ClearSelection();
    if (!FCrawlMode)
        BeginEdit();
    if (FCaretPhrase && FCurrentItem && PhraseInLine(*FCurrentItem, FCaretPhrase))
        BeginItemChange(FCurrentItem);
    else
        NewTextItem();
    if (!FCurrentItem || !FCaretPhrase)
        return;
    if (FCrawlMode) {
        FCaretPhrase = FCurrentItem->FirstPhrase;
        FCaretPos = 1;
        EndItemChange(FCurrentItem);
        UpdateCaretGeometry();
        return;
    }
    BeginEdit();
    // There is no text before the caret to leave behind, so the item itself moves down by one
    // caret height.
    if (FCaretPos <= 1 && FCaretPhrase == FCurrentItem->FirstPhrase) {
        UpdateCaret();
        MoveItemBy(FCurrentItem, 0, FCaretHeight);
    } else {
        TTextLine* old = FCurrentItem;
        TEditCaret caret{FCaretPhrase, FCaretPos};
        MeasureItem(old, ScratchCanvas());
        TTextLine* fresh = FModel.BreakLine(*FPage, *old, caret, old->Rect.Bottom);
        if (fresh) {
            // A new line without placement bits takes them from the sample line; bits it already
            // has are kept.
            if (!(fresh->Flags & lfPlacementMask))
                fresh->Flags |= FSampleLine->Flags & lfPlacementMask;
            EndItemChange(old);
            EndItemChange(fresh);
            FCurrentItem = fresh;
            FCaretPhrase = caret.Phrase;
            FCaretPos = caret.Pos;
        }
    }
    EndEdit();
    EndItemChange(FCurrentItem);
    UpdateCaretGeometry();
    ReportFormat();
}

void TfrmEditWindow::Backspace()
{
    if (!CanType(true))
        return;
    if (!FCurrentItem || (FCurrentItem->Flags & lfBox) || !FCaretPhrase)
        return;
    BeginItemChange(FCurrentItem);
    TEditCaret caret{FCaretPhrase, FCaretPos};
    // The start test below needs the caret's real phrase and position, so the caret is normalised
    // first.
    TTextEditModel::NormaliseCaret(*FCurrentItem, caret);
    bool changed = false;
    if (caret.Phrase) {
        // Only an edit that deletes something takes an undo step.
        TEditCaret probe = caret;
        bool atStart = true;
        // The caret is at the start when all phrases before its own are empty and none is a field.
        // With "" and then "abc", position 1 in "abc" counts as the start; with "xy" in front it
        // does not, and the deletion reaches into the earlier phrase.
        for (TTextPhrase* p = FCurrentItem->FirstPhrase; p && p != probe.Phrase; p = p->Next)
            atStart = atStart && p->Text.empty() && !IsFieldPhrase(p);
        if (!(atStart && probe.Pos <= 1)) {
            BeginEdit();
            changed = FModel.Backspace(*FCurrentItem, caret);
            if (changed)
                EndEdit();
        }
    }
    FCaretPhrase = caret.Phrase;
    FCaretPos = caret.Pos;
    EndItemChange(FCurrentItem);
    UpdateCaretGeometry();
    ReportFormat();
}

void TfrmEditWindow::DeleteChars(int32_t count)
{
    if (!CheckWritable() || !FCurrentItem)
        return;
    BeginEdit();
    // With no caret in text, as for a box, the whole item goes and count is ignored.
    if (!FCaretPhrase) {
        DeleteItem(FCurrentItem);
        ClearCurrentItem();
        EndEdit();
        return;
    }
    BeginItemChange(FCurrentItem);
    TEditCaret caret{FCaretPhrase, FCaretPos};
    FModel.DeleteChars(*FCurrentItem, caret, count);
    FCaretPhrase = caret.Phrase;
    FCaretPos = caret.Pos;
    EndItemChange(FCurrentItem);
    EndEdit();
    UpdateCaretGeometry();
}

// Finishes work on the current item: ends selections and mouse modes, merges phrases and deletes a
// text line left empty. Returns false when no current item remains, so callers must not use an
// earlier copy of the pointer.
bool TfrmEditWindow::TidyCurrentItem()
{
    if (!FCurrentItem)
        return false;
    // The item may have left the page, so membership is checked before the pointer is followed.
    if (!ItemInPage(FCurrentItem)) {
        FCurrentItem = nullptr;
        FCaretPhrase = nullptr;
        return false;
    }
    if (FTracking || FRubberBand || FCharSelection || FBandSelection || FZapPrefix) {
        FZapPrefix = false;
        FMouseDownPending = false;
        FCharSelection = false;
        FSelLine = nullptr;
        FRubberBand = false;
        FBandSelection = false;
        EndTracking();
    }
    FUndoTaken = false;
    if (FCurrentItem->Layer < FPage->EditLayer)
        FBackgroundDirty = true;
    // A box may have no text at all, so the empty test below must not reach it.
    if (FCurrentItem->Flags & lfBox)
        return true;
    TEditCaret caret{FCaretPhrase, FCaretPos};
    const int32_t left = FModel.MergePhrases(*FCurrentItem, caret);
    FCaretPhrase = caret.Phrase;
    FCaretPos = caret.Pos;
    if (left == 0 && !FCrawlMode) {
        TTextLine* item = FCurrentItem;
        BeginItemChange(item);
        // FMarkedCount counts lines whose Selected bit 1 is set, so it drops before the line is
        // freed.
        if (item->Selected & 1)
            --FMarkedCount;
        FCurrentItem = nullptr;
        FCaretPhrase = nullptr;
        FCaretPos = 1;
        // Snapshot looks lines up in this list, so the pointer must go before the line does.
        std::erase(FHiddenByChange, item);
        ForgetItemsHere();
        FPage->DeleteLine(item);
        return false;
    }
    return true;
}

void TfrmEditWindow::CaretFromX(TTextLine& line, int32_t x, int32_t& pos, TTextPhrase*& phrase)
{
    if (!line.FirstPhrase || (line.Flags & lfBox)) {
        phrase = line.FirstPhrase;
        pos = 1;
        return;
    }
    const int32_t index = LineCharIndexAt(line, ScratchCanvas(), x, 0);
    // Character indexes start at 1; a smaller result is raised to the place before the first
    // character.
    const TEditCaret c = TTextEditModel::CaretAtIndex(line, std::max(index, 1));
    phrase = c.Phrase;
    pos = c.Pos;
}

void TfrmEditWindow::UpdateCaretGeometry()
{
    if (!FCurrentItem)
        return;
    if (!ItemInPage(FCurrentItem)) {
        FCurrentItem = nullptr;
        FCaretPhrase = nullptr;
        return;
    }
    TEditCaret caret{FCaretPhrase, FCaretPos};
    // Edits can leave the caret on a phrase boundary or a replaced phrase, so the normalised place
    // is stored back before anything is measured from it.
    TTextEditModel::NormaliseCaret(*FCurrentItem, caret);
    FCaretPhrase = caret.Phrase;
    FCaretPos = caret.Pos;
    MeasureItem(FCurrentItem, ScratchCanvas());
    FCaretX = FCrawlMode ? 0 : FCurrentItem->Rect.Left;
    FCaretY = FCrawlMode ? 0 : FCurrentItem->Rect.Top;
    if (FCaretPhrase && !(FCurrentItem->Flags & lfBox)) {
        const int32_t index = TTextEditModel::CaretIndex(*FCurrentItem, caret);
        // The index counts from 1, so the width of index - 1 characters is added: index 1 stays at
        // the left edge, index 4 adds three characters.
        FCaretX += MeasureLineChars(*FCurrentItem, ScratchCanvas(), index - 1);
    }
    UpdateCaret();
}

void TfrmEditWindow::CaretHome(bool extend)
{
    if (!FCurrentItem)
        return;
    // Tidying may delete the item, and the lambda below dereferences FCurrentItem. With extend it
    // is skipped here, because it would drop the running selection.
    if (!extend && !TidyCurrentItem())
        return;
    MoveCaretExtending(extend, [this](TEditCaret& c) { TTextEditModel::CaretHome(*FCurrentItem, c); });
}

void TfrmEditWindow::CaretEnd(bool extend)
{
    if (!FCaretPhrase || !FCurrentItem)
        return;
    if (!extend && !TidyCurrentItem())
        return;
    MoveCaretExtending(extend, [this](TEditCaret& c) { TTextEditModel::CaretEnd(*FCurrentItem, c); });
}

// Moves the caret in the current item; with extend the character selection runs from where
// it started (the caret, when none was active) to the caret's new place.
void TfrmEditWindow::MoveCaretExtending(bool extend, const std::function<void(TEditCaret&)>& move)
{
    // Tidying clears FCharSelection, so it is left out while a selection is active.
    if (!FCharSelection && !TidyCurrentItem())
        return;
    // Read after tidying, since merging may have replaced the caret phrase.
    TEditCaret c{FCaretPhrase, FCaretPos};
    if (!extend) {
        if (FCharSelection)
            SetCharSelection(false);
    } else if (!FCharSelection) {
        CancelModes();
        // The start stays fixed from here on and later moves change just FSelEnd. Starting at
        // index 5, three extended steps to the right give 5 to 8.
        FSelStart = FSelEnd = TTextEditModel::CaretIndex(*FCurrentItem, c);
        SetCharSelection(true);
    }
    if (extend)
        BeginItemChange(FCurrentItem);
    move(c);
    FCaretPhrase = c.Phrase;
    FCaretPos = c.Pos;
    if (extend) {
        FSelEnd = TTextEditModel::CaretIndex(*FCurrentItem, c);
        EndItemChange(FCurrentItem);
    }
    UpdateCaretGeometry();
}

void TfrmEditWindow::CaretLeft(bool extend)
{
    if (!FCurrentItem)
        return;
    MoveCaretExtending(extend, [this](TEditCaret& c) { TTextEditModel::CaretLeft(*FCurrentItem, c); });
}

void TfrmEditWindow::CaretRight(bool extend)
{
    if (!FCurrentItem)
        return;
    MoveCaretExtending(extend, [this](TEditCaret& c) { TTextEditModel::CaretRight(*FCurrentItem, c); });
}

void TfrmEditWindow::CycleItems(bool backwards)
{
    if (!FPage->FirstLine)
        return;
    // This may delete the current item, so the list is built afterwards; start then stays -1.
    TidyCurrentItem();
    std::vector<TTextLine*> items;
    for (TTextLine* l = FPage->FirstLine; l; l = l->Next)
        items.push_back(l);
    const auto n = int32_t(items.size());
    int32_t start = -1;
    for (int32_t i = 0; i < n; ++i)
        if (items[size_t(i)] == FCurrentItem)
            start = i;
    int32_t i = start;
    // At most n steps, so the search ends even when nothing is selectable, and the current item is
    // tried last. With three items, forward from 2 gives 0 and backward from 0 gives 2; from -1
    // they give 0 and 2.
    for (int32_t step = 0; step < n; ++step) {
        if (backwards)
            i = (i <= 0) ? n - 1 : i - 1;
        else
            i = (i < 0 || i >= n - 1) ? 0 : i + 1;
        if (Selectable(items[size_t(i)])) {
            TTextLine* item = items[size_t(i)];
            SetCurrentItem(item);
            TEditCaret c;
            TTextEditModel::CaretEnd(*item, c);
            FCaretPhrase = c.Phrase;
            FCaretPos = c.Phrase ? c.Pos : 1;
            EndItemChange(item);
            UpdateCaretGeometry();
            return;
        }
    }
}

void TfrmEditWindow::MakeSelection(int32_t kind)
{
    if (!FCurrentItem || (FCurrentItem->Flags & lfBox))
        return;
    CancelModes();
    BeginItemChange(FCurrentItem);
    const int32_t index = TTextEditModel::CaretIndex(*FCurrentItem, TEditCaret{FCaretPhrase, FCaretPos});
    // The end is exclusive. Kind 2 takes the word at the caret, kind 3 the whole line, and other
    // kinds one character.
    int32_t s = index, e = index + 1;
    if (kind == 2)
        TTextEditModel::WordAt(*FCurrentItem, index, s, e);
    else if (kind == 3) {
        s = 1;
        e = LineTextLength(*FCurrentItem) + 1;
    }
    // Behind the last character of "abc" the index is 4 and the end would be 5; it is cut to 4,
    // which leaves an empty range.
    e = std::min(e, LineTextLength(*FCurrentItem) + 1);
    FSelStart = s;
    FSelEnd = e;
    SetCharSelection(true);
    // Stored again so that the chosen range stands whatever SetCharSelection does with these
    // fields.
    FSelStart = s;
    FSelEnd = e;
    EndItemChange(FCurrentItem);
}

} // namespace kym
