// The configuration dialog on a scratch registry: OK and Cancel, a save that cannot reach the
// registry, the password dialog, masked fields, folders and the interruption schedule.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "display/fConfig.h"
#include "foundation/uBase.h"
#include "foundation/ui/uLogWindow.h"
#include "platform/sys/files.h"
#include "display/fInternetDialogs.h"
#include "net/ui/fInternet.h"
#include "net/uInternetSession.h"
#include "foundation/uOEM.h"
#include "net/uInternet.h"
#include "platform/rtl/exceptions.h"
#include "platform/sys/registry.h"
#include "foundation/uConfig.h"
#include "platform/ui/qtstrings.h"
#include "tests/common/wait_for.h"
#include "tests/display/device_helpers.h"

namespace kym::displaytest {
namespace {

// Reads the whole file as raw bytes, so that a before and after comparison catches a change of a
// single byte. A path that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const AnsiString& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The starting point of the tests here: settings with known values are saved to the scratch
// registry and loaded back, so memory and disk agree before a dialog is built. Tests then tell a
// value that was really stored from one that merely sits in memory by rereading the registry or
// comparing the bytes of RegFile.
class ConfigDialog : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        EnsureApplication();
        // The internet settings are static and outlive a test, so they are cleared on the way in
        // as well as in TearDown. Otherwise values from an earlier test would be saved below as if
        // they belonged to this one.
        InternetSettings::Reset();
        Settings.Password = "OLD";
        Settings.TrackingCode = "T1";
        Settings.InterruptionSchedule = "/srv/interrupt.xls";
        Settings.Save(GetRegKey());
        InternetSettings::FTPServerPassword = "ftp-secret";
        // Internet settings have their own save routine and their own subkey. Settings.Save alone
        // would leave the FTP password out of the registry.
        SaveInternetSettings(GetRegKey() + "\\Internet");
        Settings.Load(GetRegKey()); // moves the single profile into its own key once
        RegFile = RegistryFileName(HKEY_LOCAL_MACHINE);
    }
    void TearDown() override
    {
        ::chmod((Root + "reg").c_str(), 0700);
        InternetSettings::Reset();
        DeviceTest::TearDown();
    }
    // Replaces the dialog's message and question hooks, so that a test does not wait for an
    // operator. Messages collect in Told in the order they were given. Answer is read when the
    // question is asked, not when the hook is set, so a test can change it between two clicks. The
    // hooks hold a pointer to the fixture, so the dialog must not outlive the test.
    void Quiet(TfrmConfig& dialog)
    {
        dialog.Tell = [this](const AnsiString& m) { Told.push_back(m); };
        dialog.Ask = [this](const AnsiString&) { return Answer; };
    }
    AnsiString RegFile;
    std::vector<AnsiString> Told;
    // The reply to every question the dialog asks: false stands for No, and that is the reply
    // until a test sets it.
    bool Answer = false;
};

