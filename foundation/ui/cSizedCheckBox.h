// A check box and a radio button that size themselves to their caption, like a label with
// auto-size, and can put the check mark on either side. Used across the configuration and
// editor dialogs.
#pragma once

#include <QCheckBox>
#include <QRadioButton>

#include "platform/rtl/types.h"

namespace kym {

enum TLeftRight { taLeftJustify, taRightJustify };

// Room beside the caption for the mark: the menu check-mark width, the sizing frame and 6
// pixels.
int32_t SizedCheckAllowance();
// The caption as it is measured: an empty caption or a lone "&" measures as one blank more.
AnsiString SizedCheckMeasureText(const AnsiString& caption);
// New bounds for a caption of textWidth x textHeight: the allowance is added to the width,
// and with the mark on the right (after mirroring for right-to-left reading) the right edge
// stays where it was.
TRect SizedCheckBounds(const TRect& bounds, int32_t textWidth, int32_t textHeight, TLeftRight checkPosition,
                       bool rightToLeft);

// The shared behaviour of both controls over their Qt base.
template <class Base> class TSizedCaptionButton : public Base {
public:
    explicit TSizedCaptionButton(QWidget* parent = nullptr);

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& caption);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);
    TLeftRight CheckPosition() const { return FCheckPosition; }
    void SetCheckPosition(TLeftRight value);

    // Finishes what depends on the properties set while the form was built.
    void Loaded() { AdjustBounds(); }
    virtual void AdjustBounds();
    virtual AnsiString GetLabelText() const { return FCaption; }

protected:
    void changeEvent(QEvent* event) override;

private:
    bool RightToLeftReading() const;
    void ApplyCheckSide();

    AnsiString FCaption;
    bool FAutoSize = true;
    TLeftRight FCheckPosition = taLeftJustify;
};

class TCustomSizedCheckBox : public TSizedCaptionButton<QCheckBox> {
public:
    using TSizedCaptionButton<QCheckBox>::TSizedCaptionButton;
};

class TSizedCheckBox : public TCustomSizedCheckBox {
public:
    using TCustomSizedCheckBox::TCustomSizedCheckBox;
};

class TSizedRadioButton : public TSizedCaptionButton<QRadioButton> {
public:
    using TSizedCaptionButton<QRadioButton>::TSizedCaptionButton;
};

// A check box or radio button with its caption, sized to it.
TSizedCheckBox* NewSizedCheckBox(const AnsiString& caption, QWidget* parent);
TSizedRadioButton* NewSizedRadioButton(const AnsiString& caption, QWidget* parent);

extern template class TSizedCaptionButton<QCheckBox>;
extern template class TSizedCaptionButton<QRadioButton>;

} // namespace kym
