// The session window: time and version lines, the screen warning, requests against a unit
// (kymremote serve on 127.0.0.1) through both engines, and closing exactly once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "display/uMenuCommands.h"
#include "foundation/uConfig.h"
#include "foundation/ui/fProgress.h"
#include "foundation/ui/uPrettyMessageDlg.h"

#include "platform/rtl/exceptions.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"
#include "remote/fOnline.h"
#include "remote/uCommunications.h"
#include "remote/uSoftwareUpdate.h"
#include "remote/uThreadComm.h"
#include "remote/uUpdateSign.h"
#include "tests/common/wait_for.h"
#include "tests/remote/remote_peers.h"

namespace kym {
namespace {
using namespace remotetest;

QApplication* App()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    static int argc = 1;
    static char name[] = "remote_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

THelloRecord Remote(std::array<uint16_t, 4> version, uint32_t width = 0)
{
    THelloRecord r;
    for (int i = 0; i < 4; ++i)
        r.Version[i] = version[size_t(i)];
    r.Width = width;
    r.Height = 1080;
    r.Depth = 32;
    return r;
}

TEST(RemoteSessionWindow, TimeAndVersionLines)
{
    struct Case {
        std::array<uint16_t, 4> remote, local;
        bool versionLine, hint;
    } cases[] = {
        {{2, 1, 0, 5}, {2, 1, 1, 0}, true, true},
        {{2, 1, 1, 0}, {2, 1, 1, 0}, true, false},
        {{3, 0, 0, 0}, {2, 9, 9, 9}, true, false},
        {{0, 5, 0, 0}, {2, 1, 1, 0}, false, false},
    };
    for (const Case& c : cases) {
        const std::vector<AnsiString> lines = SessionTimeLines(Remote(c.remote), c.local, 1700000000);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Last display time unknown");
        EXPECT_EQ(lines[1], "Time at remote is unknown");
        EXPECT_EQ(lines.size(), 3u + (c.versionLine ? 1 : 0) + (c.hint ? 1 : 0)) << c.remote[2];
        if (c.hint) {
            EXPECT_EQ(lines.back(), "The remote software can be updated to 2.1.1.0");
        }
    }
    EXPECT_EQ(ScreenWarning(Remote({}, 0), 1920, 1080, 32), "");
    EXPECT_EQ(ScreenWarning(Remote({}, 1920), 1920, 1080, 32), "");
    EXPECT_EQ(ScreenWarning(Remote({}, 1280), 1920, 1080, 32),
              "WARNING: Your screen characteristics are not the same as the remote system.\r\nYour screen is set to: "
              "1920x1080x32,\r\nThe remote screen is set to: 1280x1080x32.");
}

class SessionWindowAgainstUnit : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        App();
        Base = fs::temp_directory_path() / ("kym_online_" + std::to_string(getpid()) + "_" + std::to_string(Counter++));
        fs::remove_all(Base);
        fs::create_directories(Base / "local");
        SetDataRoot((Base / "local").string() + "/");
        WriteAll(Base / "unit" / "old.gbp", "x");
        Unit = std::make_unique<TUnitProcess>(GetParam(), Base / "unit");
        ASSERT_GT(Unit->Port, 0);
        TEngineSettings settings;
        settings.Caller = true;
        settings.Unit = 111111;
        if (std::string(GetParam()) == "threaded") {
            auto t = std::make_unique<TThreadComm>(settings);
            ASSERT_TRUE(t->ConnectTo("127.0.0.1", Unit->Port));
            Engine = std::move(t);
        } else {
            auto m = std::make_unique<TCommObject>(settings);
            ASSERT_TRUE(m->ConnectTo("127.0.0.1", Unit->Port));
            Engine = std::move(m);
        }
    }
    void TearDown() override
    {
        Engine.reset();
        Unit.reset();
        SetDataRoot("");
        fs::remove_all(Base);
    }
    fs::path Base;
    std::unique_ptr<TUnitProcess> Unit;
    std::unique_ptr<TPacketEngine> Engine;
    static inline int Counter = 0;
};

