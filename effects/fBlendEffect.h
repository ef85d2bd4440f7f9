// "Blend Effect": direction, colours, chromatic ramp, transparency and the gradient's points,
// with a live preview.
#pragma once

#include <cstdint>

#include <QWidget>

#include "platform/gfx/graphics.h"
#include "platform/ui/forms.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace kym {

// Declared ahead because the two small widgets point to the form and the form points to them.
class TfrmBlendEffect;

// A colour swatch: a left click asks its dialog for a new colour.
class TBlendSwatch : public QWidget {
public:
    TBlendSwatch(TfrmBlendEffect* form, QWidget* parent);
    // A plain field: setting it repaints nothing, so whoever changes it while the swatch is
    // visible must call update().
    TColor Color = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Not owned, and used without a check on a left click, so it must be a live form.
    TfrmBlendEffect* FForm;
};

// Holds no picture or settings of its own; painting and clicks both go to the form.
class TBlendPreview : public QWidget {
public:
    TBlendPreview(TfrmBlendEffect* form, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TfrmBlendEffect* FForm;
};

class TfrmBlendEffect : public TModalForm {
public:
    explicit TfrmBlendEffect(QWidget* parent = nullptr);

    void LoadSettings(int32_t value, int32_t param1, int32_t param2, int32_t param3, const AnsiString& text);
    void StoreSettings(int32_t& value, int32_t& param1, int32_t& param2, int32_t& param3, AnsiString& text) const;

    int32_t Direction() const;
    void SetDirection(int32_t direction);
    int32_t Flags() const;
    // What the preview shows, at the given size.
    void PaintPreview(TBitmap& bitmap) const;

    void grpDirectionClick();
    void clrFromMouseDown(TBlendSwatch* swatch);
    void pbPreviewMouseDown(Qt::MouseButton button, int32_t x, int32_t y);
    void UpdateHint();

    // Clicks set the points in percent of the preview's size, and (-1, -1) is the state before a
    // click. PT1 is the centre, or the from point for Directional; PT2 is the to point.
    TPoint PT1{-1, -1};
    TPoint PT2{-1, -1};

    // Qt's parent widgets own the controls, so the form doesn't delete them.
    QGroupBox* grpDirection = nullptr;
    // Indexed by direction value.
    QRadioButton* rbDirection[5] = {};
    QLabel* lblFrom = nullptr;
    TBlendSwatch* clrFrom = nullptr;
    QLabel* lblTo = nullptr;
    TBlendSwatch* clrTo = nullptr;
    QCheckBox* chkChroma = nullptr;
    QSlider* tbTransparent = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    TBlendPreview* pbPreview = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace kym
