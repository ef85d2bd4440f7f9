// The page edit window: undo and redo as whole-page snapshots, and the clipboard (a picture,
// the private block and plain text).
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>

#include <algorithm>
#include <cstring>

#include "editor/fEditWindow.h"
#include "platform/gfx/dib.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace kym {

namespace {

// Moves all four edges or none. The sums are made in 64 bits, so a left edge of 2147483647 moved
// by 1 is refused and the rectangle stays as it was.
bool ShiftRect(TRect& r, int64_t dx, int64_t dy)
{
    const int64_t v[4] = {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
    for (int64_t x : v)
        if (x < INT32_MIN || x > INT32_MAX)
            return false;
    r = TRect{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
    return true;
}

bool IsEmptyRect(const TRect& r)
{
    return r.Right <= r.Left || r.Bottom <= r.Top;
}

} // namespace

// Clones the page for the undo and redo stacks. Lines in FHiddenByChange are hidden just for the
// moment, so their copies are made visible; otherwise undo would bring back invisible lines.
std::unique_ptr<TTextPage> TfrmEditWindow::Snapshot()
{
    auto copy = ClonePage(*FPage);
    if (!copy || FHiddenByChange.empty())
        return copy;
    TTextLine* mine = FPage->FirstLine;
    // The clone has its lines in the same order, so walking both lists in step pairs each line
    // with its copy.
    for (TTextLine* theirs = copy->FirstLine; mine && theirs; mine = mine->Next, theirs = theirs->Next)
        if (std::find(FHiddenByChange.begin(), FHiddenByChange.end(), mine) != FHiddenByChange.end())
            theirs->Flags &= ~lfHidden;
    return copy;
}

void TfrmEditWindow::PushUndo()
{
    // Taken before the stacks are touched: if cloning throws, the redo steps are still there.
    auto snapshot = Snapshot();
    // A new edit starts from a different page, so the old redo steps no longer fit.
    FRedoStack.clear();
    FUndoStack.push_back(std::move(snapshot));
    SetFrameAction("actUndo", true);
    SetFrameAction("actRedo", false);
    FUndoTaken = true;
}

void TfrmEditWindow::ClearUndo(bool updateActions)
{
    FUndoStack.clear();
    FRedoStack.clear();
    if (updateActions) {
        SetFrameAction("actUndo", false);
        SetFrameAction("actRedo", false);
    }
}

// Swaps the page with the newest undo snapshot and puts the present page on the redo stack. A
// failed snapshot leaves page and stacks alone, though a drag in progress has already been given
// up.
void TfrmEditWindow::Undo()
{
    if (!CheckWritable() || FUndoStack.empty())
        return;
    EndTracking();
    FDragging = false;
    FDragSnapshot.reset();
    // The snapshot of the page as it is now is made first: when that fails nothing changes.
    std::unique_ptr<TTextPage> current;
    try {
        current = Snapshot();
    } catch (const Exception&) {
        return;
    }
    if (!current)
        return;
    // The current item and caret point into the page about to be replaced, so they are dropped
    // before TakePage.
    ClearCurrentItem();
    auto restored = std::move(FUndoStack.back());
    FUndoStack.pop_back();
    FRedoStack.push_back(std::move(current));
    TakePage(std::move(restored));
    // PushUndo sets this flag; the snapshot it stood for has just been used up.
    FUndoTaken = false;
    SetFrameAction("actRedo", true);
    SetFrameAction("actUndo", !FUndoStack.empty());
    PageLoaded();
    StartPageDisplay();
}

// The mirror of Undo. After three edits and two undos the stacks hold 1 and 2 pages; one redo
// makes that 2 and 1.
void TfrmEditWindow::Redo()
{
    if (!CheckWritable() || FRedoStack.empty())
        return;
    EndTracking();
    FDragging = false;
    FDragSnapshot.reset();
    std::unique_ptr<TTextPage> current;
    try {
        current = Snapshot();
    } catch (const Exception&) {
        return;
    }
    if (!current)
        return;
    ClearCurrentItem();
    auto restored = std::move(FRedoStack.back());
    FRedoStack.pop_back();
    // Pushed directly, because PushUndo would clear the redo steps that are still left.
    FUndoStack.push_back(std::move(current));
    TakePage(std::move(restored));
    FUndoTaken = false;
    SetFrameAction("actUndo", true);
    SetFrameAction("actRedo", !FRedoStack.empty());
    PageLoaded();
    StartPageDisplay();
}

// Removes a line after clearing what refers to it: current item, caret, selection line, marked
// count and hidden list. It takes no undo step itself; callers put BeginEdit and EndEdit around
// it.
void TfrmEditWindow::DeleteItem(TTextLine* item)
{
    if (!item || !ItemInPage(item))
        return;
    EndTracking();
    BeginItemChange(item);
    if (item == FCurrentItem) {
        FCurrentItem = nullptr;
        FCaretPhrase = nullptr;
        FCaretPos = 1;
    }
    if (item == FSelLine) {
        FSelLine = nullptr;
        FCharSelection = false;
    }
    if (item->Selected & 1)
        --FMarkedCount;
    ForgetItemsHere();
    std::erase(FHiddenByChange, item);
    FPage->DeleteLine(item);
}

bool TfrmEditWindow::CaretInText() const
{
    // The phrase is looked up in the line because a pointer that is merely set may belong to
    // another line.
    return FCurrentItem && !(FCurrentItem->Flags & lfBox) && FCaretPhrase && PhraseInLine(*FCurrentItem, FCaretPhrase);
}

// The block is a 4-byte length followed by the saved page. The length is known only after saving,
// so a zero holds its place and is overwritten: a 100-byte page gives a block of 104 bytes that
// starts with 100.
QByteArray TfrmEditWindow::BuildClipboardBlock(TTextPage& items)
{
    TMemoryStream stream;
    const uint32_t placeholder = 0;
    stream.Write(&placeholder, 4);
    items.SaveToStream(stream);
    const uint32_t n = uint32_t(stream.GetSize() - 4);
    std::memcpy(stream.Memory(), &n, 4);
    return QByteArray(reinterpret_cast<const char*>(stream.Memory()), qsizetype(stream.GetSize()));
}

// Turns a clipboard block back into a page, or returns null with the reason in error. The window's
// own page is not touched.
std::unique_ptr<TTextPage> TfrmEditWindow::ReadClipboardBlock(const QByteArray& block, AnsiString& error)
{
    // Without this test there might be no length to read, and taking 4 from the size below would
    // go under zero.
    if (block.size() < 4) {
        error = "The clipboard data is too short.";
        return nullptr;
    }
    uint32_t n = 0;
    std::memcpy(&n, block.constData(), 4);
    // The length must match exactly: a block of 104 bytes has to say 100. Cut or padded data is
    // refused before the page reader sees it.
    if (uint64_t(n) != uint64_t(block.size()) - 4) {
        error = "The clipboard data is damaged (its length does not match).";
        return nullptr;
    }
    TMemoryStream stream;
    stream.Write(block.constData() + 4, n);
    // Writing left the position at the end, so reading would find nothing without this.
    stream.SetPosition(0);
    auto page = PageClass();
    try {
        page->LoadFromStream(stream);
    } catch (const Exception& e) {
        error = "The clipboard data cannot be read: " + e.Message();
        return nullptr;
    } catch (const std::exception& e) {
        error = std::string("The clipboard data cannot be read: ") + e.what();
        return nullptr;
    }
    return page;
}

// Copies the band, the marked items, the selected characters or the current item, in up to three
// forms: a picture, the private block and plain text. Coordinates are stored relative to the
// copied area's top left corner, so PasteBlock can place them anywhere.
void TfrmEditWindow::actCopyExecute()
{
    if (!FCurrentItem && !FBandSelection)
        return;
    std::vector<TTextLine*> items;
    if (FBandSelection || HasMultiSelection(false)) {
        for (TTextLine* l = FPage->FirstLine; l; l = l->Next)
            if (InBand(l))
                items.push_back(l);
    } else if (FCurrentItem) {
        items.push_back(FCurrentItem);
    }
    // A band that catches no line falls back to the current item.
    if (items.empty() && FCurrentItem)
        items.push_back(FCurrentItem);
    TRect area;
    // Equal ends select nothing, so the whole item is copied then.
    const bool charSel = HasCharSelection() && FSelStart != FSelEnd;
    if (FBandSelection || charSel) {
        area = FBandRect;
        if (charSel) {
            // Selection places count from 1; less 1 they give the number of characters to the
            // left. A selection from 3 to 6 is measured after 2 and after 5 characters.
            const int32_t a = std::min(FSelStart, FSelEnd) - 1, b = std::max(FSelStart, FSelEnd) - 1;
            MeasureItem(FCurrentItem, ScratchCanvas());
            area = TRect{FCurrentItem->Rect.Left + MeasureLineChars(*FCurrentItem, ScratchCanvas(), std::max(a, 0)),
                         FCurrentItem->Rect.Top,
                         FCurrentItem->Rect.Left + MeasureLineChars(*FCurrentItem, ScratchCanvas(), std::max(b, 0)),
                         FCurrentItem->Rect.Bottom};
        }
    } else {
        int64_t l = 32767, t = 32767, r = -32767, b = -32767;
        for (TTextLine* item : items) {
            MeasureItem(item, ScratchCanvas());
            const int32_t m = item->GetFrameMargin(false);
            // The frame margin is added in 64 bits, since an edge near the 32-bit limit would
            // overflow; the results are clamped afterwards.
            l = std::min<int64_t>(l, int64_t(item->Rect.Left) - m);
            t = std::min<int64_t>(t, int64_t(item->Rect.Top) - m);
            r = std::max<int64_t>(r, int64_t(item->Rect.Right) + m);
            b = std::max<int64_t>(b, int64_t(item->Rect.Bottom) + m);
        }
        area = TRect{int32_t(std::clamp<int64_t>(l, INT32_MIN, INT32_MAX)), int32_t(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX)),
                     int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX)), int32_t(std::clamp<int64_t>(b, INT32_MIN, INT32_MAX))};
    }
    auto temp = PageClass();
    AttachPage(*temp);
    AnsiString text;
    for (TTextLine* item : items) {
        std::unique_ptr<TTextLine> copy;
        if (FBandSelection || (charSel && item == FCurrentItem)) {
            if (charSel && item == FCurrentItem) {
                copy = FPage->CloneLine(item);
                const int32_t a = std::min(FSelStart, FSelEnd), b = std::max(FSelStart, FSelEnd);
                // The tail goes first so that the indexes of the head still hold. For 3 to 6 in
                // "abcdefgh", removing from 6 on leaves "abcde", and removing 1 up to 3 leaves
                // "cde".
                DeleteLineChars(*copy, b, LineTextLength(*copy) + 1);
                DeleteLineChars(*copy, 1, a);
                // The copy now begins at the first selected character, so its left edge moves
                // there too and becomes 0 after the shift.
                copy->Rect.Left = area.Left;
            } else {
                copy = FPage->CloneLineRange(item, &FBandRect);
            }
        } else {
            copy = FPage->CloneLine(item);
        }
        if (!copy)
            continue;
        // A text line cut down to no phrases has nothing to paste.
        if (!(copy->Flags & lfBox) && !copy->FirstPhrase)
            continue;
        if (!ShiftRect(copy->Rect, -int64_t(area.Left), -int64_t(area.Top)))
            continue;
        if (!IsEmptyRect(copy->Rect2))
            ShiftRect(copy->Rect2, -int64_t(area.Left), -int64_t(area.Top));
        const AnsiString t = copy->GetText();
        if (!t.empty())
            text += t + "\r\n";
        AppendLine(temp->FirstLine, copy.get());
        if (!temp->FirstLine)
            temp->FirstLine = copy.get();
        // The temporary page now holds the line and frees it; before this point a skipped copy is
        // freed by its own pointer.
        copy.release();
    }
    auto* mime = new QMimeData;
    const int64_t w = int64_t(area.Right) - area.Left, h = int64_t(area.Bottom) - area.Top;
    // An empty or oversized area just leaves the picture out; the other forms are still offered.
    if (w > 0 && h > 0 && w <= kMaxClipboardPicture && h <= kMaxClipboardPicture) {
        TBitmap picture(int32_t(w), int32_t(h), pf32bit);
        picture.Image().Fill(0xFF000000);
        TCanvas& c = picture.Canvas();
        for (TTextLine* item : items) {
            // The real items are drawn, not the copies, so their rectangles are moved to the
            // picture's origin for the drawing and then put back.
            TRect saved = item->Rect, saved2 = item->Rect2;
            if (ShiftRect(item->Rect, -int64_t(area.Left), -int64_t(area.Top))) {
                if (!IsEmptyRect(item->Rect2))
                    ShiftRect(item->Rect2, -int64_t(area.Left), -int64_t(area.Top));
                item->Draw(c, *FPage, 0, 0, 0);
            }
            item->Rect = saved;
            item->Rect2 = saved2;
        }
        // The bitmap ends with this block, so the clipboard needs pixels of its own.
        mime->setImageData(picture.Image().ConstView().copy());
    }
    mime->setData(kEditorMimeType, BuildClipboardBlock(*temp));
    if (!text.empty()) {
        // Plain text in Windows-1252 with CR LF, and the same as UTF-8 for other programs.
        mime->setData("text/plain;charset=windows-1252", QByteArray(text.data(), qsizetype(text.size())));
        mime->setText(QString::fromStdString(AnsiToUtf8(text)));
    }
    // The clipboard takes ownership of the data object, so it is not deleted here.
    QApplication::clipboard()->setMimeData(mime);
}

