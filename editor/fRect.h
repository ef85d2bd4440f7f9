// The rectangle picker: a rubber band with nine handles drawn over a still of the screen; the
// operator drags the handles (Shift keeps the starting ratio), Enter accepts, Escape cancels and
// Home resets to the whole display. The drag rules are plain (TRectDrag) and used without the
// window.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>

#include "platform/rtl/types.h"

class QEventLoop;
class QLabel;
class QFrame;

namespace kym {

// The rectangle being edited and its nine handles (1 top-left .. 9 bottom-right, 5 centre).
struct TRectDrag {
    TRect Rect;
    double Ratio = 1.0;
    int Handle = 0;             // the dragged handle, 0 none
    TPoint Reference;           // its reference point when the drag began
    TRect Squares[10];
    TPoint Refs[10];

    // Ratio from the rectangle (width / height; 1.0 unless positive and finite).
    void Start(const TRect& rect);
    void ComputeHandles();
    // The last handle whose square holds the point (0 none).
    int HandleAt(int32_t x, int32_t y) const;
    // Mouse down: picks the handle and remembers its reference point; false when none.
    bool Press(int32_t x, int32_t y);
    // Mouse move with a handle: changes and normalises the rectangle.
    void Move(int32_t x, int32_t y, bool shift);
    void Normalise();
};

// The display's size; the primary screen's while no display area is known.
TPoint DisplaySizeOrScreen();

// "%d,%d -> %d,%d (w=%d, h=%d)" of the normalised rectangle.
AnsiString DimensionText(const TRect& rect);

class TfrmRectangle : public QWidget {
public:
    explicit TfrmRectangle(QWidget* owner = nullptr);
    ~TfrmRectangle() override;

    // Shows the picker from the rectangle; true and the new rectangle after Enter, false and
    // the rectangle unchanged after Escape or any other close (the window manager's, a hide,
    // the picker's owner going away).
    bool Execute(TRect& rect);

    TRectDrag& Drag() { return FDrag; }
    QFrame* pnlInstructions;
    QLabel* stInstructions;
    QLabel* stDimensions;
    // The screen still the picker draws over (taken when it is shown).
    QImage Still;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Changed();
    void Finish(bool ok);
    TRectDrag FDrag;
    QEventLoop* FLoop = nullptr;
    QWidget* FOverlay = nullptr;
    bool FResult = false;
    bool FFinished = false;
    bool* FAlive = nullptr;     // Execute's flag, cleared when the picker is freed under it
};

// The picker run once on rect: true and the chosen rectangle on Enter, false on Escape.
bool PickRectangle(QWidget* owner, TRect& rect);

} // namespace kym
