// "Block Details": settings for every entry of the marked range (the red range).
// The settings object TRedRange and the rule that applies it to one entry are in uEntryFields.
#pragma once

#include <QDialog>

#include "scheduler/uEntryFields.h"

class QCheckBox;
class QComboBox;
class QRadioButton;
class QSpinBox;

namespace kym {

class TMaskedSpinEdit;
class TRadioGroup;

class TfrmRedRange : public QDialog {
public:
    explicit TfrmRedRange(QWidget* owner = nullptr);
    // Shows the settings; on OK writes them back and gives true.
    bool Execute(TRedRange& range);

    QCheckBox* chkPageTime = nullptr;
    TMaskedSpinEdit* spnPageTime = nullptr;
    QCheckBox* chkWipeSpeed = nullptr;
    QSpinBox* spnWipeSpeed = nullptr;
    TRadioGroup* rgWipeMode = nullptr; // "Do not set Wipe", "Insert Missing Wipes", "Change + Add Wipes"
    QComboBox* cbWipes = nullptr;
    QCheckBox* chkExpiry = nullptr;
    QCheckBox* chkLogging = nullptr;
    QRadioButton* rbLogOn = nullptr;
    QRadioButton* rbLogOff = nullptr;
    TRadioGroup* rgAlign = nullptr;    // "No Change", then the six alignments
    TExpiry ExpiryCopy;

private:
    bool FLoading = false;
};

} // namespace kym
