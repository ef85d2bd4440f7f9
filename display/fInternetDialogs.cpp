/*
 * Three modal dialogs that edit Internet settings: the addresses of the weather pictures, kept in
 * the registry, and the record of one file transfer or one schedule update, owned by the caller.
 * Execute follows the same path in each: fill the controls, run the form modally, and write the
 * controls back only when the result is mrOk, so Cancel leaves the registry values or the record
 * as they were. The file dialog packs its choices into one flags word through InternetFileFlags
 * and finds them again by searching the same tables. The position of a combo item is therefore
 * part of the data format, and the item lists and tables must change together.
 */
#include "display/fInternetDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>

#include "foundation/dutils_paths.h"
#include "foundation/uOEM.h"
#include "net/uInternet.h"
#include "net/uInternetSession.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/registry.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// Indexed by the position in cbMethod, and searched in the other direction by ShowFile. The last
// entry is the whole mask, so an entry must be compared with the complete masked field, not tested
// bit by bit.
constexpr int32_t kAccessFlags[4] = {0, ifFTP, 0x20, ifAccessMask};
// Indexed by the position in cbType; the 0 entry is the generic file.
constexpr int32_t kTypeFlags[3] = {0, ifTextSchedule, ifInterruptionSchedule};

// Registry value names with the text shown when nothing is stored. The order is that of the
// captions in the constructor and of edSources, as one index runs through all three. Renaming an
// entry would orphan the values already stored under the old name.
const struct {
    const char* Name;
    const char* Default;
} kSources[5] = {
    {"Site", TInternetSession::kDefaultWeatherSite},
    {"MaxTemp", "/graphics/temperature/US_Hi.jpg"},
    {"MinTemp", "/graphics/temperature/US_Lo.jpg"},
    {"TodaysFronts", "/graphics/fronts/td_front.jpg"},
    {"TomorrowsFronts", "/graphics/fronts/tmw_front.jpg"},
};

QDialogButtonBox* OkCancel(TModalForm* form)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, form);
    // Both buttons end the modal loop through SetModalResult, which is what the Execute methods
    // compare with mrOk.
    QObject::connect(buttons, &QDialogButtonBox::accepted, form, [form] { form->SetModalResult(mrOk); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, form, [form] { form->SetModalResult(mrCancel); });
    return buttons;
}

// The text exactly as typed; a caller that wants it without surrounding blanks trims it itself.
AnsiString Text(const QLineEdit* edit)
{
    return QStringToAnsi(edit->text());
}

} // namespace

// Packs the combo positions and check boxes into a flags word. Direction takes bit 0 and format
// bit 1, so transmit (1) with Ascii (1) gives 3, before the access and type bits are added from
// the tables.
int32_t InternetFileFlags(int direction, int format, int method, int type, bool stripHTML, bool clean)
{
    int32_t flags = (direction & 1) + 2 * (format & 1);
    // The clamp keeps the index inside the table: a combo with nothing selected reports -1 and
    // counts as entry 0, the web method.
    flags |= kAccessFlags[std::clamp(method, 0, 3)];
    flags |= kTypeFlags[std::clamp(type, 0, 2)];
    if (stripHTML)
        flags |= ifStripHTML;
    if (clean)
        flags |= ifClean;
    return flags;
}

TfrmWeatherSources::TfrmWeatherSources(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmWeatherSources");
    setWindowTitle("Weather Sources");
    auto* form = new QFormLayout(this);
    const char* captions[5] = {"Enter web address:", "Maximum Temperatures:", "Minimum Temperatures:",
                               "Todays Fronts:", "Tomorrows Fronts:"};
    // Row i edits kSources[i], so a caption moved here needs its table entry moved as well.
    for (int i = 0; i < 5; ++i)
        form->addRow(captions[i], edSources[i] = new QLineEdit(this));
    form->addRow(OkCancel(this));
    resize(520, sizeHint().height());
}

void TfrmWeatherSources::LoadSources()
{
    TRegistry reg(HKEY_LOCAL_MACHINE);
    const bool open = reg.OpenKey(GetRegKey() + "\\Internet-Weather", true);
    for (int i = 0; i < 5; ++i) {
        // A missing value and an empty one are treated alike, and so is a key that does not open:
        // the default appears. A field cleared and confirmed with OK is therefore stored empty but
        // shows its default the next time.
        const AnsiString value = open && reg.ValueExists(kSources[i].Name) ? reg.ReadString(kSources[i].Name)
                                                                           : AnsiString();
        edSources[i]->setText(AnsiToQString(value.empty() ? AnsiString(kSources[i].Default) : value));
    }
}