void TfrmEditWindow::actCutExecute()
{
    // Copying comes first because deleting clears the selection. When the page is not writable the
    // copy is still made and the deletion refuses.
    actCopyExecute();
    actDeleteExecute(true);
}

void TfrmEditWindow::actDeleteExecute(bool fromMenu)
{
    if (!CheckWritable())
        return;
    EndTracking();
    BeginEdit();
    if (HasMultiSelection(fromMenu)) {
        // The lines are collected first, since DeleteItem frees a line and its Next pointer could
        // not be followed afterwards.
        std::vector<TTextLine*> doomed;
        for (TTextLine* l = FPage->FirstLine; l; l = l->Next)
            if (InBand(l))
                doomed.push_back(l);
        for (TTextLine* l : doomed) {
            if (l == FCurrentItem)
                ClearCurrentItem();
            DeleteItem(l);
        }
    } else if (HasCharSelection()) {
        BeginItemChange(FCurrentItem);
        // The caret's index has to be read while the selected characters are still there.
        const int32_t i = TTextEditModel::CaretIndex(*FCurrentItem, TEditCaret{FCaretPhrase, FCaretPos});
        const int32_t a = std::min(FSelStart, FSelEnd), b = std::max(FSelStart, FSelEnd);
        DeleteLineChars(*FCurrentItem, a, b);
        FCharSelection = false;
        FSelLine = nullptr;
        // Deleting all the text can leave no phrase, and the caret needs one to stand in.
        if (!FCurrentItem->FirstPhrase)
            FCurrentItem->AddPhrase(FModel.NewPhrase().release());
        // A caret before the range stays; one inside it goes to the start; one behind it moves
        // left by the deleted length. With 3 to 6 deleted, index 2 stays 2, 5 becomes 3 and 8
        // becomes 5.
        const TEditCaret c = TTextEditModel::CaretAtIndex(*FCurrentItem, i >= a ? std::max(i + a - b, a) : i);
        FCaretPhrase = c.Phrase;
        FCaretPos = c.Pos;
        EndItemChange(FCurrentItem);
        ClearCurrentItem();
    } else if (FCurrentItem) {
        DeleteItem(FCurrentItem);
        ClearCurrentItem();
    }
    EndEdit();
    ClearSelection();
}

