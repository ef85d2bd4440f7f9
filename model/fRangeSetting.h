// The range dialog of effects with one number: a track bar between the effect's limits with
// the limits (and the middle, when it is whole) written under it.
#pragma once

#include <cstdint>
#include <vector>

#include <QDialog>

#include "platform/rtl/types.h"

class QLabel;
class QPushButton;
class QSlider;

namespace kym {

enum class TRangeLabelAlign { Left, Center, Right };

struct TRangeLabel {
    AnsiString Text;
    int32_t Left = 0;
    TRangeLabelAlign Align = TRangeLabelAlign::Left;
};

// Where everything of the dialog goes, in client pixels, for a range and the heights the
// track bar and a label take on this system.
struct TRangeDialogLayout {
    static constexpr int32_t kFormWidth = 200;
    static constexpr int32_t kBarLeft = 25;
    static constexpr int32_t kBarTop = 5;
    static constexpr int32_t kBarWidth = 150;
    static constexpr int32_t kLabelWidth = 50;
    static constexpr int32_t kOKLeft = 25;
    static constexpr int32_t kCancelLeft = 110;
    static constexpr int32_t kButtonWidth = 65;
    static constexpr int32_t kButtonHeight = 25;

    // Ticks every this many units; 1 is the track bar's own frequency.
    int32_t TickInterval = 1;
    // The minimum, the maximum and, for an even span, the middle.
    std::vector<TRangeLabel> Labels;
    int32_t LabelTop = 0;
    int32_t ButtonTop = 0;
    int32_t ClientHeight = 0;
};

TRangeDialogLayout LayoutRangeDialog(int32_t rangeMin, int32_t rangeMax, int32_t barHeight, int32_t labelHeight);
// "<name> Setting"
AnsiString RangeDialogCaption(const AnsiString& effectName);

class TfrmRangeSetting : public QDialog {
public:
    TfrmRangeSetting(QWidget* parent, const AnsiString& effectName, int32_t rangeMin, int32_t rangeMax,
                     int32_t position);

    int32_t Position() const;

    QSlider* TrackBar = nullptr;
    std::vector<QLabel*> RangeLabels;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
};

// Shows the dialog modally; on OK param1 takes the bar's position and the result is true.
bool ExecuteRangeSetting(QWidget* parent, const AnsiString& effectName, int32_t rangeMin, int32_t rangeMax,
                         int32_t& param1);

} // namespace kym