void TfrmWeatherSources::SaveSources() const
{
    TRegistry reg(HKEY_LOCAL_MACHINE);
    // Without the key nothing is written and the edits are dropped.
    if (!reg.OpenKey(GetRegKey() + "\\Internet-Weather", true))
        return;
    for (int i = 0; i < 5; ++i)
        reg.WriteString(kSources[i].Name, Text(edSources[i]));
}

bool TfrmWeatherSources::Execute()
{
    LoadSources();
    if (ShowModal() != mrOk)
        return false;
    SaveSources();
    return true;
}

TfrmInternetFile::TfrmInternetFile(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmInternetFile");
    setWindowTitle("Internet File Details");
    auto* form = new QFormLayout(this);
    edLocal = new QLineEdit(this);
    edRemote = new QLineEdit(this);
    form->addRow("Local file name or path", edLocal);
    form->addRow("Remote file name or path", edRemote);
    cbMethod = new QComboBox(this);
    // The item order is that of kAccessFlags; a new method needs an entry at the same position
    // there and a wider clamp in InternetFileFlags and loop in ShowFile.
    cbMethod->addItems({"Web (http://)", "FTP (ftp://)", "IP*Works http://", "IP*Works https://"});
    form->addRow("Access Method", cbMethod);
    cbDirection = new QComboBox(this);
    cbDirection->addItems({"Receive FROM Internet", "Transmit TO Internet"});
    form->addRow("Direction", cbDirection);
    cbFormat = new QComboBox(this);
    cbFormat->addItems({"Binary", "Ascii"});
    form->addRow("Format", cbFormat);
    chkStripHTML = new QCheckBox("Remove HTML Formatting", this);
    form->addRow(chkStripHTML);
    seHours = new QSpinBox(this);
    seHours->setRange(0, 99);
    form->addRow("Number of hours between automatic updates (0=disabled)", seHours);
    cbType = new QComboBox(this);
    // Same order as kTypeFlags.
    cbType->addItems({"Generic File", "Text Schedule", "Interruption Schedule"});
    form->addRow("Type of File", cbType);
    edDataPath = new QLineEdit(this);
    form->addRow("FTP Directory for schedule entries", edDataPath);
    chkClean = new QCheckBox("Clean directory of unused files", this);
    form->addRow(chkClean);
    edProtected = new QLineEdit(this);
    form->addRow("Remote File containing protected files", edProtected);
    edUser = new QLineEdit(this);
    edPassword = Named(new QLineEdit(this), "edPassword");
    edPassword->setEchoMode(QLineEdit::Password);
    edAccount = new QLineEdit(this);
    form->addRow(new QLabel("FTP Account Information", this));
    form->addRow("Username", edUser);
    form->addRow("Password", edPassword);
    form->addRow("Account", edAccount);
    form->addRow(OkCancel(this));
}

// The reverse of InternetFileFlags: takes the flags word apart into the controls.
void TfrmInternetFile::ShowFile(const TInternetFile& file)
{
    edLocal->setText(AnsiToQString(file.Local));
    edRemote->setText(AnsiToQString(file.Remote));
    int method = 0;
    // Looks for the table entry equal to the masked access bits; 0x20 alone, for instance, selects
    // item 2. Bits that match no entry leave item 0, and OK then stores that choice.
    for (int i = 0; i < 4; ++i)
        if ((file.Flags & ifAccessMask) == kAccessFlags[i])
            method = i;
    cbMethod->setCurrentIndex(method);
    cbDirection->setCurrentIndex(file.Flags & ifTransmit ? 1 : 0);
    cbFormat->setCurrentIndex(file.Flags & ifASCII ? 1 : 0);
    chkStripHTML->setChecked(file.Flags & ifStripHTML);
    // Limited to the range of the spin box: a record with 150 hours shows 99, and OK stores 99.
    seHours->setValue(std::clamp(file.Hours, 0, 99));
    int type = 0;
    for (int i = 0; i < 3; ++i)
        if ((file.Flags & ifTypeMask) == kTypeFlags[i])
            type = i;
    cbType->setCurrentIndex(type);
    edDataPath->setText(AnsiToQString(file.DataPath));
    chkClean->setChecked(file.Flags & ifClean);
    edProtected->setText(AnsiToQString(file.Protected));
    edUser->setText(AnsiToQString(file.User));
    edPassword->setText(AnsiToQString(file.Password));
    edAccount->setText(AnsiToQString(file.Account));
}

