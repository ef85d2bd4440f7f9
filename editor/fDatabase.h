// "Database Definition": edits a caller's list of database definitions in place (access name,
// kind, base file and the fields pages may show), and from the page editor inserts a field
// into the page. One instance at a time; the page editor reuses it between uses.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/lists.h"
#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace kym {

class TDatabaseDefinition;
class TDatabaseField;
class TfrmEditWindow;

class TfrmDatabase : public TModalForm {
public:
    explicit TfrmDatabase(QWidget* owner = nullptr);
    ~TfrmDatabase() override;
    // The instance alive in the process, or null.
    static TfrmDatabase* Instance();

    // Keeps the caller's list (TDatabaseDefinition) and lists it.
    void SetDatabases(TObjectList* list);
    // Definitions only: no field insertion; modal.
    void EditDatabases();
    // Modal with field insertion; Insert Field hands the database and field access names to
    // insert. Afterwards the dialog forgets the list and the handler.
    using TInsertField = std::function<void(const AnsiString& database, const AnsiString& field)>;
    void ShowInsertFields(TInsertField insert);

    // Seams the tests replace: the file choosers, the text viewer and messages.
    std::function<bool(const AnsiString& kind, AnsiString& file)> ChooseBaseFile;
    std::function<bool(AnsiString& file)> ChooseSchemaFile;
    std::function<void(const std::vector<AnsiString>& lines)> ShowLines;
    std::function<void(const AnsiString& message)> ShowMessage;

    TDatabaseDefinition* SelectedDatabase() const;
    TDatabaseField* SelectedField() const;
    bool DefinitionsOnly() const { return FDefinitionsOnly; }

    QListWidget* lbDatabases;
    QPushButton* btnAddDatabase;
    QPushButton* btnDeleteDatabase;
    QPushButton* btnRebuildFields;
    QWidget* pnlDatabaseEdit;
    QLineEdit* edtDatabaseName;
    QComboBox* cbDatabaseType;
    QLabel* stDatabaseFilename;
    QPushButton* btnBrowseDatabase;
    QPushButton* btnView;
    QListWidget* lbFields;
    QWidget* pnlFieldEdit;
    QLineEdit* edtFieldName;
    QComboBox* cbFieldType;
    QSpinBox* spnFieldSize;
    QPushButton* btnAddField;
    QPushButton* btnDeleteField;
    QWidget* pnlFieldInsert;
    QPushButton* btnInsertField;
    QWidget* pnlFieldMove;
    QPushButton* btnMoveUp;
    QPushButton* btnMoveDown;
    QPushButton* btnExportSchema;
    QTabWidget* pcFieldExtra;
    QWidget* tabString;
    QListWidget* lbStrFormat;
    QLineEdit* edtStrFrom;
    QLineEdit* edtStrTo;
    QPushButton* btnStrAdd;
    QPushButton* btnStrDelete;
    QWidget* tabFloat;
    QSpinBox* spnFloatDecimals;
    QWidget* tabDateTime;
    QLineEdit* edtDateFormat;
    QLineEdit* edtDisplayDateTime;
    QPushButton* btnClose;

    // Handlers.
    void btnAddDatabaseClick();
    void btnDeleteDatabaseClick();
    void btnRebuildFieldsClick();
    void btnBrowseDatabaseClick();
    void btnViewClick();
    void btnAddFieldClick();
    void btnDeleteFieldClick();
    void btnMoveUpClick();
    void btnMoveDownClick();
    void btnInsertFieldClick();
    void btnExportSchemaClick();
    void btnStrAddClick();
    void btnStrDeleteClick();
    void edtDatabaseNameChange();
    void cbDatabaseTypeChange();
    void lbStrFormatClick();
    void edtStrChange();
    void FieldChange();
    void OptionsChange();
    // Sets the base file as Browse does on OK.
    void SetBaseFile(const AnsiString& file);

private:
    void RefreshDatabase();
    void ListFields();
    void RefreshField();
    void ShowOptionPage(int entry, const TDatabaseField* field);
    void WriteDatabase();
    void WriteOptions();
    // Errors are shown when not automatic, else ignored.
    void RebuildFields(bool automatic);
    void SelectField(int index);
    std::vector<AnsiString> TranslationLines() const;

    TObjectList* FDefinitions = nullptr;
    TInsertField FInsert;
    bool FDefinitionsOnly = false;
    bool FRefreshing = false;
    bool FFieldRefreshing = false;
};

// The page editor's "Define Databases": the reused dialog on the window's page list, Insert
// Field going to that window; between BeginEdit and EndEdit.
void DefineDatabases(TfrmEditWindow& window);
// Puts "database<TAB>field" at the window's caret as a database field phrase.
void InsertDatabaseField(TfrmEditWindow& window, const AnsiString& database, const AnsiString& field);
// Loads the stored definitions, edits them definitions-only and stores them (the settings'
// "Define Databases").
void EditStoredDatabases(QWidget* owner);

} // namespace kym