TEST_P(SessionWindowAgainstUnit, ButtonsReachTheUnitAndTheWindowClosesOnce)
{
    TfrmOnline online;
    online.Attach(Engine.get());
    std::vector<AnsiString> told;
    online.Tell = [&told](const AnsiString& m) { told.push_back(m); };
    online.Input = [](const AnsiString&, const AnsiString&, AnsiString& value) {
        value = "old.gbp";
        return true;
    };
    online.btnDeleteClick();
    EXPECT_FALSE(fs::exists(Base / "unit" / "old.gbp"));

    // Local files go to the same paths on the unit; a cancelled question sends nothing.
    WriteAll(Base / "local" / "Pages" / "sent.gbp", "picture");
    WriteAll(Base / "local" / "held.gbp", "picture");
    online.ChooseFiles = [this] { return std::vector<AnsiString>{(Base / "local" / "held.gbp").string()}; };
    online.Ask = [](const AnsiString&, bool) { return 2; };
    online.btnSendFilesClick();
    EXPECT_FALSE(fs::exists(Base / "unit" / "held.gbp"));
    online.ChooseFiles = [this] { return std::vector<AnsiString>{(Base / "local" / "Pages" / "sent.gbp").string()}; };
    online.Ask = [](const AnsiString&, bool) { return 1; }; // the files alone
    online.btnSendFilesClick();
    EXPECT_EQ(ReadAll(Base / "unit" / "Pages" / "sent.gbp"), "picture");

    // Cancelling the dependants question asks for nothing.
    int asked = 0;
    online.Ask = [&asked](const AnsiString&, bool) { return ++asked, 2; };
    online.btnRetrieveClick();
    EXPECT_EQ(asked, 1);

    online.ChooseSchedule = [this] { return (Base / "local" / "Night.scd").string(); };
    online.Ask = [](const AnsiString&, bool) { return 0; }; // permanent
    online.btnScheduleClick();
    EXPECT_EQ(Unit->ReadLine(kUnitLineDeadlineMs), "command 131072 .\\Night.scd");
    EXPECT_NE(online.Log->toPlainText().toStdString().find("Changing remote schedule to .\\Night.scd"), std::string::npos);

    // Disconnect and the drop it causes close the window once.
    online.btnDisconnectClick();
    online.DidDisconnect();
    online.btnDisconnectClick();
    EXPECT_TRUE(online.Closed());
    EXPECT_EQ(online.CloseCount(), 1);
    EXPECT_EQ(SessionWindow(), nullptr);
}

