// "Repeated Database Data": creates a repeated database block on a page and edits it at once
// (repetitions, pages, offset, the source database, its columns and their layout, the record
// filter and the inside appearance). There is no Cancel: every change is written into the
// block line as it is made.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "editor/uDatabaseRules.h"
#include "platform/ui/forms.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;

namespace kym {

class TKymTextPage;
class TTextLine;
class TfrmEditWindow;
class TRepeatColumnBox;

class TfrmDatabaseRepeat : public TModalForm {
public:
    // editor: the edit window the block lives in (item changes and appearance picking go
    // through it); null for other owners.
    TfrmDatabaseRepeat(QWidget* owner, TfrmEditWindow* editor = nullptr);
    ~TfrmDatabaseRepeat() override;

    // Edits the block line, or prepares a new block when the line is none; modal.
    int32_t Execute(TKymTextPage& page, TTextLine* line);
    void SetDatabases(TObjectList* list);
    TTextLine* Block() const { return FBlock; }
    const std::vector<TRepeatColumn>& Columns() const { return FColumns; }
    std::vector<TExtractedData> ColumnLayouts() const;

    // The filter dialog, replaceable by tests: true on OK with the list replaced.
    std::function<bool(TObjectList& comparisons, TDatabaseDefinition& definition)> EditFilter;
    // The definitions dialog in definitions-only mode, replaceable by tests.
    std::function<void(TObjectList& definitions)> EditDefinitions;

    QWidget* pnlMain;
    QPushButton* btnCreate;
    QSpinBox* spnRepeats;
    QSpinBox* spnMaxPages;
    QSpinBox* spnRecordOffset;
    QComboBox* cbDatabase;
    QPushButton* btnDefineDatabases;
    QPushButton* btnFilter;
    QListWidget* lbAvailableFields;
    QListWidget* lbVisibleFields;
    QPushButton* btnAddField;
    QPushButton* btnRemoveField;
    QPushButton* btnClearFields;
    QPushButton* btnMoveUp;
    QPushButton* btnMoveDown;
    QWidget* pnlFieldData;
    QSpinBox* spnWidth;
    QSpinBox* spnSpaceBefore;
    QRadioButton* rdoLeft;
    QRadioButton* rdoCenter;
    QRadioButton* rdoRight;
    QCheckBox* chkWordWrap;
    QPushButton* btnCopyAppearance;
    QScrollArea* sbFieldDrag;
    TRepeatColumnBox* pbFieldDrag;
    QPushButton* btnOK;

    void btnCreateClick();
    void cbDatabaseChange();
    void btnAddFieldClick();
    void btnRemoveFieldClick();
    void btnClearFieldsClick();
    void btnMoveUpClick();
    void btnMoveDownClick();
    void lbVisibleFieldsClick();
    void LayoutChange();
    void btnFilterClick();
    void btnDefineDatabasesClick();
    void btnCopyAppearanceClick();
    // The column box's changes: a new width, or a column moved to a position.
    void ResizeColumn(int column, int32_t width);
    void MoveColumn(int from, int to);

private:
    void ResetDatabase();
    void RefillDatabases();
    void ListVisibleFields();
    void WriteBlock();
    TDatabaseDefinition* ChosenDefinition() const;

    TKymTextPage* FPage = nullptr;
    TfrmEditWindow* FEditor;
    TObjectList* FDefinitions = nullptr;
    TTextLine* FBlock = nullptr;
    std::vector<TRepeatColumn> FColumns;
    bool FLoading = false;
    bool FDestroying = false;
};

} // namespace kym
