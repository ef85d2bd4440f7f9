/*
 * Lays out buttons in one scrolling row or in wrapped rows, lets the operator drag them with the
 * right mouse button, and keeps their order in the registry. Free functions compute slots and
 * geometry from plain vectors; the bar feeds them from its list and applies the result to the
 * widgets. An item's index counts the whole list, its slot just the shown items. The list holds
 * the order without owning the items, which are Qt children of the bar, and list and item clear
 * their links to each other when either goes. Layout requests do nothing while the bar loads or is
 * destroyed; Loaded then applies pending slots first and the stored order after them.
 */
#include "foundation/ui/CommandBar.h"

#include <algorithm>
#include <cstdlib>

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "platform/gfx/colors.h"
#include "platform/sys/registry.h"
#include "platform/ui/qtstrings.h"

namespace kym {

// While null, a disabled item's glyph is drawn like an enabled one. The filter changes the bitmap
// it is given, a 24-bit copy already laid over the item's colour.
TGlyphFilter DisabledGlyphFilter = nullptr;

namespace {

constexpr int32_t kDefaultBarWidth = 200;
constexpr int32_t kDefaultBarHeight = 50;
// Stands in for a button width or height set to zero or less.
constexpr int32_t kMinimumButtonSide = 16;
// The inside of a button frame loses two more pixels on the side away from the light.
constexpr int32_t kPressInset = 2;
// The smallest character height (pixels) a caption shrinks to so that it fits its button.
constexpr int32_t kSmallestCaptionHeight = 7;
constexpr char kEllipsis = '\x85'; // "..." as one Windows-1252 character

} // namespace

// --- Rules

int CommandSlotOf(const std::vector<bool>& shown, int index)
{
    if (index < 0 || index >= int(shown.size()) || !shown[size_t(index)])
        return -1;
    // With shown, hidden, shown, index 2 counts two shown items and gives slot 1; index 1 is
    // hidden and gives -1.
    return int(std::count(shown.begin(), shown.begin() + index + 1, true)) - 1;
}

int CommandSlotPosition(const std::vector<bool>& shownOthers, int slot)
{
    int position = 0;
    // The vector leaves out the item being moved. For shown, hidden, shown and slot 1 the result
    // is 1: right behind the first shown item and before the hidden one. A slot beyond the last
    // runs to the end, which the list's Insert takes as appending.
    while (slot > 0 && position < int(shownOthers.size())) {
        if (shownOthers[size_t(position)])
            --slot;
        ++position;
    }
    return position;
}

int CommandDragTargetSlot(const TPoint& content, const std::vector<TRect>& shownCells, int count)
{
    if (shownCells.empty())
        return 0;
    // Above the first row there is no row; the first one is the nearest.
    int32_t rowTop = shownCells.front().Top;
    // Finds the lowest row that starts at or above the pointer, so a pointer below the last row
    // still belongs to that row.
    for (const TRect& cell : shownCells)
        if (cell.Top <= content.Y)
            rowTop = std::max(rowTop, cell.Top);
    int target = 0;
    // Relies on the cells being in slot order. Cells of earlier rows and those wholly left of the
    // pointer are counted: with edges at 0, 50, 100 and 150 in one row, x 70 passes the first cell
    // and gives slot 1.
    for (const TRect& cell : shownCells) {
        if (cell.Top > rowTop)
            break;
        // Left of a row's first button there is no slot; that button is the nearest.
        if (cell.Top == rowTop && content.X < cell.Right)
            break;
        ++target;
    }
    return std::max(std::min(target, count - 1), 0);
}

TCommandLayout LayoutCommandButtons(const std::vector<bool>& shown, const std::vector<int32_t>& widths, int32_t btnHeight,
                                    int32_t scrollPos, int32_t barWidth)
{
    TCommandLayout layout;
    // Positions are relative to the visible bar, so scrolling to the right moves the start to the
    // left.
    int32_t x = -scrollPos;
    for (size_t i = 0; i < shown.size(); ++i) {
        const int32_t width = i < widths.size() ? widths[i] : 0;
        layout.Lefts.push_back(x);
        layout.Tops.push_back(0);
        layout.Widths.push_back(width);
        // A hidden item is given a place but takes no room, so the next shown one lands on the
        // same x.
        if (shown[i])
            x += width;
    }
    // Adding the scroll position back makes the range independent of scrolling: three buttons of
    // 75 scrolled by 40 end at 185, and the range is 225.
    layout.Range = x + scrollPos;
    layout.Height = btnHeight + (x > barWidth ? GetSystemMetrics(SM_CYHSCROLL) : 0);
    return layout;
}

TCommandLayout WrapCommandButtons(const std::vector<bool>& shown, const std::vector<int32_t>& widths, int32_t btnHeight,
                                  int32_t barWidth)
{
    TCommandLayout layout;
    for (size_t i = 0; i < shown.size(); ++i)
        layout.Widths.push_back(i < widths.size() ? widths[i] : 0);
    // Starts with one row so that rows.back() exists and a bar without shown items keeps the
    // height of one row.
    std::vector<std::vector<size_t>> rows(1);
    int32_t x = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (!shown[i])
            continue;
        // The test for x > 0 keeps a button wider than the bar from leaving an empty row before
        // it; it simply gets a row to itself.
        if (x > 0 && x + layout.Widths[i] > barWidth) {
            rows.emplace_back();
            x = 0;
        }
        rows.back().push_back(i);
        x += layout.Widths[i];
    }
    layout.Lefts.assign(shown.size(), 0);
    layout.Tops.assign(shown.size(), 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::vector<size_t>& row = rows[r];
        int32_t used = 0;
        for (size_t i : row)
            used += layout.Widths[i];
        const bool last = r + 1 == rows.size();
        // Rows before the last are stretched to the bar's full width; the last keeps its natural
        // widths.
        const int32_t spare = last ? 0 : std::max(barWidth - used, 0);
        x = 0;
        for (size_t k = 0; k < row.size(); ++k) {
            // The remainder goes to the first buttons pixel by pixel: 11 spare pixels over three
            // buttons become 4, 4 and 3, and the row ends exactly at the edge.
            const int32_t share = spare / int32_t(row.size()) + (int32_t(k) < spare % int32_t(row.size()) ? 1 : 0);
            layout.Widths[row[k]] += share;
            layout.Lefts[row[k]] = x;
            layout.Tops[row[k]] = int32_t(r) * btnHeight;
            x += layout.Widths[row[k]];
        }
        layout.Range = std::max(layout.Range, x);
    }
    // A hidden item waits at the place of the next shown one, or after the last.
    int32_t nextLeft = x, nextTop = int32_t(rows.size() - 1) * btnHeight;
    // Walks backwards so that the place of the next shown item is already known when a hidden one
    // comes up.
    for (size_t i = shown.size(); i-- > 0;) {
        if (shown[i]) {
            nextLeft = layout.Lefts[i];
            nextTop = layout.Tops[i];
        } else {
            layout.Lefts[i] = nextLeft;
            layout.Tops[i] = nextTop;
        }
    }
    layout.Height = int32_t(rows.size()) * btnHeight;
    return layout;
}