// Shared end of PasteBlock and PasteText; it closes the edit they opened with BeginEdit.
void TfrmEditWindow::FinishPaste(bool changed)
{
    if (changed)
        EndEdit();
    UpdateCaretGeometry();
    InvalidateArea(nullptr);
}

// A single text line is merged at the caret when the caret is in text; anything else becomes new,
// marked items at the point last pressed.
bool TfrmEditWindow::PasteBlock(const QByteArray& block)
{
    FLastPasteError.clear();
    if (!CheckWritable())
        return false;
    EndTracking();
    ClearSelection();
    // Checked whole before anything changes: a refused paste leaves no trace.
    auto temp = ReadClipboardBlock(block, FLastPasteError);
    if (!temp)
        return false;
    AttachPage(*temp);
    BeginEdit();
    if (temp->LineCount() == 1 && CaretInText() && !(temp->FirstLine->Flags & lfBox)) {
        BeginItemChange(FCurrentItem);
        TTextPhrase* empty = FModel.SplitBefore(*FCurrentItem, FCaretPhrase, FCaretPos);
        TTextPhrase* chain = temp->FirstLine->FirstPhrase;
        // The phrases are about to belong to the current line, so they are detached or the
        // temporary page would free them as well.
        temp->FirstLine->FirstPhrase = nullptr;
        if (chain) {
            TTextPhrase* last = chain;
            while (last->Next)
                last = last->Next;
            // The rest of the line is hooked behind the pasted phrases before the link to it is
            // overwritten.
            last->Next = empty->Next;
            empty->Next = chain;
            FCaretPhrase = last;
            // The caret ends up behind the last pasted character.
            FCaretPos = int32_t(last->Text.size()) + 1;
        }
        EndItemChange(FCurrentItem);
    } else {
        for (TTextLine* l = temp->FirstLine; l; l = l->Next) {
            // Lines are cloned so that the temporary page keeps and frees its own while the loop
            // walks its list.
            auto copy = temp->CloneLine(l);
            if (!copy)
                continue;
            // The block's coordinates start at 0, so the pressed point is simply added: a line at
            // 10, 20 pasted at 100, 50 lands at 110, 70.
            if (!ShiftRect(copy->Rect, FDownPoint.X, FDownPoint.Y))
                continue;   // would leave the 32-bit range
            if (!IsEmptyRect(copy->Rect2) && !ShiftRect(copy->Rect2, FDownPoint.X, FDownPoint.Y))
                continue;
            // The layer stored in the block may be one this page does not show, so boxes go to the
            // back layer and text to the edit layer.
            if (FPage->Flags & pgHideOtherLayers)
                copy->Layer = (copy->Flags & lfBox) ? FPage->BackLayer : FPage->EditLayer;
            copy->Selected = 1;
            TTextLine* raw = copy.release();
            if (FPage->FirstLine)
                AppendLine(FPage->FirstLine, raw);
            else
                FPage->FirstLine = raw;
            // Goes with setting Selected above: the count must match the marked lines, as
            // DeleteItem takes one off again.
            ++FMarkedCount;
            EndItemChange(raw);
            // After the loop the last pasted item is current, with no caret in it.
            FCurrentItem = raw;
            FCaretPhrase = nullptr;
            FCaretPos = 1;
        }
    }
    FinishPaste(true);
    return true;
}

