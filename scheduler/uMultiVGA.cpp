#include "scheduler/uMultiVGA.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "foundation/dutils_paths.h"
#include "model/uSched.h"
#include "scheduler/uSchedToolHost.h"

namespace kym {

namespace {
QString Q(const AnsiString& s) { return QString::fromLocal8Bit(s.data(), qsizetype(s.size())); }
} // namespace

int ReadMultiVGA(const std::vector<TSched*>& entries, TMultiVGARecords& records)
{
    int others = 0;
    for (const TSched* e : entries) {
        if (e->Mode == smRunSchedule && e->Parm >= 0 && e->Parm < kMultiVGAAdapters) {
            TMultiVGA& r = records[e->Parm];
            r.On = true;
            r.Audio = (e->Flags & kRunScheduleNoAudio) == 0;
            r.Schedule = e->Name;
        } else {
            ++others;
        }
    }
    return others;
}

std::vector<std::unique_ptr<TSched>> BuildMultiVGA(const TMultiVGARecords& records)
{
    std::vector<std::unique_ptr<TSched>> out;
    for (int a = kMultiVGAAdapters - 1; a >= 0; --a) {
        const TMultiVGA& r = records[a];
        if (!r.On || r.Schedule.empty())
            continue;
        auto e = std::make_unique<TSched>();
        e->Mode = smRunSchedule;
        e->Parm = a;
        e->Flags = r.Audio ? 0 : kRunScheduleNoAudio;
        e->Name = r.Schedule;
        out.push_back(std::move(e));
    }
    return out;
}

TfrmMultiVGA::TfrmMultiVGA(QWidget* owner) : TModalForm(owner)
{
    setWindowTitle("Multiple VGA Scheduler");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Number of Slaves to build into schedule", this));
    spnSlaves = new QSpinBox(this);
    spnSlaves->setRange(1, kMultiVGAAdapters - 1);
    spnSlaves->setValue(1);
    top->addWidget(spnSlaves);
    layout->addLayout(top);
    dg = new QTableWidget(this);
    dg->setColumnCount(5);
    dg->setHorizontalHeaderLabels({"Adapter", "On", "Audio", "Schedule Name", ""});
    dg->verticalHeader()->hide();
    dg->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QFontMetrics fm(font());
    dg->setColumnWidth(0, fm.horizontalAdvance("Slave 15") + 16);
    dg->setColumnWidth(1, fm.horizontalAdvance("On") + 16);
    dg->setColumnWidth(2, fm.horizontalAdvance("Audio") + 16);
    dg->setColumnWidth(4, fm.horizontalAdvance("Browse") + 16);
    dg->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    layout->addWidget(dg);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    SetButtonModalResult(ok, mrOk);
    SetButtonModalResult(cancel, mrCancel);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    resize(520, 380);
    connect(spnSlaves, &QSpinBox::valueChanged, this, [this] { Refresh(); });
    connect(dg, &QTableWidget::cellClicked, this, [this](int row, int column) { CellClicked(row + 1, column); });
    Refresh();
}

void TfrmMultiVGA::SetSlaves(int slaves)
{
    spnSlaves->setValue(slaves);
    Refresh();
}

int TfrmMultiVGA::Slaves() const { return spnSlaves->value(); }

// Grid rows count the header as row 0; the table widget's own rows start below it.
int TfrmMultiVGA::AdapterOfRow(int row) const
{
    int rows = Slaves() + 2;
    return row <= 0 || row >= rows ? -1 : rows - 1 - row;
}

int TfrmMultiVGA::RowOfAdapter(int adapter) const { return Slaves() + 1 - adapter; }

void TfrmMultiVGA::Refresh()
{
    int rows = Slaves() + 1;
    dg->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        int a = AdapterOfRow(r + 1);
        const TMultiVGA& rec = Records[a];
        auto set = [&](int c, const QString& text) {
            auto* item = dg->item(r, c);
            if (!item)
                dg->setItem(r, c, item = new QTableWidgetItem);
            item->setText(text);
        };
        set(0, a == 0 ? QString("Master") : QString("Slave %1").arg(a));
        // Check-box glyphs: a ballot box, checked or empty.
        set(1, rec.On ? QString(QChar(0x2611)) : QString(QChar(0x2610)));
        set(2, rec.Audio ? QString(QChar(0x2611)) : QString(QChar(0x2610)));
        set(3, Q(rec.Schedule));
        set(4, "Browse");
    }
}

void TfrmMultiVGA::CellClicked(int row, int column)
{
    int a = AdapterOfRow(row);
    if (a < 0)
        return;
    TMultiVGA& rec = Records[a];
    if (column == 1) {
        rec.On = !rec.On;
    } else if (column == 2) {
        rec.Audio = !rec.Audio;
    } else if (column == 4) {
        AnsiString start = ExpandDataPath(rec.Schedule);
        AnsiString chosen;
        if (BrowseHook) {
            chosen = BrowseHook(start);
        } else {
            QString file = QFileDialog::getOpenFileName(this, QString(), Q(start), "Schedules (*.scd *.sch)");
            chosen = file.toLocal8Bit().toStdString();
        }
        if (chosen.empty())
            return;
        rec.Schedule = CompactDataPath(chosen);
        rec.On = true;
    } else {
        return;
    }
    Refresh();
}

void TfrmMultiVGA::FitSlaves()
{
    int highest = 0;
    for (int a = 0; a < kMultiVGAAdapters; ++a)
        if (Records[a].On)
            highest = a;
    if (highest > Slaves())
        SetSlaves(highest);
}

int32_t TfrmMultiVGA::Execute()
{
    FitSlaves();
    return ShowModal();
}

bool RunMultiVGA(TSchedulerToolHost& host, const std::function<int32_t(TfrmMultiVGA&)>& show)
{
    std::vector<TSched*> entries;
    for (int p = 0; p < host.PositionCount(); ++p)
        if (TSched* e = host.EntryAt(p))
            entries.push_back(e);
    TfrmMultiVGA form(host.Window());
    int others = ReadMultiVGA(entries, form.Records);
    bool anyRun = int(entries.size()) > others;
    if (others > 0 && !anyRun) {
        if (host.IsModified()) {
            int32_t answer = host.Ask("This file has been modified.\r\nDo you want to save it?", mtConfirmation,
                                      MsgDlgButton(mbYes) | MsgDlgButton(mbNo) | MsgDlgButton(mbCancel));
            if (answer == mrCancel || (answer == mrYes && !host.SaveFile()))
                return false;
        }
        TMultiVGA& master = form.Records[0];
        master.On = true;
        master.Audio = true;
        master.Schedule = CompactDataPath(host.FileName());
    } else if (host.IsReadOnly()) {
        host.ShowMessage("This file was opened in read-only mode.\r\n"
                         "In order to modify it, you must first save it under a different filename.");
        return false;
    }
    int32_t result = show ? show(form) : form.Execute();
    if (result != mrOk)
        return false;
    if (others > 0) {
        host.NewSchedule();
    } else {
        host.SaveUndo();
        for (int p = host.PositionCount() - 1; p >= 0; --p)
            if (host.EntryAt(p))
                host.RemoveEntry(p);
    }
    int at = std::clamp(host.CurrentPosition(), 0, std::max(0, host.PositionCount() - 1));
    for (auto& e : BuildMultiVGA(form.Records))
        host.InsertEntry(at++, e.release());
    host.MarkModified();
    return true;
}

} // namespace kym
