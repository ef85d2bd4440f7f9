/*
 * Runs two modal windows against a connected unit through a borrowed TPacketEngine. The directory
 * window keeps a mask, has the engine list it, and shows each entry as one formatted line. Those
 * lines are the only store of the names, so walking, getting, deleting and executing parse them
 * back out and check them with PlainListingName before joining them to the folder. The
 * configuration window sends a tracking record built from its radio buttons, or the selected
 * configurations it read from the registry when it was constructed. An engine has to be attached
 * first; without one nothing is sent.
 */
#include "remote/fRemoteDir.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/ui/fUtils.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/registry.h"
#include "platform/ui/qtstrings.h"
#include "remote/uRemoteEngine.h"
#include "remote/uRemotePaths.h"
#include "remote/uRemoteRecords.h"
#include "remote/uTransferWindow.h"

namespace kym {

namespace {

QString Q(const AnsiString& s)
{
    return AnsiToQString(s);
}

AnsiString A(const QString& s)
{
    return QStringToAnsi(s);
}

// Matches exactly three characters such as "C:\"; "C:" and "C:\X\" do not count. WalkMask relies
// on this to stop ".." at the top of a drive.
bool IsDriveRoot(const AnsiString& folder)
{
    return folder.size() == 3 && std::isalpha(uint8_t(folder[0])) && folder[1] == ':' && folder[2] == '\\';
}

} // namespace

bool PlainListingName(const AnsiString& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // A separator or colon would let a listed name lead out of the folder it is joined to, and a
    // NUL would end the path early wherever it is used as a C string. Dots inside a name are fine,
    // so "a..b" passes.
    for (char c : name)
        if (c == '\\' || c == '/' || c == ':' || c == '\0')
            return false;
    return true;
}

bool WalkMask(const AnsiString& mask, const AnsiString& name, AnsiString& newMask)
{
    // The mask is split after its last backslash, so the folder keeps that backslash and the
    // pattern is carried over unchanged. From "C:\DATA\*.*", the name "SUB" gives
    // "C:\DATA\SUB\*.*" and ".." gives "C:\*.*". newMask is written only on success.
    const size_t cut = mask.rfind('\\');
    AnsiString folder = cut == AnsiString::npos ? AnsiString() : mask.substr(0, cut + 1);
    const AnsiString pattern = cut == AnsiString::npos ? mask : mask.substr(cut + 1);
    if (name == "..") {
        // This has to be tested before the general case, which would cut ".\" down to an empty
        // folder instead of moving to the root.
        if (folder == ".\\") {
            folder = "\\";
        } else if (folder != "\\" && !IsDriveRoot(folder) && !folder.empty()) {
            // The trailing backslash is dropped first so that the search finds the one before the
            // last folder: "C:\A\B\" becomes "C:\A\B" and then "C:\A\". A relative "A\" has no
            // other backslash and ends as the empty folder.
            AnsiString path = folder.substr(0, folder.size() - 1);
            const size_t up = path.rfind('\\');
            folder = up == AnsiString::npos ? AnsiString() : path.substr(0, up + 1);
        }
    } else if (name == ".") {
        // the same folder
    } else if (PlainListingName(name)) {
        folder += name + "\\";
    } else {
        return false;
    }
    newMask = folder + pattern;
    return true;
}

// --- Remote Directory

TfrmRemoteDir::TfrmRemoteDir(QWidget* parent) : TModalForm(parent)
{
    Ask = [](const AnsiString& question, bool withCancel) { return AskBox(question, withCancel); };
    Tell = [](const AnsiString& message) { DisplayMessageDlgCentred(message, mtError, MsgDlgButton(mbOK), 0); };
    setObjectName("frmRemoteDir");
    setWindowTitle("Remote Directory");
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);
    lb = Named(new QListWidget(this), "lb");
    lb->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Equal character widths keep the formatted listing lines aligned; the style hint picks a
    // similar font where "Monospace" is not installed.
    QFont mono("Monospace");
    mono.setStyleHint(QFont::TypeWriter);
    lb->setFont(mono);
    layout->addWidget(lb);
    pnlBottom = Named(new QWidget(this), "pnlBottom");
    auto* buttons = new QHBoxLayout(pnlBottom);
    btnRefresh = Named(new QPushButton("&Refresh", pnlBottom), "btnRefresh");
    btnGet = Named(new QPushButton("&Get", pnlBottom), "btnGet");
    btnDelete = Named(new QPushButton("&Delete", pnlBottom), "btnDelete");
    btnExecute = Named(new QPushButton("&Execute (.scd)", pnlBottom), "btnExecute");
    btnClose = Named(new QPushButton("Close", pnlBottom), "btnClose");
    for (QPushButton* b : {btnRefresh, btnGet, btnDelete, btnExecute, btnClose})
        buttons->addWidget(b);
    layout->addWidget(pnlBottom);
    connect(btnRefresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(btnGet, &QPushButton::clicked, this, [this] { btnGetClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnExecute, &QPushButton::clicked, this, [this] { btnExecuteClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    connect(lb, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { lbDblClick(lb->row(item)); });
}

TAnswer TfrmRemoteDir::Question(const AnsiString& question, bool withCancel)
{
    return Ask(question, withCancel);
}

TAnswer TfrmRemoteDir::AskBox(const AnsiString& question, bool withCancel)
{
    TMsgDlgButtons buttons = MsgDlgButton(mbYes) | MsgDlgButton(mbNo);
    if (withCancel)
        buttons = buttons | MsgDlgButton(mbCancel);
    const int32_t r = DisplayMessageDlgCentred(question, withCancel ? mtConfirmation : mtWarning, buttons, 0);
    // Any result other than Yes or No, such as a box closed without a choice, counts as Cancel,
    // even when no Cancel button was offered. A caller that asks without Cancel should therefore
    // test for Yes and not for No.
    return r == mrYes ? TAnswer::Yes : r == mrNo ? TAnswer::No : TAnswer::Cancel;
}

void TfrmRemoteDir::Say(const AnsiString& message)
{
    Tell(message);
}

void TfrmRemoteDir::Attach(const AnsiString& mask, TPacketEngine* engine)
{
    FMask = mask;
    // Only the pointer is kept and the window never deletes it, so the engine must outlive every
    // action started here.
    FEngine = engine;
}

void TfrmRemoteDir::Execute(const AnsiString& mask, TPacketEngine* engine)
{
    Attach(mask, engine);
    // The zero timer fires only once an event loop runs, which puts the first listing after the
    // window has come up in ShowModal. With this as its context, the call is dropped if the window
    // is destroyed first.
    QTimer::singleShot(0, this, [this] { Refresh(); });
    ShowModal();
}

AnsiString TfrmRemoteDir::Folder() const
{
    const size_t cut = FMask.rfind('\\');
    // A mask without a backslash gives an empty folder, and the names joined to it then stay
    // relative.
    return cut == AnsiString::npos ? AnsiString() : FMask.substr(0, cut + 1);
}

void TfrmRemoteDir::Refresh()
{
    // The whole button panel is disabled during the request, so no button can start a second
    // operation while the list is being filled. Without an engine the list is simply left empty.
    pnlBottom->setEnabled(false);
    lb->clear();
    setWindowTitle(Q("Remote Directory - " + FMask));
    if (FEngine)
        FEngine->RequestDirectory(FMask, [this](const TDirectoryEntry& e) { lb->addItem(Q(FormatDirectoryLine(e))); });
    pnlBottom->setEnabled(true);
}

void TfrmRemoteDir::lbDblClick(int row)
{
    if (row < 0 || row >= lb->count())
        return;
    const AnsiString line = A(lb->item(row)->text());
    if (!IsDirectoryLine(line))
        return;
    // The new mask is built in a local, so a refused name leaves FMask, and with it the folder
    // shown, as it was.
    AnsiString mask;
    if (!WalkMask(FMask, DirectoryLineName(line), mask)) {
        Say("The unit listed a folder name that cannot be opened: " + DirectoryLineName(line));
        return;
    }
    FMask = mask;
    Refresh();
}

std::vector<AnsiString> TfrmRemoteDir::SelectedNames()
{
    std::vector<AnsiString> names;
    std::vector<AnsiString> refused;
    for (int i = 0; i < lb->count(); ++i) {
        if (!lb->item(i)->isSelected())
            continue;
        const AnsiString name = DirectoryLineName(A(lb->item(i)->text()));
        // The two dot entries stand for folders, not files, and are dropped without a message;
        // other refused names are collected and reported together in one box after the loop. The
        // result follows list order and may be empty.
        if (name == "." || name == "..")
            continue;
        if (PlainListingName(name))
            names.push_back(name);
        else
            refused.push_back(name);
    }
    if (!refused.empty()) {
        AnsiString text = "These listed names are not plain file names and were left out:";
        for (const AnsiString& n : refused)
            text += "\r\n" + n;
        Say(text);
    }
    return names;
}

void TfrmRemoteDir::btnGetClick()
{
    if (!FEngine)
        return;
    // Asked once for the whole selection and before the transfer window opens, so Cancel ends the
    // action with nothing requested.
    const TAnswer deps = Question("Do you want to send all associated or linked pages, graphics and files as well?", true);
    if (deps == TAnswer::Cancel)
        return;
    const std::vector<AnsiString> names = SelectedNames();
    TTransferWindow progress(this, *FEngine);
    for (const AnsiString& name : names) {
        if (progress.Cancelled() || FEngine->Cancelled())
            break;
        const AnsiString path = Folder() + name;
        AnsiString local;
        // Checks that the unit's path maps to a local file before anything is requested. A path
        // that does not is reported and skipped, and the remaining names still go ahead.
        if (!ResolvePeerFile(path, local)) {
            Say("The file cannot be received here: " + path);
            continue;
        }
        FEngine->RequestFiles(path, path, deps == TAnswer::Yes);
        // Lets waiting clicks and repaints through between files, so that a cancel can be seen by
        // the test at the top of the loop.
        QApplication::processEvents();
    }
}

void TfrmRemoteDir::btnDeleteClick()
{
    if (!FEngine)
        return;
    // The names are taken from the list before anything is deleted, because Refresh clears the
    // lines they are parsed from. The inner block destroys the progress window before the folder
    // is listed again, which happens after a cancel too.
    const std::vector<AnsiString> names = SelectedNames();
    {
        TTransferWindow progress(this, *FEngine);
        for (const AnsiString& name : names) {
            if (progress.Cancelled())
                break;
            progress.Form().StartFile(Folder() + name, 0);
            FEngine->DeleteFiles(Folder() + name, false);
            QApplication::processEvents();
        }
    }
    Refresh();
}

void TfrmRemoteDir::btnExecuteClick()
{
    if (!FEngine)
        return;
    const std::vector<AnsiString> names = SelectedNames();
    {
        TTransferWindow progress(this, *FEngine);
        for (const AnsiString& name : names) {
            if (progress.Cancelled())
                break;
            // SameText ignores case, so "JOB.SCD" runs without a question. Any other extension is
            // asked about file by file, and an answer other than Yes skips that file only.
            if (!SameText(ExtractFileExt(name), ".scd")
                && Question("Only schedules should be executed.\r\nAre you sure?", false) != TAnswer::Yes)
                continue;
            progress.Form().StartFile(Folder() + name, 0);
            FEngine->SendCommandText(Folder() + name, 0);
            QApplication::processEvents();
        }
    }
    Refresh();
}

// --- Remote Configuration

std::vector<TRCHold> ReadStoredConfigurations()
{
    // A missing base key gives an empty list, and a subkey that cannot be opened is passed over
    // without ending the loop.
    std::vector<TRCHold> list;
    const AnsiString base = "\\Software\\Halvane\\Vorta\\Remote Configurations";
    TRegistry reg(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(base))
        return list;
    TStringList names;
    reg.GetKeyNames(names);
    for (int i = 0; i < names.Count(); ++i) {
        TRegistry sub(HKEY_LOCAL_MACHINE);
        if (!sub.OpenKeyReadOnly(base + "\\" + names[i]))
            continue;
        TRCHold hold;
        try {
            // The empty value name reads the key's default value, which serves as the display
            // name; when it is empty the key's own name is used.
            hold.Name = sub.ReadString("");
            if (hold.Name.empty())
                hold.Name = names[i];
            if (sub.ValueExists("RegKey")) {
                hold.RegKey = sub.ReadString("RegKey");
                hold.ChangeKey = sub.ReadString("ChangeKey");
            }
            hold.File = sub.ReadString("File");
            // Without this value the hold keeps its default of 0x80000002, HKEY_LOCAL_MACHINE. The
            // registry integer is signed, so the cast turns a stored -2147483646 back into that
            // same number.
            if (sub.ValueExists("RootKey"))
                hold.RootKey = uint32_t(sub.ReadInteger("RootKey"));
        } catch (const Exception&) {
            continue; // a value of the wrong type: the configuration is left out
        }
        list.push_back(hold);
    }
    return list;
}

TfrmRemoteConfig::TfrmRemoteConfig(QWidget* parent) : TModalForm(parent)
{
    Tell = [](const AnsiString& message) {
        DisplayMessageDlgCentred(message, mtInformation, MsgDlgButton(mbOK), 0);
    };
    setObjectName("frmRemoteConfig");
    setWindowTitle("Modify Remote Configuration");
    auto* layout = new QVBoxLayout(this);
    auto* groups = new QHBoxLayout;
    auto group = [this, groups](const char* caption, std::vector<const char*> items) {
        auto* box = new QGroupBox(caption, this);
        auto* v = new QVBoxLayout(box);
        auto* g = new QButtonGroup(box);
        // Each button's id is its position in the caption list, and btnOKClick sends that id as
        // the setting. Reordering the captions would change the values sent.
        for (size_t i = 0; i < items.size(); ++i) {
            auto* radio = new QRadioButton(items[i], box);
            g->addButton(radio, int(i));
            v->addWidget(radio);
        }
        // The group is exclusive, so with the first button checked from the start checkedId always
        // has a valid id and never returns -1.
        g->button(0)->setChecked(true);
        groups->addWidget(box);
        return g;
    };
    grpTrackMethod = group("Tracking Method", {"No Change", "Off", "Every Display", "Total Counts"});
    grpTrackPrinter = group("Printer Tracking", {"No Change", "Off", "On"});
    grpTrackDisk = group("Disk Tracking", {"No Change", "Off", "On"});
    grpTrackOnline = group("Track Online", {"No Change", "Off", "On"});
    layout->addLayout(groups);
    layout->addWidget(new QLabel("Other Configurations (the selected configurations will be transmitted to the "
                                 "remote system)",
                                 this));
    lbOther = Named(new QListWidget(this), "lbOther");
    lbOther->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(lbOther);
    auto* buttons = new QHBoxLayout;
    btnTransmit = Named(new QPushButton("&Transmit", this), "btnTransmit");
    btnOK = Named(new QPushButton("OK", this), "btnOK");
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    buttons->addWidget(btnTransmit);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnTransmit, &QPushButton::clicked, this, [this] { btnTransmitClick(); });
    // The window closes with mrOk whatever btnOKClick returns, so a true from Execute does not
    // show that the unit took the settings; the message box tells that.
    connect(btnOK, &QPushButton::clicked, this, [this] {
        btnOKClick();
        SetModalResult(mrOk);
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
    // Rows of lbOther and elements of Stored share an index, which btnTransmitClick uses to find
    // the configuration. Sorting or filtering one without the other would send the wrong entries.
    Stored = ReadStoredConfigurations();
    for (const TRCHold& hold : Stored)
        lbOther->addItem(Q(hold.Name));
}

void TfrmRemoteConfig::Say(const AnsiString& message)
{
    Tell(message);
}

bool TfrmRemoteConfig::Execute(TPacketEngine* engine)
{
    FEngine = engine;
    return ShowModal() == mrOk;
}

bool TfrmRemoteConfig::btnOKClick()
{
    btnOK->setEnabled(false);
    btnCancel->setEnabled(false);
    TTrackingRecord record;
    // For example, "Every Display" is sent as 2 and "No Change" as 0.
    record.Method = uint32_t(grpTrackMethod->checkedId());
    record.Printer = uint32_t(grpTrackPrinter->checkedId());
    record.Disk = uint32_t(grpTrackDisk->checkedId());
    record.Remote = uint32_t(grpTrackOnline->checkedId());
    // A missing engine short-circuits to false and is reported with the same message as a failed
    // send.
    const bool ok = FEngine && FEngine->SendTracking(record);
    Say(ok ? AnsiString("Remote Configuration Set")
           : AnsiString("There was an error while trying to set the remote configuration.\r\nThe software version "
                        "may not be recent enough, or there was a communications error."));
    btnOK->setEnabled(true);
    btnCancel->setEnabled(true);
    return ok;
}

void TfrmRemoteConfig::btnTransmitClick()
{
    if (!FEngine)
        return;
    // The unique_ptr takes the prompt down on every way out, including an exception from a send.
    std::unique_ptr<QDialog> prompt(
        CreatePromptWindow(this, "Please Wait", "Sending Remote Configurations to Remote System"));
    for (int i = 0; i < lbOther->count() && i < int(Stored.size()); ++i) {
        if (!lbOther->item(i)->isSelected())
            continue;
        const TRCHold& hold = Stored[size_t(i)];
        // A configuration may carry a file, a registry key or both; the file goes first, and the
        // flag is set only after its key has been sent.
        if (!hold.File.empty())
            FEngine->SendFile(hold.File, hold.File);
        if (!hold.RegKey.empty()) {
            FEngine->SendRegistryKey(hold.RootKey, hold.RegKey, true);
            if (!hold.ChangeKey.empty())
                FEngine->SetRemoteRegistryFlag(hold.RootKey, hold.RegKey, hold.ChangeKey);
        }
        QApplication::processEvents();
    }
}

} // namespace kym
