// The "Batch Schedule" list of batch schedules and its "Batch Schedule Entry" dialog. While
// the list is open it holds the main-thread engine's batch count, so no schedule starts under
// the operator's edits.
#pragma once

#include <functional>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

namespace kym {

class TBatchSchedule;

class TfrmEditBatch : public TModalForm {
public:
    explicit TfrmEditBatch(QWidget* parent = nullptr);

    // Shows the schedule; OK writes the fields back into it (it then counts as never run).
    bool Execute(TBatchSchedule& schedule);
    void ShowSchedule(const TBatchSchedule& schedule);
    void StoreSchedule(TBatchSchedule& schedule) const;

    // Seam: the "Select Batch" file choice (empty when cancelled).
    std::function<AnsiString(const AnsiString& current)> ChooseBatch;

    QTimeEdit* edtTime;
    QComboBox* cbWeekDay;
    QComboBox* cbWhen;
    QRadioButton* rbBatch1;
    QRadioButton* rbOther;
    QLineEdit* edtOtherBatch;
    QPushButton* btnBrowse;
    QSpinBox* seRepeat;
    QComboBox* cbCommProfile;
};

class TfrmBatchSchedule : public TModalForm {
public:
    explicit TfrmBatchSchedule(QWidget* parent = nullptr);
    ~TfrmBatchSchedule() override;

    void FillList();
    void btnAddClick();
    void btnEditClick();
    void btnDeleteClick();
    bool Modified() const { return FModified; }

    // Seam: the entry dialog on a schedule (true on OK).
    std::function<bool(TBatchSchedule& schedule)> EditEntry;

    QListWidget* lbSchedules;
    QPushButton* btnAdd;
    QPushButton* btnEdit;
    QPushButton* btnDelete;
    QPushButton* btnClose;

private:
    bool FModified = false;
};

// Schedules taken off the list while their batch still runs; freed once the run has ended.
void ReapRetiredSchedules();

} // namespace kym
