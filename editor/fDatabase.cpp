/*
 * Edits database definitions and their fields, and inserts field references into text pages.
 * SetDatabases gives the dialog a list the caller owns; choosing a row runs RefreshDatabase, which
 * fills the database boxes and the field list, then RefreshField and ShowOptionPage for the chosen
 * field. Edits go through WriteDatabase, FieldChange and WriteOptions straight into the selected
 * objects, so closing the dialog undoes nothing. FRefreshing and FFieldRefreshing are set while
 * code fills the boxes, and the writing methods return while they are. The functions at the end
 * run the dialog for a page or for the stored definitions.
 */
#include "editor/fDatabase.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "editor/fDatabaseSelect.h"
#include "editor/fEditWindow.h"
#include "editor/uDatabaseRules.h"
#include "editor/uEditCaret.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/uExcelImport.h"
#include "foundation/ui/fTextView.h"
#include "model/uDatabase.h"
#include "model/uKymTextPage.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// The dialog constructed last, or null. DefineDatabases reuses it instead of building another.
TfrmDatabase* GInstance = nullptr;

// Takes a list row as it is: -1 for no selection, or a row past the last field, gives null.
TDatabaseField* FieldIn(const TDatabaseDefinition& definition, int index)
{
    return index >= 0 && index < definition.Fields.Count() ? definition.FieldAt(index) : nullptr;
}

QString Q(const AnsiString& text)
{
    return AnsiToQString(text);
}

AnsiString A(const QString& text)
{
    return QStringToAnsi(text);
}

} // namespace

TfrmDatabase* TfrmDatabase::Instance()
{
    return GInstance;
}

