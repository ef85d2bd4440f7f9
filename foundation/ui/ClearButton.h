// A push button without a face of its own: it copies the part of a picture (an image control
// behind it) that it covers and lightens and darkens that copy into a bevel, so the button looks
// cut out of the picture. The bevel can be tinted to one hue. The picture message box is built
// from these buttons over its background picture.
#pragma once

#include <cstdint>

#include <QPointer>
#include <QWidget>

#include "platform/gfx/graphics.h"
#include "platform/rtl/types.h"
#include "platform/ui/controls.h"
#include "platform/ui/forms.h"

namespace kym {

// Which component of a pixel a bevel amount changes.
enum tHlsSelect { hlsHue, hlsSaturation, hlsLuminance, hlsRGB };

// One bevel amount applied to a 32-bit face pixel (blue in the low byte). The pixel goes to
// the hue/lightness/saturation conversion as it is, which reads its low byte as red: on faces
// the hue scale therefore runs with red and blue exchanged (tint 60 spring green, 160 red, 220
// violet).
uint32_t AdjustPixelHLS(uint32_t pixel, int32_t amount, tHlsSelect select);
uint32_t TintPixel(uint32_t pixel, int32_t amount, uint8_t hue);

struct TBevelAmount {
    int32_t Amount = 0;
    tHlsSelect Select = hlsLuminance;
};
// Draws `rings` rings on a 32-bit face: top and left edges get `topLeft`, bottom and right
// edges `bottomRight`; the inside gets half of `topLeft`. With tint on, every pixel takes hue
// `tint` and the amounts go to its lightness. Rings that would reach past the middle of the
// face are limited to it.
void BevelFace(TBitmap& face, TBevelAmount topLeft, TBevelAmount bottomRight, int32_t rings, bool tintEnabled,
               uint8_t tint);

// Whether ch is the accelerator of caption: the character after a single '&', letter case
// ignored ("&&" stands for '&' itself).
bool IsAccel(char ch, const AnsiString& caption);

class TClearButton : public QWidget {
public:
    explicit TClearButton(QWidget* owner = nullptr);

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& caption);
    // Changing the font repaints the button.
    TFont& Font() { return FFont; }

    TImage* Image() const { return FImage; }
    void SetImage(TImage* image);
    int32_t BevelHeight() const { return FBevelHeight; }
    // Taken only when below half the button's height and below half its width.
    void SetBevelHeight(int32_t value);
    int32_t Highlight() const { return FHighlight; }
    void SetHighlight(int32_t value);
    int32_t Shadow() const { return FShadow; }
    void SetShadow(int32_t value);
    // Any selection but hlsLuminance turns the tint off.
    tHlsSelect HighlightHLS() const { return FHighlightHLS; }
    void SetHighlightHLS(tHlsSelect value);
    tHlsSelect ShadowHLS() const { return FShadowHLS; }
    void SetShadowHLS(tHlsSelect value);
    uint8_t Tint() const { return FTint; }
    void SetTint(uint8_t value);
    bool TintEnabled() const { return FTintEnabled; }
    // Taken only while both selections are hlsLuminance.
    void SetTintEnabled(bool value);

    // Enter clicks the button while it is framed; Escape clicks a Cancel button.
    bool Default() const { return FDefault; }
    void SetDefault(bool value);
    bool Cancel() const { return FCancel; }
    void SetCancel(bool value) { FCancel = value; }
    // Given to the parent form on a click.
    int32_t ModalResult() const { return FModalResult; }
    void SetModalResult(int32_t value) { FModalResult = value; }

    TNotifyEvent OnClick;

    bool Framed() const { return FFramed; }
    bool Pressed() const { return FPressed; }
    bool FacesSuspended() const { return FFacesSuspended; }
    const TBitmap& NormalFace() const { return FNormalFace; }
    const TBitmap& PressedFace() const { return FPressedFace; }

    // Ends the postponement of face building (the form is complete) and builds the faces.
    void Loaded();
    // Builds both faces from what lies behind the button, unless face building is postponed.
    void RebuildFaces();
    // Sets the parent form's modal result, then runs OnClick.
    void Click();
    // The form's dialog keys and accelerators; true when this button took the key.
    bool DialogKey(int key, Qt::KeyboardModifiers modifiers);
    bool DialogChar(char ch, Qt::KeyboardModifiers modifiers);

    // Draws the button as it shows now onto a bitmap of its size.
    void DrawTo(TBitmap& target);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend void UpdateClearButtonFrames(QWidget* window);
    void CopyBackground(TBitmap& face);
    bool FacesStale() const;
    void WatchWindow();
    bool CanFocus() const;

    AnsiString FCaption;
    TFont FFont;
    QPointer<TImage> FImage;
    TBitmap FNormalFace;
    TBitmap FPressedFace;
    tHlsSelect FShadowHLS = hlsLuminance;
    tHlsSelect FHighlightHLS = hlsLuminance;
    uint8_t FTint = 0;
    bool FTintEnabled = false;
    int32_t FBevelHeight = 3;
    int32_t FHighlight = 32;
    int32_t FShadow = -32;
    bool FFramed = false;
    bool FPressed = false;
    bool FTracking = false;
    bool FCancel = false;
    bool FDefault = false;
    bool FFacesSuspended = true;
    int32_t FModalResult = mrNone;
    // What the faces were built from: the picture's generation and both geometries.
    uint64_t FBuiltGeneration = 0;
    QRect FBuiltRect;
    QRect FBuiltImageRect;
    QPointer<QWidget> FWatchedWindow;
};

// Frames the clear buttons of a window after the focus moved: the focused clear button, or
// every Default button when the focus is on no clear button.
void UpdateClearButtonFrames(QWidget* window);

} // namespace kym
