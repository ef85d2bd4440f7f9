/*
 * Turns a schedule into run entries for several video adapters and back, with a grid dialog in
 * between. RunMultiVGA drives it: ReadMultiVGA sorts the host's entries into an array of records
 * indexed by adapter, the form edits that array in place, and BuildMultiVGA makes new entries from
 * it once the dialog ends with OK. The grid holds no data of its own; Refresh copies the records
 * into its cells, and a click changes a record and refreshes again. Mouse presses are tracked by
 * an event filter on the table's viewport, whose pressed state the delegate reads while painting.
 */
#include "scheduler/uMultiVGA.h"

#include <algorithm>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "foundation/dutils_paths.h"
#include "model/uSched.h"
#include "scheduler/uSchedToolHost.h"

namespace kym {

namespace {
// Decodes text in the system's local 8-bit encoding, the counterpart of the toLocal8Bit call in
// BrowseSchedule, so a chosen path survives the round trip into the grid.
QString Q(const AnsiString& s) { return QString::fromLocal8Bit(s.data(), qsizetype(s.size())); }

// A check box glyph as tall as the cell: an empty square, or one with a cross in it.
void DrawCheckGlyph(QPainter& p, const QRect& cell, bool checked)
{
    // Leaves three pixels above and below, but never goes under 6: a cell 30 high gets a box of
    // 24, one 10 high still gets 6.
    int side = std::max(6, cell.height() - 6);
    QRect box(cell.center().x() - side / 2, cell.center().y() - side / 2, side, side);
    // The painter is shared with the rest of the table, so pen and brush are put back before
    // returning.
    p.save();
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(box.adjusted(0, 0, -1, -1));
    if (checked) {
        p.setPen(QPen(Qt::black, 2));
        QRect in = box.adjusted(3, 3, -4, -4);
        p.drawLine(in.topLeft(), in.bottomRight());
        p.drawLine(in.bottomLeft(), in.topRight());
    }
    p.restore();
}

} // namespace

// Draws the flag cells as check glyphs and the last column as a push button that looks
// pressed while the mouse holds it.
class TMultiVGADelegate : public QStyledItemDelegate {
public:
    TMultiVGADelegate(TfrmMultiVGA* form) : QStyledItemDelegate(form), FForm(form) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Flag columns read the bool that Refresh stores under Qt::UserRole; their text is empty.
        // Columns 0 and 3 fall through to the standard painting.
        const int column = index.column();
        if (column == 1 || column == 2) {
            p->fillRect(option.rect, option.palette.base());
            DrawCheckGlyph(*p, option.rect, index.data(Qt::UserRole).toBool());
            return;
        }
        if (column == 4) {
            QStyleOptionButton button;
            button.rect = option.rect.adjusted(1, 1, -1, -1);
            button.text = "Browse";
            button.palette = option.palette;
            button.state = QStyle::State_Enabled;
            // The form counts the header as row 0 while the model does not, hence the + 1.
            button.state |= FForm->CellLooksPressed(index.row() + 1, column) ? QStyle::State_Sunken : QStyle::State_Raised;
            if (option.state & QStyle::State_HasFocus)
                button.state |= QStyle::State_HasFocus;
            FForm->style()->drawControl(QStyle::CE_PushButton, &button, p, FForm->dg);
            return;
        }
        QStyledItemDelegate::paint(p, option, index);
    }

private:
    TfrmMultiVGA* FForm;
};

// When two entries name the same adapter, the later one overwrites the earlier and neither counts
// as other. A run entry whose Parm is outside 0 to 15 does count as other. Records without a
// matching entry are left as they were, so pass in fresh ones.
int ReadMultiVGA(const std::vector<TSched*>& entries, TMultiVGARecords& records)
{
    int others = 0;
    for (const TSched* e : entries) {
        if (e->Mode == smRunSchedule && e->Parm >= 0 && e->Parm < kMultiVGAAdapters) {
            TMultiVGA& r = records[e->Parm];
            r.On = true;
            // The flag is inverted: a set bit means silence, so a clear bit reads as Audio on.
            // BuildMultiVGA reverses this.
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
    // Counts down so that the master comes last in the list. With adapters 0, 1 and 3 in use the
    // result is 3, 1, 0, and RunMultiVGA inserts them in that order.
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
    // Set before anything can be clicked, as CellClicked calls the hook without testing whether it
    // is empty.
    BrowseHook = [this](const AnsiString& start) { return BrowseSchedule(start); };
    setWindowTitle("Multiple VGA Scheduler");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Number of Slaves to build into schedule", this));
    spnSlaves = new QSpinBox(this);
    // One of the 16 adapters is the master, which leaves 1 to 15 slaves.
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
    // Connected only after the table exists, because Refresh uses dg; the setValue call above
    // therefore triggers nothing.
    connect(spnSlaves, &QSpinBox::valueChanged, this, [this] { Refresh(); });
    dg->setItemDelegate(new TMultiVGADelegate(this));
    // Mouse events of an item view arrive at its viewport, not at the table widget, so the filter
    // has to sit there.
    dg->viewport()->installEventFilter(this);
    Refresh();
}

// The spin box sends valueChanged only for a different value. The explicit Refresh covers the case
// of an equal one, so changes made directly to Records still reach the grid.
void TfrmMultiVGA::SetSlaves(int slaves)
{
    spnSlaves->setValue(slaves);
    Refresh();
}

int TfrmMultiVGA::Slaves() const { return spnSlaves->value(); }

// Grid rows count the header as row 0; the table widget's own rows start below it.
int TfrmMultiVGA::AdapterOfRow(int row) const
{
    // Rows run from the highest slave down to the master. With 3 slaves rows is 5: row 1 gives
    // adapter 3, row 4 gives adapter 0, and rows 0 and 5 give -1. RowOfAdapter is the inverse, so
    // adapter 3 gives 3 + 1 - 3 = 1.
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
        // Creates a cell's item the first time and reuses it later, so repeated refreshes only
        // replace the text and data.
        auto set = [&](int c, const QString& text) {
            auto* item = dg->item(r, c);
            if (!item)
                dg->setItem(r, c, item = new QTableWidgetItem);
            item->setText(text);
        };
        set(0, a == 0 ? QString("Master") : QString("Slave %1").arg(a));
        // Check-box glyphs: a ballot box, checked or empty.
        set(1, QString());
        dg->item(r, 1)->setData(Qt::UserRole, rec.On);
        set(2, QString());
        dg->item(r, 2)->setData(Qt::UserRole, rec.Audio);
        set(3, Q(rec.Schedule));
        set(4, "Browse");
    }
}

AnsiString TfrmMultiVGA::BrowseSchedule(const AnsiString& start)
{
    return QFileDialog::getOpenFileName(this, QString(), Q(start), "Schedules (*.scd *.sch)").toLocal8Bit().toStdString();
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
        // Records keep the compacted path; it is expanded only to give the dialog a starting
        // point, and the choice is compacted again. Cancel leaves the record unchanged, while
        // choosing a file also switches the adapter on.
        AnsiString start = ExpandDataPath(rec.Schedule);
        AnsiString chosen = BrowseHook(start);
        if (chosen.empty())
            return;
        rec.Schedule = CompactDataPath(chosen);
        rec.On = true;
    } else {
        return;
    }
    Refresh();
}