// Overwrites the fields the dialog shows. Only the protected-file name is trimmed; the other
// texts, the password among them, keep leading and trailing blanks.
void TfrmInternetFile::StoreFile(TInternetFile& file) const
{
    file.Local = Text(edLocal);
    file.Remote = Text(edRemote);
    // Rebuilt from the choices alone: a switched-off file is switched on by editing it.
    file.Flags = InternetFileFlags(cbDirection->currentIndex(), cbFormat->currentIndex(), cbMethod->currentIndex(),
                                   cbType->currentIndex(), chkStripHTML->isChecked(), chkClean->isChecked());
    file.Hours = seHours->value();
    file.DataPath = Text(edDataPath);
    file.Protected = Trim(Text(edProtected));
    file.User = Text(edUser);
    file.Password = Text(edPassword);
    file.Account = Text(edAccount);
}

bool TfrmInternetFile::Execute(TInternetFile& file)
{
    ShowFile(file);
    if (ShowModal() != mrOk)
        return false;
    StoreFile(file);
    return true;
}

TfrmUpdateSchedule::TfrmUpdateSchedule(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmUpdateSchedule");
    setWindowTitle("Update Schedule");
    auto* form = new QFormLayout(this);
    edKey = Named(new QLineEdit(this), "edKey");
    // Admits digits only, at most six.
    edKey->setInputMask("999999");
    form->addRow("Update which security key?", edKey);
    edSchedule = new QLineEdit(this);
    btnBrowse = new QPushButton("Browse", this);
    auto* row = new QHBoxLayout;
    row->addWidget(edSchedule, 1);
    row->addWidget(btnBrowse);
    form->addRow("With which schedule?", row);
    chkMaster = new QCheckBox("Save as Master Schedule on Remote", this);
    form->addRow(chkMaster);
    auto* note = new QLabel("A master schedule must exist on the FTP server for automatic updates to work.", this);
    note->setWordWrap(true);
    form->addRow(note);
    form->addRow(OkCancel(this));
    // The file choice is a replaceable member, called by the Browse button at the moment of the
    // click. It gets the current path and returns the chosen one, or an empty string when the user
    // cancels.
    ChooseSchedule = [this](const AnsiString& current) {
        QFileDialog dialog(this, "Select Schedule", AnsiToQString(current), "Schedules (*.scd *.sch)");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // Added when the typed name has no extension.
        dialog.setDefaultSuffix("scd");
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? QStringToAnsi(dialog.selectedFiles().first())
                   : AnsiString();
    };
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        const AnsiString file = ChooseSchedule(Text(edSchedule));
        // An empty result means cancelled, so the path already in the field stays.
        if (!file.empty())
            edSchedule->setText(AnsiToQString(file));
    });
}

void TfrmUpdateSchedule::ShowSchedule(const TInternetSchedule& schedule)
{
    // Padded with zeros to fill the six places of the input mask: key 42 appears as 000042 and
    // StoreSchedule reads it back as 42.
    edKey->setText(AnsiToQString(Format("%6.6d", int(schedule.Key))));
    // The record holds the path in compacted form and the field shows it expanded; StoreSchedule
    // compacts it again. An empty path bypasses both conversions, so that "no schedule" stays
    // empty.
    edSchedule->setText(AnsiToQString(schedule.Schedule.empty() ? AnsiString() : ExpandDataPath(schedule.Schedule)));
    // The box is the inverse of the flag: checked means isOwnPath is clear.
    chkMaster->setChecked(!(schedule.Flags & isOwnPath));
}

void TfrmUpdateSchedule::StoreSchedule(TInternetSchedule& schedule) const
{
    // An empty or unreadable key becomes 0.
    schedule.Key = StrToIntDef(Trim(Text(edKey)), 0);
    const AnsiString file = Text(edSchedule);
    schedule.Schedule = file.empty() ? AnsiString() : CompactDataPath(file);
    // Only this one bit changes and the other flags of the schedule survive, unlike StoreFile,
    // which builds its flags anew.
    if (chkMaster->isChecked())
        schedule.Flags &= ~isOwnPath;
    else
        schedule.Flags |= isOwnPath;
}

bool TfrmUpdateSchedule::Execute(TInternetSchedule& schedule)
{
    ShowSchedule(schedule);
    if (ShowModal() != mrOk)
        return false;
    StoreSchedule(schedule);
    return true;
}

} // namespace kym
