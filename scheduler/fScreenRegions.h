// "Screen Region Properties": the screen-region layout drawn to scale, split points
// added, regions sized and removed, and each region's content and settings.
#pragma once

#include <memory>

#include <QWidget>

#include "model/dDetailForm.h"
#include "platform/rtl/types.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kym {

class TRadioGroup;
class TRegionList;
class TframeOKCancelExpiry;
class TfrmScreenRegions;

class TRegionPreview : public QWidget {
public:
    explicit TRegionPreview(TfrmScreenRegions* form);
    // Where the layout is drawn: its aspect kept.
    TRect Target() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TfrmScreenRegions* FForm;
};

class TfrmScreenRegions : public TDetailForm {
public:
    explicit TfrmScreenRegions(QWidget* owner = nullptr);
    ~TfrmScreenRegions() override;

    void AddRangeEntry(int32_t context, TSched* entry) override;
    // One region entry: only that region is edited.
    bool EditEntry(TSched* entry) override;
    // The whole layout (the Split Regions command); true on OK.
    bool EditLayout();

    TRegionList& Layout() { return *FLayout; }
    TRect LayoutRect;
    int32_t Current = 0;
    bool ChooseByClick = false;
    void SetCurrent(int32_t index);
    void RefreshControls();
    void AddSplit(uint8_t kind);
    void RemoveSelected();
    void SetRegionWidth(int32_t value);
    void SetRegionHeight(int32_t value);
    void btnBrowseClick(int tag);

    TRegionPreview* pbPreview = nullptr;
    QSpinBox* spnRegion = nullptr;
    QSpinBox* spnWidth = nullptr;
    QSpinBox* spnHeight = nullptr;
    QLabel* lblRegionSize = nullptr;
    QLabel* lblRegionNumber = nullptr;
    QPushButton* btnHorizontal = nullptr;
    QPushButton* btnVertical = nullptr;
    QPushButton* btnRemove = nullptr;
    QLineEdit* edtFile = nullptr;
    QPushButton* btnBrowse = nullptr;
    TRadioGroup* rgRegionType = nullptr;
    QCheckBox* chkSeparate = nullptr;
    QSpinBox* spnSpeed = nullptr;
    TRadioGroup* rgAlignment = nullptr;
    QLineEdit* edtTemplatePage = nullptr;
    QPushButton* btnBrowseTemplate = nullptr;
    TframeOKCancelExpiry* frameOKCancel = nullptr;

private:
    void WriteSetting(const char* key, const AnsiString& value);
    void ContentChanged();
    std::unique_ptr<TRegionList> FLayout;
    bool FUpdating = false;
};

} // namespace kym