TEST_F(ConfigDialog, OkWritesEverythingAndCancelRestoresTheStoredState)
{
    // Taken before the dialog exists, so the comparison also covers anything its construction
    // might write.
    const std::string before = Slurp(RegFile);
    {
        TfrmConfig dialog;
        Quiet(dialog);
        EXPECT_EQ(QStringToAnsi(dialog.edTrackingCode->text()), "T1");
        EXPECT_EQ(QStringToAnsi(dialog.edFTPPassword->text()), "ftp-secret");
        dialog.edTrackingCode->setText("CHANGED");
        dialog.edFTPPassword->setText("new-secret");
        Settings.Password = "NEWPASS"; // as the password dialog leaves it
        // Cancel has to undo two kinds of change: text in the fields, and values already placed in
        // the global settings. Password goes from NEWPASS back to OLD because the stored state is
        // loaded again.
        dialog.btnCancelClick();
        EXPECT_EQ(QStringToAnsi(dialog.edTrackingCode->text()), "T1");
        EXPECT_EQ(Settings.Password, "OLD");
        EXPECT_EQ(InternetSettings::FTPServerPassword, "ftp-secret");
    }
    // Compared after the block has closed, so a write made while the dialog is destroyed would
    // show up too.
    EXPECT_EQ(Slurp(RegFile), before) << "Cancel wrote to the registry";

    TfrmConfig dialog;
    Quiet(dialog);
    dialog.edTrackingCode->setText("T2");
    dialog.edFTPPassword->setText("new-secret");
    dialog.cbReboot->setChecked(false);
    ASSERT_TRUE(dialog.btnOKClick()) << dialog.SaveError;
    // A separate object loaded from the registry. Checking Settings would prove no more than that
    // memory had changed.
    TConfig reread;
    reread.Load(GetRegKey());
    EXPECT_EQ(reread.TrackingCode, "T2");
    // Also confirms the Cancel above: had NEWPASS stayed in the settings, this second dialog would
    // have saved it.
    EXPECT_EQ(reread.Password, "OLD");
    // Emptied before loading, so the password checked next can come from nowhere but the registry.
    InternetSettings::Reset();
    LoadInternetSettings(GetRegKey() + "\\Internet");
    EXPECT_EQ(InternetSettings::FTPServerPassword, "new-secret");
    // The load above returned the password in full, so it is stored in a form that can be turned
    // back. This looks for the readable text in the raw file.
    const std::string stored = Slurp(RegFile);
    EXPECT_EQ(stored.find("new-secret"), std::string::npos) << "FTP password stored in the clear";
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(GetRegKey()));
    // With the box unticked the values must be absent altogether. A stored zero or empty value
    // would fail here.
    EXPECT_FALSE(reg.ValueExists("Reboot"));
    EXPECT_FALSE(reg.ValueExists("RebootDays"));
}

// Enter in any field presses OK: the button Enter presses is the dialog's default one, and
// without one Qt takes the first button in the focus chain ("Set Password").
TEST_F(ConfigDialog, EnterInAFieldMeansOK)
{
    TfrmConfig dialog;
    Quiet(dialog);
    dialog.show();
    dialog.activateWindow();
    // The window system activates a window in its own time, and a widget reports focus only while
    // its window is active. Both conditions are therefore waited for, in this order.
    ASSERT_TRUE(kymtest::WaitFor([&] { return dialog.isActiveWindow(); }));
    // In a Qt dialog an auto-default button becomes the default while it has the focus. Putting
    // the focus in a text field shows which button Enter presses from there.
    dialog.edTrackingCode->setFocus();
    ASSERT_TRUE(kymtest::WaitFor([&] { return dialog.edTrackingCode->hasFocus(); }));
    // The names of all default buttons are collected, so the comparison fails when there is none,
    // when it is a different one, and when there are several.
    std::vector<QString> defaults;
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->isDefault())
            defaults.push_back(button->objectName());
    EXPECT_EQ(defaults, std::vector<QString>{QStringLiteral("btnOK")});
    dialog.hide();
}

TEST_F(ConfigDialog, ASaveFailingHalfWayChangesNothingAndStaysOpen)
{
    const std::string before = Slurp(RegFile);
    TfrmConfig dialog;
    Quiet(dialog);
    dialog.edTrackingCode->setText("LOST");
    dialog.edFTPPassword->setText("half-written");
    // Throws from inside btnOKClick. The click must catch the exception, report it through Tell
    // and return false, and must not let it escape to the caller.
    dialog.HalfWay = [] { throw ERegistryException("Failed to write 'TrackingCode'"); };
    EXPECT_FALSE(dialog.btnOKClick());
    // The global value must be the stored one again, although the field still holds half-written.
    // The entry survives in the dialog while the settings in use go back.
    EXPECT_EQ(InternetSettings::FTPServerPassword, "ftp-secret");
    EXPECT_EQ(Slurp(RegFile), before);
    EXPECT_EQ(Settings.TrackingCode, "T1") << "settings in memory not reloaded";
    EXPECT_EQ(QStringToAnsi(dialog.edTrackingCode->text()), "LOST") << "the operator's entry is kept";
    // Exactly one message: a failed save must not be reported twice, nor pass in silence.
    ASSERT_EQ(Told.size(), 1u);
    EXPECT_NE(Told[0].find("could not be saved"), AnsiString::npos);
    // Reads after the failure see the file, not the update that never reached it.
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(GetRegKey()));
    EXPECT_EQ(reg.ReadString("TrackingCode"), "T1");
}

