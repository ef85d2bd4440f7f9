/*
 * Edits a list of database comparisons through copies, so cancelling leaves the caller's list
 * untouched. Execute clones the list into FItems, runs the form and, on OK, releases the old
 * comparisons and hands the copies over. FItems and the rows of lb run in parallel, and the
 * current row decides which item the boxes show and change. Edits reach that item as they are
 * made, while FLoading blocks such writes when code fills the boxes.
 */
#include "editor/fDBCompare.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/uDatabaseRules.h"
#include "platform/rtl/strings.h"
#include "platform/ui/qtstrings.h"

namespace kym {

TfrmDBCompare::TfrmDBCompare(QWidget* owner) : TModalForm(owner)
{
    setWindowTitle("Database Comparisons");
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    lb = Named(new QListWidget(this), "lb");
    left->addWidget(lb);
    auto* listButtons = new QHBoxLayout;
    btnAdd = Named(new QPushButton("&Add", this), "btnAdd");
    btnDelete = Named(new QPushButton("&Delete", this), "btnDelete");
    listButtons->addWidget(btnAdd);
    listButtons->addWidget(btnDelete);
    left->addLayout(listButtons);
    top->addLayout(left);

    auto* right = new QVBoxLayout;
    pnlField = Named(new QWidget(this), "pnlField");
    auto* grid = new QGridLayout(pnlField);
    cbField = Named(new QComboBox(pnlField), "cbField");
    cbComparison = Named(new QComboBox(pnlField), "cbComparison");
    for (const char* entry : kComparisonEntries)
        cbComparison->addItem(entry);
    edtValue = Named(new QLineEdit(pnlField), "edtValue");
    memoNotes = Named(new QPlainTextEdit(pnlField), "memoNotes");
    memoNotes->setReadOnly(true);
    grid->addWidget(new QLabel("Field", pnlField), 0, 0);
    grid->addWidget(cbField, 0, 1);
    grid->addWidget(new QLabel("Comparison", pnlField), 1, 0);
    grid->addWidget(cbComparison, 1, 1);
    grid->addWidget(new QLabel("Value", pnlField), 2, 0);
    grid->addWidget(edtValue, 2, 1);
    grid->addWidget(memoNotes, 3, 0, 1, 2);
    right->addWidget(pnlField);
    auto* buttons = new QHBoxLayout;
    btnOK = Named(new QPushButton("OK", this), "btnOK");
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    right->addLayout(buttons);
    top->addLayout(right);
    // Cancel only needs to close the form. OK has its own handler because pending text must be
    // written before the form closes.
    SetButtonModalResult(btnCancel, mrCancel);

    connect(lb, &QListWidget::currentRowChanged, this, [this] { lbClick(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    // Leaving a box writes; so does choosing in the lists and OK (which takes the focus first).
    connect(cbField, &QComboBox::currentIndexChanged, this, [this] {
        WriteSelected();
        ShowNote();
    });
    connect(cbComparison, &QComboBox::currentIndexChanged, this, [this] { WriteSelected(); });
    connect(edtValue, &QLineEdit::editingFinished, this, [this] { WriteSelected(); });
    connect(btnOK, &QPushButton::clicked, this, [this] {
        btnOK->setFocus();
        WriteSelected();
        SetModalResult(mrOk);
    });
    lbClick();
}

// Clearing lb can fire a row change, so the connections are cut before the items are released.
TfrmDBCompare::~TfrmDBCompare()
{
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
    ClearItems();
}

void TfrmDBCompare::ClearItems()
{
    for (TDatabaseComparison* item : FItems)
        ReleaseSmartInterface(item);
    // Emptied before lb, so a row change fired by the clearing below finds no released item.
    FItems.clear();
    lb->clear();
}

bool TfrmDBCompare::Execute(TObjectList& list, TDatabaseDefinition& definition)
{
    FDefinition = &definition;
    // A combo box selects its first entry as it is filled, which would otherwise be written into
    // the selected comparison.
    FLoading = true;
    cbField->clear();
    for (int i = 0; i < definition.Fields.Count(); ++i)
        cbField->addItem(AnsiToQString(definition.FieldAt(i)->Name));
    ClearItems();
    for (int i = 0; i < list.Count(); ++i) {
        auto* copy = static_cast<TDatabaseComparison*>(static_cast<TDatabaseComparison*>(list.Items(i))->Clone());
        FItems.push_back(copy);
        lb->addItem(AnsiToQString(copy->GetDisplayText()));
    }
    FLoading = false;
    lbClick();
    if (ShowModal() != mrOk)
        return false;
    // The old comparisons are released only after OK. The copies then move into the list, and
    // FItems is cleared without releasing them because the list now holds them.
    while (list.Count() > 0)
        ReleaseSmartInterface(static_cast<TDatabaseComparison*>(list.Extract(0)));
    for (TDatabaseComparison* item : FItems)
        list.Add(item);
    FItems.clear();
    lb->clear();
    return true;
}

void TfrmDBCompare::lbClick()
{
    const int row = lb->currentRow();
    pnlField->setEnabled(row >= 0);
    FLoading = true;
    if (row >= 0 && row < Count()) {
        const TDatabaseComparison* item = FItems[size_t(row)];
        // The match ignores case. A field name the definition lacks leaves the box without a
        // selection.
        cbField->setCurrentIndex(cbField->findText(AnsiToQString(item->Field), Qt::MatchFixedString));
        // A comparison code beyond the known entries shows as no selection instead of indexing
        // past them.
        cbComparison->setCurrentIndex(item->Compare < std::size(kComparisonEntries) ? item->Compare : -1);
        edtValue->setText(AnsiToQString(item->Value));
    } else {
        cbField->setCurrentIndex(-1);
        cbComparison->setCurrentIndex(-1);
        edtValue->clear();
    }
    FLoading = false;
    ShowNote();
}

// The note depends on the field's type, so it stays empty before Execute has supplied a definition
// or while no field is chosen.
void TfrmDBCompare::ShowNote()
{
    memoNotes->clear();
    if (!FDefinition || cbField->currentIndex() < 0)
        return;
    const TDatabaseField* field = FDefinition->FindField(QStringToAnsi(cbField->currentText()));
    if (!field)
        return;
    QStringList lines;
    for (const AnsiString& line : ComparisonNote(field->Type))
        lines << AnsiToQString(line);
    memoNotes->setPlainText(lines.join("\n"));
}

void TfrmDBCompare::WriteSelected()
{
    const int row = lb->currentRow();
    // Besides the loading case, this covers having no current row, as after a deletion.
    if (FLoading || row < 0 || row >= Count())
        return;
    TDatabaseComparison* item = FItems[size_t(row)];
    item->Field = QStringToAnsi(cbField->currentText());
    // No selection is index -1, which is stored as 0, the first entry.
    item->Compare = uint8_t(std::max(cbComparison->currentIndex(), 0));
    item->Value = QStringToAnsi(edtValue->text());
    lb->item(row)->setText(AnsiToQString(item->GetDisplayText()));
}

void TfrmDBCompare::btnAddClick()
{
    auto* item = new TDatabaseComparison();
    // The item goes into FItems before its row is selected, because selecting runs lbClick, which
    // looks it up by row.
    FItems.push_back(item);
    lb->addItem(AnsiToQString(item->GetDisplayText()));
    lb->setCurrentRow(lb->count() - 1);
    cbField->setFocus();
}

void TfrmDBCompare::btnDeleteClick()
{
    const int row = lb->currentRow();
    if (row < 0 || row >= Count())
        return;
    ReleaseSmartInterface(FItems[size_t(row)]);
    FItems.erase(FItems.begin() + row);
    FLoading = true;
    delete lb->takeItem(row);
    // Ends with no row selected, so lbClick blanks the boxes and disables the panel instead of
    // moving on to a neighbour.
    lb->setCurrentRow(-1);
    FLoading = false;
    lbClick();
}

} // namespace kym
