// The page edit window: hit testing, the selection kinds, dragging, the rubber band and
// modal move/size tracking.
#include <QCloseEvent>
#include <QAction>
#include <QEventLoop>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QMdiSubWindow>

#include <algorithm>
#include <cmath>

#include "editor/fEditWindow.h"
#include "platform/rtl/strings.h"

#include <QCursor>

namespace kym {

namespace {

// A drag up or to the left leaves the edges crossed; this puts them back in order, so
// {90,60,20,10} becomes {20,10,90,60}. The tests below rely on that order: Empty would take the
// crossed one for nothing.
TRect Norm(TRect r)
{
    if (r.Right < r.Left)
        std::swap(r.Left, r.Right);
    if (r.Bottom < r.Top)
        std::swap(r.Top, r.Bottom);
    return r;
}

bool Empty(const TRect& r)
{
    return r.Right <= r.Left || r.Bottom <= r.Top;
}

// The right and bottom edges lie outside: {0,0,8,8} holds 7,7 but not 8,8.
bool Holds(const TRect& r, TPoint p)
{
    return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom;
}

int32_t Near(double v)
{
    return int32_t(std::nearbyint(v));   // halves to even
}

} // namespace

// Integer division drops the fraction toward zero: with a grid of 10, 27 gives 20 and -7 gives 0.
// A grid of 1 or less switches snapping off, which also keeps a grid of 0 from being divided by.
int32_t TfrmEditWindow::SnapX(int32_t v) const
{
    const int32_t g = FPage->GridX;
    return g > 1 ? v / g * g : v;
}

int32_t TfrmEditWindow::SnapY(int32_t v) const
{
    const int32_t g = FPage->GridY;
    return g > 1 ? v / g * g : v;
}

// Compares addresses only and never reads through the pointer it is given, so one kept from
// earlier can be tested even when its item may have been deleted since.
bool TfrmEditWindow::ItemInPage(const TTextLine* item) const
{
    if (!item)
        return false;
    for (TTextLine* l = FPage->FirstLine; l; l = l->Next)
        if (l == item)
            return true;
    return false;
}

// Answers with the smallest item under the point and, as a side effect, refills FItemsHere and its
// captions with everything found there, from which ItemsHereMenu is built. With kinds 0 only text
// is considered, with 1 only boxes, with 2 both.
TTextLine* TfrmEditWindow::ItemsAtPoint(TPoint point, int32_t kinds, TTextLine* exclude)
{
    FItemsHere.clear();
    FItemsHereCaptions.clear();
    TTextLine* best = nullptr;
    int64_t bestArea = 0;
    for (TTextLine* l = FPage->FirstLine; l; l = l->Next) {
        const TRect hit = Empty(l->Rect2) ? l->Rect : l->Rect2;
        if (!Holds(hit, point) || !Selectable(l) || l == exclude)
            continue;
        const bool box = (l->Flags & lfBox) != 0;
        if (box && !(kinds & 3))
            continue;
        if (!box && (kinds & 1))
            continue;
        AnsiString caption;
        if (box && (l->Flags & lfPicture)) {
            caption = l->Text;
        } else if (box) {
            caption = "Rectangle " + IntToStr(hit.Left) + "," + IntToStr(hit.Top) + "->" + IntToStr(hit.Right) + "," +
                      IntToStr(hit.Bottom);
            if (l->Effect.Active)
                caption += ", " + l->Effect.GetName();
            if (l->Flags & lfSpecial) {
                switch (l->SpecialKind()) {
                case 3: caption += ", Weather Gauge"; break;
                case 4: caption += ", Clock"; break;
                case 5: caption += ", Overlay"; break;
                case 6: caption += ", Movie"; break;
                default: break;
                }
            }
        } else {
            caption = "Text \"" + l->GetText() + "\"";
        }
        caption += " (Layer " + IntToStr(l->Layer) + ")";
        FItemsHere.push_back(l);
        FItemsHereCaptions.push_back(caption);
        // The product is taken in 64 bits, as 65536 by 65536 would not fit in 32. A text line of
        // 100 by 20 (2000) wins over a 640 by 480 box (307200) around it; on equal areas the later
        // item in the list wins.
        const int64_t a = int64_t(l->Rect.Right - l->Rect.Left) * int64_t(l->Rect.Bottom - l->Rect.Top);
        if (!best || a <= bestArea) {
            best = l;
            bestArea = a;
        }
    }
    return best;
}

// Sorts out a press in a fixed order: the popup of an existing selection, a read-only page, the
// handles of a running TrackRectangle, and only then the items. FDownPoint, FItemOrigin,
// FMouseDownPending and FDragging, set here, are what PBMouseMove and PBMouseUp work from.
void TfrmEditWindow::PBMouseDown(TEditButton button, int32_t shift, int32_t x, int32_t y)
{
    if (FPB)
        FPB->setFocus();
    FDragging = false;
    FRubberBand = false;
    FMouseDownPending = true;
    FDownPoint = TPoint{x, y};
    const TPoint p{x, y};
    if ((FBandSelection || FCharSelection) && button == ebRight && Holds(Norm(FBandRect), p)) {
        UpdateClipboardActions();
        if (popBox && isVisible() && !FDestroying)
            popBox->popup(FPB ? FPB->mapToGlobal(QPoint(x, y)) : QPoint(x, y));
        return;
    }
    if (FReadOnly) {
        FInsertPoint = p;
        ClearCurrentItem();
        return;
    }
    if (FTracking) {
        // Handle 9 is the whole rectangle and overlaps the other eight, so it has to be tried
        // last; otherwise a press on a corner would move the rectangle instead of sizing it.
        for (int i = 1; i <= 9; ++i) {
            if (Holds(FHandles[i], p)) {
                // While tracking, FItemOrigin holds the handle's anchor and not an item's corner;
                // PBMouseMove centres on it when Shift keeps the proportions of an edge drag.
                FItemOrigin = FAnchors[i];
                FHandleOffset = TPoint{x - FHandles[i].Left, y - FHandles[i].Top};
                if (i == 9)
                    FHandleOffset = TPoint{x - FTrackRect.Left, y - FTrackRect.Top};
                FTrackHandle = i;
                return;
            }
        }
        return;
    }
    TTextLine* hit = ItemsAtPoint(p, button == ebRight ? 2 : 0, nullptr);
    UpdateFrame();
    FGrabColour = FFrame->Canvas().Pixel(x, y);
    if (button == ebLeft && (shift & ssCtrl) && hit) {
        BeginItemChange(hit);
        hit->Selected ^= 1;
        // FMarkedCount has to equal the number of items with bit 0 of Selected set, since
        // HasMultiSelection reads the count and not the list.
        FMarkedCount += (hit->Selected & 1) ? 1 : -1;
        EndItemChange(hit);
    } else if (hit || button == ebRight) {
        FItemOrigin = hit ? TPoint{hit->Rect.Left, hit->Rect.Top} : p;
        // Moving an item takes two presses: the first makes it current, and only a press on the
        // item that is already current starts a drag. A right press selects anew whatever was
        // current, then opens the menu.
        if (!FCurrentItem || button == ebRight) {
            SetCurrentItem(hit);
            FInsertPoint = FItemOrigin;
            if (FCurrentItem)
                CaretFromX(*FCurrentItem, x - FCurrentItem->Rect.Left, FCaretPos, FCaretPhrase);
            UpdateCaret();
            if (button == ebRight)
                ShowItemMenu(hit, FPB ? FPB->mapToGlobal(QPoint(x, y)) : QPoint(x, y));
        } else if (hit == FCurrentItem) {
            FDragging = true;
            FDragSnapshot = Snapshot();
            FInsertPoint = FItemOrigin;
            CaretFromX(*FCurrentItem, x - FCurrentItem->Rect.Left, FCaretPos, FCaretPhrase);
        } else {
            SetCurrentItem(hit);
            FInsertPoint = FItemOrigin;
            CaretFromX(*FCurrentItem, x - FCurrentItem->Rect.Left, FCaretPos, FCaretPhrase);
        }
    } else {
        TidyCurrentItem();
        ClearCurrentItem();
        if (FCrawlMode)
            UpdateCaretGeometry();
        else
            FInsertPoint = p;
    }
    UpdateCaretGeometry();
    UpdateCaret();
}

// Puts FTrackRect's edges in order and derives the handles from it: 1 to 3 along the top, 4 and 5
// at the sides, 6 to 8 along the bottom, 9 the body. It has to follow each change of FTrackRect,
// since PBMouseDown tests presses against FHandles.
void TfrmEditWindow::LayoutHandles()
{
    TRect& r = FTrackRect;
    if (r.Right < r.Left) {
        std::swap(r.Left, r.Right);
        static const int mirror[10] = {0, 3, 2, 1, 5, 4, 8, 7, 6, 9};
        // An edge pulled past the opposite one turns the grabbed handle into its mirror image.
        // Handle 8 of {100,50,200,90} pulled to x 80 gives {100,50,80,90}; after the swap that is
        // {80,50,100,90}, and the drag goes on as handle 6.
        FTrackHandle = FTrackHandle > 0 ? mirror[FTrackHandle] : FTrackHandle;
        if (r.Bottom == r.Top) {
        }
    }
    if (r.Bottom < r.Top) {
        std::swap(r.Top, r.Bottom);
        static const int mirror[10] = {0, 6, 7, 8, 4, 5, 1, 2, 3, 9};
        FTrackHandle = FTrackHandle > 0 ? mirror[FTrackHandle] : FTrackHandle;
    }
    const int32_t L = r.Left, T = r.Top, R = r.Right, B = r.Bottom;
    const int32_t Mx = int32_t((int64_t(L) + R) / 2), My = int32_t((int64_t(T) + B) / 2);
    FHandles[1] = {L, T, L + 8, T + 8};
    FHandles[2] = {Mx - 4, T, Mx + 4, T + 8};
    FHandles[3] = {R - 8, T, R, T + 8};
    FHandles[4] = {L, My - 4, L + 8, My + 4};
    FHandles[5] = {R - 8, My - 4, R, My + 4};
    FHandles[6] = {L, B - 8, L + 8, B};
    FHandles[7] = {Mx - 4, B - 8, Mx + 4, B};
    FHandles[8] = {R - 8, B - 8, R, B};
    FHandles[9] = {L, T, R, B};
    FAnchors[1] = {L, T};
    FAnchors[2] = {Mx, T};
    FAnchors[3] = {R, T};
    FAnchors[4] = {L, My};
    FAnchors[5] = {R, My};
    FAnchors[6] = {L, B};
    FAnchors[7] = {Mx, B};
    FAnchors[8] = {R, B};
    FAnchors[9] = {Mx, My};
    if (FPB)
        FPB->update();
}

void TfrmEditWindow::PBMouseMove(int32_t shift, int32_t x, int32_t y)
{
    if (!FDestroying)
        Editor().CollapsePanels();
    if (FReadOnly)
        return;
    if (FTracking && FTrackHandle > 0) {
        TRect& r = FTrackRect;
        const double a = FAspect;
        const bool keep = (shift & ssShift) != 0;
        const int32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
        switch (FTrackHandle) {
        case 9:
            r.Left = SnapX(x - FHandleOffset.X);
            r.Right = SnapX(r.Left + w);
            r.Top = SnapY(y - FHandleOffset.Y);
            r.Bottom = SnapY(r.Top + h);
            break;
        case 1: case 3: case 6: case 8: {
            const bool left = FTrackHandle == 1 || FTrackHandle == 6;
            const bool top = FTrackHandle == 1 || FTrackHandle == 3;
            int32_t px = x, py = y;
            if (keep) {
                const int32_t fx = left ? r.Right : r.Left, fy = top ? r.Bottom : r.Top;
                const int32_t dx = left ? fx - px : px - fx, dy = top ? fy - py : py - fy;
                // With Shift, the side that reaches farther for the aspect decides and the other
                // follows. For an aspect of 2 and the opposite corner at 0,0, a pointer at 100,30
                // gives 100 by 50, since 100 exceeds 60; one at 100,80 gives 160 by 80.
                if (dx > dy * a)
                    py = top ? fy - Near(dx / a) : fy + Near(dx / a);
                else
                    px = left ? fx - Near(dy * a) : fx + Near(dy * a);
            }
            (left ? r.Left : r.Right) = SnapX(px);
            (top ? r.Top : r.Bottom) = SnapY(py);
            break;
        }
        case 2: case 7:
            (FTrackHandle == 2 ? r.Top : r.Bottom) = SnapY(y);
            if (keep) {
                // The width follows the new height, centred on the anchor: aspect 2, height 50 and
                // anchor X 200 give 150 to 250. If the edge has crossed over, both come out
                // negative and LayoutHandles reorders both pairs.
                const int32_t nw = Near((r.Bottom - r.Top) * a);
                r.Left = SnapX(FItemOrigin.X - nw / 2);
                r.Right = SnapX(r.Left + nw);
            }
            break;
        case 4: case 5:
            (FTrackHandle == 4 ? r.Left : r.Right) = SnapX(x);
            if (keep && a != 0) {
                const int32_t nh = Near((r.Right - r.Left) / a);
                r.Top = SnapY(FItemOrigin.Y - nh / 2);
                r.Bottom = SnapY(r.Top + nh);
            }
            break;
        default:
            break;
        }
        LayoutHandles();
        return;
    }
    if (FDragging && FCurrentItem) {
        // Reckoned from the item's place at the press plus the whole travel since, so that
        // snapping does not swallow small steps. Origin 40, pressed at 100, pointer now at 117,
        // grid 10: 57 snaps to 50.
        const int32_t nx = SnapX(FItemOrigin.X + x - FDownPoint.X);
        const int32_t ny = SnapY(FItemOrigin.Y + y - FDownPoint.Y);
        const int32_t dx = nx - FCurrentItem->Rect.Left, dy = ny - FCurrentItem->Rect.Top;
        if (dx == 0 && dy == 0)
            return;
        if (HasMultiSelection(false)) {
            for (TTextLine* l = FPage->FirstLine; l; l = l->Next)
                if (l != FCurrentItem && InBand(l)) {
                    BeginItemChange(l);
                    MoveItemBy(l, dx, dy);
                    EndItemChange(l);
                }
        }
        BeginItemChange(FCurrentItem);
        MoveItemBy(FCurrentItem, dx, dy);
        EndItemChange(FCurrentItem);
        UpdateCaretGeometry();
        return;
    }
    if (FRubberBand) {
        FRubberRect.Right = x;
        FRubberRect.Bottom = y;
        if (FPB)
            FPB->update();
        return;
    }
    if (FCurrentItem && (shift & ssLeftHeld) && !(FCurrentItem->Flags & lfBox) &&
        ((FCharSelection && FSelLine == FCurrentItem) || std::abs(x - FDownPoint.X) > 3) && FMouseDownPending &&
        !FDragging) {
        int32_t pos = 1;
        TTextPhrase* phrase = nullptr;
        CaretFromX(*FCurrentItem, x - FCurrentItem->Rect.Left, pos, phrase);
        const int32_t index = TTextEditModel::CaretIndex(*FCurrentItem, TEditCaret{phrase, pos});
        BeginItemChange(FCurrentItem);
        if (FCharSelection && FSelLine == FCurrentItem) {
            FSelEnd = index;
        } else {
            CancelModes();
            FSelStart = FSelEnd = index;
            SetCharSelection(true);
        }
        EndItemChange(FCurrentItem);
    }
    // A band needs at least 8 pixels in both directions and no caret in a text: 20 across and 5
    // down starts nothing. FRubberRect may stay crossed until PBMouseUp orders it.
    if (!FCaretPhrase && (shift & ssLeftHeld) && std::abs(x - FDownPoint.X) >= 8 && std::abs(y - FDownPoint.Y) >= 8 &&
        FMouseDownPending && !FCharSelection) {
        FRubberBand = true;
        FRubberRect = TRect{FDownPoint.X, FDownPoint.Y, x, y};
        if (FPB)
            FPB->update();
    }
}

void TfrmEditWindow::PBMouseUp(TEditButton, int32_t, int32_t, int32_t)
{
    if (FReadOnly)
        return;
    if (FTracking) {
        // Letting go of a handle does not end the tracking; TrackRectangle's loop runs on and
        // another handle can be taken.
        FTrackHandle = 0;
        return;
    }
    if (FRubberBand) {
        FRubberBand = false;
        const TRect band = Norm(FRubberRect);
        if (Editor().RectangleSelect()) {
            ClearSelection();
            FBandRect = band;
            // Has to be on before the loop: without it InBand answers from the marks, which
            // ClearSelection has just removed, and no text would be marked. Boxes get no mark
            // here, yet InBand counts those that overlap the band.
            SetBandSelection(true);
            for (TTextLine* l = FPage->FirstLine; l; l = l->Next)
                if (!(l->Flags & lfBox) && Selectable(l) && InBand(l) && !(l->Selected & 1)) {
                    BeginGroupChange(l);
                    l->Selected |= 1;
                    ++FMarkedCount;
                    EndGroupChange(l);
                }
            ReportFormat(true);
        } else if (!Empty(band)) {
            BeginEdit();
            if (TTextLine* box = NewBoxItem(band)) {
                EndItemChange(box);
                SetCurrentItem(box);
            }
            EndEdit();
            UpdateCaret();
        }
        FMouseDownPending = false;
        if (FPB)
            FPB->update();
        return;
    }
    if (FDragging) {
        FDragging = false;
        TTextLine* item = FCurrentItem;
        // Judged by position, so an item dragged away and back to its origin leaves no undo step.
        // Otherwise the snapshot from the press makes the whole drag one step.
        const bool moved = item && (item->Rect.Left != FItemOrigin.X || item->Rect.Top != FItemOrigin.Y);
        TidyCurrentItem();
        if (moved && FDragSnapshot) {
            FRedoStack.clear();
            FUndoStack.push_back(std::move(FDragSnapshot));
            SetFrameAction("actUndo", true);
            SetFrameAction("actRedo", false);
            FUndoTaken = true;
            EndEdit();
        }
        FDragSnapshot.reset();
    }
    FMouseDownPending = false;
}

// Expects a rectangle with ordered edges. The default line's flags are replaced, not added to, and
// the closing EndItemChange as well as the enclosing BeginEdit and EndEdit are left to the caller.
TTextLine* TfrmEditWindow::NewBoxItem(const TRect& rect)
{
    TTextLine* box = FPage->AddLine();
    box->Assign(*FPage->DefaultLine);
    box->Flags = lfBox | lfBorder;
    box->BorderStyle = 1;
    box->BorderWidth = 5;
    box->BorderColor = 0xC0C0C0;
    box->Rect = rect;
    box->Layer = FPage->EditLayer;
    return box;
}

QMenu* TfrmEditWindow::ItemsHereMenu()
{
    if (!FItemsHereMenu)
        FItemsHereMenu = new QMenu(this);
    FItemsHereMenu->clear();
    for (size_t i = 0; i < FItemsHere.size(); ++i) {
        QAction* entry = FItemsHereMenu->addAction(QString::fromStdString(AnsiToUtf8(FItemsHereCaptions[i])));
        // The entry names its item by its place in the page, looked up again when clicked.
        int index = 0;
        for (TTextLine* l = FPage->FirstLine; l && l != FItemsHere[i]; l = l->Next)
            ++index;
        // Counted from 1, so the third item of the page gets 3 and 0 stays free for
        // ForgetItemsHere. An item no longer in the list gets a number past its end, for which
        // SelectOtherClick finds nothing.
        entry->setData(index + 1);
        QObject::connect(entry, &QAction::triggered, this, [this, entry] { SelectOtherClick(entry); });
    }
    return FItemsHereMenu;
}

// The menu's entries are not removed but set to 0, which SelectOtherClick ignores, so a click on
// an old entry does nothing.
void TfrmEditWindow::ForgetItemsHere()
{
    FItemsHere.clear();
    FItemsHereCaptions.clear();
    if (FItemsHereMenu)
        for (QAction* entry : FItemsHereMenu->actions())
            entry->setData(0);
}

void TfrmEditWindow::SelectOtherClick(QAction* entry)
{
    const int tag = entry ? entry->data().toInt() : 0;
    if (tag <= 0)
        return;
    TTextLine* item = FPage->FirstLine;
    for (int i = 1; i < tag && item; ++i)
        item = item->Next;
    if (!item)
        return;
    SetCurrentItem(item);
    UpdateCaret();
    ShowItemMenu(item, QCursor::pos());
}

void TfrmEditWindow::Cancel1Click()
{
    if (FCharSelection)
        SetCharSelection(false);
    SetBandSelection(false);
    FBandRect = TRect{};
}

void TfrmEditWindow::CreateBoxFromBand()
{
    // Switching the band off leaves FBandRect as it was, which is why it can still be read for the
    // new box.
    SetBandSelection(false);
    if (!CheckWritable())
        return;
    BeginEdit();
    if (TTextLine* box = NewBoxItem(Norm(FBandRect)))
        EndItemChange(box);
    EndEdit();
    UpdateCaret();
}

// Moves the item only if all four edges of Rect stay within 32 bits; otherwise it stays put and
// the caller is not told. A right edge at 2147483640 moved by 10 would pass 2147483647, so nothing
// happens.
void TfrmEditWindow::MoveItemBy(TTextLine* item, int32_t dx, int32_t dy)
{
    TRect r = item->Rect;
    const int64_t v[4] = {int64_t(r.Left) + dx, int64_t(r.Top) + dy, int64_t(r.Right) + dx, int64_t(r.Bottom) + dy};
    for (int64_t c : v)
        if (c < INT32_MIN || c > INT32_MAX)
            return;
    item->Rect = TRect{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
    if (!Empty(item->Rect2)) {
        const int64_t w[4] = {int64_t(item->Rect2.Left) + dx, int64_t(item->Rect2.Top) + dy,
                              int64_t(item->Rect2.Right) + dx, int64_t(item->Rect2.Bottom) + dy};
        bool ok = true;
        for (int64_t c : w)
            ok = ok && c >= INT32_MIN && c <= INT32_MAX;
        if (ok)
            item->Rect2 = TRect{int32_t(w[0]), int32_t(w[1]), int32_t(w[2]), int32_t(w[3])};
    }
}

// In crawl mode the page's first line is taken whatever is asked for. Switching to a marked item
// keeps the marks, so that a group can be dragged by any of its members; switching to an unmarked
// one, or to none, clears the selection.
void TfrmEditWindow::SetCurrentItem(TTextLine* item)
{
    if (FCrawlMode)
        item = FPage->FirstLine;
    if (item != FCurrentItem && !(item && (item->Selected & 1)))
        ClearSelection();
    if (FCurrentItem != item)
        TidyCurrentItem();
    // Asked after the tidy, so that an item no longer on the page ends as null and not as a
    // dangling pointer.
    if (!ItemInPage(item))
        item = nullptr;
    FCurrentItem = item;
    if (!item || !PhraseInLine(*item, FCaretPhrase)) {
        FCaretPhrase = nullptr;
        FCaretPos = 1;
    }
    SetFrameAction("actEffect", item != nullptr);
    SetFrameAction("actTextAnimation", item != nullptr);
    SetFrameAction("actCloneHotspot", item && item->IsSpecial(skHotSpot));
}

// Crawl mode keeps its first line current, with the caret in its first phrase. Unlike
// SetCurrentItem this does not tidy the old item, so PBMouseDown does that beforehand.
void TfrmEditWindow::ClearCurrentItem()
{
    ClearSelection();
    if (FCrawlMode && FPage->FirstLine) {
        FCurrentItem = FPage->FirstLine;
        FCaretPhrase = FCurrentItem->FirstPhrase;
    } else {
        FCurrentItem = nullptr;
        FCaretPhrase = nullptr;
    }
    FCaretPos = 1;
    UpdateCaret();
}

// Ends band, character selection and marks together. FCharSelection is cleared directly, since
// SetCharSelection would send a format report of its own before the one at the end.
void TfrmEditWindow::ClearSelection()
{
    FBandSelection = false;
    if (FCharSelection) {
        FCharSelection = false;
        if (ItemInPage(FSelLine)) {
            BeginItemChange(FSelLine);
            EndItemChange(FSelLine);
        }
        FSelLine = nullptr;
    }
    for (TTextLine* l = FPage->FirstLine; l; l = l->Next)
        if (l->Selected & 1) {
            BeginItemChange(l);
            l->Selected &= ~1;
            EndItemChange(l);
        }
    FMarkedCount = 0;
    if (FPB)
        FPB->update();
    ReportFormat(false);
}

void TfrmEditWindow::CancelModes()
{
    FZapPrefix = false;
    FMouseDownPending = false;
    if (FCharSelection)
        SetCharSelection(false);
    if (FTracking) {
        FTrackHandle = -1;
        EndTracking();
    }
    if (FRubberBand) {
        FRubberBand = false;
        if (FPB)
            FPB->update();
    }
    if (FBandSelection)
        SetBandSelection(false);
    UpdateCaret();
}

void TfrmEditWindow::SetBandSelection(bool on)
{
    if (FBandSelection == on)
        return;
    FBandSelection = on;
    if (FPB)
        FPB->update();
    ReportFormat(true);
}

void TfrmEditWindow::SetCharSelection(bool on)
{
    if (FCharSelection == on)
        return;
    FCharSelection = on;
    if (on) {
        // The selection belongs to whatever item is current at this moment, so FCurrentItem has to
        // be set before the switch.
        FSelLine = FCurrentItem;
    } else {
        if (ItemInPage(FSelLine)) {
            BeginItemChange(FSelLine);
            EndItemChange(FSelLine);
        }
        FSelLine = nullptr;
    }
    ReportFormat(true);
}

bool TfrmEditWindow::HasCharSelection() const
{
    return FCharSelection && FSelLine && FSelLine == FCurrentItem;
}

// Deleting asks for more: a single marked item is enough for the plain question, but forDelete
// needs two marks and the current item among the marked. A band satisfies both.
bool TfrmEditWindow::HasMultiSelection(bool forDelete) const
{
    if (forDelete)
        return FBandSelection || (FCurrentItem && (FCurrentItem->Selected & 1) && FMarkedCount >= 2);
    return FBandSelection || FMarkedCount >= 1;
}

// Without a band the mark decides. With one, any overlap counts but touching edges do not: an item
// ending at 100 is outside a band that starts at 100.
bool TfrmEditWindow::InBand(TTextLine* item)
{
    if (!FBandSelection)
        return (item->Selected & 1) != 0;
    const TRect band = Norm(FBandRect);
    TRect r = item->Rect;
    // Text is judged by its measured extent, which can differ from Rect. Text that starts at or
    // beyond the band's right or bottom edge is not measured, and an empty extent falls back to
    // Rect.
    if (r.Left < band.Right && r.Top < band.Bottom && !(item->Flags & lfBox)) {
        TRect extent;
        item->MeasureExtent(ScratchCanvas(), item->Rect.Left, item->Rect.Top, false, &extent, nullptr, nullptr);
        if (!Empty(extent))
            r = extent;
    }
    return r.Left < band.Right && band.Left < r.Right && r.Top < band.Bottom && band.Top < r.Bottom;
}

void TfrmEditWindow::MoveItemTo(TTextLine* item, int32_t x, int32_t y)
{
    if (!item || !CheckWritable())
        return;
    BeginEdit();
    BeginItemChange(item);
    MoveItemBy(item, SnapX(x) - item->Rect.Left, SnapY(y) - item->Rect.Top);
    EndItemChange(item);
    EndEdit();
}

// Runs a modal loop during which the mouse methods change FTrackRect. True means that the
// rectangle was changed and not cancelled; otherwise the caller's rect keeps its value.
bool TfrmEditWindow::TrackRectangle(TRect& rect)
{
    if (FTracking || FTrackLoop)
        return false;   // never nested
    FTracking = true;
    FTrackCancelled = false;
    FTrackRect = rect;
    FTrackStart = rect;
    FTrackHandle = 0;
    const int32_t h = rect.Bottom - rect.Top;
    FAspect = h > 0 ? double(rect.Right - rect.Left) / h : 1.0;
    LayoutHandles();
    QEventLoop loop;
    FTrackLoop = &loop;
    // The window can be deleted while the loop runs. The guard then reads null, and no member may
    // be touched any more.
    QPointer<TfrmEditWindow> self(this);
    loop.exec();
    if (!self)
        return false;
    FTrackLoop = nullptr;
    FTracking = false;
    if (FPB)
        FPB->update();
    if (FTrackCancelled || (FTrackRect.Left == rect.Left && FTrackRect.Top == rect.Top &&
                            FTrackRect.Right == rect.Right && FTrackRect.Bottom == rect.Bottom))
        return false;
    rect = FTrackRect;
    return true;
}

// Cancels a running TrackRectangle. quit() only asks the loop to end, so the state is cleared here
// at once and a second call finds nothing to do. The loop object lives on TrackRectangle's stack
// and is not deleted here.
void TfrmEditWindow::EndTracking()
{
    if (!FTracking)
        return;
    FTrackCancelled = true;
    FTrackHandle = -1;
    FTracking = false;
    if (FTrackLoop)
        FTrackLoop->quit();
    FTrackLoop = nullptr;
    if (FPB && !FDestroying)
        FPB->update();
}

TTextLine* TfrmEditWindow::PickItemByClick(QWidget* dialog, TTextLine* exclude)
{
    // A modal view of the page: a press on an item picks it, Escape cancels.
    class TfrmLocateClick : public QWidget {
    public:
        TfrmLocateClick(TfrmEditWindow& w, TTextLine* ex, QWidget* parent)
            : QWidget(parent, Qt::Dialog), FW(w), FEx(ex)
        {
            setWindowTitle("Please Click on the Item to Copy Appearance From (ESC Cancels)");
            setWindowModality(Qt::ApplicationModal);
            auto image = FW.RenderPage(false);
            // A deep copy, because the view refers to pixels of an image that goes away with this
            // constructor, while painting comes later.
            FImage = image->Image().ConstView().copy();
            resize(std::min(FImage.width(), 1600), std::min(FImage.height(), 1000));
        }
        TTextLine* Picked = nullptr;
        QEventLoop Loop;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.drawImage(0, 0, FImage);
        }
        void mousePressEvent(QMouseEvent* e) override
        {
            if (TTextLine* hit = FW.ItemsAtPoint(TPoint{int32_t(e->position().x()), int32_t(e->position().y())}, 2, FEx)) {
                Picked = hit;
                close();
            }
        }
        void keyPressEvent(QKeyEvent* e) override
        {
            if (e->key() == Qt::Key_Escape) {
                Picked = nullptr;
                close();
            }
        }
        void closeEvent(QCloseEvent* e) override
        {
            Loop.quit();
            QWidget::closeEvent(e);
        }

    private:
        TfrmEditWindow& FW;
        TTextLine* FEx;
        QImage FImage;
    };
    TfrmLocateClick form(*this, exclude, dialog ? dialog : this);
    form.show();
    form.Loop.exec();
    // The loop let other events run, so the pick is checked against the page once more.
    return ItemInPage(form.Picked) ? form.Picked : nullptr;
}

} // namespace kym