TEST_F(ConfigDialog, AnUpdateLeftByAnExceptionWritesNothing)
{
    const std::string before = Slurp(RegFile);
    try {
        // Declared before the registry object, so it is destroyed after it when the exception
        // unwinds the block. Writes made in between are held back, and leaving the block in this
        // way drops them.
        TRegistryUpdate update(HKEY_LOCAL_MACHINE);
        TRegistry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(GetRegKey(), true));
        reg.WriteString("TrackingCode", "HALF");
        EXPECT_EQ(reg.ReadString("TrackingCode"), "HALF"); // seen inside the update
        EXPECT_EQ(Slurp(RegFile), before);                  // not yet on disk
        throw std::runtime_error("half way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Slurp(RegFile), before);
    // A new object opened after the update has gone, which must read T1 from the file and not the
    // HALF that was visible inside the block.
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(GetRegKey()));
    EXPECT_EQ(reg.ReadString("TrackingCode"), "T1");
}

TEST_F(ConfigDialog, PasswordFieldsAreMasked)
{
    TfrmConfig dialog;
    // The field's object name goes into the failure text, since the line number is the same for
    // every pass of the loop.
    for (QLineEdit* edit : {dialog.edProxyPassword, dialog.edDUNPassword, dialog.edMailPassword, dialog.edFTPPassword,
                            dialog.edProfilePassword})
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << edit->objectName().toStdString();
    TfrmChangePassword change;
    for (QLineEdit* edit : {change.edCurrent, change.edNew, change.edRetype})
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
}

TEST_F(ConfigDialog, ChangePasswordChecksCurrentAndRetyped)
{
    // One row per outcome, where after is the password the caller is left with. The last row makes
    // sure that an empty current password is refused like a wrong one and not taken as nothing to
    // check.
    struct Case {
        const char *current, *fresh, *retyped;
        bool ok;
        const char* message;
        const char* after;
    } cases[] = {
        {"WRONG", "NEW", "NEW", false, "Invalid current password entered.", "OLD"},
        {"OLD", "NEW", "NEX", false, "The new password and the re-typed password do not match.", "OLD"},
        {"OLD", "NEW", "NEW", true, "The password will be changed when you save your configuration.", "NEW"},
        {"", "NEW", "NEW", false, "Invalid current password entered.", "OLD"},
    };
    for (const Case& c : cases) {
        TfrmChangePassword dialog;
        dialog.edCurrent->setText(c.current);
        dialog.edNew->setText(c.fresh);
        dialog.edRetype->setText(c.retyped);
        // Set to OLD again for every row, so a change accepted in one row cannot affect the next.
        // Apply changes the password in place and fills in a message on success too, so the return
        // value, not an empty message, tells whether it was accepted.
        AnsiString password = "OLD", message;
        EXPECT_EQ(dialog.Apply(password, message), c.ok) << c.current << "/" << c.retyped;
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(password, c.after);
    }
}

TEST_F(ConfigDialog, FoldersAndTheInterruptionSchedule)
{
    EXPECT_EQ(StoredFolder(Root + "Pages/Sub"), ".\\Pages\\Sub\\");
    EXPECT_EQ(StoredFolder("/srv/elsewhere/"), "/srv/elsewhere/\\");
    TfrmConfig dialog;
    Quiet(dialog);
    dialog.ChooseFolder = [this](const AnsiString&) { return Root + "Graphics2"; };
    // Index 2 is the graphics folder, as the check after OK shows. The chosen path goes through
    // the same conversion, so Root followed by Graphics2 is stored as .\Graphics2\.
    dialog.ChangeFolder(2);
    ASSERT_TRUE(dialog.btnOKClick());
    EXPECT_EQ(Settings.DirectoryGraphics, ".\\Graphics2\\");

    // An empty name stands for a file dialog closed without a choice. The button then asks a
    // question: No keeps the present schedule file, Yes clears the field.
    dialog.ChooseFile = [] { return AnsiString(); };
    Answer = false;
    dialog.btnInterruptionClick();
    EXPECT_EQ(QStringToAnsi(dialog.edInterruption->text()), "/srv/interrupt.xls");
    Answer = true;
    dialog.btnInterruptionClick();
    EXPECT_TRUE(dialog.edInterruption->text().isEmpty());
}

