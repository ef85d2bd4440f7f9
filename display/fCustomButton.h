// "Custom Button Definition": what a main-menu button without a caption of its own shows and
// starts, kept under the product key's "Buttons\<button name>".
#pragma once

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QLineEdit;
class QPushButton;

namespace kym {

// A custom button's definition as stored.
struct TCustomButtonDefinition {
    AnsiString Description;
    AnsiString Directory;
    AnsiString Command;
    AnsiString Parameters;
};
// False when the button has no definition key.
bool ReadCustomButton(const AnsiString& name, TCustomButtonDefinition& definition);
void WriteCustomButton(const AnsiString& name, const TCustomButtonDefinition& definition);

class TfrmCustomButton : public TModalForm {
public:
    explicit TfrmCustomButton(QWidget* owner = nullptr);

    QLineEdit* edtDescription;
    QLineEdit* edtDirectory;
    QLineEdit* edtCommand;
    QLineEdit* edtParameters;
    QPushButton* btnBrowseDir;
    QPushButton* btnBrowseCommand;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    // Edits the definition of the named button; true when it was saved.
    bool Edit(const AnsiString& buttonName);
    void btnBrowseDirClick();
    void btnBrowseCommandClick();
};

} // namespace kym
