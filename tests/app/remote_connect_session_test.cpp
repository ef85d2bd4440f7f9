// The main menu's Connect over a TCP profile, through the program's start-up, against a unit on
// 127.0.0.1: the port taken from a "host:port" address, a failed connection that says why, the
// session window's messages, the System log's transfer lines and "Track Online Operations".
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <QPlainTextEdit>

#include <filesystem>
#include <fstream>
#include <memory>
#include <algorithm>
#include <regex>
#include <sstream>

#include "display/fConfig.h"
#include "display/uMenuCommands.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uDebug.h"
#include "foundation/uOEM.h"
#include "app/uProgram.h"
#include "display/uMain.h"
#include "platform/ui/qtstrings.h"
#include "remote/fOnline.h"
#include "remote/uMainLink.h"
#include "remote/uCommLog.h"
#include "remote/uThreadComm.h"
#include "remote/uTraceLog.h"
#include "display/fMain.h"
#include "display/uShellHooks.h"
#include "foundation/uDisplayArea.h"
#include "foundation/dutils_paths.h"
#include "tests/remote/password_dumps.h"
#include "tests/app/started_program.h"
#include "tests/common/free_port.h"

#include <QCheckBox>

namespace kym::remote_connect_session {
namespace {

namespace fs = std::filesystem;

extern "C" char** environ;

std::string FileText(const AnsiString& name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The program started as "kym /DEBUG": the System log's lines of the link are written.
class RemoteConnectSession : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        SetParams({"kym", "/DEBUG"});
        InstallProgram();
        InitMainUnit();
        TEngineSettings settings;
        settings.Unit = 222222;
        Unit = std::make_unique<TThreadComm>(settings);
        ASSERT_TRUE(Unit->Listen(0, "127.0.0.1"));
        // The profile's own port is wrong: only the address's port reaches the unit.
        auto profile = std::make_unique<TRemoteConfig>();
        profile->Name = "Caller";
        profile->RemoteMethod = 1;
        profile->RemotePort = FreePort();
        profile->Creation = true;
        Config->AddProfile("Caller", std::move(profile));
        Seams = MainLinkSeams();
        auto& s = MainLinkSeams();
        s.SelectTCPAddress = [this](uint32_t& flags) {
            flags = 0;
            return Address;
        };
        s.ShowMessage = [this](const AnsiString& text) { Said.push_back(text); };
        // The session window as the operator uses it: Clear Remote Status, a directory and the
        // font list asked for, then Disconnect.
        s.ExecuteSession = [this](TPacketEngine* engine) {
            TfrmOnline online;
            online.Attach(engine);
            online.btnClearStatusClick();
            engine->RequestDirectory(".\\*.*", [](const TDirectoryEntry&) {});
            // The window keeps its last lines: what came so far is read before the font list.
            Shown = QStringToAnsi(online.Log->toPlainText());
            std::vector<AnsiString> fonts;
            engine->RequestFonts(fonts);
            online.btnDisconnectClick();
        };
    }
    void TearDown() override
    {
        MainLinkSeams() = Seams;
        Unit->Stop();
        Unit.reset();
        Config->ClearProfiles();
        ProgramEnvironment::TearDown();
    }
    void Connect() { MenuHooks().ChooseProfile(true); }

    std::unique_ptr<TThreadComm> Unit;
    TMainLinkSeams Seams;
    AnsiString Address;
    AnsiString Shown;
    std::vector<AnsiString> Said;
};

// The log service reads /DEBUG when it is first used: in a test program that used it before,
// the test runs again in a process of its own. True when it ran here.
bool RunsHere(const char* test)
{
    if (Debug->Level() >= 1)
        return true;
    EXPECT_EQ(getenv("KYM_TEST_ALONE"), nullptr) << "debug logging could not be switched on";
    if (getenv("KYM_TEST_ALONE") != nullptr)
        return false;
    std::string filter = std::string("--gtest_filter=") + test;
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), filter.data(), nullptr};
    std::vector<std::string> env = {"KYM_TEST_ALONE=1"};
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        envp.push_back(*e);
    envp.push_back(env[0].data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test << " failed in a process of its own";
    return false;
}

