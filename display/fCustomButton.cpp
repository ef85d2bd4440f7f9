/*
 * Keeps a custom button's description, directory, command and parameters as four registry strings,
 * and lets the user change them in a modal dialog. Edit ties the two halves together: it reads the
 * button's key into the line edits, runs the dialog, and writes the fields back only when it is
 * closed with OK. The browse buttons change nothing but the text of their own field, so Cancel
 * discards their choices too.
 */
#include "display/fCustomButton.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/uOEM.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "platform/sys/registry.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// Reading and writing both build their path here, which keeps them on the same key.
AnsiString ButtonKey(const AnsiString& name)
{
    return GetRegKey() + "\\Buttons\\" + name;
}

AnsiString Text(const QLineEdit* edit)
{
    return QStringToAnsi(edit->text());
}

} // namespace

bool ReadCustomButton(const AnsiString& name, TCustomButtonDefinition& definition)
{
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // On failure the definition is left exactly as the caller passed it in.
    if (!reg.OpenKeyReadOnly(ButtonKey(name)))
        return false;
    definition.Description = reg.ReadString("Description");
    definition.Directory = reg.ReadString("Directory");
    definition.Command = reg.ReadString("Command");
    definition.Parameters = reg.ReadString("Parameters");
    return true;
}

void WriteCustomButton(const AnsiString& name, const TCustomButtonDefinition& definition)
{
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey(ButtonKey(name), true))
        return;
    reg.WriteString("Description", definition.Description);
    reg.WriteString("Directory", definition.Directory);
    reg.WriteString("Command", definition.Command);
    reg.WriteString("Parameters", definition.Parameters);
}

// Each control is created with the form as its parent, so Qt deletes them with it and the pointers
// need no cleanup.
TfrmCustomButton::TfrmCustomButton(QWidget* owner)
    : TModalForm(owner), edtDescription(Named(new QLineEdit(this), "edtDescription")),
      edtDirectory(Named(new QLineEdit(this), "edtDirectory")), edtCommand(Named(new QLineEdit(this), "edtCommand")),
      edtParameters(Named(new QLineEdit(this), "edtParameters")),
      btnBrowseDir(Named(new QPushButton(QStringLiteral("..."), this), "btnBrowseDir")),
      btnBrowseCommand(Named(new QPushButton(QStringLiteral("..."), this), "btnBrowseCommand")),
      btnOK(Named(new QPushButton(QStringLiteral("OK"), this), "btnOK")),
      btnCancel(Named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel"))
{
    setObjectName(QStringLiteral("frmCustomButton"));
    setWindowTitle(QStringLiteral("Custom Button Definition"));
    auto* grid = new QGridLayout(this);
    const std::pair<const char*, QLineEdit*> rows[] = {
        {"Description:", edtDescription}, {"Directory:", edtDirectory},
        {"Command:", edtCommand}, {"Parameters:", edtParameters}};
    int row = 0;
    for (const auto& [label, edit] : rows) {
        grid->addWidget(new QLabel(QString::fromLatin1(label), this), row, 0);
        grid->addWidget(edit, row, 1);
        edit->setMinimumWidth(320);
        ++row;
    }
    // Rows 1 and 2 are the places of Directory and Command in the table above; reordering that
    // table means changing these numbers.
    grid->addWidget(btnBrowseDir, 1, 2);
    grid->addWidget(btnBrowseCommand, 2, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    // After the loop row is 4, the first free row below the four fields.
    grid->addLayout(buttons, row, 0, 1, 3);
    btnOK->setDefault(true);
    // An auto-default button takes over Enter while it has the focus; switching that off leaves
    // Enter to OK.
    btnBrowseDir->setAutoDefault(false);
    btnBrowseCommand->setAutoDefault(false);
    SetButtonModalResult(btnOK, mrOk);
    SetButtonModalResult(btnCancel, mrCancel);
    connect(btnBrowseDir, &QPushButton::clicked, this, [this] { btnBrowseDirClick(); });
    connect(btnBrowseCommand, &QPushButton::clicked, this, [this] { btnBrowseCommandClick(); });
    // Sized first, because centring depends on the final size.
    adjustSize();
    CenterOnDisplay(this);
}

void TfrmCustomButton::btnBrowseDirClick()
{
    // Opens at the directory now in the field; a cancelled dialog returns an empty string, which
    // keeps the field.
    const QString folder = QFileDialog::getExistingDirectory(this, QString(), edtDirectory->text());
    if (!folder.isEmpty())
        edtDirectory->setText(folder);
}

void TfrmCustomButton::btnBrowseCommandClick()
{
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Executable Files (*.exe *.sh)"), QStringLiteral("All Files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("exe"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        edtCommand->setText(dialog.selectedFiles().first());
}

bool TfrmCustomButton::Edit(const AnsiString& buttonName)
{
    TCustomButtonDefinition definition;
    // The result is not needed: without a key the definition keeps its empty strings and the
    // dialog opens blank.
    ReadCustomButton(buttonName, definition);
    edtDescription->setText(AnsiToQString(definition.Description));
    edtDirectory->setText(AnsiToQString(definition.Directory));
    edtCommand->setText(AnsiToQString(definition.Command));
    edtParameters->setText(AnsiToQString(definition.Parameters));
    if (ShowModal() != mrOk)
        return false;
    // Filled by position, so the order must be that of the struct; since the four members share
    // one type, a swap would still compile.
    WriteCustomButton(buttonName, TCustomButtonDefinition{Text(edtDescription), Text(edtDirectory), Text(edtCommand),
                                                          Text(edtParameters)});
    return true;
}

} // namespace kym
