// The clean-up tool's windows: the notice that comes first, the "Cleanup" dialog with its
// options, and the log window that shows every step of the run.
#pragma once

#include <QDialog>

#include "display/uCleanup.h"
#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;

namespace kym {

class TLogWindow;

class TfrmCleanupReadme : public TModalForm {
public:
    explicit TfrmCleanupReadme(QWidget* owner = nullptr);
    QTextEdit* Memo1;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

class TfrmLog : public QDialog {
public:
    explicit TfrmLog(QWidget* owner = nullptr);
    TLogWindow* LogWindow1;
    QPushButton* btnClose;

    void AddLine(const AnsiString& text);
    void ShowLog();
    // Enables Close and waits, handling events, until the operator closes the window or the
    // program ends.
    void WaitForClose();
    bool Done() const { return FDone; }

private:
    bool FDone = false;
};

// "Yes"/"No", "Protect"/"Unprotect" and "Dates" of one step.
struct TCleanupStepControls {
    QRadioButton* Yes;
    QRadioButton* No;
    QRadioButton* Protect;
    QRadioButton* Unprotect;
    QCheckBox* Dates;
};

class TfrmCleanup : public TModalForm {
public:
    explicit TfrmCleanup(QWidget* owner = nullptr);

    QLineEdit* edtSchedule;
    QPushButton* btnBrowseSchedule;
    QCheckBox* chkNoSchedules;
    QCheckBox* chkSubSchedules;
    QCheckBox* chkMoveDelExpired;
    QCheckBox* chkRemoveExpired;
    QCheckBox* chkRemoveMissing;
    QCheckBox* chkLimitDirectory;
    QLineEdit* edtDirectory;
    TCleanupStepControls Move;
    TCleanupStepControls Del;
    QLineEdit* edtTargetDirectory;
    QPushButton* btnBrowseTarget;
    QLineEdit* dteFrom;
    QLineEdit* dteTo;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    // The options as the controls set them.
    TCleanupOptions Options() const;
    void btnOkClick();
    void btnBrowseScheduleClick();
    void btnBrowseTargetClick();
};

// "MM/DD/YYYY" as a date; 0 when blank or not a date.
TDateTime ParseCleanupDate(const AnsiString& text);

// The notice, then on OK the tool itself.
void RunCleanupTool(QWidget* owner);

} // namespace kym
