// The thumbnail box grid: a numbered range of equal boxes, each with an optional picture, a
// caption, a number line, a value and two small push buttons, paged with two arrow boxes.
// The grid keeps only a sparse list of box records; its owner fills them on demand.
//
// TBoxGrid is the grid without a window: layout, selection, scrolling, marking and the
// mouse and key rules, driven by plain calls so that it can be tested alone. TBoxSchedule is
// the painted widget around it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>

#include "platform/rtl/object.h"
#include "platform/rtl/types.h"

class QScrollBar;
class QTimer;

namespace kym {

enum TBoxSchedulerOption : uint32_t {
    bsoAltArrows = 1,
    bsoAlwaysArrows = 2,
    bsoCanHibernate = 4,
    bsoMultiSelect = 8,
    bsoNumberBoxes = 0x10,
    bsoOptimalFill = 0x20,
    bsoSingleLine = 0x40,
    bsoFileNames = 0x80,
};
using TBoxSchedulerOptions = uint32_t;
constexpr TBoxSchedulerOptions kDefaultBoxOptions = bsoCanHibernate | bsoMultiSelect | bsoOptimalFill;

enum TSpecialBox { sbNone, sbLeft, sbRight };

class TBoxList;

// One box's record; made by the list, never by the owner.
class TBoxItem {
public:
    explicit TBoxItem(int32_t number) : Number(number) {}
    ~TBoxItem();
    TBoxItem(const TBoxItem&) = delete;
    TBoxItem& operator=(const TBoxItem&) = delete;

    int32_t Number;
    std::function<void(TBoxItem*)> OnChange;
    bool OwnsPicture = true;
    bool DataRequested = false;
    double Stamp = 0;
    TObject* Data = nullptr;
    bool OwnsData = false;

    void Clear();
    void Assign(const TBoxItem& other);
    void ReleasePicture();
    // Takes the picture (owned when OwnsPicture); null releases it.
    void SetPicture(QImage* picture);
    void SetBitmap(const QImage& image);
    QImage* Picture() const { return FPicture; }
    QImage& GetPicture();
    bool HasPicture() const { return FPicture && !FPicture->isNull(); }

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& v);
    const AnsiString& NumberText() const { return FNumberText; }
    void SetNumberText(const AnsiString& v);
    int32_t Value() const { return FValue; }
    void SetValue(int32_t v);
    bool ShowValue() const { return FShowValue; }
    void SetShowValue(bool v);
    bool Marked() const { return FMarked; }
    void SetMarked(bool v);
    bool ZoomButton() const { return FZoomButton; }
    void SetZoomButton(bool v);
    bool EllipsisButton() const { return FEllipsisButton; }
    void SetEllipsisButton(bool v);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    bool HasZoom() const { return FZoomButton && FEnabled; }
    bool HasEllipsis() const { return FEllipsisButton && FEnabled; }

private:
    void Notify();
    QImage* FPicture = nullptr;
    AnsiString FCaption, FNumberText;
    int32_t FValue = 0;
    bool FShowValue = false, FMarked = false, FZoomButton = false, FEllipsisButton = false;
    bool FEnabled = true;
};

// The box records in ascending Number order. Change: (first number, count; -1 = to the end).
class TBoxList {
public:
    TBoxList() = default;
    ~TBoxList();
    std::function<void(int32_t first, int32_t count)> OnChange;

    TBoxItem& GetItem(int32_t n);             // made when missing
    TBoxItem* Find(int32_t n) const;          // null when missing
    int Count() const { return int(FItems.size()); }
    TBoxItem& At(int i) const { return *FItems[size_t(i)]; }
    void Clear();
    void ReleasePictures(int32_t a, int32_t b);
    void UnmarkAll();
    void MarkRange(int32_t a, int32_t b);
    int MarkedCount() const;
    void InsertSpace(int32_t at, int32_t count);
    void DeleteRange(int32_t at, int32_t count);
    // Stable order of the records first..last by compare (> 0: a after b), renumbered in place.
    void Sort(int32_t first, int32_t last, const std::function<int(const TBoxItem&, const TBoxItem&)>& compare);

private:
    void Hook(TBoxItem& item);
    void Changed(int32_t first, int32_t count) { if (OnChange) OnChange(first, count); }
    std::vector<std::unique_ptr<TBoxItem>> FItems;
};

