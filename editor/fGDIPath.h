// The travel path editor: a 320 x 240 view of the display at a third of its size around the
// animated line's centre; left clicks add LINE points (Ctrl starts a curve of three points),
// right drags move any point, Backspace takes the last one back. TPathEditor holds the rules
// and the state without the window.
#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

#include "model/uHotSpots.h"
#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

namespace kym {

class TPathEditor {
public:
    // view: the view's size; display: the display's size (scale = display / third of view,
    // at least 1).
    TPathEditor(int32_t viewWidth, int32_t viewHeight, int32_t displayWidth, int32_t displayHeight);

    TPath Path;
    std::vector<TPoint> Pending;
    bool Collecting = false;
    bool Dragging = false;
    int DragPoint = -1;   // path point, -1 a pending point
    int DragIndex = 0;    // coordinate of the path point, or index of the pending point
    TPoint Origin;
    bool HasBounds = false;
    TRect Bounds;         // in view coordinates

    int32_t BoxWidth() const { return FBW; }
    int32_t BoxHeight() const { return FBH; }
    double ScaleX() const { return FSX; }
    double ScaleY() const { return FSY; }

    TPoint ToView(TPoint p) const;
    TPoint FromView(TPoint m) const;
    void SetOrigin(TPoint display);
    void SetBounds(const TRect& display);
    void LeftClick(TPoint view, bool ctrl);
    // Starts dragging the shown coordinate within 2 pixels (the last match); false when none.
    bool RightPress(TPoint view);
    void DragTo(TPoint view);
    void EndDrag();
    void Backspace();
    // OK: pending points become LINE points; the path's text.
    AnsiString Finish();

private:
    TPoint MapDisplay(TPoint display) const;
    int32_t FVW, FVH, FDW, FDH, FBW, FBH;
    double FSX, FSY;
};

class TPathView;

class TfrmGDIPath : public TModalForm {
public:
    explicit TfrmGDIPath(QWidget* parent = nullptr);
    ~TfrmGDIPath() override;

    void SetOrigin(TPoint display) { FEditor.SetOrigin(display); }
    void SetBounds(const TRect& display) { FEditor.SetBounds(display); }
    // True and the new path text on OK.
    bool Execute(AnsiString& pathText);

    TPathEditor& Editor() { return FEditor; }
    QWidget* pbPath;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    TPathEditor FEditor;
};

} // namespace kym
