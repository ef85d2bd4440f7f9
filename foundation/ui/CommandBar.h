// A horizontally scrolling row of command buttons, or (with Wrap set) rows of them that break
// at the bar's width so that every command stays in sight. Button glyphs come from an image
// list by index; the operator reorders buttons by dragging them with the right mouse button,
// and the order is kept in the registry and restored when the form has been built.
// The page editors and the graphic scheduler carry their command menus on such bars and offer
// every key to TCommandBar::ExecuteShortCut.
//
// A slot is an item's position among the shown items of its bar; hidden items keep their list
// position but take no slot and no room.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"
#include "platform/ui/controls.h"
#include "platform/ui/forms.h"

class QScrollBar;

namespace kym {

class TCommandBar;
class TCommandList;

// --- The bar's rules over the items' shown flags in list order

// The slot of the item at list position index: -1 when it is not shown.
int CommandSlotOf(const std::vector<bool>& shown, int index);
// Where an item taken out of the list goes to take slot `slot`: just after the slot-th shown
// item of the remaining list (the front for 0, the end when fewer are shown).
int CommandSlotPosition(const std::vector<bool>& shownOthers, int slot);
// The slot under a point of the bar's content (scrolled-away part included), given the cells of
// the shown buttons in order: the row under the point (the first above them all, the last below
// them), then the cell under it in that row, or the slot after the row's last cell right of it.
// The last list position at most, and never before the first.
int CommandDragTargetSlot(const TPoint& content, const std::vector<TRect>& shownCells, int count);

struct TCommandLayout {
    std::vector<int32_t> Lefts;  // per item in list order, in client coordinates
    std::vector<int32_t> Tops;   // per item in list order
    std::vector<int32_t> Widths; // per item in list order
    int32_t Range = 0;           // width of the widest row of shown items
    int32_t Height = 0;          // the bar's own height
};
// Items side by side from -scrollPos, each as wide as its entry in widths; a hidden item sits at
// the place of the next shown one. The bar is a button high, plus a scroll bar when the shown
// items reach past its width.
TCommandLayout LayoutCommandButtons(const std::vector<bool>& shown, const std::vector<int32_t>& widths, int32_t btnHeight,
                                    int32_t scrollPos, int32_t barWidth);
// Items in rows a button high: a button that would reach past barWidth starts the next row.
// The spare width of every row but the last is shared out among its buttons, so that the rows
// end flush with the bar; a hidden item sits at the place of the next shown one. The bar is as
// high as its rows.
TCommandLayout WrapCommandButtons(const std::vector<bool>& shown, const std::vector<int32_t>& widths, int32_t btnHeight,
                                  int32_t barWidth);

// The stored order: the names joined by ",". Splitting gives them back in order.
AnsiString JoinCommandOrder(const std::vector<AnsiString>& names);
std::vector<AnsiString> SplitCommandOrder(const AnsiString& text);

// How a disabled glyph is turned grey. The picture routines of the page model install their
// greying and half-white tint at start-up; until then a disabled glyph keeps its colours.
using TGlyphFilter = void (*)(TBitmap& glyph);
extern TGlyphFilter DisabledGlyphFilter;

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

// --- One button of a bar

class TCommandItem : public QAbstractButton {
public:
    explicit TCommandItem(QWidget* parent = nullptr);
    ~TCommandItem() override;

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& caption);
    TFont& Font() { return FFont; }
    TColor Color() const { return FColor; }
    void SetColor(TColor color);
    bool Flat() const { return FFlat; }
    void SetFlat(bool flat);
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout layout);
    TBitmap& Glyph() { return FGlyph; }
    // A copy of the picture; null clears the glyph.
    void SetGlyph(const TBitmap* glyph);
    // The width its caption needs in its font, and least at the least.
    int32_t FitWidth(int32_t least) const;

    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int index);
    TShortCut ShortCut() const { return FShortCut; }
    void SetShortCut(TShortCut shortCut) { FShortCut = shortCut; }
    QMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu* menu) { FPopupMenu = menu; }

    // The position in the bar's list (0 when detached); setting it moves the item there.
    int GetIndex() const;
    void SetIndex(int index);
    int GetSlot() const;
    void SetSlot(int slot);
    bool IsShown() const { return FVisible; }
    int PendingSlot() const { return FPendingSlot; }
    bool Dragging() const { return FDragging; }

    void RefreshGlyph();
    TCommandList* List() const { return FList; }
    void SetList(TCommandList* list);

    // While the form is being built, a slot given to the item waits until Loaded.
    bool Loading() const { return FLoading; }
    void BeginLoading() { FLoading = true; }
    void Loaded();

    TNotifyEvent OnClick;
    // Calls OnClick with the item as sender, when a handler is set.
    void DoClick();

    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class TCommandList;
    friend class TCommandBar;
    TCommandBar* ParentBar() const;
    void ParentChanged();
    int DragTarget(const QPoint& pointInItem) const;

    AnsiString FCaption;
    TFont FFont;
    TColor FColor = clBtnFace;
    bool FFlat = false;
    TButtonLayout FLayout = blGlyphLeft;
    TBitmap FGlyph;
    TCommandList* FList = nullptr;
    int FImageIndex = -1;
    int FPendingSlot = -1;
    TShortCut FShortCut = 0;
    QPointer<QMenu> FPopupMenu;
    bool FDragging = false;
    int FDragStartSlot = -1;
    bool FVisible = true;
    bool FLoading = false;
    bool FReparenting = false;
};

