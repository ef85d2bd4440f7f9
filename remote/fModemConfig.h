// The modem line's configuration dialog: the line settings and the modem's initialisation
// command of a device's configuration block ("Name=value" lines; other lines are kept).
#pragma once

#include <QDialog>
#include <string>

#include "platform/rtl/types.h"

class QLineEdit;
class QPushButton;

namespace kym {

class TfrmModemConfig : public QDialog {
public:
    TfrmModemConfig(QWidget* owner, const AnsiString& deviceName, const std::string& block);

    // The block with the fields' values.
    std::string Block() const;

    QLineEdit* edtSettings;
    QLineEdit* edtInit;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    std::string FBlock;
};

// A value of a block ("" when missing), and the block with a value replaced or added.
AnsiString ModemConfigValue(const std::string& block, const AnsiString& name);
std::string SetModemConfigValue(const std::string& block, const AnsiString& name, const AnsiString& value);

// Installs the dialog as the modem driver's configuration dialog.
void InstallModemConfigDialog();

} // namespace kym
