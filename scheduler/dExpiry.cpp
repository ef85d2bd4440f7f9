/*
 * Edits a TExpiry in a modal window. The constructor builds the controls once; Execute loads them
 * from the caller's expiry, runs the window and writes back only when it is accepted, so
 * cancelling leaves the caller's value as it was. Weekdays are numbered from 0 for Sunday in the
 * check boxes and in the loaded fields. Tooltip events of the child widgets pass through
 * eventFilter, which shows their text in the status bar.
 */
#include "scheduler/dExpiry.h"

#include <QCheckBox>
#include <QDate>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "foundation/ui/uAddCtrls.h"
#include "scheduler/dDetails.h"
#include "scheduler/frmOKCancelExpiry.h"
#include "scheduler/uEntryFields.h"

namespace kym {

namespace {

// The four edits share these settings and differ only in kind. Blank is turned off because Execute
// reads a date or time from each of them.
TDateTimeEdit* DateEdit(QWidget* parent, const char* name, TDateTimeEditTypes kind)
{
    auto* e = new TDateTimeEdit(parent);
    e->setObjectName(name);
    e->SetEditType(kind);
    e->SetAllowBlank(false);
    e->SetAllowMidnight(true);
    return e;
}

// The long name of weekday n (0 Sunday) from the locale.
QString DayName(int n)
{
    // QLocale counts from 1 for Monday to 7 for Sunday, so only 0 needs changing: 0 becomes 7,
    // while 3 stays Wednesday.
    return QLocale().dayName(n == 0 ? 7 : n, QLocale::LongFormat);
}

} // namespace

TfrmDetailExpiry::TfrmDetailExpiry(QWidget* owner) : QDialog(owner)
{
    setObjectName("frmDetailExpiry");
    setWindowTitle("Expiry Details");
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    auto* dates = new QGroupBox("Date Ranges", this);
    auto* dl = new QGridLayout(dates);
    chkDateEnabled = new QCheckBox("Enabled", dates);
    chkDateEnabled->setObjectName("chkDateEnabled");
    chkDateEnabled->setToolTip("Show the item only between these dates");
    edtFromDate = DateEdit(dates, "edtFromDate", dteDateOnly);
    edtToDate = DateEdit(dates, "edtToDate", dteDateOnly);
    dl->addWidget(chkDateEnabled, 0, 0, 1, 2);
    dl->addWidget(new QLabel("From", dates), 1, 0);
    dl->addWidget(edtFromDate, 1, 1);
    dl->addWidget(new QLabel("To", dates), 2, 0);
    dl->addWidget(edtToDate, 2, 1);
    auto* times = new QGroupBox("Time Ranges", this);
    auto* tl = new QGridLayout(times);
    chkTimeEnabled = new QCheckBox("Enabled", times);
    chkTimeEnabled->setObjectName("chkTimeEnabled");
    chkTimeEnabled->setToolTip("Show the item only between these times of the day");
    edtFromTime = DateEdit(times, "edtFromTime", dteTimeOnly);
    edtToTime = DateEdit(times, "edtToTime", dteTimeOnly);
    tl->addWidget(chkTimeEnabled, 0, 0, 1, 2);
    tl->addWidget(new QLabel("From", times), 1, 0);
    tl->addWidget(edtFromTime, 1, 1);
    tl->addWidget(new QLabel("To", times), 2, 0);
    tl->addWidget(edtToTime, 2, 1);
    auto* days = new QGroupBox("Day of Week", this);
    auto* wl = new QVBoxLayout(days);
    for (int n = 0; n < 7; ++n) {
        DOW[size_t(n)] = new QCheckBox(DayName(n), days);
        DOW[size_t(n)]->setObjectName(QString("DOW%1").arg(n));
        DOW[size_t(n)]->setToolTip("Checked: the item may show on this day");
        wl->addWidget(DOW[size_t(n)]);
    }
    rgWeeks = new TRadioGroup("Week control", {"All Weeks", "Even Weeks", "Odd Weeks"}, 1, this);
    rgWeeks->setObjectName("rgWeeks");
    grid->addWidget(dates, 0, 0);
    grid->addWidget(times, 1, 0);
    grid->addWidget(days, 0, 1, 2, 1);
    grid->addWidget(rgWeeks, 2, 0);
    outer->addLayout(grid);
    auto* frame = new TframeOKCancelExpiry(this);
    frame->btnExpiry->setVisible(false);
    outer->addWidget(frame);
    // Must exist before a tooltip event arrives, since eventFilter writes to it. Widgets created
    // after the loop below would not get the filter.
    sb = new QStatusBar(this);
    sb->setObjectName("sb");
    sb->setSizeGripEnabled(false);
    outer->addWidget(sb);
    // Hints go to the status bar instead of pop-ups.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
}

bool TfrmDetailExpiry::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true marks the event as handled, which stops Qt from opening the pop-up. A widget
    // without a tip clears the bar, and line breaks become spaces to fit one line.
    if (event->type() == QEvent::ToolTip) {
        if (auto* w = qobject_cast<QWidget*>(watched))
            sb->showMessage(w->toolTip().replace('\n', "  "));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TfrmDetailExpiry::Execute(TExpiry& expiry)
{
    // Taken once, so the parity hint and LoadExpiryFields work from the same day. Setting the hint
    // here and not in the constructor keeps it right when the dialog is used again on a later day.
    TDateTime today = Date();
    int y, m, d;
    DecodeDate(today, y, m, d);
    rgWeeks->setToolTip(QLocale().toString(QDate(y, m, d), QLocale::LongFormat) + "\n" +
                        QString::fromStdString(WeekParityText(today)));
    TExpiryFields f = LoadExpiryFields(expiry, today);
    chkDateEnabled->setChecked(f.DateOn);
    edtFromDate->SetEditDate(f.FromDate);
    edtToDate->SetEditDate(f.ToDate);
    chkTimeEnabled->setChecked(f.TimeOn);
    edtFromTime->SetEditDate(f.FromTime);
    edtToTime->SetEditDate(f.ToTime);
    rgWeeks->SetItemIndex(f.Weeks);
    for (int n = 0; n < 7; ++n)
        DOW[size_t(n)]->setChecked(f.Days[size_t(n)]);
    if (exec() != QDialog::Accepted)
        return false;
    // An edit may still hold the focus when the window is accepted, so each gets its CMExit call
    // before its value is read.
    for (TDateTimeEdit* e : {edtFromDate, edtToDate, edtFromTime, edtToTime})
        e->CMExit();
    f.DateOn = chkDateEnabled->isChecked();
    f.FromDate = edtFromDate->EditDate();
    f.ToDate = edtToDate->EditDate();
    f.TimeOn = chkTimeEnabled->isChecked();
    f.FromTime = edtFromTime->EditDate();
    f.ToTime = edtToTime->EditDate();
    f.Weeks = std::max(rgWeeks->ItemIndex(), 0);
    for (int n = 0; n < 7; ++n)
        f.Days[size_t(n)] = DOW[size_t(n)]->isChecked();
    // Apart from the fields overwritten above, f still holds what LoadExpiryFields gave it.
    StoreExpiryFields(f, expiry);
    return true;
}

} // namespace kym
