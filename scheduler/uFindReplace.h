// "Find and Replace": finds entries by name (optionally only those with a date range or
// expired ones), replaces the first occurrence of the find text in entry names, and goes to
// an entry by number. A tool window of the Graphic Scheduler window.
#pragma once

#include <QWidget>

#include "platform/rtl/types.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kym {

class TSchedulerToolHost;

class TfrmFindReplace : public QWidget {
public:
    // The host stands for the Graphic Scheduler window and must be given.
    TfrmFindReplace(TSchedulerToolHost* host, QWidget* owner = nullptr);

    // The "Find + Replace" command: focus on the find text, window to the front.
    void ShowTool();
    // One search; replaceAll goes on to the end (the "Replace All" button) and hides the
    // window. Gives the number of entries replaced.
    int Search(bool replaceAll);
    void GotoEntry();

    QLineEdit* edtFind;
    QCheckBox* chkReplace;
    QLineEdit* edtReplace;
    QCheckBox* chkBackwards;
    QCheckBox* chkPrompt;
    QCheckBox* chkExpiring;
    QCheckBox* chkExpired;
    QCheckBox* chkStartTop;
    QPushButton* btnFindNext;
    QPushButton* btnReplaceAll;
    QPushButton* btnClose;
    QPushButton* btnGoto;

private:
    TSchedulerToolHost* FHost;
};

} // namespace kym
