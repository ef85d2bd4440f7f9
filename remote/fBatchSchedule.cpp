/*
 * Edits the batch schedules in two steps. The list window works directly on the global
 * BatchSchedules, whose order its rows mirror, and opens the entry dialog through EditEntry for
 * one schedule at a time. The entry dialog copies the schedule into its fields and writes them
 * back on OK alone, so a cancelled edit leaves the schedule as it was. Changes mark the list
 * window modified, and its destructor then saves the whole list once. A schedule deleted while its
 * batch runs moves to a retired list, which is cleared of ended runs the next time the window
 * opens.
 */
#include "remote/fBatchSchedule.h"

#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/ui/qtstrings.h"
#include "remote/uBatchSchedule.h"
#include "remote/uThreadComm.h"

namespace kym {

namespace {

constexpr const char* kBatch1 = ".\\batch1.xbt";

// Owns the deleted schedules whose run has not ended; dropping an entry from the vector frees its
// schedule.
std::vector<std::unique_ptr<TBatchSchedule>>& Retired()
{
    static std::vector<std::unique_ptr<TBatchSchedule>> retired;
    return retired;
}

// A schedule with a thread is judged by that thread; Busy counts only where there is none.
bool StillRunning(const TBatchSchedule& schedule)
{
    return schedule.Thread ? schedule.Thread->Running() : schedule.Busy.load();
}

} // namespace

// Frees the retired schedules whose run is over and keeps the others for a later call, so calling
// it at a bad moment costs nothing.
void ReapRetiredSchedules()
{
    auto& retired = Retired();
    retired.erase(std::remove_if(retired.begin(), retired.end(), [](const auto& s) { return !StillRunning(*s); }),
                  retired.end());
}

TfrmEditBatch::TfrmEditBatch(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmEditBatch");
    setWindowTitle("Batch Schedule Entry");
    auto* form = new QFormLayout(this);
    edtTime = Named(new QTimeEdit(this), "edtTime");
    edtTime->setDisplayFormat("h:mm AP");
    form->addRow("Time", edtTime);
    cbWeekDay = Named(new QComboBox(this), "cbWeekDay");
    // The position in the list is the number stored in WeekDay, Sunday 0 to Saturday 6, so the
    // order must not change.
    for (const char* day : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"})
        cbWeekDay->addItem(day);
    form->addRow("Week-Day", cbWeekDay);
    cbWhen = Named(new QComboBox(this), "cbWhen");
    // The position is stored in When: 0 Off, 1 Specified Time, 2 Immediately.
    cbWhen->addItems({"Off", "Specified Time", "Immediately"});
    form->addRow("When", cbWhen);
    // Both radio buttons have the dialog as their parent, which is what makes Qt let just one of
    // them be checked.
    rbBatch1 = Named(new QRadioButton("BATCH1.XBT", this), "rbBatch1");
    rbOther = Named(new QRadioButton("Other", this), "rbOther");
    edtOtherBatch = Named(new QLineEdit(this), "edtOtherBatch");
    btnBrowse = Named(new QPushButton("&Browse", this), "btnBrowse");
    auto* other = new QHBoxLayout;
    other->addWidget(rbOther);
    other->addWidget(edtOtherBatch, 1);
    other->addWidget(btnBrowse);
    form->addRow("Batch", rbBatch1);
    form->addRow("", other);
    seRepeat = Named(new QSpinBox(this), "seRepeat");
    seRepeat->setRange(0, 999);
    seRepeat->setSuffix(" hour(s)");
    form->addRow("Repeat every", seRepeat);
    cbCommProfile = Named(new QComboBox(this), "cbCommProfile");
    form->addRow("Use which communications profile?", cbCommProfile);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { SetModalResult(mrOk); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { SetModalResult(mrCancel); });
    form->addRow(buttons);

    ChooseBatch = [this](const AnsiString& current) {
        QFileDialog dialog(this, "Select Batch", AnsiToQString(current), "Batch Files (*.xbt)");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? QStringToAnsi(dialog.selectedFiles().first())
                   : AnsiString();
    };
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        // An empty answer means cancelled: the path and the radio buttons stay as they are.
        const AnsiString file = ChooseBatch(QStringToAnsi(edtOtherBatch->text()));
        if (file.empty())
            return;
        edtOtherBatch->setText(AnsiToQString(file));
        // Without this the path would be shown but ignored, since StoreSchedule reads the field
        // only when BATCH1.XBT is not checked.
        rbOther->setChecked(true);
    });
}

void TfrmEditBatch::ShowSchedule(const TBatchSchedule& schedule)
{
    int hour = 0, minute = 0, second = 0, ms = 0;
    // Seconds are decoded but not shown, so a schedule that goes through the dialog comes back at
    // a whole minute.
    DecodeTime(schedule.TimeOfDay, hour, minute, second, ms);
    edtTime->setTime(QTime(hour, minute));
    // Stored numbers outside the lists are brought to the nearest entry: a WeekDay of 9 shows as
    // Saturday (6), a When of -1 as Off (0).
    cbWeekDay->setCurrentIndex(std::clamp(schedule.WeekDay, 0, 6));
    cbWhen->setCurrentIndex(std::clamp(schedule.When, 0, 2));
    seRepeat->setValue(std::clamp(schedule.Repeat, 0, 999));
    // No batch at all counts as BATCH1.XBT too, and the name is compared without regard to case.
    const bool first = schedule.Batch.empty() || SameText(schedule.Batch, kBatch1);
    rbBatch1->setChecked(first);
    rbOther->setChecked(!first);
    // The field shows the full path; StoreSchedule shortens it again with CompactDataPath.
    edtOtherBatch->setText(first ? QString() : AnsiToQString(ExpandDataPath(schedule.Batch)));
    cbCommProfile->clear();
    cbCommProfile->addItem("(Default)");
    // Profiles without a Creation value are left out, so a row here is not an index into
    // Config->Profiles: the choice is matched and stored by name.
    if (Config != nullptr)
        for (int i = 0; i < Config->ProfileCount(); ++i)
            if (Config->Profile(i) != nullptr && Config->Profile(i)->Creation)
                cbCommProfile->addItem(AnsiToQString(Config->Profiles[i]));
    // A profile that is no longer listed gives -1 and falls back to row 0, "(Default)"; OK then
    // stores it as an empty name.
    const int found = schedule.Profile.empty() ? -1 : cbCommProfile->findText(AnsiToQString(schedule.Profile));
    cbCommProfile->setCurrentIndex(found > 0 ? found : 0);
}

