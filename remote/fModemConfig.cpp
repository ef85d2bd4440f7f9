/*
 * Reads and rewrites "Name=value" lines in a modem's configuration block and puts a two-field
 * dialog on top. The dialog keeps the block it was given, fills its fields from it, and Block()
 * applies both fields to that copy. The installed callback hands the result back to the driver on
 * OK.
 */
#include "remote/fModemConfig.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/rtl/strings.h"
#include "platform/sys/tapi.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {
// Splits at line feeds and drops one carriage return before each, so "A=1\r\nB=2" gives "A=1" and
// "B=2". Empty lines in the middle are kept; a line end at the very end adds no extra line.
std::vector<std::string> BlockLines(const std::string& block)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Text up to a zero byte: the block is text.
    const std::string text = block.substr(0, block.find('\0'));
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}
} // namespace

AnsiString ModemConfigValue(const std::string& block, const AnsiString& name)
{
    for (const std::string& line : BlockLines(block)) {
        // The first equals sign divides the line, so a value may hold more of them: "Init=ATS0=1"
        // gives "ATS0=1".
        const size_t eq = line.find('=');
        if (eq != std::string::npos && SameText(Trim(line.substr(0, eq)), name))
            return Trim(line.substr(eq + 1));
    }
    return {};
}

// Writes the line in place of the first match, with the name spelt as the caller gives it, or at
// the end when there is none. Every line comes out ending in "\r\n", whatever it ended in before.
std::string SetModemConfigValue(const std::string& block, const AnsiString& name, const AnsiString& value)
{
    std::string out;
    bool done = false;
    // A value is one line: line ends in it would make lines of their own.
    AnsiString clean;
    for (char c : value)
        if (c != '\r' && c != '\n' && c != '\0')
            clean += c;
    for (const std::string& line : BlockLines(block)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && SameText(Trim(line.substr(0, eq)), name)) {
            // Further lines of the same name are dropped, so one value remains.
            if (!done)
                out += name + "=" + clean + "\r\n";
            done = true;
        } else
            out += line + "\r\n";
    }
    if (!done)
        out += name + "=" + clean + "\r\n";
    return out;
}

TfrmModemConfig::TfrmModemConfig(QWidget* owner, const AnsiString& deviceName, const std::string& block)
    : QDialog(owner), FBlock(block)
{
    setObjectName("frmModemConfig");
    setWindowTitle(AnsiToQString(deviceName + " Configuration"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edtSettings = new QLineEdit(AnsiToQString(ModemConfigValue(block, "Settings")), this);
    edtSettings->setObjectName("edtSettings");
    edtSettings->setCursorPosition(0);
    edtInit = new QLineEdit(AnsiToQString(ModemConfigValue(block, "Init")), this);
    edtInit->setObjectName("edtInit");
    form->addRow("Line settings:", edtSettings);
    form->addRow("Initialisation command:", edtInit);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    btnOK = buttons->addButton(QDialogButtonBox::Ok);
    btnCancel = buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(420, sizeHint().height());
}

std::string TfrmModemConfig::Block() const
{
    // The second call works on the result of the first, so both changes end up in one block.
    std::string block = SetModemConfigValue(FBlock, "Settings", QStringToAnsi(edtSettings->text()));
    return SetModemConfigValue(block, "Init", QStringToAnsi(edtInit->text()));
}

void InstallModemConfigDialog()
{
    // The driver's block is changed only after OK; on Cancel it stays untouched and false is
    // returned.
    SetModemConfigDialog([](uintptr_t, const AnsiString& name, std::string& block) {
        TfrmModemConfig dialog(nullptr, name, block);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        block = dialog.Block();
        return true;
    });
}

} // namespace kym