bool TfrmMultiVGA::CellLooksPressed(int row, int column) const
{
    return FPressedLook && row == FPressRow && column == FPressColumn;
}

// The grid row (header = 0) and column under a point of the table's viewport; -1 outside.
std::pair<int, int> TfrmMultiVGA::CellAt(const QPoint& at) const
{
    // rowAt gives -1 below the last row, and that must stay -1 instead of becoming 0, the header's
    // number.
    int row = dg->rowAt(at.y());
    int column = dg->columnAt(at.x());
    return {row < 0 ? -1 : row + 1, column};
}

bool TfrmMultiVGA::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != dg->viewport())
        return TModalForm::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto [row, column] = CellAt(mouse->position().toPoint());
        // Only cells that CellClicked acts on start a press; a FPressRow of -1 means that none is
        // in progress.
        if (mouse->button() == Qt::LeftButton && AdapterOfRow(row) >= 0 && (column == 1 || column == 2 || column == 4)) {
            FPressRow = row;
            FPressColumn = column;
            FPressedLook = true;
            dg->viewport()->update();
        }
        break;
    }
    case QEvent::MouseMove:
        if (FPressRow >= 0) {
            // Moving out of the pressed cell and back in flips its look.
            auto [row, column] = CellAt(mouse->position().toPoint());
            bool inside = row == FPressRow && column == FPressColumn;
            if (inside != FPressedLook) {
                FPressedLook = inside;
                dg->viewport()->update();
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        if (FPressRow >= 0 && mouse->button() == Qt::LeftButton) {
            auto [row, column] = CellAt(mouse->position().toPoint());
            // The press is cleared before CellClicked runs, since browsing opens a modal dialog
            // and the button would otherwise stay sunken behind it. The locals keep the cell for
            // the comparison; a release elsewhere does nothing more.
            int pressedRow = FPressRow, pressedColumn = FPressColumn;
            FPressRow = FPressColumn = -1;
            FPressedLook = false;
            dg->viewport()->update();
            if (row == pressedRow && column == pressedColumn)
                CellClicked(row, column);
        }
        break;
    default:
        break;
    }
    return TModalForm::eventFilter(watched, event);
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

// Nothing in the host's schedule is replaced until the dialog returns mrOk; the earlier exits
// return false. Passing show replaces Execute, and with it the FitSlaves call.
bool RunMultiVGA(TSchedulerToolHost& host, const std::function<int32_t(TfrmMultiVGA&)>& show)
{
    std::vector<TSched*> entries;
    for (int p = 0; p < host.PositionCount(); ++p)
        if (TSched* e = host.EntryAt(p))
            entries.push_back(e);
    TfrmMultiVGA form(host.Window());
    int others = ReadMultiVGA(entries, form.Records);
    bool anyRun = int(entries.size()) > others;
    // An ordinary schedule, with entries but no valid run entry, is offered as the master's
    // schedule. It is saved first if the user agrees, and Cancel or a failed save stops the
    // command.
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
        // Read after the save, so a file name given during it is the one used.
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
        // Goes backwards so that a removal does not shift the positions still to be visited.
        for (int p = host.PositionCount() - 1; p >= 0; --p)
            if (host.EntryAt(p))
                host.RemoveEntry(p);
    }
    // Keeps the start within the positions left after clearing: with one position remaining it is
    // 0, and the new entries go in at 0, 1, 2 and so on. release() gives each entry up, so nothing
    // here frees it afterwards.
    int at = std::clamp(host.CurrentPosition(), 0, std::max(0, host.PositionCount() - 1));
    for (auto& e : BuildMultiVGA(form.Records))
        host.InsertEntry(at++, e.release());
    host.MarkModified();
    return true;
}

} // namespace kym
