// The crawl, contact-closure and VCR entry dialogs: many small settings packed
// into the entry's integers by the functions of uEntryFields.
#pragma once

#include <array>

#include "scheduler/dDetails.h"
#include "scheduler/uEntryFields.h"

class QListWidget;
class QTabWidget;

namespace kym {

// Edits one crawl entry. Beside its controls it holds Position and FollowingPage, which have no
// widget; a caller that wants a background in the preview sets FollowingPage before btnViewClick
// runs.
class TfrmDetailHCrawl : public TDetailDialog {
public:
    explicit TfrmDetailHCrawl(QWidget* owner);
    QLineEdit* edtFilename = nullptr;
    QPushButton* btnBrowse = nullptr;
    QSpinBox* spnSpeed = nullptr;
    TRadioGroup* grpMethod = nullptr;
    TRadioGroup* grpPosition = nullptr;
    TRadioGroup* rgScrollOnOff = nullptr;
    QCheckBox* chkPause = nullptr;
    QCheckBox* chkRepeat = nullptr;
    QCheckBox* chkDynamic = nullptr;
    QLineEdit* edtDynamic = nullptr;
    QPushButton* btnBrowseDynamic = nullptr;
    QSpinBox* spnRepeatCount = nullptr;
    QPushButton* btnView = nullptr;
    QPushButton* btnEditCrawl = nullptr;
    // The page entry that follows the crawl (the preview's background); may be empty.
    AnsiString FollowingPage;
    // Filled by Load, replaced by the value the preview returns and written by Store, so it must
    // survive between these calls.
    int32_t Position = 0; // Parm3
    void btnViewClick();

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

// Edits one contact-closure entry. The settings of the three tabs are kept together, and the index
// of the tab in front is saved along with them.
class TfrmDetailContact : public TDetailDialog {
public:
    explicit TfrmDetailContact(QWidget* owner);
    TMaskedSpinEdit* spnSeconds = nullptr;
    TRadioGroup* grpFunction = nullptr;
    QTabWidget* pcInterface = nullptr;
    TRadioGroup* grpPort = nullptr;
    QLineEdit* mskOther = nullptr;
    QLineEdit* mskMask = nullptr;
    QLineEdit* mskValue = nullptr;
    QComboBox* cbCOMport = nullptr;
    QCheckBox* chkRTS = nullptr;
    QCheckBox* chkDTR = nullptr;
    // CD, DSR, CTS, RI: high, low, no check.
    std::array<std::array<QRadioButton*, 3>, 4> rbLines{};
    QSpinBox* spnInterfacePort = nullptr;
    QListWidget* clbInterface = nullptr;
    // Reads the present control values without changing an entry, so it can be called while the
    // dialog is still open.
    TContactFields Fields() const;

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

// Edits one VCR or switcher entry. Its controls hold the whole state: Load overwrites them and
// Store reads them, with nothing kept in between.
class TfrmDetailVCR : public TDetailDialog {
public:
    explicit TfrmDetailVCR(QWidget* owner);
    QSpinBox* spnUnit = nullptr;
    TRadioGroup* grpCommand = nullptr;
    TRadioGroup* grpPause = nullptr;
    TRadioGroup* grpSwitcher = nullptr;
    QSpinBox* spnController = nullptr;
    QSpinBox* spnHours = nullptr;
    QSpinBox* spnMinutes = nullptr;
    QSpinBox* spnSeconds = nullptr;
    QSpinBox* spnPreRoll = nullptr;
    QSpinBox* spnOutput = nullptr;
    QSpinBox* spnVideo = nullptr;
    QSpinBox* spnAudio = nullptr;
    QLineEdit* edtFilename = nullptr;
    QPushButton* btnBrowse = nullptr;

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

} // namespace kym
