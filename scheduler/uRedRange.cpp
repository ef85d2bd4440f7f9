/*
 * Shows a dialog that collects settings for a block of schedule entries and returns them in a
 * TRedRange. The constructor builds the controls and wires them so that editing a value ticks the
 * check box that says to apply it. Execute loads the caller's values, runs the dialog modally and
 * writes the results back only when it is accepted. Applying the settings to entries is left to
 * the caller.
 */
#include "scheduler/uRedRange.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "effects/uWipe.h"
#include "scheduler/MaskSpin.h"
#include "scheduler/dDetails.h"
#include "scheduler/dExpiry.h"
#include "scheduler/frmOKCancelExpiry.h"

namespace kym {

TfrmRedRange::TfrmRedRange(QWidget* owner) : QDialog(owner)
{
    setObjectName("frmRedRange");
    setWindowTitle("Block Details");
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    chkPageTime = new QCheckBox("Set Page Display Time To", this);
    chkPageTime->setObjectName("chkPageTime");
    spnPageTime = new TMaskedSpinEdit(this);
    spnPageTime->setObjectName("spnPageTime");
    SetDurationHandlers(spnPageTime, 0); // no upper limit
    spnPageTime->setFixedWidth(110);
    chkWipeSpeed = new QCheckBox("Set Wipe Speed To (1-16)", this);
    chkWipeSpeed->setObjectName("chkWipeSpeed");
    spnWipeSpeed = new QSpinBox(this);
    spnWipeSpeed->setObjectName("spnWipeSpeed");
    spnWipeSpeed->setRange(1, 16);
    grid->addWidget(chkPageTime, 0, 0);
    grid->addWidget(spnPageTime, 0, 1);
    grid->addWidget(chkWipeSpeed, 1, 0);
    grid->addWidget(spnWipeSpeed, 1, 1);
    outer->addLayout(grid);
    auto* wipes = new QHBoxLayout();
    // Execute translates these items by position, so their order must match the index mapping
    // there; the same goes for the alignment list.
    rgWipeMode = new TRadioGroup("Wipes", {"Do not set Wipe", "Insert Missing Wipes", "Change + Add Wipes"}, 1, this);
    rgWipeMode->setObjectName("rgWipeMode");
    wipes->addWidget(rgWipeMode);
    auto* wl = new QVBoxLayout();
    wl->addWidget(new QLabel("Wipe to Insert/Change", this));
    cbWipes = new QComboBox(this);
    cbWipes->setObjectName("cbWipes");
    for (TWipe* w = FirstWipe(); w; w = NextWipe(w))
        cbWipes->addItem(QString::fromStdString(w->DisplayName));
    wl->addWidget(cbWipes);
    wl->addStretch(1);
    wipes->addLayout(wl);
    outer->addLayout(wipes);
    chkExpiry = new QCheckBox("Set Expiry", this);
    chkExpiry->setObjectName("chkExpiry");
    outer->addWidget(chkExpiry);
    auto* log = new QGroupBox(this);
    auto* ll = new QHBoxLayout(log);
    chkLogging = new QCheckBox("Set Logging", log);
    chkLogging->setObjectName("chkLogging");
    rbLogOn = new QRadioButton("ON", log);
    rbLogOn->setObjectName("rbLogOn");
    rbLogOff = new QRadioButton("OFF", log);
    rbLogOff->setObjectName("rbLogOff");
    ll->addWidget(chkLogging);
    ll->addWidget(rbLogOn);
    ll->addWidget(rbLogOff);
    outer->addWidget(log);
    rgAlign = new TRadioGroup("Display Alignment", {"No Change", "Default", "Stretch", "Top - Left Corner",
                                                    "Bottom - Left Corner", "Top - Right Corner",
                                                    "Bottom - Right Corner"}, 2, this);
    rgAlign->setObjectName("rgAlign");
    outer->addWidget(rgAlign);
    auto* frame = new TframeOKCancelExpiry(this);
    // Expiry is reached through this dialog's own check box, so the frame's button is hidden.
    frame->btnExpiry->setVisible(false);
    outer->addWidget(frame);

    // textEdited is sent for typing but not for text set by the program; the up and down buttons
    // are therefore connected separately.
    connect(spnPageTime, &QLineEdit::textEdited, this, [this] { chkPageTime->setChecked(true); });
    connect(spnPageTime->btnUp, &QAbstractButton::clicked, this, [this] { chkPageTime->setChecked(true); });
    connect(spnPageTime->btnDown, &QAbstractButton::clicked, this, [this] { chkPageTime->setChecked(true); });
    // valueChanged also fires when Execute loads the value, so FLoading keeps that from ticking
    // the box.
    connect(spnWipeSpeed, &QSpinBox::valueChanged, this, [this] {
        if (!FLoading)
            chkWipeSpeed->setChecked(true);
    });
    // clicked comes from the user, not from setChecked, so loading the ON or OFF state does not
    // tick "Set Logging".
    connect(rbLogOn, &QRadioButton::clicked, this, [this] { chkLogging->setChecked(true); });
    connect(rbLogOff, &QRadioButton::clicked, this, [this] { chkLogging->setChecked(true); });
    // Only a user's tick opens the expiry dialog, and cancelling it takes the tick away again. It
    // works on ExpiryCopy, so the caller's expiry stays untouched until this dialog is accepted.
    connect(chkExpiry, &QCheckBox::clicked, this, [this](bool on) {
        if (!on)
            return;
        TfrmDetailExpiry dlg(this);
        if (!dlg.Execute(ExpiryCopy))
            chkExpiry->setChecked(false);
    });
}

bool TfrmRedRange::Execute(TRedRange& r)
{
    FLoading = true;
    spnPageTime->SetValue(r.PageTime);
    // A speed outside the range is pulled to its nearest end: 0 becomes 1 and 20 becomes 16.
    spnWipeSpeed->setValue(std::clamp(r.WipeSpeed, 1, 16));
    // Page time and wipe speed start unticked whatever the caller's flags say, unlike expiry,
    // logging and alignment, which keep theirs.
    chkPageTime->setChecked(false);
    chkWipeSpeed->setChecked(false);
    rgWipeMode->SetItemIndex(r.WipeMode == rwInsertMissing ? 1 : r.WipeMode == rwChangeAndAdd ? 2 : 0);
    // MatchFixedString ignores case. An unknown name falls back to the first wipe, or to no
    // selection when the list is empty.
    int w = cbWipes->findText(QString::fromStdString(r.WipeName), Qt::MatchFixedString);
    cbWipes->setCurrentIndex(w >= 0 ? w : (cbWipes->count() > 0 ? 0 : -1));
    chkExpiry->setChecked(r.SetExpiry);
    ExpiryCopy.Assign(r.Expiry);
    chkLogging->setChecked(r.SetLogging);
    (r.LoggingOn ? rbLogOn : rbLogOff)->setChecked(true);
    // Bits 12 to 15 hold the alignment, and item 0 is kept for "No Change". For example 0x2000
    // gives 2 + 1 = 3, "Top - Left Corner"; on the way back (3 - 1) << 12 is 0x2000 again.
    rgAlign->SetItemIndex(r.SetAlignment ? ((r.Alignment >> 12) & 0x0F) + 1 : 0);
    FLoading = false;
    if (exec() != QDialog::Accepted)
        return false;
    // Values are written back even when their check box is off, so a caller must look at the
    // matching Set flag before using one.
    r.SetPageTime = chkPageTime->isChecked();
    r.PageTime = spnPageTime->ValueInRange();
    r.SetWipeSpeed = chkWipeSpeed->isChecked();
    r.WipeSpeed = spnWipeSpeed->value();
    int mode = rgWipeMode->ItemIndex();
    r.WipeMode = mode == 1 ? rwInsertMissing : mode == 2 ? rwChangeAndAdd : rwNone;
    r.WipeName = cbWipes->currentText().toStdString();
    r.SetExpiry = chkExpiry->isChecked();
    r.Expiry.Assign(ExpiryCopy);
    r.SetLogging = chkLogging->isChecked();
    r.LoggingOn = rbLogOn->isChecked();
    int align = rgAlign->ItemIndex();
    r.SetAlignment = align > 0;
    r.Alignment = align > 0 ? (align - 1) << 12 : 0;
    return true;
}

} // namespace kym