// --- The ordered items of a bar. The list does not own them: they belong to their parent
// bar (or whoever created them).
class TCommandList {
public:
    explicit TCommandList(TCommandBar* bar);
    // Detaches every remaining item, last first, without freeing it.
    ~TCommandList();
    TCommandList(const TCommandList&) = delete;
    TCommandList& operator=(const TCommandList&) = delete;

    TCommandBar* Bar() const { return FBar; }
    // Null outside 0..Count-1.
    TCommandItem* GetItem(int index) const;
    int GetCount() const { return int(FItems.size()); }
    int IndexOf(const TCommandItem* item) const;
    // A new item on the bar at the end, or at a position (-1: the end).
    TCommandItem* Add() { return AddAt(-1); }
    TCommandItem* AddAt(int position);
    // Position -1 or at or beyond the end appends; null is ignored.
    void Insert(int position, TCommandItem* item);
    void Remove(TCommandItem* item);

private:
    TCommandBar* FBar;
    std::vector<TCommandItem*> FItems;
};

// --- The bar

class TCommandBar : public QWidget {
public:
    explicit TCommandBar(QWidget* owner = nullptr);
    ~TCommandBar() override;

    int32_t BtnHeight() const { return FBtnHeight; }
    void SetBtnHeight(int32_t value);
    int32_t BtnWidth() const { return FBtnWidth; }
    void SetBtnWidth(int32_t value);
    bool DeferReorder() const { return FDeferReorder; }
    void SetDeferReorder(bool value);
    TCommandList* Items() const { return FItems.get(); }
    // Frees the current list and takes the given one.
    void SetItems(std::unique_ptr<TCommandList> items);
    TImageList* ImageList() const { return FImageList; }
    void SetImageList(TImageList* list);
    // Under HKEY_LOCAL_MACHINE; an empty key keeps no order.
    const AnsiString& RegistryKey() const { return FRegistryKey; }
    void SetRegistryKey(const AnsiString& key) { FRegistryKey = key; }
    const AnsiString& RegistryItem() const { return FRegistryItem; }
    void SetRegistryItem(const AnsiString& item) { FRegistryItem = item; }
    TColor Color() const { return FColor; }
    void SetColor(TColor color);
    // Rows instead of one scrolling row.
    bool Wrap() const { return FWrap; }
    void SetWrap(bool value);

    void BeginUpdate();
    void EndUpdate();
    bool ExecuteShortCut(TShortCut shortCut);
    void SaveOrder();
    void LoadOrder();
    void LayoutButtons();
    // LayoutButtons unless the bar is being built or destroyed.
    void RequestLayout();
    void RefreshGlyphs();
    void SetReordering(bool flag);
    bool Reordering() const { return FReordering; }
    bool IsBusy() const { return FReordering || FUpdateCount > 0; }
    void ApplyPendingSlots();

    int32_t ScrollPosition() const;
    void SetScrollPosition(int32_t position);
    QScrollBar* HorzScrollBar() const { return FScrollBar; }

    // The form marks the bar (and the items it gets meanwhile) as being built, and calls
    // Loaded once all items are in place: pending slots, the stored order and glyphs apply.
    bool Loading() const { return FLoading; }
    void BeginLoading() { FLoading = true; }
    void Loaded();
    bool Destroying() const { return FDestroying; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width of each item in list order.
    std::vector<int32_t> ButtonWidths() const;
    TCommandLayout CurrentLayout() const;
    void PlaceItems();
    std::vector<bool> ShownFlags() const;

    int32_t FBtnHeight = 50;
    int32_t FBtnWidth = 25;
    bool FDeferReorder = false;
    bool FWrap = false;
    std::unique_ptr<TCommandList> FItems;
    QPointer<TImageList> FImageList;
    AnsiString FRegistryKey;
    AnsiString FRegistryItem;
    TColor FColor = clBtnFace;
    int FUpdateCount = 0;
    bool FReordering = false;
    bool FLoading = false;
    bool FDestroying = false;
    int32_t FRange = 0;
    QScrollBar* FScrollBar = nullptr;
};

} // namespace kym
