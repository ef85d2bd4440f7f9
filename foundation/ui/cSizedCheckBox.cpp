/*
 * Fits a check box or radio button to its caption and puts the mark on the chosen side. A new
 * caption, a font change or switching auto-size on leads to AdjustBounds, which measures the label
 * text, lets SizedCheckBounds work out the rectangle and applies it as the geometry. The free
 * functions hold the arithmetic and touch no widget.
 */
#include "foundation/ui/cSizedCheckBox.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>

#include "platform/ui/controls.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int32_t kCaptionGap = 6;

} // namespace

int32_t SizedCheckAllowance()
{
    return GetSystemMetrics(SM_CXMENUCHECK) + GetSystemMetrics(SM_CXFRAME) + kCaptionGap;
}

AnsiString SizedCheckMeasureText(const AnsiString& caption)
{
    if (caption.empty() || caption == "&")
        return caption + " ";
    return caption;
}

// The left edge stays put for a mark on the left, the right edge for one on the right. With bounds
// from 10 to 110, a text width of 50 and an allowance of 30, the width becomes 80; a mark on the
// right then gives left = 10 + 100 - 80 = 30 and keeps 110 as the right edge.
TRect SizedCheckBounds(const TRect& bounds, int32_t textWidth, int32_t textHeight, TLeftRight checkPosition,
                       bool rightToLeft)
{
    TLeftRight side = checkPosition;
    if (rightToLeft)
        side = side == taLeftJustify ? taRightJustify : taLeftJustify;
    const int32_t width = textWidth + SizedCheckAllowance();
    int32_t left = bounds.Left;
    if (side == taRightJustify)
        left += bounds.Width() - width;
    return TRect{left, bounds.Top, left + width, bounds.Top + textHeight};
}

template <class Base> TSizedCaptionButton<Base>::TSizedCaptionButton(QWidget* parent) : Base(parent)
{
    AdjustBounds();
}

template <class Base> void TSizedCaptionButton<Base>::SetCaption(const AnsiString& caption)
{
    FCaption = caption;
    Base::setText(AnsiToQString(caption));
    Base::update();
    AdjustBounds();
}

template <class Base> void TSizedCaptionButton<Base>::SetAutoSize(bool value)
{
    if (value == FAutoSize)
        return;
    FAutoSize = value;
    if (value)
        AdjustBounds();
}

template <class Base> void TSizedCaptionButton<Base>::SetCheckPosition(TLeftRight value)
{
    if (value == FCheckPosition)
        return;
    FCheckPosition = value;
    ApplyCheckSide();
    Base::update();
}

template <class Base> bool TSizedCaptionButton<Base>::RightToLeftReading() const
{
    // Asks the application, not the widget, because ApplyCheckSide overwrites the widget's own
    // direction.
    return QApplication::layoutDirection() == Qt::RightToLeft;
}

template <class Base> void TSizedCaptionButton<Base>::ApplyCheckSide()
{
    // Qt draws the mark on the right of a right-to-left widget. Right-to-left reading swaps the
    // sides, so taRightJustify then gives true != true, a left-to-right widget with its mark on
    // the left, matching the swap in SizedCheckBounds.
    bool markRight = (FCheckPosition == taRightJustify) != RightToLeftReading();
    Base::setLayoutDirection(markRight ? Qt::RightToLeft : Qt::LeftToRight);
}

template <class Base> void TSizedCaptionButton<Base>::AdjustBounds()
{
    if (!FAutoSize)
        return;
    const QFontMetrics metrics(Base::font());
    const QRect measured = metrics.boundingRect(QRect(), Qt::TextExpandTabs | Qt::TextShowMnemonic,
                                                AnsiToQString(SizedCheckMeasureText(GetLabelText())));
    const QRect g = Base::geometry();
    const TRect bounds = SizedCheckBounds(TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()},
                                          measured.width(), measured.height(), FCheckPosition, RightToLeftReading());
    Base::setGeometry(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
}

template <class Base> void TSizedCaptionButton<Base>::changeEvent(QEvent* event)
{
    Base::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        AdjustBounds();
}

// The member bodies live in this file, so another Base needs its own instantiation here.
template class TSizedCaptionButton<QCheckBox>;
template class TSizedCaptionButton<QRadioButton>;

TSizedCheckBox* NewSizedCheckBox(const AnsiString& caption, QWidget* parent)
{
    auto* box = new TSizedCheckBox(parent);
    box->SetCaption(caption);
    return box;
}

TSizedRadioButton* NewSizedRadioButton(const AnsiString& caption, QWidget* parent)
{
    auto* button = new TSizedRadioButton(parent);
    button->SetCaption(caption);
    return button;
}

} // namespace kym