void TfrmEditBatch::StoreSchedule(TBatchSchedule& schedule) const
{
    schedule.Profile = cbCommProfile->currentIndex() <= 0 ? AnsiString() : QStringToAnsi(cbCommProfile->currentText());
    schedule.LastRun = 0;
    const QTime time = edtTime->time();
    // The time is a fraction of a day: 6:30 PM is 18 * 60 + 30 = 1110 minutes, and 1110 / 1440.0
    // gives about 0.7708.
    schedule.TimeOfDay = (time.hour() * 60 + time.minute()) / 1440.0;
    schedule.WeekDay = cbWeekDay->currentIndex();
    schedule.When = cbWhen->currentIndex();
    schedule.Batch = rbBatch1->isChecked() ? AnsiString(kBatch1) : CompactDataPath(QStringToAnsi(edtOtherBatch->text()));
    schedule.Repeat = seRepeat->value();
}

bool TfrmEditBatch::Execute(TBatchSchedule& schedule)
{
    ShowSchedule(schedule);
    if (ShowModal() != mrOk)
        return false;
    StoreSchedule(schedule);
    return true;
}

TfrmBatchSchedule::TfrmBatchSchedule(QWidget* parent) : TModalForm(parent)
{
    // Paired with the decrement in the destructor. It is a count, not a flag, so other holders of
    // it are not disturbed.
    ++RunningBatches;
    ReapRetiredSchedules();
    setObjectName("frmBatchSchedule");
    setWindowTitle("Batch Schedule");
    resize(560, 360);
    auto* layout = new QVBoxLayout(this);
    lbSchedules = Named(new QListWidget(this), "lbSchedules");
    layout->addWidget(lbSchedules, 1);
    auto* note = new QLabel("WARNING: Batches will not be processed while this window is open", this);
    layout->addWidget(note);
    auto* row = new QHBoxLayout;
    btnAdd = Named(new QPushButton("&Add", this), "btnAdd");
    btnEdit = Named(new QPushButton("&Edit", this), "btnEdit");
    btnDelete = Named(new QPushButton("&Delete", this), "btnDelete");
    btnClose = Named(new QPushButton("&Close", this), "btnClose");
    for (QPushButton* b : {btnAdd, btnEdit, btnDelete, btnClose})
        row->addWidget(b);
    layout->addLayout(row);
    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
    // The default makes a new entry dialog for each edit, so nothing typed in one carries over to
    // the next.
    EditEntry = [this](TBatchSchedule& schedule) {
        TfrmEditBatch entry(this);
        return entry.Execute(schedule);
    };
    FillList();
}

TfrmBatchSchedule::~TfrmBatchSchedule()
{
    // Saved while the batch count is still held, so the file is written before this window lets
    // schedules start again.
    if (FModified)
        SaveBatchSchedules();
    --RunningBatches;
}

void TfrmBatchSchedule::FillList()
{
    // Read before the clear, which loses the current row.
    const int selected = lbSchedules->currentRow();
    lbSchedules->clear();
    for (const auto& schedule : BatchSchedules)
        lbSchedules->addItem(AnsiToQString(schedule->Describe()));
    // Deleting the last of three rows leaves selected at 2 with two rows, so row 1 is chosen; with
    // no earlier selection, -1 becomes row 0.
    if (lbSchedules->count() > 0)
        lbSchedules->setCurrentRow(std::clamp(selected, 0, lbSchedules->count() - 1));
}

void TfrmBatchSchedule::btnAddClick()
{
    // The new schedule is owned here until OK; on Cancel it is simply freed and the list is not
    // marked modified.
    auto schedule = std::make_unique<TBatchSchedule>();
    if (!EditEntry(*schedule))
        return;
    BatchSchedules.push_back(std::move(schedule));
    FModified = true;
    FillList();
    // FillList puts the old selection back, so the new entry, which is last, is selected after it.
    lbSchedules->setCurrentRow(lbSchedules->count() - 1);
}

void TfrmBatchSchedule::btnEditClick()
{
    // With nothing selected the row is -1 and the click does nothing.
    const int row = lbSchedules->currentRow();
    if (row < 0 || row >= int(BatchSchedules.size()))
        return;
    if (!EditEntry(*BatchSchedules[size_t(row)]))
        return;
    FModified = true;
    FillList();
}

void TfrmBatchSchedule::btnDeleteClick()
{
    const int row = lbSchedules->currentRow();
    if (row < 0 || row >= int(BatchSchedules.size()))
        return;
    // Taken out of the vector before the erase, which would otherwise destroy the schedule before
    // it is known whether its batch still runs.
    auto schedule = std::move(BatchSchedules[size_t(row)]);
    BatchSchedules.erase(BatchSchedules.begin() + row);
    // A batch of the schedule still running keeps it until the run ends.
    if (StillRunning(*schedule))
        Retired().push_back(std::move(schedule));
    FModified = true;
    FillList();
}

} // namespace kym
