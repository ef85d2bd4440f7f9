// "Templated Text Import": the template page, the display time, the text sources
// with their page formats and the news options of a templated-text entry (kind 515).
#pragma once

#include "scheduler/dDetails.h"
#include "scheduler/uEntryFields.h"

class QListWidget;
class QTabWidget;

namespace kym {

// The record each source item carries.
struct TPageData {
    int32_t PageFormat = 0;
    int32_t Flags = 0;
};

class TfrmTemplatedText : public TDetailDialog {
public:
    explicit TfrmTemplatedText(QWidget* owner);
    ~TfrmTemplatedText() override;

    QTabWidget* pcPages = nullptr;
    QLineEdit* edtTemplatePage = nullptr;
    QPushButton* btnBrowse = nullptr;
    TMaskedSpinEdit* spnSeconds = nullptr;
    QCheckBox* chkLog = nullptr;
    QCheckBox* chkNoHTML = nullptr;
    QCheckBox* chkNoWordWrap = nullptr;
    QCheckBox* chkCrawl = nullptr;
    QListWidget* lbSources = nullptr;
    QLineEdit* edtSourceName = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnRemove = nullptr;
    QPushButton* btnUp = nullptr;
    QPushButton* btnDown = nullptr;
    TRadioGroup* rgPageFormat = nullptr;
    TRadioGroup* rgStoryMode = nullptr;
    QCheckBox* chkIncludeImages = nullptr;
    QCheckBox* chkCutOff = nullptr;
    QCheckBox* chkStoryOnNewPage = nullptr;
    QCheckBox* chkHeadline = nullptr;
    QSpinBox* spnCutOff = nullptr;
    QSpinBox* spnBlankPara = nullptr;
    QSpinBox* spnBlankStories = nullptr;

    // The records, by item (owned by the form).
    TPageData* Data(int row) const;
    void AddSource(const AnsiString& name, int32_t format, int32_t flags);
    void btnAddClick();
    void btnRemoveClick();
    void Move(int delta);
    void SelectionChanged();
    void btnBrowseClick();

protected:
    void Load(const TSched& e) override;
    bool Store(TSched& e) override;

private:
    void ClearSources();
};

} // namespace kym