AnsiString JoinCommandOrder(const std::vector<AnsiString>& names)
{
    AnsiString text;
    for (const AnsiString& name : names)
        text += name + ",";
    // Drops the comma behind the last name.
    if (!text.empty())
        text.pop_back();
    return text;
}

std::vector<AnsiString> SplitCommandOrder(const AnsiString& text)
{
    std::vector<AnsiString> names;
    // Without this an empty text would come out as one empty name.
    if (text.empty())
        return names;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // Empty pieces are kept, "a,,b" giving three; LoadOrder passes over them.
        names.push_back(text.substr(start, comma == AnsiString::npos ? AnsiString::npos : comma - start));
        if (comma == AnsiString::npos)
            return names;
        start = comma + 1;
    }
}

// --- TCommandItem

TCommandItem::TCommandItem(QWidget* parent) : QAbstractButton(parent)
{
    resize(23, 22);
    FFont.OnChange = [this] { update(); };
    QObject::connect(this, &QAbstractButton::clicked, this, [this] { DoClick(); });
    // When Qt sets the parent inside the base constructor, this class's event() cannot run yet, so
    // the item joins the bar's list here.
    if (FList == nullptr && ParentBar() != nullptr)
        ParentChanged();
}

TCommandItem::~TCommandItem()
{
    if (FList != nullptr)
        FList->Remove(this);
}