// Mouse buttons and shift keys of the plain grid.
enum TBoxButton { bbLeft, bbRight, bbMiddle };
enum : uint32_t { bssShift = 1, bssCtrl = 2, bssAlt = 4 };

class TBoxGrid {
public:
    TBoxGrid();
    virtual ~TBoxGrid();

    // Events of the owner.
    std::function<void(int32_t)> OnRequestData, OnSelect, OnDeselect, OnZoom, OnEllipsis;
    std::function<void(int32_t index, TBoxButton button, uint32_t shift, int x, int y)> OnClick, OnDblClick;
    std::function<void(int32_t index)> OnStartDrag;

    TBoxList& Items() { return FItems; }
    TBoxItem& Item(int32_t n) { return FItems.GetItem(n); }

    // Sizes and options.
    void SetClientSize(int w, int h);
    int ClientWidth() const { return FClientW; }
    int ClientHeight() const { return FClientH; }
    int BoxWidth() const { return FBoxWidth; }
    int BoxHeight() const { return FBoxHeight; }
    void SetBoxWidth(int v);
    void SetBoxHeight(int v);
    int ArrowWidth() const { return FArrowWidth; }
    void SetArrowWidth(int v);
    TBoxSchedulerOptions Options() const { return FOptions; }
    void SetOptions(TBoxSchedulerOptions v);
    bool Has(TBoxSchedulerOption o) const { return (FOptions & o) != 0; }
    int EffectiveWidth() const { return FEffW; }
    int EffectiveHeight() const { return FEffH; }
    int HorzBoxes() const { return FHorz; }
    int VertBoxes() const { return FVert; }

    // Range and position.
    int32_t MinRange() const { return FMin; }
    int32_t MaxRange() const { return FMax; }
    void SetMinRange(int32_t v);
    void SetMaxRange(int32_t v);
    int32_t ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int32_t i);
    int32_t TopIndex() const { return FTop; }
    void SetTopIndex(int32_t v);
    void ScrollBy(int32_t d);

    // Layout.
    bool PrevShown() const;
    bool NextShown() const;
    int32_t PageSize() const;
    // How far Page Up and Page Down move: the boxes of a screen between both arrows, so
    // that the screen they scroll to follows on from the one before without a gap.
    int32_t PageStep() const;
    int32_t VisibleCount() const;
    int32_t LastVisible() const { return FTop + VisibleCount() - 1; }
    QRect BoxRect(int32_t i) const;
    QRect InnerRect(int32_t i) const;
    QRect ArrowRect(TSpecialBox which) const;
    int32_t RowStep() const;
    int32_t BoxAt(int x, int y) const;      // -1 off every box
    TSpecialBox ArrowAt(int x, int y) const;
    bool CanMove(TSpecialBox which) const;
    QRect ZoomRect(int32_t i) const;
    QRect EllipsisRect(int32_t i) const;

    // Marks.
    void MarkAll();
    bool IsMarked(int32_t i) const;
    std::vector<int32_t> MarkedBoxes() const;
    void ClearBoxes();

    // Input. Ticks are milliseconds of the caller's clock.
    bool KeyDown(int key);                   // Qt key codes; true when handled
    void MouseDown(TBoxButton button, uint32_t shift, int x, int y, int64_t tick);
    void MouseMove(uint32_t shift, int x, int y);
    void MouseUp(TBoxButton button, uint32_t shift, int x, int y);
    // The held arrow's timer: one more step.
    void ArrowTick();
    void StopArrowRepeat();
    TSpecialBox PressedArrow() const { return FArrow; }
    bool PointerInArrow() const { return FInArrow; }
    int PressState() const { return FPress; }
    int32_t PressedBox() const { return FPressedBox; }
    bool Marking() const { return FMarking; }
    int DoubleClickTime = 400;
    int DragThreshold = 3;

    // Repaints; the widget overrides them.
    virtual void InvalidateAll() {}
    virtual void InvalidateBox(int32_t) {}
    virtual void ArrowTimer(int /*ms; 0 stops*/) {}
    virtual void CaptureMouse(bool) {}