// Splits the text at CR LF and makes one item per line, each below the one before. Text of a
// single line goes in at the caret instead when the caret is in text.
bool TfrmEditWindow::PasteText(const AnsiString& input)
{
    FLastPasteError.clear();
    if (!CheckWritable())
        return false;
    EndTracking();
    ClearSelection();
    if (input.empty())
        return false;
    BeginEdit();
    AnsiString text = input;
    int32_t x = FDownPoint.X, y = FDownPoint.Y;
    bool first = true;
    const int32_t bottom = FPage->Height > 0 ? FPage->Height : INT32_MAX;
    // Lines that would start at or below the page bottom are dropped; a page without a height has
    // no such limit.
    while (!text.empty() && y < bottom) {
        const size_t cut = text.find("\r\n");
        AnsiString segment = text.substr(0, cut);
        // A closing CR LF leaves nothing behind it, so "abc" with one still counts as a single
        // line and adds no blank item.
        text = cut == AnsiString::npos ? AnsiString() : text.substr(cut + 2);
        // Other line ends and control characters do not belong in a phrase.
        segment.erase(std::remove_if(segment.begin(), segment.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 32; }),
                      segment.end());
        if (first && text.empty() && CaretInText()) {
            BeginItemChange(FCurrentItem);
            TTextPhrase* empty = FModel.SplitBefore(*FCurrentItem, FCaretPhrase, FCaretPos);
            empty->Text = segment;
            empty->TextLength = int32_t(segment.size());
            FCaretPhrase = empty;
            FCaretPos = int32_t(segment.size()) + 1;
            EndItemChange(FCurrentItem);
            break;
        }
        first = false;
        TTextLine* line = FPage->AddLine();
        line->Assign(*FPage->DefaultLine);
        line->Flags &= ~(lfBox | lfHidden);
        line->Rect = TRect{x, y, x, y};
        line->Layer = FPage->EditLayer;
        TTextPhrase* phrase = FPage->AddPhrase(*line);
        phrase->Assign(*FPage->DefaultPhrase);
        phrase->Text = segment;
        phrase->TextLength = int32_t(segment.size());
        MeasureItem(line, ScratchCanvas());
        // At least one unit further down, so a line measured with no height cannot keep the next
        // one in the same place.
        y = std::max(line->Rect.Bottom, y + 1);
        line->Selected |= 1;
        ++FMarkedCount;
        EndItemChange(line);
    }
    FinishPaste(true);
    return true;
}