void TCommandItem::SetCaption(const AnsiString& caption)
{
    FCaption = caption;
    setText(AnsiToQString(caption));
    // The width depends on the caption through FitWidth, and a wider button moves those after it.
    if (TCommandBar* bar = ParentBar())
        bar->RequestLayout();
    update();
}

void TCommandItem::SetColor(TColor color)
{
    FColor = color;
    update();
}

void TCommandItem::SetFlat(bool flat)
{
    FFlat = flat;
    update();
}

void TCommandItem::SetLayout(TButtonLayout layout)
{
    FLayout = layout;
    update();
}

void TCommandItem::SetGlyph(const TBitmap* glyph)
{
    if (glyph == nullptr || glyph->Empty())
        FGlyph.FreeImage();
    else
        FGlyph.Assign(*glyph);
    update();
}

void TCommandItem::SetImageIndex(int index)
{
    FImageIndex = index;
    // There is no early return for an unchanged index, because Insert and RefreshGlyphs pass the
    // current one back in to fetch the glyph again. While loading just the number is kept; Loaded
    // fetches the glyph.
    if (!FLoading)
        RefreshGlyph();
}

int TCommandItem::GetIndex() const
{
    return FList != nullptr ? FList->IndexOf(this) : 0;
}

void TCommandItem::SetIndex(int index)
{
    // Kept in a local because Remove clears FList.
    TCommandList* list = FList;
    if (list == nullptr || index == GetIndex())
        return;
    TCommandBar* bar = list->Bar();
    bar->SetReordering(true);
    list->Remove(this);
    // The index is the item's final place: moving A from 0 to 2 in A, B, C first leaves B, C, and
    // inserting at 2 appends, giving B, C, A. Ending the reordering then refreshes glyphs and lays
    // out.
    list->Insert(index, this);
    bar->SetReordering(false);
}

int TCommandItem::GetSlot() const
{
    if (!IsShown() || FList == nullptr)
        return -1;
    std::vector<bool> shown;
    for (int i = 0; i < FList->GetCount(); ++i)
        shown.push_back(FList->GetItem(i)->IsShown());
    return CommandSlotOf(shown, FList->IndexOf(this));
}

void TCommandItem::SetSlot(int slot)
{
    if (!IsShown())
        return;
    // The neighbours may not be there yet, so the wish is stored for ApplyPendingSlots.
    if (FLoading) {
        FPendingSlot = slot;
        return;
    }
    TCommandList* list = FList;
    if (list == nullptr || slot == GetSlot())
        return;
    TCommandBar* bar = list->Bar();
    bar->SetReordering(true);
    list->Remove(this);
    // Gathered after Remove, since CommandSlotPosition expects the other items without this one.
    std::vector<bool> shownOthers;
    for (int i = 0; i < list->GetCount(); ++i)
        shownOthers.push_back(list->GetItem(i)->IsShown());
    list->Insert(CommandSlotPosition(shownOthers, slot), this);
    bar->SetReordering(false);
}

void TCommandItem::RefreshGlyph()
{
    // With -1 the item has a glyph of its own from SetGlyph, which must survive a refresh.
    if (FImageIndex == -1)
        return;
    TCommandBar* bar = ParentBar();
    if (bar != nullptr) {
        if (TImageList* images = bar->ImageList()) {
            TBitmap glyph;
            images->GetBitmap(FImageIndex, glyph);
            SetGlyph(&glyph);
        } else {
            // An index without an image list to look it up in clears the glyph.
            SetGlyph(nullptr);
        }
    }
    update();
}

void TCommandItem::SetList(TCommandList* list)
{
    if (list == FList)
        return;
    // Leaves the old list before joining the new one; a null list just removes the item.
    if (FList != nullptr)
        FList->Remove(this);
    if (list != nullptr)
        list->Insert(-1, this);
}

void TCommandItem::Loaded()
{
    FLoading = false;
    RefreshGlyph();
}

void TCommandItem::DoClick()
{
    if (OnClick)
        OnClick(this);
}