// "Update Remote Software" to a unit that has every file of the software already (the same
// size and time, as when both were installed from one package): the unit skips each file at its
// start, and the window says there is nothing to install, not that the update failed.
TEST_P(SessionWindowAgainstUnit, AnUnchangedSoftwareIsNotReportedAsAFailedUpdate)
{
    const fs::path unit = Base / "unit";
    AnsiString error;
    ASSERT_TRUE(MakeUpdateKeyPair((Base / "update.key").string(), (unit / "update.pem").string(), error)) << error;
    WriteAll(Base / "local" / "kym.ini",
             "[Remote]\nUpdatePrivateKey=" + (Base / "update.key").string() + "\nUpdateRelease=7\n");
    WriteAll(unit / "kym.ini", ReadAll(unit / "kym.ini") + "[Remote]\nUpdatePublicKey=update.pem\n");
    // The unit's copies at the places the update names: links to the very files sent.
    const AnsiString program = ProgramFileName();
    std::vector<AnsiString> files = SoftwareLibraries(program);
    files.push_back(program);
    for (const AnsiString& file : files) {
        const fs::path there = unit / fs::path(file).filename();
        std::error_code linked;
        fs::create_hard_link(file, there, linked);
        if (linked) {
            fs::copy_file(file, there, fs::copy_options::overwrite_existing);
            fs::last_write_time(there, fs::last_write_time(file));
        }
    }

    TfrmOnline online;
    online.Attach(Engine.get());
    online.btnUpdateSoftwareClick();
    const std::string log = online.Log->toPlainText().toStdString();
    EXPECT_NE(log.find("The unit has this software already: nothing to install"), std::string::npos) << log;
    EXPECT_EQ(log.find("The update was not completed"), std::string::npos) << log;
    EXPECT_NE(log.find("The unit has .\\" + fs::path(program).filename().string() + " already, unchanged"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(unit / "PENDING.INI"));
    // No file reported as not sent, the signatures made for the sending named by what they sign
    // (not by their temporary files), and none left behind on the unit.
    EXPECT_EQ(log.find("Did not send file."), std::string::npos) << log;
    EXPECT_EQ(log.find("kymsig"), std::string::npos) << log;
    const std::string name = fs::path(program).filename().string();
    EXPECT_NE(log.find("Sending File: the signature of .\\" + name + " (release 7) to .\\" + name + ".sig"),
              std::string::npos)
        << log;
    for (const auto& entry : fs::directory_iterator(unit))
        EXPECT_NE(entry.path().extension(), ".sig") << entry.path();
}

TEST_P(SessionWindowAgainstUnit, ADroppedLinkClosesTheWindow)
{
    TfrmOnline online;
    online.Attach(Engine.get());
    Unit.reset(); // the unit goes away
    const int64_t until = SteadyTicks() + 5000;
    while (Engine->LinkUp() && SteadyTicks() < until)
        Engine->Pump(20);
    EXPECT_FALSE(Engine->LinkUp());
    online.DidDisconnect();
    online.DidDisconnect();
    EXPECT_EQ(online.CloseCount(), 1);
    // Without an engine the buttons say so.
    TfrmOnline none;
    EXPECT_THROW(none.btnClearStatusClick(), Exception);
}

// What the progress window showed of a transfer, read while it runs; Cancel is pressed once the
// bar has moved.
struct TProgressSeen {
    AnsiString Name, Size;
    int Value = 0, Maximum = 0;
    bool ScheduleHidden = false, Modal = false, CancelPressed = false;
};

TProgressSeen WatchAndCancel(const std::function<void()>& request)
{
    TProgressSeen seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&seen] {
        TfrmProgress* form = ProgressForm();
        if (form == nullptr || !form->isVisible() || form->txtFilename->text().isEmpty())
            return;
        if (form->Cancelled())
            return;
        seen.Name = QStringToAnsi(form->txtFilename->text());
        seen.Size = QStringToAnsi(form->txtFilesize->text());
        seen.Value = form->Progress->value();
        seen.Maximum = form->Progress->maximum();
        seen.ScheduleHidden = form->pnlTop->isHidden();
        seen.Modal = form->windowModality() == Qt::ApplicationModal;
        if (seen.Value > 0 && seen.Value < seen.Maximum) {
            seen.CancelPressed = true;
            form->btnCancel->click();
        }
    });
    watch.start(0);
    request();
    return seen;
}

bool HoldsSpoolFiles(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("~rx", 0) == 0)
            return true;
    return false;
}

