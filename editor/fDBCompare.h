// "Database Comparisons": edits the record filter of one database definition.
#pragma once

#include <vector>

#include "model/uDatabase.h"
#include "platform/ui/forms.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kym {

class TfrmDBCompare : public TModalForm {
public:
    explicit TfrmDBCompare(QWidget* owner = nullptr);
    ~TfrmDBCompare() override;
    // True on OK with the list's comparisons replaced by the edited ones.
    bool Execute(TObjectList& list, TDatabaseDefinition& definition);

    // The comparisons being edited, in list order.
    int Count() const { return int(FItems.size()); }
    TDatabaseComparison* Item(int i) const { return FItems[size_t(i)]; }
    void WriteSelected();

    QListWidget* lb;
    QWidget* pnlField;
    QComboBox* cbField;
    QComboBox* cbComparison;
    QLineEdit* edtValue;
    QPlainTextEdit* memoNotes;
    QPushButton* btnAdd;
    QPushButton* btnDelete;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    void lbClick();
    void btnAddClick();
    void btnDeleteClick();

private:
    void ShowNote();
    void ClearItems();

    TDatabaseDefinition* FDefinition = nullptr;
    std::vector<TDatabaseComparison*> FItems;
    bool FLoading = false;
};

} // namespace kym