protected:
    void Recalc();
    void RangeChanged();

private:
    TBoxList FItems;
    int FClientW = 384, FClientH = 288;
    int FBoxWidth = 96, FBoxHeight = 96, FArrowWidth = 0;
    TBoxSchedulerOptions FOptions = kDefaultBoxOptions;
    int FEffW = 96, FEffH = 96, FHorz = 1, FVert = 1;
    int32_t FMin = 0, FMax = 32767, FItemIndex = 0, FTop = 0;
    // Arrow press.
    TSpecialBox FArrow = sbNone;
    int32_t FArrowStep = 0;
    bool FInArrow = false;
    // Box press.
    int FPress = 0;
    int32_t FPressedBox = -1;
    int FPressX = 0, FPressY = 0;
    int FLastUpX = -100, FLastUpY = -100;
    int64_t FLastTick = -1;
    int FClicks = 0;
    bool FMarking = false;
    int32_t FAnchor = 0;
};

// A box caption that fits `width` pixels: drawn with `font` as it is when it fits. A file name
// (fileNames) drops its folders, an address (IsAddressName) its scheme and folders but not its
// server; then the caption is drawn a little smaller, down to a 7-pixel font, and when still too
// wide it is shortened with an ellipsis (in front of a file name, which keeps its end; in the
// middle of an address, which keeps its server's start and its file name's end).
struct TFittedCaption {
    QFont Font;
    QString Text;
};
TFittedCaption FitBoxCaption(const QFont& font, const QString& text, int width, bool fileNames);

class TBoxSchedule : public QWidget, public TBoxGrid {
public:
    explicit TBoxSchedule(QWidget* parent = nullptr);
    ~TBoxSchedule() override;

    int ZoomShape = 0;
    // Replaces the default drawing of a box's contents when it returns true.
    std::function<bool(QPainter&, int32_t index, const QRect& rect)> OnDrawBox;
    // Drawn over the arrow box after its image.
    std::function<void(QPainter&, TSpecialBox which, const QRect& rect)> OnDrawSpecialBox;
    // A box's value shows as its decimal number unless this event gives another text.
    // Empty by design: an optional event of the control that no window of the program uses.
    std::function<AnsiString(const TBoxItem&)> OnGetIntDisplay;
    // Counts of pictures painted (for measurements).
    int64_t PaintedBoxes = 0;

    void InvalidateAll() override;
    void InvalidateBox(int32_t i) override;
    // The horizontal scroll bar: range MinRange..MaxRange, page = the page size, position =
    // TopIndex; moving it selects the box it shows first.
    void ShowScrollBar(bool on);
    QScrollBar* ScrollBar() const { return FScrollBar; }
    void ArrowTimer(int ms) override;
    void CaptureMouse(bool) override {}
    // The picture area of a box after its top lines and caption.
    QRect GetPictureRect(int32_t index);
    void DefaultDrawBox(QPainter& p, int32_t index, QRect rect, const QColor& colour);
    // The caption of a box as it is drawn (empty text for a box without one).
    TFittedCaption CaptionShown(int32_t index) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    bool event(QEvent*) override;

private:
    void PaintBox(QPainter& p, int32_t index);
    void PaintSpecialBox(QPainter& p, TSpecialBox which);
    QRect AreaOf(int32_t index, const QRect& inner, QRect* top, QRect* caption) const;
    void UpdateScrollInfo();
    QTimer* FTimer;
    QScrollBar* FScrollBar = nullptr;
    bool FScrollUpdating = false;
};

} // namespace kym
