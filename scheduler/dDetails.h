// The schedule-entry detail dialogs (every small kind) and the page entry dialog
// with its region synchronisation grid. Each dialog lives for one EditEntry call:
// it loads the entry into its controls, runs modally and writes the controls back on OK only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QGroupBox>
#include <QStringList>
#include <QTableWidget>

#include "model/dDetailForm.h"
#include "model/uExpiry.h"
#include "platform/rtl/types.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace kym {

class TMaskedSpinEdit;
class TWipe;
class TframeOKCancelExpiry;

// A group of radio buttons with an item index (-1: none), as the class library's radio group.
class TRadioGroup : public QGroupBox {
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);
    int ItemIndex() const;
    void SetItemIndex(int index);
    QRadioButton* Button(int index) const { return FButtons[size_t(index)]; }
    int Count() const { return int(FButtons.size()); }
    std::function<void()> OnClick; // a button chosen by the user

private:
    std::vector<QRadioButton*> FButtons;
    QButtonGroup* FGroup = nullptr;
};

// What every detail dialog shares: the caption, a body and the OK/Cancel/Expiry frame, the
// private expiry copy, duration fields and message routing.
class TDetailDialog : public TDetailForm {
public:
    TDetailDialog(QWidget* owner, const QString& caption, bool expiry);

    bool EditEntry(TSched* entry) override;

    TframeOKCancelExpiry* frameOKCancelExpiry1 = nullptr;
    QPushButton* btnExpiry = nullptr;
    TExpiry FExpiry; // the copy the Expiry button edits
    void btnExpiryClick();
    // The entry, while EditEntry runs.
    TSched* Entry() const { return FEntry; }

protected:
    virtual void Load(const TSched& entry) = 0;
    // false: OK without a result (EditEntry gives False, the entry stays).
    virtual bool Store(TSched& entry) = 0;
    QVBoxLayout* Body = nullptr;
    TMaskedSpinEdit* DurationEdit(const char* name, int32_t maxSeconds);
    QLineEdit* FileRow(const QString& caption, const char* name, QPushButton** browse);
    // Runs an action, showing any exception's text as a message.
    void Guard(QPushButton* button, const std::function<void()>& action);
    // Wires a page-file row's Browse, View and Edit Page buttons. They act on the typed name when
    // it was changed, else on the kept entry; Browse starts there too when browseFromTyped, and
    // a chosen file becomes the kept entry. changed runs after Browse and Edit Page.
    void ConnectPageButtons(QLineEdit* name, AnsiString& fullEntry, QPushButton* browse, QPushButton* view,
                            QPushButton* edit, bool browseFromTyped, std::function<void()> changed);
    bool FUsesExpiry;
    TSched* FEntry = nullptr;
};