void TCommandItem::setVisible(bool visible)
{
    // Qt hides a widget while it moves it to another parent; that is not the item's choice.
    if (FReparenting) {
        QAbstractButton::setVisible(visible);
        return;
    }
    bool changed = visible != FVisible;
    // Holds the item's own choice. Qt's isVisible would not do, as it is also false while a parent
    // is hidden.
    FVisible = visible;
    QAbstractButton::setVisible(visible);
    TCommandBar* bar = ParentBar();
    if (changed && bar != nullptr && FList != nullptr && !bar->Reordering())
        bar->RequestLayout();
}

TCommandBar* TCommandItem::ParentBar() const
{
    return dynamic_cast<TCommandBar*>(parentWidget());
}

void TCommandItem::ParentChanged()
{
    // The item must leave its old bar's list even when it has no new bar to join.
    if (FList != nullptr)
        FList->Remove(this);
    FList = nullptr;
    if (TCommandBar* bar = ParentBar()) {
        // Joining a bar that is still loading puts the item into loading too, so its slot and
        // image wait for the bar's Loaded.
        if (bar->Loading())
            FLoading = true;
        bar->Items()->Insert(-1, this);
    }
    // Qt leaves a widget hidden after a change of parent. The base class is called so that
    // FVisible and the layout are not touched again.
    if (parentWidget() != nullptr)
        QAbstractButton::setVisible(FVisible);
}

bool TCommandItem::event(QEvent* event)
{
    // From here until ParentChange, setVisible passes calls through without recording them as the
    // item's choice.
    if (event->type() == QEvent::ParentAboutToChange)
        FReparenting = true;
    bool result = QAbstractButton::event(event);
    if (event->type() == QEvent::ParentChange) {
        FReparenting = false;
        ParentChanged();
    }
    return result;
}

