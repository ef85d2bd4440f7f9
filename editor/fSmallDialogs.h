// The page editor's small dialogs: "Custom Size", "Set Frame Width", "Image Not Found" and
// "Ascii Import", with the rules they apply.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/rtl/types.h"
#include "foundation/ui/uScaleForm.h"
#include "platform/ui/forms.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kym {

class TAsciiImport;
class TTextPage;

// Pages no renderer draws are refused: width and height stay within 1..8192.
inline constexpr int32_t kMinPageSize = 1;
inline constexpr int32_t kMaxPageSize = 8192;
int32_t ClampPageSize(int32_t value);

// "Full-Screen" for an empty area, else "left,top->right,bottom".
AnsiString ImportAreaText(const TRect& area);
// The import flags with bits 0, 1 and 3 from the boxes and bit 4 cleared.
int32_t ImportFlags(int32_t flags, bool join, bool fill, bool autoImport);

class TfrmCustomSize : public TScaleForm {
public:
    explicit TfrmCustomSize(QWidget* owner = nullptr);
    bool Execute(int32_t& width, int32_t& height);

    QSpinBox* spnWidth;
    QSpinBox* spnHeight;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

class TfrmEditFrameWidth : public TModalForm {
public:
    explicit TfrmEditFrameWidth(QWidget* owner = nullptr);

    QSpinBox* FrameWidthNumber;
    QPushButton* btnOK;
};

class TfrmImageNotFound : public TModalForm {
public:
    explicit TfrmImageNotFound(QWidget* owner = nullptr);
    // mrOk after Change (entry replaced), mrIgnore, or mrCancel after Delete.
    int32_t Execute(AnsiString& entry);

    bool LimitGraphics = false;
    AnsiString Filter;
    // The open-picture dialog: from the start file, the chosen file (native); tests replace it.
    std::function<AnsiString(const AnsiString& start)> ChoosePicture;

    QLabel* stFilename;
    QPushButton* btnFind;
    QPushButton* btnIgnore;
    QPushButton* btnDelete;

    void btnFindClick();

private:
    AnsiString FEntry;
};

class TfrmAsciiImport : public TModalForm {
public:
    explicit TfrmAsciiImport(QWidget* owner = nullptr);
    // False on Cancel; true after Save or Import (settings made when there were none), Import
    // also importing into the page.
    bool Execute(std::unique_ptr<TAsciiImport>& settings, TTextPage* page);

    // The import, replaceable by tests.
    std::function<void(TAsciiImport& settings, TTextPage* page)> RunImport;
    std::function<AnsiString(const AnsiString& start)> ChooseSource;

    QLineEdit* edtSourceFile;
    QPushButton* btnBrowse;
    QLineEdit* edtOutput;
    QCheckBox* chkJoin;
    QCheckBox* chkFill;
    QCheckBox* chkAutoImport;
    QLabel* stImportArea;
    QPushButton* btnChange;
    QPushButton* btnSave;
    QPushButton* btnCancel;
    QPushButton* btnImport;

    void btnChangeClick();
    TRect Area() const { return FArea; }

private:
    TRect FArea;
};

} // namespace kym
