/*
 * Shows a scrolling grid of numbered boxes with captions, pictures and marks. TBoxItem holds one
 * box, TBoxList keeps the items sorted by number, TBoxGrid does layout, scrolling, selection and
 * mouse logic without drawing, and TBoxSchedule puts that on a Qt widget. A changed item notifies
 * its list, the list tells the grid which numbers changed, and the grid has the widget repaint
 * them. Items are filled on demand: painting a box whose data was not yet requested calls
 * OnRequestData first, and releasing a picture makes the box ask again.
 */
#include "scheduler/uBoxSchedule.h"

#include <algorithm>

#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include "foundation/dutils_paths.h"

namespace kym {

// ---------------------------------------------------------------- TBoxItem

TBoxItem::~TBoxItem()
{
    OnChange = nullptr;
    ReleasePicture();
    if (OwnsData)
        delete Data;
}

void TBoxItem::Notify()
{
    if (OnChange)
        OnChange(this);
}

// Returns the item to its empty, enabled state but keeps its number and its OnChange hook. One
// notification at the end covers all the changes.
void TBoxItem::Clear()
{
    ReleasePicture();
    if (OwnsData)
        delete Data;
    Data = nullptr;
    OwnsData = false;
    FCaption.clear();
    FNumberText.clear();
    FValue = 0;
    FMarked = FZoomButton = FShowValue = FEllipsisButton = false;
    FEnabled = true;
    Notify();
}

// Copies the texts, value and switches of another item, which must not be this one, as Clear runs
// first. The picture is not copied; the next paint requests it again.
void TBoxItem::Assign(const TBoxItem& other)
{
    Clear();
    // Only the pointer is taken. Clear left OwnsData false, so deleting the data stays with its
    // present owner, which has to keep it alive.
    Data = other.Data;
    FCaption = other.FCaption;
    FNumberText = other.FNumberText;
    FValue = other.FValue;
    FMarked = other.FMarked;
    FZoomButton = other.FZoomButton;
    FEllipsisButton = other.FEllipsisButton;
    FShowValue = other.FShowValue;
    FEnabled = other.FEnabled;
    Notify();
}

void TBoxItem::ReleasePicture()
{
    if (OwnsPicture)
        delete FPicture;
    FPicture = nullptr;
    // Makes the next paint call OnRequestData again for this box.
    DataRequested = false;
}

void TBoxItem::SetPicture(QImage* picture)
{
    if (picture != FPicture && OwnsPicture)
        delete FPicture;
    FPicture = picture;
    // A picture handed in counts as delivered data, so painting does not request it again.
    DataRequested = true;
    Notify();
}

void TBoxItem::SetBitmap(const QImage& image)
{
    // A null image blanks a picture that exists but does not create an empty one.
    if (image.isNull()) {
        if (FPicture)
            *FPicture = QImage();
    } else {
        GetPicture() = image;
    }
    Notify();
}

// Creates an empty image on first use, owned by the item, so callers can write into it directly.
QImage& TBoxItem::GetPicture()
{
    if (!FPicture) {
        FPicture = new QImage();
        OwnsPicture = true;
    }
    return *FPicture;
}

// Writes a setter that returns early on an unchanged value, so repeated calls cause no repaint.
#define KYM_BOX_SETTER(Name, Field, Type)       \
    void TBoxItem::Set##Name(Type v)             \
    {                                            \
        if (Field == v)                          \
            return;                              \
        Field = v;                               \
        Notify();                                \
    }
KYM_BOX_SETTER(Caption, FCaption, const AnsiString&)
KYM_BOX_SETTER(NumberText, FNumberText, const AnsiString&)
KYM_BOX_SETTER(ShowValue, FShowValue, bool)
KYM_BOX_SETTER(Marked, FMarked, bool)
KYM_BOX_SETTER(ZoomButton, FZoomButton, bool)
KYM_BOX_SETTER(EllipsisButton, FEllipsisButton, bool)
KYM_BOX_SETTER(Enabled, FEnabled, bool)
#undef KYM_BOX_SETTER

void TBoxItem::SetValue(int32_t v)
{
    // The value is always stored, but a repaint is asked for only while it is visible.
    FValue = v;
    if (FShowValue)
        Notify();
}

// ---------------------------------------------------------------- TBoxList

TBoxList::~TBoxList()
{
    // Cut off first, so that Clear does not call back into an owner that may itself be going away.
    OnChange = nullptr;
    Clear();
}

void TBoxList::Hook(TBoxItem& item)
{
    // The number is read when the change happens, so an item renumbered by an insert, delete or
    // sort reports its present place. The hook holds the list's address, so the list must stay
    // where it is.
    item.OnChange = [this](TBoxItem* it) { Changed(it->Number, 1); };
}

static bool NumberLess(const std::unique_ptr<TBoxItem>& item, int32_t n) { return item->Number < n; }

// Finds the item by binary search, or creates it at its sorted place. The items are held by
// pointer, so references to other items survive the insertion.
TBoxItem& TBoxList::GetItem(int32_t n)
{
    auto it = std::lower_bound(FItems.begin(), FItems.end(), n, NumberLess);
    if (it != FItems.end() && (*it)->Number == n)
        return **it;
    auto made = std::make_unique<TBoxItem>(n);
    Hook(*made);
    return **FItems.insert(it, std::move(made));
}

// Looks up without creating, for callers that must not fill the list just by asking.
TBoxItem* TBoxList::Find(int32_t n) const
{
    auto it = std::lower_bound(FItems.begin(), FItems.end(), n, NumberLess);
    return it != FItems.end() && (*it)->Number == n ? it->get() : nullptr;
}

void TBoxList::Clear()
{
    bool any = !FItems.empty();
    for (auto& item : FItems)
        item->OnChange = nullptr;
    // The hooks were cleared above so that no item reports to the list while it is being emptied.
    FItems.clear();
    // A count of -1 means that everything from the given number on may have changed.
    if (any)
        Changed(0, -1);
}

// Releases the pictures of existing items numbered a to b, both included. The items stay, with
// their captions and marks.
void TBoxList::ReleasePictures(int32_t a, int32_t b)
{
    auto it = std::lower_bound(FItems.begin(), FItems.end(), a, NumberLess);
    for (; it != FItems.end() && (*it)->Number <= b; ++it)
        (*it)->ReleasePicture();
}

void TBoxList::UnmarkAll()
{
    for (auto& item : FItems)
        item->SetMarked(false);
}

// Makes the marks match the range exactly: enabled items inside it are marked and the others
// unmarked. The ends may come in either order, and numbers without an item are passed over.
void TBoxList::MarkRange(int32_t a, int32_t b)
{
    int32_t lo = std::min(a, b), hi = std::max(a, b);
    for (auto& item : FItems)
        item->SetMarked(item->Number >= lo && item->Number <= hi && item->Enabled());
}

int TBoxList::MarkedCount() const
{
    return int(std::count_if(FItems.begin(), FItems.end(), [](auto& i) { return i->Marked(); }));
}

// Opens a gap of count numbers at the given one. All later items move by the same amount, so the
// sorted order holds: with 2 inserted at 5, item 5 becomes 7 and item 4 stays.
void TBoxList::InsertSpace(int32_t at, int32_t count)
{
    for (auto& item : FItems)
        if (item->Number >= at)
            item->Number += count;
    Changed(at, -1);
}

void TBoxList::DeleteRange(int32_t at, int32_t count)
{
    // Runs from the back and stops at the first number below the range. Deleting 2 at 5 turns item
    // 7 into 5 and keeps it, while 6 and 5 become 4 and 3, fall below 5 and are erased.
    for (size_t k = FItems.size(); k-- > 0;) {
        TBoxItem& item = *FItems[k];
        if (item.Number < at)
            break;
        item.Number -= count;
        if (item.Number < at) {
            item.OnChange = nullptr;
            FItems.erase(FItems.begin() + std::ptrdiff_t(k));
        }
    }
    Changed(at, -1);
}

// Sorts the boxes first to last by their contents, then deals the same numbers out again in the
// new order.
void TBoxList::Sort(int32_t first, int32_t last, const std::function<int(const TBoxItem&, const TBoxItem&)>& compare)
{
    if (last <= first)
        return;
    // Fills the gaps, so that the range holds one item per number and its end can be found by
    // plain counting. The iterators are taken afterwards because insertions would invalidate them.
    for (int32_t n = first; n <= last; ++n)
        GetItem(n);
    auto lo = std::lower_bound(FItems.begin(), FItems.end(), first, NumberLess);
    auto hi = lo + (last - first + 1);
    // The bubble sort this replaces swapped only on a positive compare: a stable order.
    std::stable_sort(lo, hi, [&](const auto& a, const auto& b) { return compare(*b, *a) > 0; });
    // Numbers are written directly, without a notice per item. Pictures are released so that each
    // box requests its data under its new number, and the single Changed call repaints the range.
    int32_t n = first;
    for (auto it = lo; it != hi; ++it) {
        (*it)->Number = n++;
        (*it)->ReleasePicture();
    }
    Changed(first, last - first + 1);
}

// ---------------------------------------------------------------- TBoxGrid

TBoxGrid::TBoxGrid()
{
    FItems.OnChange = [this](int32_t first, int32_t count) {
        // A negative count affects everything from first on, so a change that starts beyond the
        // last visible box needs no repaint.
        if (count < 0) {
            if (first <= LastVisible())
                InvalidateAll();
        } else {
            for (int32_t i = first; i < first + count; ++i)
                InvalidateBox(i);
        }
    };
    Recalc();
}

TBoxGrid::~TBoxGrid()
{
    // The items are destroyed after this body and must not report to a grid already being torn
    // down.
    FItems.OnChange = nullptr;
}

// Works out the box size and the cell counts from the client size, the wanted box size and the
// options. FHorz includes the arrow cells when arrows have a width of their own; otherwise arrows
// use up ordinary cells.
void TBoxGrid::Recalc()
{
    int space = FArrowWidth <= 0 ? 0 : (Has(bsoSingleLine) ? 2 * FArrowWidth : FArrowWidth);
    int cw = FClientW - space;
    // Optimal fill stretches boxes to use up the space: a width of 384 with boxes of 100 holds 3,
    // so each becomes 128 wide.
    if (Has(bsoOptimalFill)) {
        // Panels shrunk to their title are smaller than a box: never divide by zero.
        FEffW = std::max(1, cw / std::max(1, cw / FBoxWidth));
        FEffH = Has(bsoSingleLine) ? std::max(1, FClientH)
                                   : std::max(1, FClientH / std::max(1, FClientH / FBoxHeight));
    } else {
        FEffW = FBoxWidth;
        FEffH = FBoxHeight;
    }
    FHorz = std::max(1, cw / FEffW) + (FArrowWidth > 0 ? (Has(bsoSingleLine) ? 2 : 1) : 0);
    FVert = Has(bsoSingleLine) ? 1 : std::max(1, FClientH / FEffH);
    InvalidateAll();
}

void TBoxGrid::SetClientSize(int w, int h)
{
    FClientW = std::max(0, w);
    FClientH = std::max(0, h);
    Recalc();
}

void TBoxGrid::SetBoxWidth(int v)
{
    FBoxWidth = std::max(8, v);
    Recalc();
}

void TBoxGrid::SetBoxHeight(int v)
{
    FBoxHeight = std::max(8, v);
    Recalc();
}

void TBoxGrid::SetArrowWidth(int v)
{
    FArrowWidth = v;
    // Narrow arrows are laid out for a single row only. SetOptions keeps the same rule from the
    // other side by dropping the arrow width when that option is off.
    if (v > 0)
        FOptions |= bsoSingleLine;
    Recalc();
}

void TBoxGrid::SetOptions(TBoxSchedulerOptions v)
{
    FOptions = v;
    if (!(v & bsoSingleLine))
        FArrowWidth = 0;
    Recalc();
}

bool TBoxGrid::PrevShown() const { return Has(bsoAlwaysArrows) || FMin < FTop; }

// The next arrow is needed when the range goes past the cells left after the previous arrow. With
// 6 cells and top 0, boxes 0 to 5 fit without it; a maximum of 6 brings it in.
bool TBoxGrid::NextShown() const
{
    return Has(bsoAlwaysArrows) || FMax >= FHorz * FVert + FTop - (PrevShown() ? 1 : 0);
}

int32_t TBoxGrid::PageSize() const
{
    return FHorz * FVert - (PrevShown() ? 1 : 0) - (Has(bsoAlwaysArrows) ? 1 : 0);
}

int32_t TBoxGrid::PageStep() const
{
    // The page size counts the next arrow's cell as a box: moving by it from the last box
    // of a screen with both arrows would pass over the first box of the next screen.
    return std::max(1, FHorz * FVert - 2);
}

// Counts the boxes really on screen. With 6 cells, top 0 and maximum 9, PageSize is 6 but the next
// arrow takes the last cell, so 5 are visible.
int32_t TBoxGrid::VisibleCount() const
{
    int32_t page = PageSize();
    if (FMax < page + FTop)
        return FMax - FTop + 1;
    return page - (NextShown() && !Has(bsoAlwaysArrows) ? 1 : 0);
}

// Gives the cell of a box, or an empty rectangle if it is out of range, scrolled off or displaced
// by the next arrow. Painting and hit testing both rely on that empty result.
QRect TBoxGrid::BoxRect(int32_t i) const
{
    if (i < FTop || i > FMax)
        return {};
    bool prev = PrevShown();
    // The previous arrow takes the first cell and pushes the boxes on by one. With 3 columns and
    // top 4, box 6 gets position 3: column 0 of the second row.
    int64_t p = int64_t(i) - FTop + (prev ? 1 : 0);
    int64_t col = p % FHorz, row = p / FHorz;
    if (row >= FVert || (NextShown() && p == int64_t(FHorz) * FVert - 1))
        return {};
    int x = int(col) * FEffW;
    // An arrow narrower than a box leaves a gap in its cell, so the boxes after it move left by
    // the difference.
    if (prev && FArrowWidth > 0)
        x -= FEffW - FArrowWidth;
    return QRect(x, int(row) * FEffH, FEffW, FEffH);
}

QRect TBoxGrid::InnerRect(int32_t i) const
{
    QRect r = BoxRect(i);
    if (r.isEmpty())
        return r;
    // Multi-selection needs a second pixel around the box for the outer frame that shows the mark.
    int d = Has(bsoMultiSelect) ? 2 : 1;
    return r.adjusted(d, d, -d, -d);
}

QRect TBoxGrid::ArrowRect(TSpecialBox which) const
{
    int w = FArrowWidth > 0 ? FArrowWidth : FEffW;
    if (which == sbLeft)
        return PrevShown() ? QRect(0, 0, w, FEffH) : QRect();
    if (which == sbRight && NextShown()) {
        int x = (FHorz - 1) * FEffW;
        // Shifted like the boxes. With arrows of 20, boxes of 100 and a client width of 340 there
        // are 5 columns: 400 less 80 puts the arrow at 320, flush with the right edge.
        if (Has(bsoSingleLine) && PrevShown() && FArrowWidth > 0)
            x -= FEffW - FArrowWidth;
        return QRect(x, (FVert - 1) * FEffH, w, FEffH);
    }
    return {};
}

// The number of boxes one step up or down moves by. A single row steps by its cells less the
// arrows shown, and the result is at least 1 so that keys and arrows still move.
int32_t TBoxGrid::RowStep() const
{
    int32_t step = FHorz;
    bool prev = PrevShown(), next = NextShown();
    if (FVert == 1)
        step -= (next ? 1 : 0) + (prev ? 1 : 0);
    else if (FVert == 2 && next)
        step -= prev ? 1 : 0;
    return std::max(1, step);
}

int32_t TBoxGrid::BoxAt(int x, int y) const
{
    if (!QRect(0, 0, FClientW, FClientH).contains(x, y))
        return -1;
    // Worked in 64 bits, since top plus a screenful can pass the 32-bit range. Cells that hold no
    // box give empty rectangles and cannot match.
    int32_t last = std::min<int64_t>(FMax, int64_t(FTop) + int64_t(FHorz) * FVert);
    for (int32_t i = FTop; i <= last && i >= FTop; ++i)
        if (BoxRect(i).contains(x, y))
            return i;
    return -1;
}

TSpecialBox TBoxGrid::ArrowAt(int x, int y) const
{
    if (ArrowRect(sbLeft).contains(x, y))
        return sbLeft;
    if (ArrowRect(sbRight).contains(x, y))
        return sbRight;
    return sbNone;
}

// Differs from PrevShown and NextShown under bsoAlwaysArrows, where an arrow stays on screen with
// nothing left to scroll to and is painted grey.
bool TBoxGrid::CanMove(TSpecialBox which) const
{
    if (which == sbLeft)
        return FMin < FTop;
    return FMax >= VisibleCount() + FTop;
}

QRect TBoxGrid::ZoomRect(int32_t i) const
{
    QRect r = InnerRect(i);
    return r.isEmpty() ? r : QRect(r.left(), r.top(), 9, 9);
}

QRect TBoxGrid::EllipsisRect(int32_t i) const
{
    QRect r = InnerRect(i);
    // QRect::right is the last pixel inside, so starting 16 before it with a width of 17 ends
    // exactly on the edge.
    return r.isEmpty() ? r : QRect(r.right() - 16, r.top(), 17, 9);
}

void TBoxGrid::SetMinRange(int32_t v)
{
    FMin = v;
    // The other end is pulled along, so the minimum never passes the maximum; the clamping in the
    // setters below depends on this.
    if (FMax < v)
        FMax = v;
    RangeChanged();
}

void TBoxGrid::SetMaxRange(int32_t v)
{
    FMax = v;
    if (FMin > v)
        FMin = v;
    RangeChanged();
}

// Brings the top and the selected box back into the new range. A selection that had to move is
// reported through OnSelect, but OnDeselect is not called.
void TBoxGrid::RangeChanged()
{
    Recalc();
    SetTopIndex(FTop);
    if (FItemIndex < FMin || FItemIndex > FMax) {
        FItemIndex = std::clamp(FItemIndex, FMin, FMax);
        InvalidateAll();
        if (OnSelect)
            OnSelect(FItemIndex);
    }
}

// Scrolls without touching the selection.
void TBoxGrid::SetTopIndex(int32_t v)
{
    v = std::clamp(v, FMin, FMax);
    // Holds the top back so that the last page stays filled, using the page size at the present
    // top. With 6 cells, range 0 to 9 and top 0, a request for 9 gives 4.
    v = std::min<int64_t>(v, int64_t(FMax) - PageSize() + 1);
    v = std::max(v, FMin);
    if (v == FTop)
        return;
    FTop = v;
    InvalidateAll();
}

// Selects a box, clamped to the range, and scrolls just far enough to show it. OnDeselect runs
// while the old box is still selected, OnSelect once the selection and the top are settled.
void TBoxGrid::SetItemIndex(int32_t i)
{
    i = std::clamp(i, FMin, FMax);
    if (i == FItemIndex)
        return;
    int32_t old = FItemIndex;
    if (OnDeselect)
        OnDeselect(old);
    FItemIndex = i;
    int64_t cells = int64_t(FHorz) * FVert;
    if (i < FTop) {
        // With hibernation on, boxes three or more screens below the new one give up their
        // pictures; going forward, those two or more screens above do.
        if (Has(bsoCanHibernate) && i + 3 * cells <= FMax)
            FItems.ReleasePictures(int32_t(i + 3 * cells), FMax);
        // With the second box on top, the previous arrow would take a cell merely to hide the
        // first box, so the first is shown instead.
        FTop = (i == FMin + 1 && !Has(bsoAlwaysArrows)) ? i - 1 : i;
        InvalidateAll();
    } else if (i <= LastVisible()) {
        InvalidateBox(old);
        InvalidateBox(i);
    } else {
        if (Has(bsoCanHibernate) && i - 2 * cells >= FMin)
            FItems.ReleasePictures(FMin, int32_t(i - 2 * cells));
        // Makes the box the last visible one, adding one for each arrow that will take a cell.
        // With 6 cells, range 0 to 20 and box 10, the top goes from 5 to 6 to 7, and boxes 7 to 10
        // stand between two arrows.
        int64_t top = i - cells + 1;
        if (Has(bsoAlwaysArrows) || i < FMax)
            ++top;
        if (Has(bsoAlwaysArrows) || FMin < top)
            ++top;
        FTop = int32_t(std::clamp<int64_t>(top, FMin, FMax));
        InvalidateAll();
    }
    if (OnSelect)
        OnSelect(i);
}

void TBoxGrid::ScrollBy(int32_t d)
{
    SetTopIndex(FTop + d);
    SetItemIndex(FItemIndex + d);
}

void TBoxGrid::MarkAll()
{
    for (int32_t i = FMin; i <= FMax; ++i)
        if (Item(i).Enabled())
            Item(i).SetMarked(true);
}

bool TBoxGrid::IsMarked(int32_t i) const
{
    // Without multi-selection the selected box is the only one that counts as marked.
    if (!Has(bsoMultiSelect))
        return i == FItemIndex;
    TBoxItem* item = FItems.Find(i);
    return item && item->Marked();
}

std::vector<int32_t> TBoxGrid::MarkedBoxes() const
{
    std::vector<int32_t> out;
    // The result is in ascending order, as the items are. Numbers are checked because narrowing
    // the range leaves outlying items in the list with their marks.
    for (int k = 0; k < FItems.Count(); ++k)
        if (FItems.At(k).Marked() && FItems.At(k).Number >= FMin && FItems.At(k).Number <= FMax)
            out.push_back(FItems.At(k).Number);
    return out;
}

void TBoxGrid::ClearBoxes()
{
    FItems.Clear();
    InvalidateAll();
}

// Returns true for every key it knows, even when the selection is already at the end, so the
// widget does not pass it on. Sums are made in 64 bits and cut to 32, and SetItemIndex then clamps
// them to the range.
bool TBoxGrid::KeyDown(int key)
{
    switch (key) {
    case Qt::Key_PageUp: SetItemIndex(int32_t(std::max<int64_t>(INT32_MIN, int64_t(FItemIndex) - PageStep()))); return true;
    case Qt::Key_PageDown: SetItemIndex(int32_t(std::min<int64_t>(INT32_MAX, int64_t(FItemIndex) + PageStep()))); return true;
    case Qt::Key_End: SetItemIndex(FMax); return true;
    case Qt::Key_Home: SetItemIndex(FMin); return true;
    case Qt::Key_Left: if (FItemIndex > INT32_MIN) SetItemIndex(FItemIndex - 1); return true;
    case Qt::Key_Right: if (FItemIndex < INT32_MAX) SetItemIndex(FItemIndex + 1); return true;
    case Qt::Key_Up: SetItemIndex(int32_t(std::max<int64_t>(INT32_MIN, int64_t(FItemIndex) - RowStep()))); return true;
    case Qt::Key_Down: SetItemIndex(int32_t(std::min<int64_t>(INT32_MAX, int64_t(FItemIndex) + RowStep()))); return true;
    default: return false;
    }
}

// Starts a press on an arrow, a box or a corner button. FPress holds the state: 1 for a box, 2 for
// a held corner button, 4 while the pointer is over it, 0x10 for zoom, 0x20 for the ellipsis and
// 0x40 for marking with the right button.
void TBoxGrid::MouseDown(TBoxButton button, uint32_t shift, int x, int y, int64_t tick)
{
    FPress = 0;
    FPressedBox = -1;
    int32_t box = BoxAt(x, y);
    if (box < 0) {
        TSpecialBox arrow = ArrowAt(x, y);
        if (arrow == sbNone)
            return;
        FArrow = arrow;
        FInArrow = true;
        // The left button steps one box and the other buttons a whole row, negative for the left
        // arrow.
        FArrowStep = (button == bbLeft ? 1 : RowStep()) * (arrow == sbLeft ? -1 : 1);
        SetItemIndex(FItemIndex + FArrowStep);
        // The first repeat waits a second; ArrowTick then goes on every 250 milliseconds.
        ArrowTimer(1000);
        return;
    }
    // Only the timing is tested here; MouseUp also wants both releases close together before it
    // reports a double click.
    bool dbl = FLastTick >= 0 && tick >= FLastTick && tick - FLastTick <= DoubleClickTime && FClicks > 0;
    if (dbl && box == FItemIndex)
        FItemIndex = box;
    else
        SetItemIndex(box);
    FPress = 1;
    FPressedBox = box;
    FPressX = x;
    FPressY = y;
    if (!dbl)
        FClicks = 0;
    ++FClicks;
    FLastTick = tick;
    TBoxItem& item = Item(box);
    // A disabled box is still selected and can be clicked, but it takes no mark and its corner
    // buttons do not react.
    if (!item.Enabled())
        return;
    if (Has(bsoMultiSelect) && button == bbRight) {
        FPress |= 0x40;
        // Ctrl flips this box alone, a marked box clears all marks, Shift extends from the anchor
        // if anything is marked, and a plain press starts a new marking with its anchor here. Only
        // the last two can be continued by dragging.
        if (shift & bssCtrl) {
            item.SetMarked(!item.Marked());
        } else if (item.Marked()) {
            FItems.UnmarkAll();
        } else if ((shift & bssShift) && FItems.MarkedCount() > 0) {
            FItems.MarkRange(FAnchor, box);
            FMarking = true;
            CaptureMouse(true);
        } else {
            FItems.UnmarkAll();
            FAnchor = box;
            item.SetMarked(true);
            FMarking = true;
            CaptureMouse(true);
        }
        return;
    }
    if (button != bbLeft)
        return;
    CaptureMouse(true);
    if (item.HasZoom() && ZoomRect(box).contains(x, y)) {
        FPress |= 2 | 4 | 0x10;
        // The ellipsis is tried only while no value is shown, because both are drawn in the right
        // corner.
        InvalidateBox(box);
    } else if (!item.ShowValue() && item.HasEllipsis() && EllipsisRect(box).contains(x, y)) {
        FPress |= 2 | 4 | 0x20;
        InvalidateBox(box);
    }
}

void TBoxGrid::MouseMove(uint32_t shift, int x, int y)
{
    if (FArrow != sbNone) {
        bool in = ArrowRect(FArrow).contains(x, y);
        if (in != FInArrow) {
            FInArrow = in;
            // Leaving the arrow pauses the repeat and coming back resumes it at the quick rate,
            // without the first long wait.
            ArrowTimer(in ? 250 : 0);
        }
        return;
    }
    if (FPress & 2) {
        QRect r = (FPress & 0x10) ? ZoomRect(FPressedBox) : EllipsisRect(FPressedBox);
        bool in = r.contains(x, y);
        if (in != bool(FPress & 4)) {
            // The held button follows the pointer: up when it leaves, down when it returns.
            // MouseUp fires it only if it is down.
            FPress ^= 4;
            InvalidateBox(FPressedBox);
        }
        return;
    }
    if (FMarking) {
        // Dragging above or below the grid scrolls by a row first. The point is then clamped into
        // the client area, so that the box at the edge is the one marked.
        if (y < 0 && FTop > FMin)
            ScrollBy(-RowStep());
        else if (y >= FClientH && LastVisible() < FMax)
            ScrollBy(RowStep());
        int32_t box = BoxAt(std::clamp(x, 0, FClientW - 1), std::clamp(y, 0, FClientH - 1));
        if (box >= 0) {
            if (shift & bssCtrl)
                Item(box).SetMarked(true);
            else
                FItems.MarkRange(FAnchor, box);
        }
        return;
    }
    // A value of exactly 1 rules out corner buttons and right-button marking, so only a plain
    // press can become a drag.
    if (FPress == 1 && OnStartDrag && std::abs(x - FPressX) + std::abs(y - FPressY) > DragThreshold) {
        int32_t box = FPressedBox;
        // Cleared before the callback, so the release that ends the drag is not also taken for a
        // click.
        FPress = 0;
        OnStartDrag(box);
    }
}

void TBoxGrid::MouseUp(TBoxButton button, uint32_t shift, int x, int y)
{
    FMarking = false;
    CaptureMouse(false);
    if (FArrow != sbNone) {
        StopArrowRepeat();
        return;
    }
    int32_t box = BoxAt(x, y);
    if (FPress && box == FPressedBox && box >= 0) {
        if (FPress & 2) {
            if (FPress & 4) {
                if ((FPress & 0x10) && OnZoom)
                    OnZoom(box);
                else if ((FPress & 0x20) && OnEllipsis)
                    OnEllipsis(box);
            }
            // The widget paints later, after FPress is cleared below, so the button then appears
            // released.
            InvalidateBox(box);
        } else if (!(FPress & 0x40) || true) {
            // The second release must lie within 3 pixels of the first each way. Resetting the
            // count makes a third press start afresh, and a double click does not also call
            // OnClick.
            if (FClicks > 1 && std::abs(x - FLastUpX) <= 3 && std::abs(y - FLastUpY) <= 3) {
                FClicks = 0;
                if (OnDblClick)
                    OnDblClick(box, button, shift, x, y);
            } else if (OnClick) {
                OnClick(box, button, shift, x, y);
            }
        }
    } else if (FPress & 2) {
        InvalidateBox(FPressedBox);
    }
    FLastUpX = x;
    FLastUpY = y;
    FPress = 0;
}

void TBoxGrid::ArrowTick()
{
    if (FArrow == sbNone || !FInArrow)
        return;
    SetItemIndex(FItemIndex + FArrowStep);
    ArrowTimer(250);
}

void TBoxGrid::StopArrowRepeat()
{
    FArrow = sbNone;
    FInArrow = false;
    ArrowTimer(0);
}

// ---------------------------------------------------------------- TBoxSchedule

TBoxSchedule::TBoxSchedule(QWidget* parent) : QWidget(parent), FTimer(new QTimer(this))
{
    // Single shot, because ArrowTick starts it again after each step as long as the arrow is held.
    FTimer->setSingleShot(true);
    QObject::connect(FTimer, &QTimer::timeout, this, [this] { ArrowTick(); });
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    resize(384, 288);
    SetClientSize(384, 288);
}

TBoxSchedule::~TBoxSchedule()
{
    // Drops the owner's callback so that nothing can ask for data during destruction.
    OnRequestData = nullptr;
}

void TBoxSchedule::InvalidateAll()
{
    update();
    UpdateScrollInfo();
}

void TBoxSchedule::ShowScrollBar(bool on)
{
    if (on && !FScrollBar) {
        FScrollBar = new QScrollBar(Qt::Horizontal, this);
        QObject::connect(FScrollBar, &QScrollBar::valueChanged, this, [this](int v) {
            // Moves made by UpdateScrollInfo are ignored; only the user's dragging scrolls the
            // grid and takes the selection along.
            if (FScrollUpdating)
                return;
            SetTopIndex(v);
            SetItemIndex(v);
        });
    }
    if (FScrollBar)
        FScrollBar->setVisible(on);
    // The handler makes no use of its event, so null will do. It must run after setVisible, since
    // it reserves the bar's height only while the bar is not hidden.
    resizeEvent(nullptr);
    UpdateScrollInfo();
}

void TBoxSchedule::UpdateScrollInfo()
{
    // isHidden is true only for a bar switched off itself; isVisible would also be false while the
    // whole window is not shown yet.
    if (!FScrollBar || FScrollBar->isHidden())
        return;
    // setRange and setValue can send valueChanged, which would otherwise change the selection on a
    // mere redraw.
    FScrollUpdating = true;
    FScrollBar->setRange(MinRange(), std::max(MinRange(), MaxRange() - PageSize() + 1));
    FScrollBar->setPageStep(PageStep());
    FScrollBar->setValue(TopIndex());
    FScrollUpdating = false;
}

void TBoxSchedule::InvalidateBox(int32_t i)
{
    QRect r = BoxRect(i);
    if (!r.isEmpty())
        update(r);
}

void TBoxSchedule::ArrowTimer(int ms)
{
    if (ms <= 0)
        FTimer->stop();
    else
        FTimer->start(ms);
}

void TBoxSchedule::resizeEvent(QResizeEvent*)
{
    int bar = 0;
    if (FScrollBar && !FScrollBar->isHidden()) {
        bar = FScrollBar->sizeHint().height();
        FScrollBar->setGeometry(0, height() - bar, width(), bar);
    }
    SetClientSize(width(), height() - bar);
    // Setting the same top again applies its limit to the new page size, so a larger window does
    // not leave empty cells after the last box.
    SetTopIndex(TopIndex());
}

static QColor ButtonFace() { return QColor(0xF0, 0xF0, 0xF0); }

// Draws a one-pixel raised edge and shrinks the rectangle, so the caller goes on with the area
// inside it.
static void RaisedFrame(QPainter& p, QRect& r)
{
    p.setPen(Qt::white);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(QColor(0xA0, 0xA0, 0xA0));
    p.drawLine(r.topRight(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.bottomRight());
    r.adjust(1, 1, -1, -1);
}

void TBoxSchedule::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (PrevShown())
        PaintSpecialBox(p, sbLeft);
    int32_t last = std::min<int64_t>(MaxRange(), int64_t(TopIndex()) + int64_t(HorzBoxes()) * VertBoxes());
    for (int32_t i = TopIndex(); i <= last && i >= TopIndex(); ++i)
        PaintBox(p, i);
    if (NextShown())
        PaintSpecialBox(p, sbRight);
}

void TBoxSchedule::PaintBox(QPainter& p, int32_t index)
{
    QRect cell = BoxRect(index);
    if (cell.isEmpty())
        return;
    TBoxItem& item = Item(index);
    if (!item.DataRequested) {
        // Set before the call, so that a box whose handler delivers nothing is not requested again
        // at each paint.
        item.DataRequested = true;
        if (OnRequestData)
            OnRequestData(index);
    }
    ++PaintedBoxes;
    p.fillRect(cell, palette().window());
    QRect inner = InnerRect(index);
    QRect r = inner;
    RaisedFrame(p, r);
    // A handler that returns true has drawn the box itself; otherwise the standard drawing fills
    // it.
    if (!OnDrawBox || !OnDrawBox(p, index, r))
        DefaultDrawBox(p, index, r, ButtonFace());
    p.setBrush(Qt::NoBrush);
    // drawRect with a one-pixel pen covers one pixel more than the rectangle to the right and
    // below.
    QRect frame = inner.adjusted(0, 0, -1, -1);
    QColor outer = ButtonFace();
    if (index == ItemIndex()) {
        p.setPen(QColor(0, 255, 0));
        p.drawRect(frame);
        outer = QColor(0, 255, 0);
    }
    if (Has(bsoMultiSelect)) {
        if (item.Marked()) {
            // The selected box keeps its green inner frame, so a box both selected and marked
            // shows green inside red.
            if (index != ItemIndex()) {
                p.setPen(Qt::red);
                p.drawRect(frame);
            }
            outer = Qt::red;
        }
        p.setPen(outer);
        p.drawRect(frame.adjusted(-1, -1, 1, 1));
    }
}

// Divides a box into a top strip, a bottom caption strip and the picture area that it returns. The
// two outputs may be null and are written only when their strip exists, so callers start with
// empty rectangles.
QRect TBoxSchedule::AreaOf(int32_t index, const QRect& inner, QRect* top, QRect* caption) const
{
    TBoxItem* item = const_cast<TBoxSchedule*>(this)->Items().Find(index);
    QFontMetrics fm(font());
    QRect area = inner;
    bool zoom = item && item->HasZoom();
    if (zoom)
        area.setTop(inner.top() + 10);
    if (item && !item->Caption().empty()) {
        if (caption)
            *caption = QRect(inner.left(), inner.bottom() - fm.height() + 1, inner.width(), fm.height());
        // The caption takes the lowest lines: with a bottom of 99 and a font height of 16 it
        // covers 84 to 99, and the picture area ends at 83.
        area.setBottom(inner.bottom() - fm.height());
    }
    bool numberLine = (item && !item->NumberText().empty()) || Has(bsoNumberBoxes);
    bool right = item && (item->ShowValue() || item->HasEllipsis());
    if (numberLine || right) {
        int h = std::max(fm.height(), 9);
        if (top)
            *top = QRect(inner.left() + (zoom ? 9 : 0), inner.top(), inner.width() - (zoom ? 9 : 0), h);
        // The zoom button has already lowered the top by 10 pixels; the deeper of the two limits
        // counts.
        area.setTop(std::max(area.top(), inner.top() + h));
    }
    return area;
}

QRect TBoxSchedule::GetPictureRect(int32_t index)
{
    TBoxItem& item = Item(index);
    // The data comes first, because a caption or number text set by the handler changes the room
    // left for the picture.
    if (!item.DataRequested) {
        item.DataRequested = true;
        if (OnRequestData)
            OnRequestData(index);
    }
    QRect r = InnerRect(index);
    if (r.isEmpty())
        return r;
    // Leaves out the raised edge as PaintBox does, so this is the same area in which
    // DefaultDrawBox places the picture.
    r.adjust(1, 1, -1, -1);
    return AreaOf(index, r, nullptr, nullptr);
}

namespace {

// The name after the last folder separator of a path.
QString BareFileName(const QString& path)
{
    // With neither separator both searches give -1, so the text is returned whole from position 0.
    const qsizetype slash = std::max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
    return path.mid(slash + 1);
}

// An address's server and file name ("host:port/name"): the scheme, any user name and the
// folders between say less; the server tells two pictures of one name apart.
QString ServerAndFileName(const QString& address)
{
    // Expects "://" in the text; FitBoxCaption calls this only for names it has recognised as
    // addresses.
    const qsizetype start = address.indexOf("://") + 3;
    qsizetype end = address.indexOf('/', start);
    if (end < 0)
        end = address.size();
    QString server = address.mid(start, end - start);
    server = server.mid(server.lastIndexOf('@') + 1);
    const QString name = end < address.size() ? BareFileName(address.mid(end)) : QString();
    return name.isEmpty() ? server : server + "/" + name;
}

} // namespace

// Tries the gentlest change first: the text as it is, then without folders, then in a smaller font
// down to 7 pixels, and last cut short with an ellipsis. Text that fits comes back untouched,
// folders included.
TFittedCaption FitBoxCaption(const QFont& font, const QString& text, int width, bool fileNames)
{
    constexpr int kSmallestCaptionPixels = 7;
    TFittedCaption fitted{font, text};
    const int room = std::max(1, width - 2); // a pixel clear at each side
    if (QFontMetrics(font).horizontalAdvance(text) <= room)
        return fitted;
    // A file's folders say less than its name: they go first (the hint shows the whole path).
    // An address keeps its server in front of its file name, and both ends when shortened.
    const bool address = fileNames && IsAddressName(text.toStdString());
    if (address)
        fitted.Text = ServerAndFileName(text);
    else if (fileNames)
        fitted.Text = BareFileName(text);
    // QFontInfo gives the real pixel size; QFont itself reports -1 when its size was set in
    // points.
    int pixels = QFontInfo(font).pixelSize();
    while (pixels > kSmallestCaptionPixels && QFontMetrics(fitted.Font).horizontalAdvance(fitted.Text) > room)
        fitted.Font.setPixelSize(--pixels);
    const QFontMetrics metrics(fitted.Font);
    // The cut spares the telling part: both ends of an address, the end of a file name, the
    // beginning of other text.
    if (metrics.horizontalAdvance(fitted.Text) > room)
        fitted.Text = metrics.elidedText(fitted.Text,
                                         address ? Qt::ElideMiddle : fileNames ? Qt::ElideLeft : Qt::ElideRight, room);
    return fitted;
}

TFittedCaption TBoxSchedule::CaptionShown(int32_t index) const
{
    const TBoxItem* item = const_cast<TBoxSchedule*>(this)->Items().Find(index);
    if (item == nullptr || item->Caption().empty())
        return {font(), QString()};
    QRect caption;
    // The same inset as in painting, so the caption is fitted to the very width at which
    // DefaultDrawBox shows it.
    AreaOf(index, InnerRect(index).adjusted(1, 1, -1, -1), nullptr, &caption);
    return FitBoxCaption(font(), QString::fromStdString(item->Caption()), caption.width(), Has(bsoFileNames));
}

void TBoxSchedule::DefaultDrawBox(QPainter& p, int32_t index, QRect rect, const QColor& colour)
{
    TBoxItem& item = Item(index);
    p.fillRect(rect, colour);
    QRect top, caption;
    QRect area = AreaOf(index, rect, &top, &caption);
    QFontMetrics fm(font());
    if (item.HasZoom()) {
        QRect z(rect.left(), rect.top(), 9, 9);
        // 0x14 is the zoom bit 0x10 together with the pointer bit 4; the sign moves one pixel down
        // and right while both are set.
        bool down = PressedBox() == index && (PressState() & 0x14) == 0x14;
        p.fillRect(z, colour);
        p.setPen(Qt::black);
        p.drawRect(z.adjusted(0, 0, -1, -1));
        int o = down ? 1 : 0;
        int cx = z.left() + 4 + o, cy = z.top() + 4 + o;
        if (ZoomShape == 0) {
            p.drawLine(cx - 2, cy, cx + 2, cy);
            p.drawLine(cx, cy - 2, cx, cy + 2);
        } else {
            p.drawLine(cx - 2, cy - 2, cx + 2, cy + 2);
            p.drawLine(cx - 2, cy + 2, cx + 2, cy - 2);
        }
    }
    if (!item.Caption().empty()) {
        const TFittedCaption fitted = FitBoxCaption(font(), QString::fromStdString(item.Caption()), caption.width(),
                                                    Has(bsoFileNames));
        int flags = Qt::AlignVCenter | Qt::AlignHCenter;
        // Text still too wide after fitting is aligned right, so that its end stays in view.
        if (QFontMetrics(fitted.Font).horizontalAdvance(fitted.Text) > caption.width())
            flags = Qt::AlignVCenter | Qt::AlignRight;
        p.save();
        p.setFont(fitted.Font);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(caption, flags, fitted.Text);
        p.restore();
    }
    int rightUsed = 0;
    if (item.ShowValue()) {
        QString v = OnGetIntDisplay ? QString::fromStdString(OnGetIntDisplay(item)) : QString::number(item.Value());
        rightUsed = fm.horizontalAdvance(v) + 2;
        p.setPen(Qt::black);
        p.drawText(QRect(rect.right() - rightUsed, rect.top(), rightUsed, fm.height()), Qt::AlignRight, v);
    } else if (item.HasEllipsis()) {
        QRect e(rect.right() - 16, rect.top(), 17, 9);
        p.fillRect(e, colour);
        p.setPen(Qt::black);
        p.drawRect(e.adjusted(0, 0, -1, -1));
        for (int k = 0; k < 3; ++k)
            p.fillRect(e.left() + 4 + k * 4, e.top() + 4, 2, 2, Qt::black);
        rightUsed = 17;
    }
    if (!item.NumberText().empty() || Has(bsoNumberBoxes)) {
        QString t = QString::fromStdString(item.NumberText());
        if (Has(bsoNumberBoxes))
            t = QString::number(int64_t(index) + 1) + ". " + t;
        QRect nr = top;
        // Ends the number line before the value or ellipsis, so the centred text does not run into
        // it.
        nr.setRight(rect.right() - rightUsed);
        p.setPen(Qt::black);
        p.drawText(nr, Qt::AlignHCenter | Qt::AlignTop, t);
    }
    if (item.HasPicture() && area.width() > 0 && area.height() > 0) {
        const QImage& img = *item.Picture();
        // The limit of 1.0 means pictures shrink but are never enlarged. A 400 by 200 picture in
        // an area of 100 by 80 is scaled by 0.25 to 100 by 50 and set 15 pixels down.
        double s = std::min({double(area.width()) / img.width(), double(area.height()) / img.height(), 1.0});
        int w = std::max(1, int(img.width() * s + 0.5)), h = std::max(1, int(img.height() * s + 0.5));
        QRect dst(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, w, h);
        p.drawImage(dst, img);
    }
}

void TBoxSchedule::PaintSpecialBox(QPainter& p, TSpecialBox which)
{
    QRect r = ArrowRect(which);
    if (r.isEmpty())
        return;
    p.fillRect(r, palette().window());
    int d = Has(bsoMultiSelect) ? 2 : 1;
    r.adjust(d, d, -d, -d);
    RaisedFrame(p, r);
    p.fillRect(r, ButtonFace());
    bool can = CanMove(which);
    // The arrow: a filled triangle, grey when it cannot move.
    QColor c = can ? (Has(bsoAltArrows) ? QColor(0, 0, 160) : QColor(0, 96, 0)) : QColor(160, 160, 160);
    int s = std::max(3, std::min(r.width(), r.height()) / 3);
    QPoint m = r.center();
    QPolygon tri;
    if (which == sbLeft)
        tri << QPoint(m.x() - s / 2, m.y()) << QPoint(m.x() + s / 2, m.y() - s) << QPoint(m.x() + s / 2, m.y() + s);
    else
        tri << QPoint(m.x() + s / 2, m.y()) << QPoint(m.x() - s / 2, m.y() - s) << QPoint(m.x() - s / 2, m.y() + s);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(tri);
    p.setBrush(Qt::NoBrush);
    // Called last, so the owner's drawing goes on top of the standard arrow.
    if (OnDrawSpecialBox)
        OnDrawSpecialBox(p, which, r);
}

static uint32_t ShiftOf(Qt::KeyboardModifiers m)
{
    return (m & Qt::ShiftModifier ? bssShift : 0) | (m & Qt::ControlModifier ? bssCtrl : 0) |
           (m & Qt::AltModifier ? bssAlt : 0);
}

static TBoxButton ButtonOf(Qt::MouseButton b)
{
    // Buttons other than the right and middle ones count as left.
    return b == Qt::RightButton ? bbRight : b == Qt::MiddleButton ? bbMiddle : bbLeft;
}

void TBoxSchedule::keyPressEvent(QKeyEvent* e)
{
    if (!KeyDown(e->key()))
        QWidget::keyPressEvent(e);
}

void TBoxSchedule::mousePressEvent(QMouseEvent* e)
{
    setFocus();
    MouseDown(ButtonOf(e->button()), ShiftOf(e->modifiers()), int(e->position().x()), int(e->position().y()),
              e->timestamp());
}

void TBoxSchedule::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Qt sends this event in place of the second press. The grid counts clicks itself, so it needs
    // to see that press as well.
    mousePressEvent(e);
}

void TBoxSchedule::mouseMoveEvent(QMouseEvent* e)
{
    MouseMove(ShiftOf(e->modifiers()), int(e->position().x()), int(e->position().y()));
}

void TBoxSchedule::mouseReleaseEvent(QMouseEvent* e)
{
    MouseUp(ButtonOf(e->button()), ShiftOf(e->modifiers()), int(e->position().x()), int(e->position().y()));
}

bool TBoxSchedule::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        int32_t box = BoxAt(he->pos().x(), he->pos().y());
        // Find creates nothing, so resting the pointer on a box does not add an item to the list.
        TBoxItem* item = box >= 0 ? Items().Find(box) : nullptr;
        // The hint shows the full caption, which the box itself may show shortened.
        if (item && !item->Caption().empty())
            QToolTip::showText(he->globalPos(), QString::fromStdString(item->Caption()), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

} // namespace kym
