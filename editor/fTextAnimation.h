// The text animation dialog: a line's entry and exit animations (effect, times, sizes, own
// settings and travel path) and the region where they may be seen. It works on copies and
// stores into the line only on OK.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kym {

class TTextLine;

class TfrmTextAnimation : public TModalForm {
public:
    explicit TfrmTextAnimation(QWidget* parent = nullptr);

    // True when OK was pressed and the line's records were updated.
    bool Execute(TTextLine& line);

    // The rectangle picker and the path editor (tests replace them).
    std::function<bool(QWidget* owner, TRect& rect)> PickRectangle;
    std::function<bool(QWidget* owner, TPoint origin, const TRect* bounds, AnsiString& path)> EditPath;

    QCheckBox* chkEntryEffect;
    QCheckBox* chkExitEffect;
    QGroupBox* pnlEntryEffect;
    QGroupBox* pnlExitEffect;
    QComboBox* cbEntryEffect;
    QComboBox* cbExitEffect;
    QSpinBox *spnEntryStartTime, *spnEntryEndTime, *spnEntryStartSize;
    QSpinBox *spnExitStartTime, *spnExitEndTime, *spnExitEndSize;
    QPushButton *btnEntryEffectProperties, *btnEntryTravelPath;
    QPushButton *btnExitEffectProperties, *btnExitTravelPath;
    QRadioButton* rdoFullScreen;
    QRadioButton* rdoBounded;
    QPushButton* btnSetRegion;

    // The copies being edited.
    AnsiString EntryOptions, ExitOptions;
    TRect Bounds;

    void UpdateButtons();
    void EffectProperties(bool entry);
    void TravelPath(bool entry);
    void SetRegion();

private:
    TTextLine* FLine = nullptr;
};

} // namespace kym