class TfrmDetailMovie : public TDetailDialog {
public:
    TfrmDetailMovie(QWidget* owner, int32_t kind);
    QLineEdit* edtFilename = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnPlay = nullptr;
    QCheckBox* chkLog = nullptr;
    QCheckBox* chkDuckAudio = nullptr;
    QCheckBox* chkManualTime = nullptr;
    TMaskedSpinEdit* spnSeconds = nullptr;
    QSlider* tbVolume = nullptr;
    AnsiString BrowseFilter() const;
    void btnBrowseClick();
    void btnPlayClick();

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

class TfrmDetailSound : public TDetailDialog {
public:
    explicit TfrmDetailSound(QWidget* owner);
    QLineEdit* edtFilename = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnPlay = nullptr;
    TRadioGroup* rgSoundType = nullptr;

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

// Kinds 4 and 5.
class TfrmDetailSubSched : public TDetailDialog {
public:
    TfrmDetailSubSched(QWidget* owner, bool runSchedule);
    QLineEdit* edtFilename = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnEdit = nullptr;
    QSpinBox* spnAdapter = nullptr;   // run-schedule only
    QCheckBox* chkAudio = nullptr;    // run-schedule only
    void btnEditClick();

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
    bool FRun;
};

class TfrmDetailWakeUp : public TDetailDialog {
public:
    explicit TfrmDetailWakeUp(QWidget* owner);
    QLineEdit* edtFilename = nullptr;
    QLineEdit* txtDescription = nullptr;
    TMaskedSpinEdit* spnSeconds = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnView = nullptr;
    QPushButton* btnEditPage = nullptr;
    AnsiString FullEntry; // the kept picture entry
    void UpdateDescription();

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

class TfrmDetailWipe : public TDetailDialog {
public:
    explicit TfrmDetailWipe(QWidget* owner);
    QComboBox* cbWipeName = nullptr;
    QSpinBox* spnSpeed = nullptr;
    QPushButton* btnProperties = nullptr;
    AnsiString Options; // the working copy of Config
    void btnPropertiesClick();
    TWipe* SelectedWipe() const;

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
    void UpdateProperties();
};

class TfrmDetailTimeLoop : public TDetailDialog {
public:
    explicit TfrmDetailTimeLoop(QWidget* owner);
    TRadioGroup* grpDayOfWeek = nullptr;
    QCheckBox* chkHour = nullptr;
    QCheckBox* chkMinute = nullptr;
    QSpinBox* spnDate = nullptr;
    QSpinBox* spnHour = nullptr;
    QSpinBox* spnMinute = nullptr;
    void ApplyRules();

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

class TfrmDetailAnalog : public TDetailDialog {
public:
    explicit TfrmDetailAnalog(QWidget* owner);
    TMaskedSpinEdit* spnSeconds = nullptr;
    QCheckBox* chkArabic = nullptr;
    QCheckBox* chkOption = nullptr;
    QCheckBox* chkAllHours = nullptr;
    QCheckBox* chkUpper = nullptr;
    QCheckBox* chkLower = nullptr;
    QSpinBox* spnFace = nullptr;
    QPushButton* btnView = nullptr;
    QWidget* pnlPosition = nullptr;
    AnsiString ClockIniFile;
    // For a clock item of a page: the new flags, or -1 when cancelled.
    int32_t EditClockItem(int32_t flags);
    bool EditEntry(TSched* entry) override;

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

class TfrmDetailPassword : public TDetailDialog {
public:
    explicit TfrmDetailPassword(QWidget* owner);
    QLineEdit* edtPassword = nullptr;

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

class TfrmDetailComment : public TDetailDialog {
public:
    explicit TfrmDetailComment(QWidget* owner);
    QPlainTextEdit* Memo1 = nullptr;

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

class TfrmDetailInternet : public TDetailDialog {
public:
    explicit TfrmDetailInternet(QWidget* owner);
    QLineEdit* edtFilename = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnView = nullptr;
    QCheckBox* chkLog = nullptr;
    QCheckBox* chkDuckAudio = nullptr;
    QCheckBox* chkLocalFile = nullptr;
    TMaskedSpinEdit* spnSeconds = nullptr;

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

class TfrmDetailPellorin : public TDetailDialog {
public:
    explicit TfrmDetailPellorin(QWidget* owner);
    TRadioGroup* rgDisplayOption = nullptr;

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

class TfrmDetailPackage : public TDetailDialog {
public:
    explicit TfrmDetailPackage(QWidget* owner, const QString& caption = "Package Details");
    QLabel* lblName = nullptr;
    QLineEdit* edtName = nullptr;

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

class TfrmDetailRepeat : public TfrmDetailPackage {
public:
    explicit TfrmDetailRepeat(QWidget* owner);
    QRadioButton* rbNumberTimes = nullptr;
    QRadioButton* rbNumberMinutes = nullptr;
    QSpinBox* spnRepeat = nullptr;

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
};

// --- page entries -------------------------------------------------------------------

// Grid-cell buttons (shared with the Multi-VGA tool). Flags: 1 pressed, 0x10 focused, 0x20 an
// extra outer frame. Gives the content rectangle.
QRect DrawCellButton(QPainter& p, const QRect& cell, int32_t flags);
void DrawCellCaption(QPainter& p, const QRect& rect, const QString& text);
void DrawGridButton(QPainter& p, const QRect& rect, const QString& caption, int32_t flags);

class TfrmDetailFile;

// The "Region Synchronization" grid: a header row and regions 1 to 5; "On" and "Browse" act as
// buttons pressed with the left mouse button.
class TRegionSyncGrid : public QTableWidget {
public:
    explicit TRegionSyncGrid(TfrmDetailFile* form);
    int PressedRow = -1, PressedCol = -1;
    bool ButtonHeld = false, PressedShown = false;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TfrmDetailFile* FForm;
};

class TfrmDetailFile : public TDetailDialog {
public:
    explicit TfrmDetailFile(QWidget* owner);
    QLineEdit* edtFilename = nullptr;
    QLineEdit* txtDescription = nullptr;
    TMaskedSpinEdit* spnSeconds = nullptr;
    QCheckBox* chkLog = nullptr;
    QCheckBox* chkDuckAudio = nullptr;
    QCheckBox* chkNeedAuth = nullptr;
    TRadioGroup* rgAlign = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnView = nullptr;
    QPushButton* btnEditPage = nullptr;
    QGroupBox* pnlRegionSync = nullptr;
    TRegionSyncGrid* dg = nullptr;

    // Shows the region grid (call before EditEntry).
    void ShowRegionSync(bool show);
    bool RegionSyncShown() const { return FRegionSync; }
    AnsiString FullEntry;   // the picture entry the box stands for
    AnsiString SyncText;    // REGIONSYNC's value
    void UpdateDescription();
    // A region's "On" or "Browse" cell pressed and released inside (column 1 or 3).
    void RegionCellClick(int region, int column);

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;
    bool FRegionSync = false;
};

} // namespace kym