TfrmDatabase::TfrmDatabase(QWidget* owner) : TModalForm(owner)
{
    GInstance = this;
    setWindowTitle("Database Definition");
    auto* top = new QHBoxLayout(this);

    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Available Databases", this));
    lbDatabases = Named(new QListWidget(this), "lbDatabases");
    left->addWidget(lbDatabases);
    auto* dbButtons = new QHBoxLayout;
    btnAddDatabase = Named(new QPushButton("Add", this), "btnAddDatabase");
    btnDeleteDatabase = Named(new QPushButton("Delete", this), "btnDeleteDatabase");
    btnRebuildFields = Named(new QPushButton("Rebuild Fields", this), "btnRebuildFields");
    dbButtons->addWidget(btnAddDatabase);
    dbButtons->addWidget(btnDeleteDatabase);
    dbButtons->addWidget(btnRebuildFields);
    left->addLayout(dbButtons);

    pnlDatabaseEdit = Named(new QWidget(this), "pnlDatabaseEdit");
    auto* dbGrid = new QGridLayout(pnlDatabaseEdit);
    dbGrid->setContentsMargins(0, 0, 0, 0);
    edtDatabaseName = Named(new QLineEdit(pnlDatabaseEdit), "edtDatabaseName");
    cbDatabaseType = Named(new QComboBox(pnlDatabaseEdit), "cbDatabaseType");
    // The entries keep the order of kDatabaseKinds, because the combo index is later used directly
    // as an index into that array.
    for (const char* kind : kDatabaseKinds)
        cbDatabaseType->addItem(kind);
    stDatabaseFilename = Named(new QLabel(pnlDatabaseEdit), "stDatabaseFilename");
    stDatabaseFilename->setFrameShape(QFrame::Panel);
    stDatabaseFilename->setFrameShadow(QFrame::Sunken);
    stDatabaseFilename->setMinimumWidth(220);
    btnBrowseDatabase = Named(new QPushButton("Browse", pnlDatabaseEdit), "btnBrowseDatabase");
    btnView = Named(new QPushButton("View", pnlDatabaseEdit), "btnView");
    dbGrid->addWidget(new QLabel("Access Name", pnlDatabaseEdit), 0, 0);
    dbGrid->addWidget(edtDatabaseName, 0, 1, 1, 2);
    dbGrid->addWidget(new QLabel("Database Type", pnlDatabaseEdit), 1, 0);
    dbGrid->addWidget(cbDatabaseType, 1, 1, 1, 2);
    dbGrid->addWidget(new QLabel("Base Filename", pnlDatabaseEdit), 2, 0);
    dbGrid->addWidget(stDatabaseFilename, 2, 1, 1, 2);
    dbGrid->addWidget(btnBrowseDatabase, 3, 1);
    dbGrid->addWidget(btnView, 3, 2);
    left->addWidget(pnlDatabaseEdit);
    top->addLayout(left);

    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel("Available Fields", this));
    lbFields = Named(new QListWidget(this), "lbFields");
    right->addWidget(lbFields);

    pnlFieldEdit = Named(new QWidget(this), "pnlFieldEdit");
    auto* fieldGrid = new QGridLayout(pnlFieldEdit);
    fieldGrid->setContentsMargins(0, 0, 0, 0);
    edtFieldName = Named(new QLineEdit(pnlFieldEdit), "edtFieldName");
    cbFieldType = Named(new QComboBox(pnlFieldEdit), "cbFieldType");
    // These entries are not type codes. FieldTypeEntry and FieldTypeCode convert between a field's
    // code and the row here.
    for (const char* entry : kFieldTypeEntries)
        cbFieldType->addItem(entry);
    spnFieldSize = Named(new QSpinBox(pnlFieldEdit), "spnFieldSize");
    spnFieldSize->setRange(0, 65535);
    btnAddField = Named(new QPushButton("Add", pnlFieldEdit), "btnAddField");
    btnDeleteField = Named(new QPushButton("Delete", pnlFieldEdit), "btnDeleteField");
    fieldGrid->addWidget(new QLabel("Access Name", pnlFieldEdit), 0, 0);
    fieldGrid->addWidget(edtFieldName, 0, 1, 1, 2);
    fieldGrid->addWidget(new QLabel("Field Type", pnlFieldEdit), 1, 0);
    fieldGrid->addWidget(cbFieldType, 1, 1, 1, 2);
    fieldGrid->addWidget(new QLabel("Field Size", pnlFieldEdit), 2, 0);
    fieldGrid->addWidget(spnFieldSize, 2, 1);
    fieldGrid->addWidget(btnAddField, 3, 1);
    fieldGrid->addWidget(btnDeleteField, 3, 2);
    right->addWidget(pnlFieldEdit);

    pnlFieldInsert = Named(new QWidget(this), "pnlFieldInsert");
    auto* insertRow = new QHBoxLayout(pnlFieldInsert);
    insertRow->setContentsMargins(0, 0, 0, 0);
    btnInsertField = Named(new QPushButton("Insert Field", pnlFieldInsert), "btnInsertField");
    insertRow->addWidget(btnInsertField);
    right->addWidget(pnlFieldInsert);

    pnlFieldMove = Named(new QWidget(this), "pnlFieldMove");
    auto* moveRow = new QHBoxLayout(pnlFieldMove);
    moveRow->setContentsMargins(0, 0, 0, 0);
    btnMoveUp = Named(new QPushButton("Move Up", pnlFieldMove), "btnMoveUp");
    btnMoveDown = Named(new QPushButton("Move Down", pnlFieldMove), "btnMoveDown");
    btnExportSchema = Named(new QPushButton("Save SCHEMA", pnlFieldMove), "btnExportSchema");
    moveRow->addWidget(btnMoveUp);
    moveRow->addWidget(btnMoveDown);
    moveRow->addWidget(btnExportSchema);
    right->addWidget(pnlFieldMove);

    pcFieldExtra = Named(new QTabWidget(this), "pcFieldExtra");
    tabString = Named(new QWidget(pcFieldExtra), "tabString");
    auto* strGrid = new QGridLayout(tabString);
    lbStrFormat = Named(new QListWidget(tabString), "lbStrFormat");
    edtStrFrom = Named(new QLineEdit(tabString), "edtStrFrom");
    edtStrTo = Named(new QLineEdit(tabString), "edtStrTo");
    btnStrAdd = Named(new QPushButton("Add", tabString), "btnStrAdd");
    btnStrDelete = Named(new QPushButton("Delete", tabString), "btnStrDelete");
    strGrid->addWidget(lbStrFormat, 0, 0, 4, 1);
    strGrid->addWidget(new QLabel("Change", tabString), 0, 1);
    strGrid->addWidget(edtStrFrom, 0, 2);
    strGrid->addWidget(new QLabel("Into", tabString), 1, 1);
    strGrid->addWidget(edtStrTo, 1, 2);
    strGrid->addWidget(btnStrAdd, 2, 1);
    strGrid->addWidget(btnStrDelete, 2, 2);
    pcFieldExtra->addTab(tabString, "String Formatting");
    tabFloat = Named(new QWidget(pcFieldExtra), "tabFloat");
    auto* floatRow = new QHBoxLayout(tabFloat);
    spnFloatDecimals = Named(new QSpinBox(tabFloat), "spnFloatDecimals");
    spnFloatDecimals->setRange(0, kMaxDecimals);
    floatRow->addWidget(new QLabel("Number of Decimal Places", tabFloat));
    floatRow->addWidget(spnFloatDecimals);
    floatRow->addStretch();
    pcFieldExtra->addTab(tabFloat, "Float Formatting");
    tabDateTime = Named(new QWidget(pcFieldExtra), "tabDateTime");
    auto* dateGrid = new QGridLayout(tabDateTime);
    edtDateFormat = Named(new QLineEdit(tabDateTime), "edtDateFormat");
    edtDisplayDateTime = Named(new QLineEdit(tabDateTime), "edtDisplayDateTime");
    dateGrid->addWidget(new QLabel("Input Mask (ASCII Only)", tabDateTime), 0, 0);
    dateGrid->addWidget(edtDateFormat, 0, 1);
    dateGrid->addWidget(new QLabel("Display Mask", tabDateTime), 1, 0);
    dateGrid->addWidget(edtDisplayDateTime, 1, 1);
    auto* hint = new QLabel("Year = yy or yyyy, Month = m or mm, Day = d or dd, Week-Day = ddd or dddd, "
                            "Month-Name = mmm or mmmm, Hour = h or hh, Minute = n or nn, Second = s or ss.",
                            tabDateTime);
    hint->setWordWrap(true);
    dateGrid->addWidget(hint, 2, 0, 1, 2);
    pcFieldExtra->addTab(tabDateTime, "Date/Time Formatting");
    right->addWidget(pcFieldExtra);

    btnClose = Named(new QPushButton("Close", this), "btnClose");
    // Close reports mrOk and there is no cancel button, since every edit is already in the
    // definitions.
    SetButtonModalResult(btnClose, mrOk);
    right->addWidget(btnClose, 0, Qt::AlignRight);
    top->addLayout(right);

    // Spreadsheets are chosen as a file, all other kinds through the database selector. A false
    // result means nothing was chosen; the file argument may have been emptied by then, so callers
    // must ignore it.
    ChooseBaseFile = [this](const AnsiString& kind, AnsiString& file) {
        if (IsSpreadsheetKind(kind)) {
            const QString chosen =
                QFileDialog::getOpenFileName(this, QString(), Q(file), "Excel Files (*.xls);;All Files (*)");
            file = A(chosen);
            return !chosen.isEmpty();
        }
        TfrmDatabaseSelect selector(this);
        if (selector.ShowModal() != mrOk)
            return false;
        file = selector.GetSelectedPath();
        return !file.empty();
    };
    ChooseSchemaFile = [this](AnsiString& file) {
        const QString chosen = QFileDialog::getSaveFileName(this, QString(), QString(), "Schema Files (*.sch)");
        file = A(chosen);
        return !chosen.isEmpty();
    };
    ShowLines = [this](const std::vector<AnsiString>& lines) { ShowTextLines(this, lines, false); };
    ShowMessage = [this](const AnsiString& message) { QMessageBox::information(this, QString(), Q(message)); };

    // Connected only after all controls exist. Filling the combo boxes above would otherwise fire
    // handlers that use controls not yet created.
    connect(lbDatabases, &QListWidget::currentRowChanged, this, [this] { RefreshDatabase(); });
    connect(btnAddDatabase, &QPushButton::clicked, this, [this] { btnAddDatabaseClick(); });
    connect(btnDeleteDatabase, &QPushButton::clicked, this, [this] { btnDeleteDatabaseClick(); });
    connect(btnRebuildFields, &QPushButton::clicked, this, [this] { btnRebuildFieldsClick(); });
    connect(btnBrowseDatabase, &QPushButton::clicked, this, [this] { btnBrowseDatabaseClick(); });
    connect(btnView, &QPushButton::clicked, this, [this] { btnViewClick(); });
    connect(edtDatabaseName, &QLineEdit::textChanged, this, [this] { edtDatabaseNameChange(); });
    connect(cbDatabaseType, &QComboBox::currentIndexChanged, this, [this] { cbDatabaseTypeChange(); });
    connect(lbFields, &QListWidget::currentRowChanged, this, [this] { RefreshField(); });
    connect(edtFieldName, &QLineEdit::textChanged, this, [this] { FieldChange(); });
    // The new type is stored first, then its option page is shown. During a refresh the page is
    // left alone, because RefreshField calls ShowOptionPage itself.
    connect(cbFieldType, &QComboBox::currentIndexChanged, this, [this] {
        FieldChange();
        if (!FFieldRefreshing)
            ShowOptionPage(cbFieldType->currentIndex(), SelectedField());
    });
    connect(spnFieldSize, &QSpinBox::valueChanged, this, [this] { FieldChange(); });
    connect(btnAddField, &QPushButton::clicked, this, [this] { btnAddFieldClick(); });
    connect(btnDeleteField, &QPushButton::clicked, this, [this] { btnDeleteFieldClick(); });
    connect(btnMoveUp, &QPushButton::clicked, this, [this] { btnMoveUpClick(); });
    connect(btnMoveDown, &QPushButton::clicked, this, [this] { btnMoveDownClick(); });
    connect(btnInsertField, &QPushButton::clicked, this, [this] { btnInsertFieldClick(); });
    connect(btnExportSchema, &QPushButton::clicked, this, [this] { btnExportSchemaClick(); });
    connect(lbStrFormat, &QListWidget::currentRowChanged, this, [this] { lbStrFormatClick(); });
    // textEdited fires for typing only, so filling these two boxes from the selected line does not
    // write that line back.
    connect(edtStrFrom, &QLineEdit::textEdited, this, [this] { edtStrChange(); });
    connect(edtStrTo, &QLineEdit::textEdited, this, [this] { edtStrChange(); });
    connect(btnStrAdd, &QPushButton::clicked, this, [this] { btnStrAddClick(); });
    connect(btnStrDelete, &QPushButton::clicked, this, [this] { btnStrDeleteClick(); });
    connect(spnFloatDecimals, &QSpinBox::valueChanged, this, [this] { OptionsChange(); });
    connect(edtDateFormat, &QLineEdit::textChanged, this, [this] { OptionsChange(); });
    connect(edtDisplayDateTime, &QLineEdit::textChanged, this, [this] { OptionsChange(); });
    // No list is set yet, so this puts the dialog in its empty state with the editing panels
    // disabled.
    RefreshDatabase();
}