TEST_F(RemoteConnectSession, TheAddressGivesThePortAndTheWindowShowsTheSession)
{
    if (!RunsHere("RemoteConnectSession.TheAddressGivesThePortAndTheWindowShowsTheSession"))
        return;
    Config->TrackRemote = true;
    Address = "127.0.0.1:" + std::to_string(Unit->Port());
    Connect();
    EXPECT_TRUE(Said.empty()) << Said.front();
    for (const char* line : {"Connecting...", "Clearing Remote Status", "Successful", "Requesting Directory: .\\*.*"})
        EXPECT_TRUE(Has(Shown, line)) << line << " in:\n" << Shown;
    ASSERT_NE(SystemLogTarget(), nullptr);
    const std::string system = FileText(SystemLogTarget()->FileName());
    EXPECT_TRUE(Has(system, "Starting Directory Transfer")) << system;
    EXPECT_TRUE(Has(system, "Starting font transfer"));

    // "Track Online Operations": the interactive session in the Remote log, which is the file
    // the configuration's label names and its viewer opens.
    const AnsiString remoteLog = GetLogFileName("Remote", false);
    const std::string tracked = FileText(remoteLog);
    for (const std::string& line : {"Connecting to: " + Address, std::string("Connected"), std::string("Connecting..."),
                                   std::string("Clearing Remote Status"), std::string("Disconnected")})
        EXPECT_TRUE(Has(tracked, line)) << line << " in:\n" << tracked;
    TfrmConfig dialog;
    const std::string label = QStringToAnsi(dialog.findChild<QCheckBox*>("cbTrackRemote")->text());
    const std::smatch::string_type name = fs::path(remoteLog).filename().string();
    EXPECT_TRUE(std::regex_search(label, std::regex("\\.\\\\Log\\\\yyyymmdd-Remote\\.Log$")) &&
                std::regex_match(name, std::regex("[0-9]{8}-Remote\\.Log")))
        << label << " / " << name;
}

TEST_F(RemoteConnectSession, WithoutTrackingTheRemoteLogStaysUnwritten)
{
    Config->TrackRemote = false;
    Address = "127.0.0.1:" + std::to_string(Unit->Port());
    Connect();
    EXPECT_TRUE(Has(Shown, "Clearing Remote Status"));
    EXPECT_FALSE(fs::exists(GetLogFileName("Remote", false)));
}

TEST_F(RemoteConnectSession, AFailedConnectionSaysWhy)
{
    if (!RunsHere("RemoteConnectSession.AFailedConnectionSaysWhy"))
        return;
    const int closed = FreePort();
    struct Case {
        std::string address, reason;
    } cases[] = {
        {"127.0.0.1:" + std::to_string(closed), "127.0.0.1:" + std::to_string(closed) + ": the connection was refused"},
        {"127.0.0.1:99999", "the port in \"127.0.0.1:99999\" is not a number from 1 to 65535"},
        {"127.0.0.1:", "the port in \"127.0.0.1:\" is not a number from 1 to 65535"},
        {"[::1]:" + std::to_string(closed), "[::1]:" + std::to_string(closed) + ": IPv6 addresses are not supported"},
        {"[::1", "has no closing \"]\""},
    };
    std::vector<AnsiString> status;
    SetStatusHandler([&status](const AnsiString& text) { status.push_back(text); });
    for (const Case& c : cases) {
        Said.clear();
        Shown.clear();
        Address = c.address;
        Connect();
        EXPECT_TRUE(Shown.empty()) << "no session window after a failed connection";
        ASSERT_EQ(Said.size(), 1u) << c.address;
        EXPECT_TRUE(Has(Said[0], "Could not connect to remote system.")) << Said[0];
        EXPECT_TRUE(Has(Said[0], c.reason)) << Said[0];
        // The status line, as the main window takes it for the Status log.
        QCoreApplication::processEvents();
        EXPECT_TRUE(std::any_of(status.begin(), status.end(), [&c](const AnsiString& line) {
            return Has(line, "Connect Failed: ") && Has(line, c.reason);
        })) << c.address;
    }
    SetStatusHandler(nullptr);
}

