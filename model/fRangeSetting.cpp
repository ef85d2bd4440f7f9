/*
 * Lets the user pick one whole number on a slider between two limits. The placement is computed by
 * a function that needs no widgets, from the limits and two measured heights; the dialog's
 * constructor takes those measurements and then places its controls by the result. The modal
 * helper keeps the dialog on the stack and copies the slider's value to the caller only after OK.
 * Qt parenting makes the dialog the owner of its controls, so they are not deleted by hand.
 */
#include "model/fRangeSetting.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>

#include "platform/rtl/strings.h"

namespace kym {

namespace {

// A span of at least this many units gets ten tick intervals; a shorter one keeps a tick per
// unit.
constexpr int64_t kTenTicksFromSpan = 20;

QString ToQString(const AnsiString& text) { return QString::fromUtf8(AnsiToUtf8(text)); }

Qt::Alignment QtAlignment(TRangeLabelAlign align)
{
    switch (align) {
    case TRangeLabelAlign::Center:
        return Qt::AlignHCenter | Qt::AlignTop;
    case TRangeLabelAlign::Right:
        return Qt::AlignRight | Qt::AlignTop;
    case TRangeLabelAlign::Left:
        break;
    }
    return Qt::AlignLeft | Qt::AlignTop;
}

} // namespace

// For 0 to 100 the ticks come every 10 units and a middle label reads 50. For 0 to 15 they stay
// one unit apart and there is no middle label, as 7.5 is not whole.
TRangeDialogLayout LayoutRangeDialog(int32_t rangeMin, int32_t rangeMax, int32_t barHeight, int32_t labelHeight)
{
    using L = TRangeDialogLayout;
    TRangeDialogLayout layout;
    // 64 bits: the limits may lie at both ends of the int32 range.
    int64_t span = int64_t(rangeMax) - rangeMin;
    if (span >= kTenTicksFromSpan)
        layout.TickInterval = int32_t(span / 10);
    layout.Labels.push_back(TRangeLabel{IntToStr(rangeMin), L::kBarLeft, TRangeLabelAlign::Left});
    layout.Labels.push_back(TRangeLabel{IntToStr(rangeMax), L::kBarLeft + L::kBarWidth - L::kLabelWidth,
                                        TRangeLabelAlign::Right});
    // An even span means the sum of the limits is even too, so it halves exactly: -5 and 3 give
    // -1. The sum is taken in 64 bits because two large limits would overflow 32.
    if (span % 2 == 0)
        layout.Labels.push_back(TRangeLabel{IntToStr((int64_t(rangeMin) + rangeMax) / 2),
                                            L::kBarLeft + (L::kBarWidth - L::kLabelWidth) / 2,
                                            TRangeLabelAlign::Center});
    // With a bar 20 high and labels 15 high, the labels start at 25, the buttons at 45 and the
    // client area ends at 85, 15 pixels below the buttons.
    layout.LabelTop = L::kBarTop + barHeight;
    layout.ButtonTop = layout.LabelTop + labelHeight + 5;
    // The form's height less its caption: Qt sizes the client area and the window manager
    // adds the caption.
    layout.ClientHeight = barHeight + labelHeight + 50;
    return layout;
}

AnsiString RangeDialogCaption(const AnsiString& effectName) { return effectName + " Setting"; }

TfrmRangeSetting::TfrmRangeSetting(QWidget* parent, const AnsiString& effectName, int32_t rangeMin, int32_t rangeMax,
                                   int32_t position)
    : QDialog(parent)
{
    using L = TRangeDialogLayout;
    setWindowTitle(ToQString(RangeDialogCaption(effectName)));

    TrackBar = new QSlider(Qt::Horizontal, this);
    TrackBar->setObjectName("TrackBar");
    // The range has to come before the value, because a slider clamps a new value to the range it
    // has at that moment.
    TrackBar->setRange(rangeMin, rangeMax);
    TrackBar->setValue(position);
    TrackBar->setTickPosition(QSlider::TicksBelow);

    // This label is only measured. It goes away at the end of the constructor and is not among the
    // visible ones.
    QLabel probe(this);
    probe.setText("0");
    int32_t barHeight = TrackBar->sizeHint().height();
    int32_t labelHeight = probe.sizeHint().height();
    TRangeDialogLayout layout = LayoutRangeDialog(rangeMin, rangeMax, barHeight, labelHeight);

    TrackBar->setTickInterval(layout.TickInterval);
    TrackBar->setGeometry(L::kBarLeft, L::kBarTop, L::kBarWidth, barHeight);
    for (const TRangeLabel& spec : layout.Labels) {
        auto* label = new QLabel(ToQString(spec.Text), this);
        label->setAlignment(QtAlignment(spec.Align));
        label->setGeometry(spec.Left, layout.LabelTop, L::kLabelWidth, labelHeight);
        RangeLabels.push_back(label);
    }

    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnOK->setGeometry(L::kOKLeft, layout.ButtonTop, L::kButtonWidth, L::kButtonHeight);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(L::kCancelLeft, layout.ButtonTop, L::kButtonWidth, L::kButtonHeight);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    setFixedSize(L::kFormWidth, layout.ClientHeight);
    // Without a primary screen the dialog keeps the position Qt gives it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->geometry();
        move(area.center() - QPoint(L::kFormWidth / 2, layout.ClientHeight / 2));
    }
}

int32_t TfrmRangeSetting::Position() const { return TrackBar->value(); }

bool ExecuteRangeSetting(QWidget* parent, const AnsiString& effectName, int32_t rangeMin, int32_t rangeMax,
                         int32_t& param1)
{
    // A starting value outside the limits is clamped by the slider, so OK can change param1 even
    // when the bar was not moved.
    TfrmRangeSetting dialog(parent, effectName, rangeMin, rangeMax, param1);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    param1 = dialog.Position();
    return true;
}

} // namespace kym