int TCommandItem::DragTarget(const QPoint& pointInItem) const
{
    TCommandBar* bar = ParentBar();
    // The item must sit on a bar; both callers check that first.
    const QPoint inBar = mapTo(bar, pointInItem);
    std::vector<TRect> cells;
    for (int i = 0; FList != nullptr && i < FList->GetCount(); ++i)
        if (TCommandItem* item = FList->GetItem(i); item->IsShown()) {
            // Buttons are placed shifted left by the scroll position, so cells and pointer are
            // shifted back alike: scrolled by 40, a button drawn at 35 has its cell at 75. Right
            // and bottom are computed from the size because QRect's own right() lies one pixel
            // short.
            const QRect r = item->geometry().translated(bar->ScrollPosition(), 0);
            cells.push_back(TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
        }
    return CommandDragTargetSlot(TPoint{inBar.x() + bar->ScrollPosition(), inBar.y()}, cells,
                                 FList != nullptr ? FList->GetCount() : 0);
}

void TCommandItem::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        if (ParentBar() != nullptr) {
            FDragging = true;
            // Remembered so that the release can tell a drag from a plain right click.
            FDragStartSlot = GetSlot();
        }
        // A speed button presses only for the left button.
        event->accept();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void TCommandItem::mouseMoveEvent(QMouseEvent* event)
{
    TCommandBar* bar = ParentBar();
    if (FDragging && bar != nullptr && !bar->IsBusy()) {
        int target = DragTarget(event->position().toPoint());
        // The order changes while dragging, but just when the target differs; otherwise each small
        // movement would lay the bar out again.
        if (target != GetSlot())
            SetSlot(target);
    }
    QAbstractButton::mouseMoveEvent(event);
}

void TCommandItem::mouseReleaseEvent(QMouseEvent* event)
{
    bool moved = false;
    TCommandBar* bar = ParentBar();
    if (FDragging && bar != nullptr) {
        int target = DragTarget(event->position().toPoint());
        if (target != GetSlot())
            SetSlot(target);
        // Compared with the slot at the press, not the last one: dragging away and back counts as
        // no move, so nothing is saved and the menu opens.
        moved = GetSlot() != FDragStartSlot;
        if (moved)
            bar->SaveOrder();
    }
    FDragging = false;
    if (event->button() == Qt::RightButton) {
        if (!moved && FPopupMenu)
            FPopupMenu->popup(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void TCommandItem::contextMenuEvent(QContextMenuEvent* event)
{
    // The mouse's menu comes with the right button's release, after a possible drag.
    if (event->reason() != QContextMenuEvent::Mouse && FPopupMenu)
        FPopupMenu->popup(event->globalPos());
}

void TCommandItem::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

int32_t TCommandItem::FitWidth(int32_t least) const
{
    if (FCaption.empty())
        return least;
    // Exists just to have a canvas to measure on. The glyph is not counted.
    TBitmap probe(1, 1, pf32bit);
    probe.Canvas().Font().Assign(FFont);
    // The frame's two pixels and the pressed inset on each side, and a pixel clear of them.
    const int32_t needed = probe.Canvas().TextExtent(FCaption).X + 2 * (2 + kPressInset + 1);
    // With a least width of 75, a caption of 60 pixels needs 70 and stays at 75, while one of 90
    // makes the button 100 wide.
    return std::max(least, needed);
}

void TCommandItem::paintEvent(QPaintEvent*)
{
    TBitmap face(width(), height(), pf32bit);
    TCanvas& canvas = face.Canvas();
    TRect inner{0, 0, width(), height()};
    const bool down = isDown();
    uint32_t state = DFCS_BUTTONPUSH | DFCS_ADJUSTRECT;
    if (FFlat)
        state |= DFCS_FLAT;
    if (down)
        state |= DFCS_PUSHED;
    if (!isEnabled())
        state |= DFCS_INACTIVE;
    DrawFrameControl(canvas, inner, DFC_BUTTON, state);
    // Raised and pressed content have the same size, but the pressed one starts two pixels further
    // right and down, which makes the button appear to move.
    if (down) {
        inner.Left += kPressInset;
        inner.Top += kPressInset;
    } else {
        inner.Right -= kPressInset;
        inner.Bottom -= kPressInset;
    }

    TRect glyphArea = inner;
    if (!FCaption.empty()) {
        canvas.Font().Assign(FFont);
        canvas.Brush().SetColor(FColor);
        // The bar's buttons are all one width: a caption wider than its button is drawn a
        // little smaller rather than cut at both ends ("ain Men" for "Main Menu").
        const int32_t room = inner.Width() - 2; // a pixel clear at each side
        TPoint extent = canvas.TextExtent(FCaption);
        while (extent.X > room && std::abs(canvas.Font().Height()) > kSmallestCaptionHeight) {
            const int32_t height = canvas.Font().Height();
            // Heights can be negative or positive depending on how the font measures them; both
            // step toward zero, such as -12 to -11.
            canvas.Font().SetHeight(height < 0 ? height + 1 : height - 1);
            extent = canvas.TextExtent(FCaption);
        }
        // Still too wide at the smallest size: the start of the caption with an ellipsis.
        AnsiString caption = FCaption;
        while (extent.X > room && caption.size() > 1) {
            // From the second round on the old ellipsis goes together with one more character, so
            // "Main Menu" shortens to "Main Men" and then "Main Me", each with an ellipsis. The
            // loop ends at the latest when the ellipsis stands alone.
            caption.erase(caption.size() - (caption.back() == kEllipsis ? 2 : 1));
            caption += kEllipsis;
            extent = canvas.TextExtent(caption);
        }
        TRect box = inner;
        // Caption and glyph divide the height in these two layouts; in others both use the whole
        // inner area and the glyph is drawn over the caption.
        if (FLayout == blGlyphTop) {
            box.Top = inner.Bottom - extent.Y;
            glyphArea.Bottom = box.Top;
        } else if (FLayout == blGlyphBottom) {
            box.Bottom = inner.Top + extent.Y;
            glyphArea.Top = box.Bottom;
        }
        if (!isEnabled())
            canvas.SetTextColor(clGrayText);
        canvas.TextRect(box, box.Left + (box.Width() - extent.X) / 2, box.Top, caption);
    }

    if (!FGlyph.Empty()) {
        // The filter and the transparency settings below work on this copy, so FGlyph stays
        // unchanged for the next painting.
        TBitmap glyph(FGlyph.Width(), FGlyph.Height(), pf24bit);
        glyph.Canvas().Brush().SetColor(FColor);
        glyph.Canvas().FillRect(TRect{0, 0, glyph.Width(), glyph.Height()});
        glyph.Canvas().Draw(0, 0, FGlyph);
        if (!isEnabled() && DisabledGlyphFilter != nullptr)
            DisabledGlyphFilter(glyph);
        // A smaller glyph is centred at its own size: 16 pixels in an area of 40 start 12 pixels
        // in. A larger one is squeezed into the area, width and height separately.
        if (glyph.Width() < glyphArea.Width()) {
            glyphArea.Left += (glyphArea.Width() - glyph.Width()) / 2;
            glyphArea.Right = glyphArea.Left + glyph.Width();
        }
        if (glyph.Height() < glyphArea.Height()) {
            glyphArea.Top += (glyphArea.Height() - glyph.Height()) / 2;
            glyphArea.Bottom = glyphArea.Top + glyph.Height();
        }
        // The lower-left pixel's colour is the glyph's transparent colour.
        glyph.SetTransparentMode(tmAuto);
        glyph.SetTransparent(true);
        canvas.StretchDraw(glyphArea, glyph);
    }

    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), BitmapToQImage(face));
}

// --- TCommandList

TCommandList::TCommandList(TCommandBar* bar) : FBar(bar) {}

TCommandList::~TCommandList()
{
    while (!FItems.empty()) {
        TCommandItem* item = FItems.back();
        FItems.pop_back();
        // The items live on as widgets; clearing the link keeps their destructors from calling
        // into a list that is gone.
        if (item->FList == this)
            item->FList = nullptr;
    }
}

TCommandItem* TCommandList::GetItem(int index) const
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    return FItems[size_t(index)];
}

int TCommandList::IndexOf(const TCommandItem* item) const
{
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : int(it - FItems.begin());
}

TCommandItem* TCommandList::AddAt(int position)
{
    auto* item = new TCommandItem(FBar);
    // The constructor has already appended the item to the bar's list, so it is taken out and put
    // in at the wanted place.
    Remove(item);
    Insert(position, item);
    return item;
}

void TCommandList::Insert(int position, TCommandItem* item)
{
    if (item == nullptr)
        return;
    // A negative position or one past the end appends. The list is not searched for the item, so a
    // caller moving one has to Remove it first.
    if (position < 0 || position >= GetCount())
        FItems.push_back(item);
    else
        FItems.insert(FItems.begin() + position, item);
    item->FList = this;
    item->SetImageIndex(item->ImageIndex());
    if (FBar != nullptr && !FBar->IsBusy())
        FBar->RequestLayout();
}

void TCommandList::Remove(TCommandItem* item)
{
    if (item == nullptr)
        return;
    auto it = std::find(FItems.begin(), FItems.end(), item);
    if (it != FItems.end())
        FItems.erase(it);
    // Checked because the item may meanwhile belong to another list. The item itself is not
    // deleted.
    if (item->FList == this)
        item->FList = nullptr;
    if (FBar != nullptr && !FBar->IsBusy())
        FBar->RequestLayout();
}

// --- TCommandBar

TCommandBar::TCommandBar(QWidget* owner) : QWidget(owner), FItems(std::make_unique<TCommandList>(this))
{
    resize(kDefaultBarWidth, kDefaultBarHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    FScrollBar = new QScrollBar(Qt::Horizontal, this);
    FScrollBar->hide();
    // Scrolling changes positions alone, so the lighter PlaceItems is enough.
    QObject::connect(FScrollBar, &QScrollBar::valueChanged, this, [this] { PlaceItems(); });
}

TCommandBar::~TCommandBar()
{
    // Keeps the removals below from laying out a bar that is being taken apart.
    FDestroying = true;
    const QList<TCommandItem*> children = findChildren<TCommandItem*>(Qt::FindDirectChildrenOnly);
    // The items are deleted here, while the list still exists, because each destructor removes its
    // item from it. Left to Qt's base class they would die after FItems.
    for (TCommandItem* item : children)
        delete item;
    FItems.reset();
}

void TCommandBar::SetBtnHeight(int32_t value)
{
    FBtnHeight = value <= 0 ? kMinimumButtonSide : value;
    RequestLayout();
}

void TCommandBar::SetBtnWidth(int32_t value)
{
    FBtnWidth = value <= 0 ? kMinimumButtonSide : value;
    RequestLayout();
}

void TCommandBar::SetDeferReorder(bool value)
{
    if (value == FDeferReorder)
        return;
    FDeferReorder = value;
    if (value)
        return;
    // Does the work that Loaded left out while the reordering was deferred.
    SetScrollPosition(0);
    LoadOrder();
    RefreshGlyphs();
    LayoutButtons();
}

void TCommandBar::SetItems(std::unique_ptr<TCommandList> items)
{
    // Replacing the old list destroys it, which detaches its items, though they remain child
    // widgets of the bar. A null list is accepted, hence the checks of FItems elsewhere.
    FItems = std::move(items);
    update();
}

void TCommandBar::SetImageList(TImageList* list)
{
    FImageList = list;
    if (!FLoading && !FDestroying)
        RefreshGlyphs();
}

void TCommandBar::SetColor(TColor color)
{
    FColor = color;
    update();
}

void TCommandBar::SetWrap(bool value)
{
    if (value == FWrap)
        return;
    FWrap = value;
    RequestLayout();
}

void TCommandBar::BeginUpdate()
{
    ++FUpdateCount;
}

void TCommandBar::EndUpdate()
{
    // A surplus call does not push the count below zero, which would upset the next pair. In
    // nested pairs the outermost one lays out.
    if (FUpdateCount > 0)
        --FUpdateCount;
    if (FUpdateCount == 0)
        LayoutButtons();
}

bool TCommandBar::ExecuteShortCut(TShortCut shortCut)
{
    if (!FItems)
        return false;
    for (int i = 0; i < FItems->GetCount(); ++i) {
        TCommandItem* item = FItems->GetItem(i);
        if (item->IsShown() && item->isEnabled() && item->ShortCut() == shortCut) {
            // The first match in list order wins, and the loop is left at once because the handler
            // may change the list.
            item->DoClick();
            return true;
        }
    }
    return false;
}

void TCommandBar::SaveOrder()
{
    if (FRegistryKey.empty() || FDestroying || !FItems)
        return;
    std::vector<AnsiString> names;
    // Hidden items are stored too, so they keep their place. An item without an object name leaves
    // an empty piece.
    for (int i = 0; i < FItems->GetCount(); ++i)
        names.push_back(QStringToAnsi(FItems->GetItem(i)->objectName()));
    try {
        // This hive belongs to the machine, so the order is shared by its users, and writing
        // normally needs raised rights.
        TRegistry registry(HKEY_LOCAL_MACHINE);
        if (registry.OpenKey(FRegistryKey, true))
            registry.WriteString(FRegistryItem, JoinCommandOrder(names));
    } catch (...) {
        // An order that cannot be kept is simply not kept.
    }
}

void TCommandBar::LoadOrder()
{
    if (FRegistryKey.empty() || FLoading)
        return;
    AnsiString stored;
    try {
        TRegistry registry(HKEY_LOCAL_MACHINE);
        // The key is not created just for reading; without one the order stays as it is.
        if (!registry.OpenKey(FRegistryKey, false))
            return;
        stored = registry.ReadString(FRegistryItem);
    } catch (...) {
        return;
    }
    QWidget* owner = window();
    int index = 0;
    for (const AnsiString& name : SplitCommandOrder(stored)) {
        if (name.empty())
            continue;
        QObject* component = owner->findChild<QObject*>(AnsiToQString(name));
        if (component == nullptr)
            continue;
        auto* item = dynamic_cast<TCommandItem*>(component);
        if (item == nullptr)
            return;
        // The index advances just for items found, so names that no longer exist leave no gap.
        // Items missing from the text end up behind the named ones: A, B, C with "C,A" stored
        // becomes C, A, B.
        item->SetIndex(index++);
    }
}

std::vector<bool> TCommandBar::ShownFlags() const
{
    std::vector<bool> shown;
    for (int i = 0; i < FItems->GetCount(); ++i)
        shown.push_back(FItems->GetItem(i)->IsShown());
    return shown;
}

std::vector<int32_t> TCommandBar::ButtonWidths() const
{
    // Each button is as wide as its caption needs, the bar's button width at the least: a
    // caption cut short ("Main M...") tells the operator nothing.
    std::vector<int32_t> widths;
    for (int i = 0; i < FItems->GetCount(); ++i)
        widths.push_back(FItems->GetItem(i)->FitWidth(FBtnWidth));
    return widths;
}

TCommandLayout TCommandBar::CurrentLayout() const
{
    if (FWrap)
        return WrapCommandButtons(ShownFlags(), ButtonWidths(), FBtnHeight, width());
    return LayoutCommandButtons(ShownFlags(), ButtonWidths(), FBtnHeight, ScrollPosition(), width());
}

void TCommandBar::LayoutButtons()
{
    if (!FItems)
        return;
    // Wrapped rows have nothing to scroll, and an old position would otherwise come back when
    // wrapping is turned off.
    if (FWrap)
        SetScrollPosition(0);
    const TCommandLayout layout = CurrentLayout();
    for (int i = 0; i < FItems->GetCount(); ++i)
        FItems->GetItem(i)->setGeometry(layout.Lefts[size_t(i)], layout.Tops[size_t(i)], layout.Widths[size_t(i)],
                                        FBtnHeight);
    FRange = layout.Range;
    // A changed height comes back through resizeEvent as another layout; with the same width that
    // one arrives at the same height, so it ends there.
    setFixedHeight(layout.Height);
    const int32_t barHeight = GetSystemMetrics(SM_CYHSCROLL);
    FScrollBar->setGeometry(0, height() - barHeight, width(), barHeight);
    FScrollBar->setPageStep(std::max(width(), 1));
    FScrollBar->setSingleStep(FBtnWidth);
    // Content of 500 in a bar of 200 scrolls from 0 to 300. When the range shrinks, Qt pulls the
    // value back into it, and valueChanged then moves the buttons.
    FScrollBar->setRange(0, std::max(FRange - width(), 0));
    FScrollBar->setVisible(!FWrap && FRange > width());
    // Items added later would otherwise lie over the scroll bar.
    FScrollBar->raise();
}

void TCommandBar::RequestLayout()
{
    if (!FLoading && !FDestroying)
        LayoutButtons();
}

void TCommandBar::PlaceItems()
{
    if (!FItems)
        return;
    const TCommandLayout layout = CurrentLayout();
    // Leaves sizes, the bar's height and the scroll range alone, so it can run from the scroll
    // bar's signal without starting another layout.
    for (int i = 0; i < FItems->GetCount(); ++i)
        FItems->GetItem(i)->move(layout.Lefts[size_t(i)], layout.Tops[size_t(i)]);
}

void TCommandBar::RefreshGlyphs()
{
    if (!FItems)
        return;
    for (int i = 0; i < FItems->GetCount(); ++i) {
        TCommandItem* item = FItems->GetItem(i);
        item->SetImageIndex(item->ImageIndex());
    }
}

void TCommandBar::SetReordering(bool flag)
{
    // This is a flag and not a counter, so an inner pair inside another would end the reordering
    // early.
    if (flag == FReordering)
        return;
    FReordering = flag;
    if (!flag) {
        RefreshGlyphs();
        RequestLayout();
    }
}

void TCommandBar::ApplyPendingSlots()
{
    const int count = FItems->GetCount();
    // Lowest slot first, so that later moves go behind those already placed. With A, B, C waiting
    // for slots 2, 0 and 1, the list turns into B, A, C and then B, C, A.
    for (int slot = 0; slot < count; ++slot) {
        for (int i = 0; i < FItems->GetCount(); ++i) {
            TCommandItem* item = FItems->GetItem(i);
            if (item->PendingSlot() == slot) {
                // Cleared before SetSlot, which stores the slot again if the item is still
                // loading; the items' Loaded must therefore have run.
                item->FPendingSlot = -1;
                item->SetSlot(slot);
                // SetSlot has reordered the list being walked, so the search starts afresh for the
                // next slot.
                break;
            }
        }
    }
}

int32_t TCommandBar::ScrollPosition() const
{
    return FScrollBar->value();
}

void TCommandBar::SetScrollPosition(int32_t position)
{
    FScrollBar->setValue(position);
}

void TCommandBar::Loaded()
{
    // Comes first because LoadOrder and RequestLayout do nothing while the bar is loading.
    FLoading = false;
    for (int i = 0; i < FItems->GetCount(); ++i)
        if (FItems->GetItem(i)->Loading())
            FItems->GetItem(i)->Loaded();
    if (FDeferReorder)
        return;
    SetScrollPosition(0);
    ApplyPendingSlots();
    // Runs after the pending slots so that the order the operator saved overrides them.
    LoadOrder();
    RefreshGlyphs();
    LayoutButtons();
}

void TCommandBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(FColor));
}

void TCommandBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The width decides where rows wrap and whether the scroll bar is needed.
    RequestLayout();
}

} // namespace kym