TfrmDatabase::~TfrmDatabase()
{
    // Clears only its own registration; if another dialog has registered since, that one stays.
    if (GInstance == this)
        GInstance = nullptr;
    // Controls going away must not call back into a dialog that is half destroyed.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

void TfrmDatabase::SetDatabases(TObjectList* list)
{
    FDefinitions = list;
    // Holds back the refresh that row changes would start while the list is being replaced. One
    // refresh follows when all rows are in.
    FRefreshing = true;
    lbDatabases->clear();
    if (list)
        for (int i = 0; i < list->Count(); ++i)
            lbDatabases->addItem(Q(static_cast<TDatabaseDefinition*>(list->Items(i))->Name));
    FRefreshing = false;
    RefreshDatabase();
}

// Edits definitions without a page: inserting is switched off, and the "Page Number" row is not
// offered.
void TfrmDatabase::EditDatabases()
{
    FDefinitionsOnly = true;
    FInsert = nullptr;
    pnlFieldInsert->setEnabled(false);
    lbDatabases->setCurrentRow(-1);
    // Called directly because setCurrentRow sends no signal when the row was already -1, and the
    // mode may have changed since the last refresh.
    RefreshDatabase();
    ShowModal();
}

// Does not return until the dialog is closed, so the callback may refer to objects that live only
// as long as the caller's call.
void TfrmDatabase::ShowInsertFields(TInsertField insert)
{
    FDefinitionsOnly = false;
    FInsert = std::move(insert);
    pnlFieldInsert->setEnabled(true);
    lbDatabases->setCurrentRow(-1);
    RefreshDatabase();
    ShowModal();
    // The hidden dialog holds on to nothing of the window that showed it.
    FInsert = nullptr;
    SetDatabases(nullptr);
}

// Null without a list, without a current row, or when the row has no definition behind it. The
// handlers use this as their test for a selected database.
TDatabaseDefinition* TfrmDatabase::SelectedDatabase() const
{
    const int row = lbDatabases->currentRow();
    if (!FDefinitions || row < 0 || row >= FDefinitions->Count())
        return nullptr;
    return static_cast<TDatabaseDefinition*>(FDefinitions->Items(row));
}

// Also null for the "Page Number" row, which is listed only while no database is selected.
TDatabaseField* TfrmDatabase::SelectedField() const
{
    const TDatabaseDefinition* definition = SelectedDatabase();
    return definition ? FieldIn(*definition, lbFields->currentRow()) : nullptr;
}

void TfrmDatabase::RefreshDatabase()
{
    if (FRefreshing)
        return;
    // Clearing the name box below fires its change handler. Without the flag, WriteDatabase would
    // store the empty name in the selected definition.
    FRefreshing = true;
    edtDatabaseName->clear();
    cbDatabaseType->setCurrentIndex(-1);
    stDatabaseFilename->clear();
    lbFields->clear();
    const int count = FDefinitions ? FDefinitions->Count() : 0;
    btnAddDatabase->setEnabled(FDefinitions && count < kMaxDefinitions);
    TDatabaseDefinition* definition = SelectedDatabase();
    btnDeleteDatabase->setEnabled(definition != nullptr);
    pnlDatabaseEdit->setEnabled(definition != nullptr);
    if (!definition) {
        btnRebuildFields->setEnabled(false);
        // With no database selected, the insert dialog still offers the page number, which
        // btnInsertFieldClick passes on with an empty database name.
        if (!FDefinitionsOnly)
            lbFields->addItem("Page Number");
        pnlFieldEdit->setEnabled(false);
        pnlFieldMove->setEnabled(false);
    } else {
        edtDatabaseName->setText(Q(definition->Name));
        cbDatabaseType->setCurrentIndex(DatabaseKindIndex(definition->Type));
        stDatabaseFilename->setText(Q(definition->File));
        btnRebuildFields->setEnabled(KindCanRebuildFields(definition->Type));
        // A definition without fields tries to read them from its data. The automatic flag keeps
        // failures silent, because the user only selected a row.
        if (definition->Fields.Count() > 0)
            ListFields();
        else
            RebuildFields(true);
    }
    FRefreshing = false;
    RefreshField();
}

// Clearing the list loses the selected field, so the callers follow up with RefreshField or
// SelectField, directly or after RebuildFields returns.
void TfrmDatabase::ListFields()
{
    const bool wasRefreshing = FFieldRefreshing;
    FFieldRefreshing = true;
    lbFields->clear();
    TDatabaseDefinition* definition = SelectedDatabase();
    if (definition) {
        for (int i = 0; i < definition->Fields.Count(); ++i)
            lbFields->addItem(Q(definition->FieldAt(i)->Name));
        // The kind decides whether fields can be edited by hand. RebuildFields sets the panels
        // again after this call for the kinds it reads from data.
        const bool editable = KindHasEditableFields(definition->Type);
        pnlFieldEdit->setEnabled(editable);
        pnlFieldMove->setEnabled(editable);
    }
    FFieldRefreshing = wasRefreshing;
}

void TfrmDatabase::RefreshField()
{
    // The boxes are blanked before being filled. The flag keeps FieldChange from writing those
    // blanks into the field that is selected.
    FFieldRefreshing = true;
    edtFieldName->clear();
    cbFieldType->setCurrentIndex(-1);
    spnFieldSize->setValue(0);
    const TDatabaseDefinition* definition = SelectedDatabase();
    const TDatabaseField* field = SelectedField();
    // Without a definition the list holds at most the "Page Number" row, so its own text is shown
    // as the name.
    if (!definition && lbFields->currentItem())
        edtFieldName->setText(lbFields->currentItem()->text());
    if (definition && field) {
        edtFieldName->setText(Q(field->Name));
        spnFieldSize->setValue(field->Size);
        cbFieldType->setCurrentIndex(FieldTypeEntry(field->Type));
    }
    ShowOptionPage(cbFieldType->currentIndex(), field);
    FFieldRefreshing = false;
}

// Shows the page that suits the type entry, but fills all three from the field's options.
// WriteOptions sends the values of hidden pages too, so none may be left over from another field.
void TfrmDatabase::ShowOptionPage(int entry, const TDatabaseField* field)
{
    // The old value is restored at the end because this runs both inside RefreshField, with the
    // flag already on, and from the type box, with it off.
    const bool was = FFieldRefreshing;
    FFieldRefreshing = true;
    const AnsiString options = field ? field->Options : AnsiString();
    lbStrFormat->clear();
    for (const AnsiString& line : ReadTranslations(options))
        lbStrFormat->addItem(Q(line));
    // Two decimals are shown when the options hold no DECIMALS key or no field is selected.
    spnFloatDecimals->setValue(field ? GetKeyInt(options, "DECIMALS", 2) : 2);
    edtDateFormat->setText(Q(GetKeyValue(options, "INPUTDATE")));
    edtDisplayDateTime->setText(Q(GetKeyValue(options, "OUTPUTDATE")));
    switch (entry) {
    case feString:
        pcFieldExtra->setCurrentWidget(tabString);
        pcFieldExtra->setVisible(true);
        break;
    case feFloat:
        pcFieldExtra->setCurrentWidget(tabFloat);
        pcFieldExtra->setVisible(true);
        break;
    // The three date and time types share one page of masks.
    case feDate:
    case feTime:
    case feDateTime:
        pcFieldExtra->setCurrentWidget(tabDateTime);
        pcFieldExtra->setVisible(true);
        break;
    // Other types, and entry -1 for no selection, have no formatting, so the whole tab control is
    // hidden.
    default:
        pcFieldExtra->setVisible(false);
        break;
    }
    // The list was refilled and has no current line, so this blanks the two edit boxes.
    lbStrFormatClick();
    FFieldRefreshing = was;
}

void TfrmDatabase::WriteDatabase()
{
    TDatabaseDefinition* definition = SelectedDatabase();
    if (!definition || FRefreshing)
        return;
    definition->Name = A(edtDatabaseName->text());
    definition->File = A(stDatabaseFilename->text());
    // With no kind selected in the box, the definition keeps the type it had.
    if (cbDatabaseType->currentIndex() >= 0)
        definition->Type = kDatabaseKinds[cbDatabaseType->currentIndex()];
    if (QListWidgetItem* item = lbDatabases->currentItem())
        item->setText(Q(definition->Name));
}

void TfrmDatabase::edtDatabaseNameChange()
{
    WriteDatabase();
}

void TfrmDatabase::cbDatabaseTypeChange()
{
    TDatabaseDefinition* definition = SelectedDatabase();
    if (!definition || FRefreshing || cbDatabaseType->currentIndex() < 0)
        return;
    const AnsiString kind = kDatabaseKinds[cbDatabaseType->currentIndex()];
    // Stored before the field work below, because ListFields and RebuildFields read the kind from
    // the definition.
    definition->Type = kind;
    // Closed so that data opened as the previous kind is not used for the new one.
    definition->Close();
    btnRebuildFields->setEnabled(KindCanRebuildFields(kind));
    // Fields already defined survive a change of kind; only an empty definition is filled from its
    // data.
    if (definition->Fields.Count() > 0)
        ListFields();
    else
        RebuildFields(true);
    WriteDatabase();
    RefreshField();
}

void TfrmDatabase::btnAddDatabaseClick()
{
    if (!FDefinitions || FDefinitions->Count() >= kMaxDefinitions)
        return;
    // The names in use are collected so that FirstFreeName can pick one that does not clash.
    std::vector<AnsiString> names;
    for (int i = 0; i < FDefinitions->Count(); ++i)
        names.push_back(static_cast<TDatabaseDefinition*>(FDefinitions->Items(i))->Name);
    auto* definition = new TDatabaseDefinition();
    definition->Name = FirstFreeName("DATABASE", names);
    definition->Type = kDatabaseKinds[0];
    // Added to the list before its row is selected, so SelectedDatabase finds it. FRefreshing then
    // reduces the row changes to one refresh at the end.
    FDefinitions->Add(definition);
    FRefreshing = true;
    lbDatabases->addItem(Q(definition->Name));
    lbDatabases->setCurrentRow(lbDatabases->count() - 1);
    FRefreshing = false;
    RefreshDatabase();
}

void TfrmDatabase::btnDeleteDatabaseClick()
{
    TDatabaseDefinition* definition = SelectedDatabase();
    if (!definition)
        return;
    const int row = lbDatabases->currentRow();
    // Delete takes the pointer out of the list without releasing the object. The release waits
    // until the row is gone too, so nothing on screen still leads to it.
    FDefinitions->Delete(row);
    FRefreshing = true;
    delete lbDatabases->takeItem(row);
    lbDatabases->setCurrentRow(-1);
    FRefreshing = false;
    ReleaseSmartInterface(definition);
    RefreshDatabase();
}

// Merges the fields found in the data into the definition, then lists them. Automatic calls stay
// silent; only the Rebuild Fields button shows why the data could not be opened.
void TfrmDatabase::RebuildFields(bool automatic)
{
    TDatabaseDefinition* definition = SelectedDatabase();
    if (!definition)
        return;
    if (IsSpreadsheetKind(definition->Type)) {
        try {
            // Closing first makes Open read the file afresh instead of keeping an earlier state.
            definition->Close();
            definition->Open();
            if (TExcelImport* reader = definition->SpreadsheetReader()) {
                // Full field definitions are preferred. A reader that has none supplies just its
                // column names.
                if (const std::vector<TFieldDef>* defs = reader->GetFieldDefs()) {
                    MergeFieldDefs(definition->Fields, *defs);
                } else {
                    std::vector<AnsiString> names;
                    for (int32_t i = 0; i < reader->GetFieldCount(); ++i)
                        names.push_back(reader->GetFieldName(i));
                    MergeColumnNames(definition->Fields, names);
                }
            }
        } catch (const std::exception&) {
        }
        // Reached after a failed open as well, so the definition does not stay open and the fields
        // it already has are still listed.
        definition->Close();
        if (!automatic && !definition->Refusal().empty())
            ShowMessage(definition->Refusal());
        ListFields();
        // Set after ListFields, whose own choice by kind this replaces: spreadsheet fields remain
        // editable.
        pnlFieldEdit->setEnabled(true);
        pnlFieldMove->setEnabled(true);
        return;
    }
    // Nothing is read for this kind; the fields are listed as they stand in the definition.
    if (SameText(definition->Type, "COLUMNAR-TABLE")) {
        ListFields();
        return;
    }
    // The fields of the remaining kinds come from the table, so editing is off. Doing this first
    // covers the early return on an error too.
    pnlFieldEdit->setEnabled(false);
    pnlFieldMove->setEnabled(false);
    try {
        definition->Close();
        definition->Open();
        // No data set without an exception means the open was refused, and the reason is then in
        // Refusal.
        if (const TDataSet* table = definition->DataSet())
            MergeFieldDefs(definition->Fields, table->FieldDefs());
        else if (!automatic && !definition->Refusal().empty())
            ShowMessage(definition->Refusal());
    } catch (const std::exception& e) {
        definition->Close();
        if (!automatic)
            ShowMessage(e.what());
        return;
    }
    definition->Close();
    ListFields();
    // Repeated because ListFields may have enabled the panels according to the kind.
    pnlFieldEdit->setEnabled(false);
    pnlFieldMove->setEnabled(false);
}

void TfrmDatabase::btnRebuildFieldsClick()
{
    RebuildFields(false);
    RefreshField();
}

// The label comes first because WriteDatabase takes the file name from it. Closing the definition
// makes the next open use the new file; the fields are not reread here.
void TfrmDatabase::SetBaseFile(const AnsiString& file)
{
    stDatabaseFilename->setText(Q(file));
    if (TDatabaseDefinition* definition = SelectedDatabase())
        definition->Close();
    WriteDatabase();
}

void TfrmDatabase::btnBrowseDatabaseClick()
{
    TDatabaseDefinition* definition = SelectedDatabase();
    if (!definition)
        return;
    // The chooser works on a copy, so a cancelled choice leaves the definition's file as it was.
    AnsiString file = definition->File;
    if (ChooseBaseFile(definition->Type, file))
        SetBaseFile(file);
}

void TfrmDatabase::btnViewClick()
{
    // Viewing uses a temporary definition with the kind and file shown in the boxes and clones of
    // the fields, so opening the data does not disturb the selected definition.
    auto* temporary = new TDatabaseDefinition();
    temporary->Type = cbDatabaseType->currentIndex() >= 0 ? kDatabaseKinds[cbDatabaseType->currentIndex()] : "";
    temporary->File = A(stDatabaseFilename->text());
    if (const TDatabaseDefinition* definition = SelectedDatabase())
        for (int i = 0; i < definition->Fields.Count(); ++i)
            temporary->Fields.Add(definition->FieldAt(i)->Clone());
    try {
        const std::vector<AnsiString> lines = DefinitionViewLines(*temporary);
        ShowLines(lines);
    } catch (const Exception& e) {
        ShowMessage(e.what());
    }
    temporary->Close();
    ReleaseSmartInterface(temporary);
}

void TfrmDatabase::FieldChange()
{
    TDatabaseField* field = SelectedField();
    // Either flag means that code, not the user, is changing the boxes. Writing then could store
    // half-filled values.
    if (!field || FFieldRefreshing || FRefreshing)
        return;
    WriteOptions();
    field->Name = A(edtFieldName->text());
    field->Type = uint8_t(FieldTypeCode(cbFieldType->currentIndex()));
    field->Size = spnFieldSize->value();
    if (QListWidgetItem* item = lbFields->currentItem())
        item->setText(Q(field->Name));
}

// Each line holds the text to change and its replacement, separated by a tab.
std::vector<AnsiString> TfrmDatabase::TranslationLines() const
{
    std::vector<AnsiString> lines;
    for (int i = 0; i < lbStrFormat->count(); ++i)
        lines.push_back(A(lbStrFormat->item(i)->text()));
    return lines;
}

void TfrmDatabase::WriteOptions()
{
    TDatabaseField* field = SelectedField();
    if (!field || FFieldRefreshing || FRefreshing)
        return;
    // Passes the old options text together with the values of all three pages, not just the
    // visible one.
    field->Options = WriteFieldOptions(field->Options, TranslationLines(), spnFloatDecimals->value(),
                                       A(edtDateFormat->text()), A(edtDisplayDateTime->text()));
}

void TfrmDatabase::OptionsChange()
{
    WriteOptions();
}

// Splits the selected line into the two edit boxes; without a selected line both are blanked.
void TfrmDatabase::lbStrFormatClick()
{
    AnsiString from, to;
    if (QListWidgetItem* item = lbStrFormat->currentItem())
        SplitTranslation(A(item->text()), from, to);
    const bool was = FFieldRefreshing;
    FFieldRefreshing = true;
    edtStrFrom->setText(Q(from));
    edtStrTo->setText(Q(to));
    FFieldRefreshing = was;
}

void TfrmDatabase::edtStrChange()
{
    QListWidgetItem* item = lbStrFormat->currentItem();
    if (!item || FFieldRefreshing)
        return;
    // Changing "Yes" into "Y" makes the line "Yes", a tab, then "Y". With no line selected, typing
    // changes nothing.
    item->setText(edtStrFrom->text() + "\t" + edtStrTo->text());
    WriteOptions();
}

void TfrmDatabase::btnStrAddClick()
{
    // The new line already has the tab form, so selecting it fills both boxes with text ready to
    // be overwritten.
    lbStrFormat->addItem("STRING1\tSTRING2");
    lbStrFormat->setCurrentRow(lbStrFormat->count() - 1);
    FieldChange();
}

void TfrmDatabase::btnStrDeleteClick()
{
    const int row = lbStrFormat->currentRow();
    if (row < 0)
        return;
    delete lbStrFormat->takeItem(row);
    FieldChange();
}

void TfrmDatabase::btnAddFieldClick()
{
    TDatabaseDefinition* definition = SelectedDatabase();
    if (!definition)
        return;
    std::vector<AnsiString> names;
    for (int i = 0; i < lbFields->count(); ++i)
        names.push_back(A(lbFields->item(i)->text()));
    auto* field = new TDatabaseField();
    field->Name = FirstFreeName("FIELD", names);
    field->Type = ftString;
    field->Size = 1;
    definition->Fields.Add(field);
    ListFields();
    // The new field is the last one: after three existing fields it has index 3. ListFields has
    // cleared the selection, so it must be selected explicitly.
    SelectField(definition->Fields.Count() - 1);
}

void TfrmDatabase::btnDeleteFieldClick()
{
    TDatabaseDefinition* definition = SelectedDatabase();
    // Fetched before the deletion, since afterwards the same row would give the next field.
    TDatabaseField* field = SelectedField();
    if (!definition || !field)
        return;
    definition->Fields.Delete(lbFields->currentRow());
    ReleaseSmartInterface(field);
    ListFields();
    RefreshField();
}

void TfrmDatabase::SelectField(int index)
{
    lbFields->setCurrentRow(index);
    // Called directly because setCurrentRow sends no signal if the row is already current.
    RefreshField();
}

void TfrmDatabase::btnMoveUpClick()
{
    TDatabaseDefinition* definition = SelectedDatabase();
    // RefreshDatabase rebuilds the list and loses the selection, so the row is kept here. Moving
    // up from row 2 swaps rows 2 and 1 and selects row 1.
    const int row = lbFields->currentRow();
    if (!definition || !SelectedField() || row <= 0)
        return;
    definition->Fields.Exchange(row, row - 1);
    RefreshDatabase();
    SelectField(row - 1);
}

void TfrmDatabase::btnMoveDownClick()
{
    TDatabaseDefinition* definition = SelectedDatabase();
    const int row = lbFields->currentRow();
    // The last field cannot move down: with four fields, row 3 stops here because 3 + 1 reaches
    // the count.
    if (!definition || !SelectedField() || row + 1 >= definition->Fields.Count())
        return;
    definition->Fields.Exchange(row, row + 1);
    RefreshDatabase();
    SelectField(row + 1);
}

void TfrmDatabase::btnInsertFieldClick()
{
    if (!FInsert || FDefinitionsOnly || !lbFields->currentItem())
        return;
    const TDatabaseDefinition* definition = SelectedDatabase();
    // The dialog stays open after an insertion, so several fields can be inserted in one session.
    FInsert(definition ? definition->Name : AnsiString(), A(lbFields->currentItem()->text()));
}

void TfrmDatabase::btnExportSchemaClick()
{
    const TDatabaseDefinition* definition = SelectedDatabase();
    AnsiString file;
    if (definition && ChooseSchemaFile(file))
        definition->WriteSchema(file);
}

// --- The page editor's use

void InsertDatabaseField(TfrmEditWindow& window, const AnsiString& database, const AnsiString& field)
{
    // Checked before BeginEdit, so a refusal leaves no edit to close.
    if (!window.CheckWritable())
        return;
    window.BeginEdit();
    TTextLine* line = window.CurrentItem();
    TEditCaret caret = window.Caret();
    // The field goes into the current line only if the caret stands in one of its phrases and the
    // line is not flagged as a box. Otherwise a new text item is made to receive it.
    if (!line || !caret.Phrase || (line->Flags & lfBox) || !PhraseInLine(*line, caret.Phrase)) {
        window.NewTextItem();
        line = window.CurrentItem();
        caret = window.Caret();
        if (!line || !caret.Phrase) {
            // Even the new item gave no caret position; the edit is closed so that it still pairs
            // with BeginEdit.
            window.EndEdit();
            return;
        }
    } else {
        window.BeginItemChange(line);
    }
    TTextEditModel model;
    // Splits the text at the caret and returns the phrase that becomes the field, so the text on
    // both sides is kept.
    TTextPhrase* phrase = model.SplitBefore(*line, caret.Phrase, caret.Pos);
    // The database and field names are joined by a tab: "CLIENTS" and "CITY" give 12 characters.
    // For the page number the database name is empty, so the text starts with the tab.
    phrase->Text = database + "\t" + field;
    // The stored length has to follow every change of the text.
    phrase->TextLength = int32_t(phrase->Text.size());
    // The flag and the kind together mark the phrase as a database field instead of plain text.
    phrase->Flags |= pfSpecial;
    phrase->Special = skDatabase;
    window.EndItemChange(line);
    window.EndEdit();
    // The caret stands before the new field; the next insertion follows it.
    window.CaretRight(false);
}

void DefineDatabases(TfrmEditWindow& window)
{
    // Definitions belong to text pages, so for any other page nothing happens.
    auto* page = dynamic_cast<TKymTextPage*>(window.Page());
    if (!page)
        return;
    TfrmDatabase* dialog = TfrmDatabase::Instance();
    // A newly created dialog is owned by the window and is found through Instance on later calls.
    if (!dialog)
        dialog = new TfrmDatabase(&window);
    dialog->SetDatabases(&page->Definitions);
    page->SetDefinitionsHeld(true);
    // Spans the whole time the dialog is open; the BeginEdit and EndEdit of each insertion nest
    // inside it.
    window.BeginEdit();
    TfrmEditWindow* target = &window;
    // The captured window pointer is used only while this call runs, because ShowInsertFields
    // drops the callback before it returns.
    dialog->ShowInsertFields([target](const AnsiString& database, const AnsiString& field) {
        InsertDatabaseField(*target, database, field);
    });
    window.EndEdit();
}

void EditStoredDatabases(QWidget* owner)
{
    TObjectList list;
    LoadDatabaseDefinitions(list);
    {
        // The inner block destroys the dialog before the list is released, since the dialog works
        // on pointers into that list.
        TfrmDatabase dialog(owner);
        dialog.SetDatabases(&list);
        dialog.EditDatabases();
    }
    // Saved however the dialog was closed, because its edits went straight into the list.
    SaveDatabaseDefinitions(list);
    // Each definition is taken out of the list before its release, so the list never holds a
    // released object.
    while (list.Count() > 0)
        ReleaseSmartInterface(static_cast<TDatabaseDefinition*>(list.Extract(0)));
}

} // namespace kym
