// A picture button: its face is cut out of prepared pictures of the whole button panel (one
// in the up state, one in the down state) and its caption is drawn over it, centred, with a
// dark shadow. The main window builds its large menu buttons from it and asks each button to
// draw itself into a composed picture of the whole menu.
#pragma once

#include <cstdint>
#include <functional>

#include <QPointer>
#include <QWidget>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"
#include "platform/ui/controls.h"
#include "platform/ui/forms.h"

namespace kym {

// Where the caption goes: the box it is centred in and clipped to, its horizontal centre and
// its top.
struct TImageButtonTextLayout {
    TRect Box;
    int32_t CenterX = 0;
    int32_t Top = 0;
};

// The caption's place for a button of width x height drawn at (x, y). An empty textRect
// means the whole button; otherwise textRect (in button coordinates) is moved to (x, y) and
// by the press shift. The shift of a pressed button is dropOffset + drop on each axis.
TImageButtonTextLayout ImageButtonTextLayout(int32_t x, int32_t y, int32_t width, int32_t height,
                                             const TRect& textRect, bool pressed, int32_t dropOffset,
                                             const TPoint& drop, int32_t textHeight);

// The caption's shadow colour: a quarter of each of the font colour's three low bytes (the
// raw value: system colours are not resolved), or clNone for a black caption.
TColor CaptionShadowColor(TColor fontColor);

// Everything a button needs to draw itself. The pictures are borrowed.
struct TImageButtonLook {
    int32_t Width = 0;
    int32_t Height = 0;
    AnsiString Caption;
    const TFont* Font = nullptr;
    bool Pressed = false;
    int32_t DropOffset = 1;
    TPoint Drop;
    TCanvas* UpFace = nullptr;   // canvases of the pictures holding the faces
    TCanvas* DownFace = nullptr;
    TRect ImageRect;
    TRect TextRect;
};
// Draws the face (when there is a picture for the state) and the caption with its top-left
// corner at (x, y).
void DrawImageButton(TCanvas& canvas, int32_t x, int32_t y, const TImageButtonLook& look);

// The program draws its button pictures itself: a face over rect of the picture, in the face
// colour shaded from light at the top to the colour itself at the bottom, with a two-pixel
// raised edge (up) or sunken edge (down). The main window draws each of its menu buttons into
// an up and a down picture of the whole panel this way.
void DrawImageButtonFace(TBitmap& picture, const TRect& rect, bool down, TColor face);

// Pointer tracking: a press anywhere on the button presses it; while tracking, the button is
// drawn pressed exactly while the pointer is inside. Each call says whether to repaint.
struct TImageButtonTracking {
    bool Pressed = false;
    bool Tracking = false;
    bool Press();
    bool Move(bool inside);
    bool Release();
};

using TMouseEvent = std::function<void(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                                       int32_t x, int32_t y)>;

class TImageButton : public QWidget {
public:
    explicit TImageButton(QWidget* owner = nullptr);

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& caption);
    // Changing the font repaints the button.
    TFont& Font() { return FFont; }

    int32_t DropOffset() const { return FDropOffset; }
    void SetDropOffset(int32_t value) { FDropOffset = value; }
    TImage* UpImage() const { return FUpImage; }
    void SetUpImage(TImage* image) { FUpImage = image; }
    TImage* DownImage() const { return FDownImage; }
    void SetDownImage(TImage* image) { FDownImage = image; }
    TImage* StoredImage() const { return FStoredImage; }
    void SetStoredImage(TImage* image) { FStoredImage = image; }

    // Set by the creator: where the face lies on all three pictures, the caption's box in
    // control coordinates (empty: the whole control) and the further shift while pressed.
    TRect ImageRect;
    TRect TextRect;
    TPoint Drop;

    bool Pressed() const { return FTracking.Pressed; }
    bool Tracking() const { return FTracking.Tracking; }

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    // Empty by design: an event of the control; the main window's buttons act on a click.
    TMouseEvent OnMouseMove;
    // Empty by design: as OnMouseMove.
    TMouseEvent OnMouseUp;

    // Draws the button (face and caption) with its top-left corner at (x, y) on any canvas.
    void DrawTo(TCanvas& canvas, int32_t x, int32_t y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    AnsiString FCaption;
    TFont FFont;
    int32_t FDropOffset = 1;
    QPointer<TImage> FUpImage;
    QPointer<TImage> FDownImage;
    QPointer<TImage> FStoredImage;
    TImageButtonTracking FTracking;
};

} // namespace kym
