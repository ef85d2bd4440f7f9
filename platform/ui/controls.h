// Small stand-ins for the class library's controls and system services that the program's
// own controls are built from: the fixed system metrics, keyboard short-cuts, a picture
// control, an image list and the classic button frame.
#pragma once

#include <cstdint>
#include <vector>

#include <QColor>
#include <QObject>
#include <QWidget>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"

namespace kym {

// --- System metrics: the classic scheme at 96 DPI, the same on every machine so that layouts
// computed from them do not depend on the desktop's theme.
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CXMENUCHECK = 71;
// 0 for an index not listed above.
int GetSystemMetrics(int index);

// --- Short-cuts: a virtual-key code in the low byte and modifier bits above it, as forms
// store them.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;
TShortCut ShortCut(Word virtualKey, bool shift, bool ctrl, bool alt);
// The short-cut of a Qt key with its modifiers; 0 for a key without a virtual-key code.
TShortCut ShortCutFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers);

// A colour value (system colours resolved) as Qt paints it.
QColor ToQColor(TColor color);

// A copy of a bitmap's pixels in a form Qt paints (palette and 15/16-bit layouts converted).
QImage BitmapToQImage(const TBitmap& bitmap);

// --- A control that shows a picture at its top-left corner (or centred in it) and lets code
// draw on it.
class TImage : public QWidget {
public:
    explicit TImage(QWidget* parent = nullptr);
    // Writable access counts as a change of the picture (see Generation).
    TPicture& Picture();
    const TPicture& Picture() const { return FPicture; }
    // The canvas of the picture as a bitmap; a picture of another kind is first drawn into a
    // bitmap of its size, which then replaces it.
    TCanvas& Canvas();
    // Draw the picture centred in the control instead of at its top-left corner.
    bool Center() const { return FCenter; }
    void SetCenter(bool center);
    // Draw the picture stretched over the whole control (before centring is considered).
    bool Stretch() const { return FStretch; }
    void SetStretch(bool stretch);
    // Grows whenever the picture may have changed, so that controls that copy from it know
    // their copy is stale.
    uint64_t Generation() const { return FGeneration; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TPicture FPicture;
    bool FCenter = false;
    bool FStretch = false;
    uint64_t FGeneration = 0;
};

// --- Equal-sized pictures fetched by index.
class TImageList : public QObject {
public:
    explicit TImageList(QObject* owner = nullptr, int32_t width = 16, int32_t height = 16);
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    int Count() const { return int(FImages.size()); }
    // Adds a copy drawn into the list's size; gives its index.
    int Add(const TBitmap& image);
    void Clear() { FImages.clear(); }
    // Copies picture `index` into bitmap (the list's size, 24 bits); false and an empty
    // bitmap for an index outside the list.
    bool GetBitmap(int index, TBitmap& bitmap) const;

private:
    int32_t FWidth;
    int32_t FHeight;
    std::vector<TBitmap> FImages;
};

// --- Classic frame controls.
constexpr uint32_t DFC_BUTTON = 4;
constexpr uint32_t DFCS_BUTTONPUSH = 0x0010;
constexpr uint32_t DFCS_INACTIVE = 0x0100;
constexpr uint32_t DFCS_PUSHED = 0x0200;
constexpr uint32_t DFCS_ADJUSTRECT = 0x2000;
constexpr uint32_t DFCS_FLAT = 0x4000;
// Draws a push button's frame and face over rect in the system colours; with
// DFCS_ADJUSTRECT rect comes back as the inside of the frame. Other kinds draw nothing.
void DrawFrameControl(TCanvas& canvas, TRect& rect, uint32_t kind, uint32_t state);

} // namespace kym