TEST_F(ConfigDialog, ProfilesAreEditedAsCopiesAndHandedBackOnOk)
{
    TfrmConfig dialog;
    Quiet(dialog);
    // New profiles are appended, so the old count is also the index of the one added below, both
    // in the list and in the stored settings.
    const int before = Settings.ProfileCount();
    const int ticked = dialog.DefaultProfile;
    dialog.btnAddProfileClick();
    dialog.edProfileName->setText("Unit 7");
    // The list follows the name as it is typed, and the tick stays on the default profile.
    EXPECT_EQ(QStringToAnsi(dialog.lbProfiles->item(before)->text()), "Unit 7");
    EXPECT_EQ(dialog.DefaultProfile, ticked);
    EXPECT_EQ(dialog.lbProfiles->item(ticked)->checkState(), Qt::Checked);
    dialog.edProfilePassword->setText("pw7");
    EXPECT_EQ(Settings.ProfileCount(), before) << "the settings changed before OK";
    ASSERT_TRUE(dialog.btnOKClick());
    // Loaded from the registry to show that the name, the password and the new entry itself were
    // all stored, and not just handed to Settings.
    TConfig reread;
    reread.Load(GetRegKey());
    ASSERT_EQ(reread.ProfileCount(), before + 1);
    EXPECT_EQ(reread.Profiles[before], "Unit 7");
    EXPECT_EQ(reread.Profile(before)->Password, "pw7");
    // The test does not set this field, so 2 is the value a new profile starts with, carried
    // through the save and the load.
    EXPECT_EQ(reread.Profile(before)->AnswerRings, 2);
    EXPECT_EQ(Slurp(RegFile).find("pw7"), std::string::npos);
}

} // namespace
} // namespace kym::displaytest