// The progress window follows the file on its way out and in, and its Cancel stops the
// transfer at the next packet: the old file at the receiving end stays, and the next request
// goes through.
TEST_P(SessionWindowAgainstUnit, TheProgressWindowFollowsEachFileAndItsCancelStopsTheTransfer)
{
    constexpr size_t kBig = 8u << 20;
    TfrmOnline online;
    online.Attach(Engine.get());
    online.Tell = [](const AnsiString&) {};
    online.Ask = [](const AnsiString&, bool) { return 1; }; // the files alone
    WriteAll(Base / "local" / "Pages" / "out.mpg", RandomBytes(kBig, 3));
    WriteAll(Base / "unit" / "Pages" / "out.mpg", "old");
    online.ChooseFiles = [this] { return std::vector<AnsiString>{(Base / "local" / "Pages" / "out.mpg").string()}; };
    TProgressSeen sent = WatchAndCancel([&online] { online.btnSendFilesClick(); });
    EXPECT_EQ(sent.Name, ".\\Pages\\out.mpg");
    EXPECT_TRUE(sent.ScheduleHidden);
    EXPECT_TRUE(sent.Modal);
    EXPECT_EQ(sent.Maximum, int(kBig));
    EXPECT_GT(sent.Value, 0);
    EXPECT_NE(sent.Size.find(" of "), AnsiString::npos) << sent.Size;
    EXPECT_TRUE(sent.CancelPressed);
    EXPECT_TRUE(ReadAll(Base / "unit" / "Pages" / "out.mpg") == "old") << "the cut file replaced the old one";
    EXPECT_FALSE(HoldsSpoolFiles(Base / "unit" / "Pages"));

    WriteAll(Base / "unit" / "Pages" / "in.mpg", RandomBytes(kBig, 4));
    WriteAll(Base / "local" / "Pages" / "in.mpg", "old");
    online.Input = [](const AnsiString&, const AnsiString&, AnsiString& value) {
        value = ".\\Pages\\in.mpg";
        return true;
    };
    TProgressSeen received = WatchAndCancel([&online] { online.btnRetrieveClick(); });
    EXPECT_EQ(received.Name, ".\\Pages\\in.mpg");
    EXPECT_EQ(received.Maximum, int(kBig));
    EXPECT_TRUE(received.CancelPressed);
    EXPECT_TRUE(ReadAll(Base / "local" / "Pages" / "in.mpg") == "old") << "the cut file replaced the old one";
    EXPECT_FALSE(HoldsSpoolFiles(Base / "local" / "Pages"));

    WriteAll(Base / "unit" / "Pages" / "next.gbp", "picture");
    online.Input = [](const AnsiString&, const AnsiString&, AnsiString& value) {
        value = ".\\Pages\\next.gbp";
        return true;
    };
    online.btnRetrieveClick();
    EXPECT_EQ(ReadAll(Base / "local" / "Pages" / "next.gbp"), "picture") << "the unit kept refusing after the cancel";
}

// "Retrieve File(s)" of a file the unit does not have says so after "Requesting File(s)". A
// clock or a schedule the unit refuses stops only that request: the remote directory listed
// after each of them (as its window asks for it) shows the unit's files, and the files sent
// after them reach the unit.
TEST_P(SessionWindowAgainstUnit, RefusalsAndAMissingFileAreSaidAndStopNothingElse)
{
    TfrmOnline online;
    online.Attach(Engine.get());
    online.Tell = [](const AnsiString&) {};
    online.Ask = [](const AnsiString&, bool) { return 1; }; // no dependants, not permanent
    online.Input = [](const AnsiString&, const AnsiString&, AnsiString& value) {
        value = ".\\Pages\\none.txt";
        return true;
    };
    online.btnRetrieveClick();
    const auto log = [&online] { return online.Log->toPlainText().toStdString(); };
    const size_t asked = log().find("Requesting File(s): .\\Pages\\none.txt");
    ASSERT_NE(asked, std::string::npos) << log();
    EXPECT_NE(log().find("Not found on the unit: .\\Pages\\none.txt", asked), std::string::npos) << log();
    EXPECT_FALSE(fs::exists(Base / "local" / "Pages" / "none.txt"));

    WriteAll(Base / "unit" / "kym.ini", "[System]\nRebootCommand=true\nSetClockCommand=/bin/false\n");
    WriteAll(Base / "unit" / "Pages" / "listed.txt", "listed");
    const auto listed = [this] {
        bool found = false;
        Engine->RequestDirectory(".\\Pages\\*.*", [&found](const TDirectoryEntry& e) {
            found = found || e.Name == "listed.txt";
        });
        return found;
    };
    const auto send = [&](const char* name) {
        const fs::path file = Base / "local" / "Pages" / name;
        WriteAll(file, name);
        online.ChooseFiles = [file] { return std::vector<AnsiString>{file.string()}; };
        online.btnSendFilesClick();
        return fs::exists(Base / "unit" / "Pages" / name) ? ReadAll(Base / "unit" / "Pages" / name) : std::string();
    };
    online.btnClockClick();
    EXPECT_NE(log().find("Failed to update remote clock"), std::string::npos) << log();
    EXPECT_TRUE(listed()) << "the directory after a refused clock:\n" << log();
    EXPECT_EQ(send("after-clock.txt"), "after-clock.txt") << log();
    online.ChooseSchedule = [this] { return (Base / "elsewhere" / "Night.scd").string(); };
    online.btnScheduleClick();
    EXPECT_NE(log().find("The unit refused the command (CANCEL)"), std::string::npos) << log();
    EXPECT_TRUE(listed()) << "the directory after a refused schedule:\n" << log();
    EXPECT_EQ(send("after-command.txt"), "after-command.txt") << log();
}