// The workstation's whole session with /COMMDEBUG:2 (read as the main window is made): the comm
// log has the lines of its client socket, "[TCPC]Xmit:" and "[TCPC]Recv:" with the bytes, for
// the greeting, the password, a file sent, a directory listing and a registry write of the e-mail
// robot's password; the password's data and the registry write's values are not in it.
TEST_F(RemoteConnectSession, TheCommLogHasTheClientSocketsLinesOfAWorkstationsSession)
{
    SetParams({"kym", "/DEBUG", "/COMMDEBUG:2"});
    SetDisplayArea(TRect{0, 0, 1024, 768});
    // The calling profile with a session password, as the main window reads it.
    for (int i = 0; i < Config->ProfileCount(); ++i)
        Config->Profile(i)->Password = "Secret";
    Config->Save(GetRegKey());
    auto main = std::make_unique<TfrmMain>();
    ASSERT_EQ(CommLogLevel(), 2);
    TEngineSettings settings;
    settings.Unit = 222222;
    settings.Password = "Secret";
    TThreadComm unit(settings);
    ASSERT_TRUE(unit.Listen(0, "127.0.0.1"));
    const std::string robot = "bWFpbC1yb2JvdC1zZWNyZXQ=";
    std::ofstream(ExpandDataPath(".\\page.txt").c_str()) << std::string(3000, 'p');
    bool sent = false, listed = false, written = false;
    MainLinkSeams().ExecuteSession = [&](TPacketEngine* engine) {
        sent = engine->SendFile(".\\page.txt", ".\\copy.txt");
        // (A status report would wait for this process's own window: the unit here shares it.)
        listed = engine->RequestDirectory(".\\*.*", [](const TDirectoryEntry&) {});
        written = engine->SendRegistryRecord({0x80000002, "Software\\Halvane\\Vorta\\Email", {{1, "Password", 1, robot}}});
        engine->SendDisconnect();
        engine->CloseLink();
    };
    Address = "127.0.0.1:" + std::to_string(unit.Port());
    Connect();
    unit.Stop();
    ShellHooks().CloseLink(*main);
    main.reset();
    const std::string comm = FileText(CommLogFile());
    SetCommLogLevel(-1);
    EXPECT_TRUE(Said.empty()) << Said.front();
    EXPECT_TRUE(sent && listed && written) << "the session's requests did not go through";
    for (const char* line : {" Init\r\n", "[TCPC]Xmit: ", "[TCPC]XmitData: 46 12 53 97 04 00 00 00 ",
                             "[TCPC]XmitData: 46 12 53 97 13 00 00 00 ", "[TCPC]XmitData: 46 12 53 97 0A 00 00 00 ",
                             "[TCPC]XmitData: 46 12 53 97 0D 00 00 00 ", "[TCPC]XmitData: 46 12 53 97 25 00 00 00 ",
                             "[TCPC]Recv: ", "[TCPC]RecvData: ", "46 12 53 97 05 00 00 00 "})
        EXPECT_TRUE(Has(comm, line)) << line << " in:\n" << comm.substr(0, 4000);
    EXPECT_FALSE(Has(comm, "[CStr]")) << "the client socket is no stream link";
    EXPECT_TRUE(remotetest::DumpsHidePasswords(comm)) << "the password's data in the comm log";
    // Any six bytes of the robot's password, as a dump shows them.
    for (size_t at = 0; at + 6 <= robot.size(); ++at)
        ASSERT_FALSE(Has(comm, TraceHex(std::string_view(robot).substr(at, 6))))
            << "the registry write's value in the comm log:\n" << comm.substr(0, 6000);
}

} // namespace
} // namespace kym::remote_connect_session