// The richest form on the clipboard is used: the private block keeps formatting, then come the
// Windows-1252 bytes, then Unicode text. A refused block does not fall back to text; the reason is
// in FLastPasteError.
void TfrmEditWindow::actPasteExecute()
{
    if (!CheckWritable() || FCrawlMode)
        return;
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime)
        return;
    if (mime->hasFormat(kEditorMimeType)) {
        PasteBlock(mime->data(kEditorMimeType));
    } else if (mime->hasFormat("text/plain;charset=windows-1252")) {
        const QByteArray raw = mime->data("text/plain;charset=windows-1252");
        PasteText(AnsiString(raw.constData(), size_t(raw.size())));
    } else if (mime->hasText()) {
        AnsiString text = Utf8ToAnsi(mime->text().toStdString());
        // Plain text from other programs may end lines with LF alone.
        AnsiString crlf;
        for (size_t i = 0; i < text.size(); ++i) {
            // PasteText splits at CR LF alone and strips a single LF, which would join the lines.
            // So "a", LF, "b" gets a CR before the LF, while an existing CR LF stays as it is.
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
                crlf += '\r';
            crlf += text[i];
        }
        PasteText(crlf);
    }
}

void TfrmEditWindow::UpdateClipboardActions()
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    const bool pasteable = mime && (mime->hasFormat(kEditorMimeType) || mime->hasText());
    actPaste->setEnabled(pasteable && !FCrawlMode);
    // A band may exist without a current item; it can be copied, but cut and delete are off while
    // it is there.
    actCut->setEnabled(FCurrentItem && !FBandSelection);
    actCopy->setEnabled(FCurrentItem || FBandSelection);
    actDelete->setEnabled(FCurrentItem && !FBandSelection);
}

AnsiString TfrmEditWindow::GetCustomColours() const
{
    return FPage->CustomColors;
}

void TfrmEditWindow::SetCustomColours(const AnsiString& text)
{
    // Setting the same text again must not count as an edit, so this comes before BeginEdit.
    if (text == FPage->CustomColors || FReadOnly)
        return;
    BeginEdit();
    FPage->CustomColors = text;
    EndEdit();
}

bool TfrmEditWindow::RunColourDialog(TColor& colour)
{
    if (!ChooseColour(colour))
        return false;
    EndEdit();
    return true;
}

// Puts a picture of the whole page on the clipboard, without the private block or text. A page
// beyond the size limit leaves the clipboard as it was.
void TfrmEditWindow::CopyPageBitmap()
{
    auto image = BuildPageBitmap(FPage.get(), false, nullptr, 0);
    if (!image)
        return;
    if (image->Width() > kMaxClipboardPicture || image->Height() > kMaxClipboardPicture)
        return;
    QApplication::clipboard()->setImage(image->Image().ConstView().copy());
}

} // namespace kym