// "Display Remote Directory" asks for the directory to display; "Display Local Directory"
// opens a file dialog that says both where it came from and that the files chosen are sent.
TEST_P(SessionWindowAgainstUnit, TheDirectoryButtonsSayWhatTheyDo)
{
    TfrmOnline online;
    online.Attach(Engine.get());
    AnsiString caption, prompt;
    online.Input = [&](const AnsiString& c, const AnsiString& p, AnsiString&) {
        caption = c;
        prompt = p;
        return false;
    };
    online.btnRemoteDirClick();
    EXPECT_EQ(caption, "Select Directory");
    EXPECT_EQ(prompt, "Enter the directory to display");

    QString title;
    kymtest::WhenModalOf<QFileDialog>([&title](QFileDialog* dialog) {
        title = dialog->windowTitle();
        dialog->reject();
    }, "the local files dialog");
    online.btnSendFilesClick();
    EXPECT_EQ(title.toStdString(), "Display Local Directory - Send File(s)");
}

INSTANTIATE_TEST_SUITE_P(Engines, SessionWindowAgainstUnit, ::testing::Values("threaded", "main"));

// Closes a modal window that is not the session window: the picture message box only by its
// button (it takes no close from outside, as the operator's Escape reaches it only through its
// button). Gives the box's text, if it was one.
std::string DismissOtherModal(QWidget* modal)
{
    if (auto* box = dynamic_cast<TMessageForm*>(modal)) {
        const std::string text = QStringToAnsi(box->Message->text());
        box->SetModalResult(mrOk);
        return text;
    }
    modal->close();
    return std::string();
}

// The Online command's session: connected to the unit, the window opens; Disconnect ends it.
// A unit that is not there gives no window, and the failure is reported.
TEST(RemoteSessionWindow, OnlineSessionWithAUnitOverTCP)
{
    App();
    const fs::path base = fs::temp_directory_path() / ("kym_online_cmd_" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "local");
    SetDataRoot((base / "local").string() + "/");
    {
        auto unit = std::make_unique<TUnitProcess>("threaded", base / "unit");
        ASSERT_GT(unit->Port, 0);
        TRemoteConfig profile;
        profile.RemoteMethod = 1;
        profile.RemotePort = unit->Port;
        int opened = 0;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&opened] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal != SessionWindow()) {
                DismissOtherModal(modal); // a screen warning
            } else if (TfrmOnline* online = SessionWindow()) {
                ++opened;
                EXPECT_FALSE(online->Log->toPlainText().isEmpty()) << "the times were logged";
                online->btnDisconnectClick();
            }
        });
        driver.start(100);
        EXPECT_TRUE(RunOnlineSession(nullptr, profile, "127.0.0.1", 0));
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(SessionWindow(), nullptr);
        // The unit goes away while the window is open: the window closes by itself.
        driver.disconnect();
        int ticks = 0;
        std::string reported;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal != SessionWindow())
                reported += DismissOtherModal(modal);
            else if (SessionWindow() != nullptr && unit)
                unit.reset();
            else if (SessionWindow() != nullptr && ++ticks > 50)
                SessionWindow()->btnDisconnectClick(); // it did not notice: fail, not hang
        });
        EXPECT_TRUE(RunOnlineSession(nullptr, profile, "127.0.0.1", 0));
        EXPECT_LE(ticks, 50) << "the dropped link did not close the window";
        ASSERT_FALSE(unit);
        opened = 0;
        reported.clear();
        EXPECT_FALSE(RunOnlineSession(nullptr, profile, "127.0.0.1", 0));
        EXPECT_EQ(opened, 0);
        EXPECT_NE(reported.find("Could not connect to remote system."), std::string::npos) << reported;
    }
    SetDataRoot("");
    fs::remove_all(base);
}

} // namespace
} // namespace kym