namespace kym::displaytest {
namespace {

TEST_F(ConfigDialog, ProfilePortsDefaultAndBlocks)
{
    TfrmConfig dialog;
    Quiet(dialog);
    // SetUp stores settings with a single profile, which is therefore also the default.
    ASSERT_EQ(dialog.EditProfiles.size(), 1u);
    // The only, ticked profile cannot be deleted.
    dialog.btnDeleteProfileClick();
    ASSERT_EQ(dialog.EditProfiles.size(), 1u);
    EXPECT_EQ(Told.back(), "Can not delete the default remote profile.\r\nSelect another profile as the default first.");

    // COM1 with its parameter text; moving to COM2 drops the text, moving back does not restore it.
    TRemoteConfig* p = dialog.EditProfiles[0].second.get();
    // ShowProfile first stores the fields into the profile being shown and then shows the
    // requested one; -1 shows none. Without this call, the next ShowProfile would write the old
    // field values over the direct edits below.
    dialog.ShowProfile(-1); // nothing shown: direct edits stay
    // Direct serial ports are kept as negative numbers: -1 is COM1 and -2 is COM2. Positive values
    // are left for TCP port numbers, such as 1500 further down.
    p->RemotePort = -1;
    p->ConfigData = {'9', '6', '0', '0'};
    dialog.ShowProfile(0);
    EXPECT_EQ(dialog.cbRemotePort->currentText().toStdString(), "Direct to COM1:");
    dialog.ShowProfile(-1); // stores: same port, block kept
    EXPECT_EQ(p->ConfigSize(), 4);
    dialog.ShowProfile(0);
    // Entry 2 is COM2, so storing turns the port from -1 into -2. The four bytes belonged to COM1
    // and are dropped, which takes the block from size 4 to 0.
    dialog.cbRemotePort->setCurrentIndex(2);
    dialog.ShowProfile(-1);
    EXPECT_EQ(p->RemotePort, -2);
    EXPECT_EQ(p->ConfigSize(), 0);
    // Properties on COM2 makes a block for COM2, which then stays.
    dialog.ShowProfile(0);
    // Filled by the hook with the text it is offered. The block is empty at this point, so
    // anything found here must be the default parameters.
    AnsiString proposed;
    dialog.EnterParameters = [&proposed](AnsiString& text) {
        proposed = text;
        text = "baud=19200 parity=N data=8 stop=1";
        return true;
    };
    dialog.btnRemotePortPropertiesClick();
    EXPECT_FALSE(proposed.empty()) << "the default parameters are proposed";
    dialog.ShowProfile(-1);
    // The block holds the text with its closing zero: 33 characters and one zero byte make 34. The
    // length is given explicitly because a string built from the literal alone would end before
    // the zero.
    EXPECT_EQ(std::string(p->ConfigData.begin(), p->ConfigData.end()), std::string("baud=19200 parity=N data=8 stop=1\0", 34));

    // A second profile made default; TCP/IP stores the TCP port and no block.
    dialog.btnAddProfileClick();
    ASSERT_EQ(dialog.EditProfiles.size(), 2u);
    EXPECT_EQ(dialog.EditProfiles[1].first, "New Profile");
    // Placed in the profile directly, so that there is something to lose: saving with the TCP/IP
    // method must take the block from 2 bytes to 0.
    dialog.EditProfiles[1].second->ConfigData = {1, 2};
    dialog.cbMethod->setCurrentIndex(1);
    dialog.sePort->setValue(1500);
    dialog.cbOneWay->setChecked(true);
    dialog.seOneWayID->setValue(42);
    // Moves the tick and takes it off the old default, so the list has a single ticked profile.
    // The choice reaches the registry with OK.
    dialog.btnSetDefaultProfileClick();
    EXPECT_EQ(dialog.lbProfiles->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(dialog.lbProfiles->item(1)->checkState(), Qt::Checked);
    ASSERT_TRUE(dialog.btnOKClick());
    TConfig reread;
    reread.Load(GetRegKey());
    ASSERT_EQ(reread.ProfileCount(), 2);
    // Compares pointers: the current profile must be the very object at index 1, not another one
    // with equal contents.
    EXPECT_EQ(reread.CurrentProfile, reread.Profile(1));
    EXPECT_EQ(reread.Profile(1)->RemoteMethod, 1);
    EXPECT_EQ(reread.Profile(1)->RemotePort, 1500);
    EXPECT_EQ(reread.Profile(1)->ConfigSize(), 0);
    EXPECT_TRUE(reread.Profile(1)->OneWayPresent);
    EXPECT_EQ(reread.Profile(1)->OneWay, 42);
    // The one-way setting was made on the second profile; the first must not have picked it up
    // from the shared fields.
    EXPECT_FALSE(reread.Profile(0)->OneWayPresent);
}

TEST_F(ConfigDialog, FileAndScheduleListsAddEditDeleteAndTick)
{
    // Stored lists: one switched-off file.
    {
        auto file = std::make_unique<TInternetFile>();
        file->Local = ".\\a.txt";
        file->User = "ftpuser";
        file->Password = "pw";
        file->Account = "acct";
        file->Flags = ifDisabled | ifFTP;
        // The list owns the file from here on, hence the release that follows. Left in the
        // unique_ptr, the file would be freed at the end of the block while the list still pointed
        // to it.
        file->AddToList();
        file.release();
        SaveInternetFiles(GetRegKey() + "\\Internet-Files");
        // Empties the list in memory after the save, so the entry the dialog shows has to come
        // from the registry.
        ClearInternetFiles();
    }
    TfrmConfig dialog;
    Quiet(dialog);
    ASSERT_EQ(dialog.clbFiles->count(), 1);
    EXPECT_EQ(dialog.clbFiles->item(0)->checkState(), Qt::Unchecked);
    // Keeps the address of the file handed to the hook, which is read again after the click. The
    // file must therefore outlive the hook call.
    TInternetFile* seen = nullptr;
    dialog.EditInternetFile = [&seen](TInternetFile& f) {
        seen = &f;
        TfrmInternetFile details;
        details.ShowFile(f);
        details.edRemote->setText("ftp.example.org/x.txt");
        details.StoreFile(f);
        return true;
    };
    // The selected file serves as the pattern for a new one: user, password and account are
    // checked below, although the hook sets none but the remote name.
    dialog.clbFiles->setCurrentRow(0);
    dialog.btnIntFileAddClick();
    ASSERT_EQ(dialog.clbFiles->count(), 2);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->User, "ftpuser");
    EXPECT_EQ(seen->Password, "pw");
    EXPECT_EQ(seen->Account, "acct");
    EXPECT_EQ(InternetFileCount(), 2);
    // Editing the switched-off file switches it on again; unticking switches it off at once.
    dialog.clbFiles->setCurrentRow(0);
    // The hook stores through the real details dialog, which builds the flags anew from its
    // fields. ifDisabled is not among them, so it is cleared and the tick returns, while ifFTP is
    // shown there and survives.
    dialog.btnIntFileEditClick();
    EXPECT_EQ(dialog.clbFiles->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(TInternetFile::First->Flags & ifDisabled, 0);
    EXPECT_EQ(TInternetFile::First->Flags & ifFTP, ifFTP) << "the access method stays as shown";
    // Changing the tick alters the flags of the listed file straight away, without waiting for OK.
    dialog.clbFiles->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(TInternetFile::First->Flags & ifDisabled, ifDisabled);
    // A cancelled addition leaves the list alone; Delete frees the entry.
    dialog.EditInternetFile = [](TInternetFile&) { return false; };
    dialog.btnIntFileAddClick();
    EXPECT_EQ(InternetFileCount(), 2);
    dialog.clbFiles->setCurrentRow(1);
    dialog.btnIntFileDeleteClick();
    EXPECT_EQ(InternetFileCount(), 1);
    EXPECT_EQ(dialog.clbFiles->count(), 1);
    // A schedule to send.
    dialog.EditInternetSchedule = [](TInternetSchedule& s) {
        s.Key = 42;
        s.Schedule = ".\\lobby.scd";
        return true;
    };
    dialog.btnAddIntSchedClick();
    ASSERT_EQ(InternetScheduleCount(), 1);
    ASSERT_TRUE(dialog.btnOKClick()) << dialog.SaveError;
    // Both lists are emptied before loading. Otherwise the counts below could be met, or doubled,
    // by entries still in memory.
    ClearInternetFiles();
    ClearInternetSchedules();
    LoadInternetFiles(GetRegKey() + "\\Internet-Files");
    LoadInternetSchedules(GetRegKey() + "\\Internet-Schedules");
    EXPECT_EQ(InternetFileCount(), 1);
    ASSERT_EQ(InternetScheduleCount(), 1);
    EXPECT_EQ(TInternetSchedule::First->Key, 42);
    // The tick taken away before OK is part of what is stored, so the file comes back switched
    // off.
    EXPECT_EQ(TInternetFile::First->Flags & ifDisabled, ifDisabled);
    // The lists are global, so they are emptied again to give the next test a clean start.
    ClearInternetFiles();
    ClearInternetSchedules();
}

TEST_F(ConfigDialog, InternetFileAndScheduleDialogs)
{
    // Every row compares the complete flag word, so a missing bit and a stray one both fail. The
    // first row makes sure that all choices at zero give 0.
    struct Case {
        int direction, format, method, type;
        bool strip, clean;
        int32_t flags;
    } cases[] = {
        {0, 0, 0, 0, false, false, 0},
        {1, 1, 1, 0, false, false, 0x07},
        {0, 0, 2, 1, true, false, 0x1120},
        {1, 0, 3, 2, false, true, 0x2225},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InternetFileFlags(c.direction, c.format, c.method, c.type, c.strip, c.clean), c.flags) << c.flags;
    TInternetFile file;
    // 0x2225 is the word from the last row of the table, that is method 3 and type 2. The two
    // further bits have no field in the dialog: showing and storing the file must give back 0x2225
    // without them.
    file.Flags = 0x2225 | ifDisabled | 0x40;
    file.Protected = "keep.txt";
    TfrmInternetFile details;
    details.ShowFile(file);
    EXPECT_EQ(details.cbMethod->currentIndex(), 3);
    EXPECT_EQ(details.cbType->currentIndex(), 2);
    EXPECT_EQ(details.edPassword->echoMode(), QLineEdit::Password);
    // The blanks around the name are trimmed on storing, so the value ends up as it was before.
    details.edProtected->setText("  keep.txt  ");
    details.StoreFile(file);
    EXPECT_EQ(file.Flags, 0x2225) << "bits the dialog does not show come back cleared";
    EXPECT_EQ(file.Protected, "keep.txt");

    TInternetSchedule schedule;
    schedule.Key = 42;
    // The master box shows the opposite of isOwnPath: set here, it leaves the box unticked, and
    // ticking it below clears the flag. isDisabled has no part in this and is kept, unlike in the
    // file dialog above.
    schedule.Flags = isOwnPath | isDisabled;
    TfrmUpdateSchedule update;
    update.ShowSchedule(schedule);
    // The key is shown with leading zeros to six digits, so 42 appears as 000042; storing turns
    // the text back into a number.
    EXPECT_EQ(update.edKey->text().toStdString(), "000042");
    EXPECT_FALSE(update.chkMaster->isChecked());
    update.edKey->setText("123456");
    update.chkMaster->setChecked(true);
    // A full path below Root, which is stored in the relative form with a backslash.
    update.edSchedule->setText(QString::fromStdString(Root + "lobby.scd"));
    update.StoreSchedule(schedule);
    EXPECT_EQ(schedule.Key, 123456);
    EXPECT_EQ(schedule.Flags, isDisabled);
    EXPECT_EQ(schedule.Schedule, ".\\lobby.scd");

    // Weather sources: the defaults fill empty values; OK stores all five.
    TfrmWeatherSources sources;
    sources.LoadSources();
    EXPECT_EQ(sources.edSources[0]->text().toStdString(), TInternetSession::kDefaultWeatherSite);
    EXPECT_EQ(sources.edSources[1]->text().toStdString(), "/graphics/temperature/US_Hi.jpg");
    // The last of the five fields is stored as TomorrowsFronts, as the final check shows. The
    // site, left alone, is written with its default instead of being skipped.
    sources.edSources[4]->setText("/tomorrow.jpg");
    sources.SaveSources();
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(GetRegKey() + "\\Internet-Weather"));
    EXPECT_EQ(reg.ReadString("Site"), TInternetSession::kDefaultWeatherSite);
    EXPECT_EQ(reg.ReadString("TomorrowsFronts"), "/tomorrow.jpg");
}

TEST_F(ConfigDialog, ConnectionPanelsDialUpAccountAndBatchSystem)
{
    InternetSettings::Account = "Office line";
    InternetSettings::Method = 0;
    // One entry with fields separated by tabs. The dialog shows the first field, Lobby, but has to
    // carry the rest along unchanged.
    InternetSettings::BatchSystem = "Lobby\t555\tTCP/IP=10.0.0.7\tFLAGS=0";
    SaveInternetSettings(GetRegKey() + "\\Internet");
    TfrmConfig dialog;
    Quiet(dialog);
    // With the network both panels are off but keep their values.
    EXPECT_FALSE(dialog.edProxy->isEnabled());
    EXPECT_FALSE(dialog.cbDUNAccount->isEnabled());
    EXPECT_EQ(dialog.cbDUNAccount->currentText().toStdString(), "Office line")
        << "an account the dial-up service does not list now is kept";
    // The index of the radio button is the stored method: 0 is the network, 1 the proxy and 2
    // dial-up. Selecting one enables its panel and disables the other. Button 1 is the last one
    // ticked, so 1 is the method expected after the reload.
    dialog.rbConnect[2]->setChecked(true);
    EXPECT_TRUE(dialog.cbDUNAccount->isEnabled());
    EXPECT_FALSE(dialog.edProxy->isEnabled());
    dialog.rbConnect[1]->setChecked(true);
    EXPECT_TRUE(dialog.edProxy->isEnabled());
    // The batch system shows its name and keeps the whole entry.
    EXPECT_EQ(dialog.edBatch[3]->text().toStdString(), "Lobby");
    // The hooks are shared by all dialogs, so the old one is kept and put back once the two
    // replacements have been used.
    const auto savedHook = ConfigHooks().SelectPhoneEntry;
    ConfigHooks().SelectPhoneEntry = [](QWidget*, AnsiString& system) {
        system = "Hall\t556\tTCP/IP=10.0.0.8\tFLAGS=1";
        return true;
    };
    dialog.btnBrowseBatchSystemClick();
    EXPECT_EQ(dialog.edBatch[3]->text().toStdString(), "Hall");
    // A selection that ends without a system, with the text cleared as well. The dialog then asks,
    // and No must leave the Hall entry whole, with all its fields.
    ConfigHooks().SelectPhoneEntry = [](QWidget*, AnsiString& system) {
        system.clear();
        return false;
    };
    Answer = false;
    dialog.btnBrowseBatchSystemClick();
    EXPECT_EQ(dialog.ChosenBatchSystem(), "Hall\t556\tTCP/IP=10.0.0.8\tFLAGS=1") << "No keeps the old entry";
    ConfigHooks().SelectPhoneEntry = savedHook;
    ASSERT_TRUE(dialog.btnOKClick()) << dialog.SaveError;
    InternetSettings::Reset();
    LoadInternetSettings(GetRegKey() + "\\Internet");
    EXPECT_EQ(InternetSettings::BatchSystem, "Hall\t556\tTCP/IP=10.0.0.8\tFLAGS=1");
    EXPECT_EQ(InternetSettings::Account, "Office line");
    EXPECT_EQ(InternetSettings::Method, 1);
}

TEST_F(ConfigDialog, RunNowButtonsAreNotRefusedByTheDialogsOwnHold)
{
    InternetSettings::FTPServer = "127.0.0.1:1"; // nothing listens there: the run ends at once
    InternetSettings::FTPUsername = "operator";
    InternetSettings::FTPServerPassword = "ftp-run-secret";
    // The log folder is global. It is moved below Root for this test, so that the search at the
    // end also reads what the run logs, and it is put back afterwards.
    const AnsiString savedLogFolder = LogFolder;
    LogFolder = Root + "Log/";
    ForceDirectories(LogFolder);
    // RunInternetNow is given just a member function, so the window to run it on has to exist
    // beforehand. Its log is also examined below.
    TfrmInternet internet;
    TfrmConfig dialog;
    Quiet(dialog);
    // An open dialog counts itself as busy to hold off other sessions. The run it starts must not
    // be refused for that reason, and the count must be the same again afterwards.
    const int32_t held = InternetBusyCount.load();
    EXPECT_GE(held, 1);
    EXPECT_TRUE(dialog.RunInternetNow(&TfrmInternet::ReceiveSchedulesNow));
    EXPECT_EQ(InternetBusyCount.load(), held) << "the dialog's hold is back";
    // A session of someone else still refuses the run.
    ++InternetBusyCount;
    EXPECT_FALSE(dialog.RunInternetNow(&TfrmInternet::ReceiveSchedulesNow));
    --InternetBusyCount;
    // Neither the run nor the dialog's save left a password in any log or file of the unit
    // (the registry holds them in their stored forms only).
    dialog.edProfilePassword->setText("profile-secret");
    ASSERT_TRUE(dialog.btnOKClick()) << dialog.SaveError;
    const TStringList& shown = internet.Log->Pane().Lines();
    // Without at least one line, the loop below would pass without having checked anything.
    EXPECT_GT(shown.Count(), 0) << "the run said nothing";
    for (int i = 0; i < shown.Count(); ++i)
        EXPECT_EQ(shown[i].find("ftp-run-secret"), AnsiString::npos) << shown[i];
    LogFolder = savedLogFolder;
    // Searches every regular file below Root, the registry and the logs included, for the readable
    // passwords.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(Root))) {
        if (!entry.is_regular_file())
            continue;
        const std::string bytes = Slurp(entry.path().string());
        for (const char* secret : {"ftp-run-secret", "profile-secret"})
            EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << entry.path();
    }
}

TEST_F(ConfigDialog, NetworkConfigurationListsTheLoopbackAddress)
{
    const std::vector<AnsiString> lines = NetworkConfigurationLines();
    bool loopback = false;
    // A matching line anywhere is enough, since the other addresses and their number depend on the
    // machine the test runs on.
    for (const AnsiString& line : lines)
        loopback = loopback || line.find("127.0.0.1") != AnsiString::npos;
    EXPECT_TRUE(loopback);
}

} // namespace
} // namespace kym::displaytest
