// The program's local channel (one socket per display unit) and the system commands of the
// installation's [System] section.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/sys/channel.h"
#include "platform/sys/files.h"
#include "platform/sys/system.h"
#include "tests/display/program_helpers.h"

namespace kym {
namespace {

// Tests the local channel over real Unix sockets, then the reboot command by running harmless real
// commands. For the channel, a client thread sends a request while the test's own thread polls the
// server, whose handler records each line in Requests and echoes it back. The command cases write
// a settings file, to which SetUp has already pointed the system settings, and judge by the return
// value, a marker file or the command line that was built.
class ChannelTest : public program_test::ProgramEnvironment {
protected:
    // Sends from another thread while this one serves, as two processes would.
    bool Exchange(TChannelServer& server, const AnsiString& request, AnsiString& reply, int timeoutMs = 5000)
    {
        // Atomic because the client thread sets it while this thread reads it. The plain variables
        // answered and reply are read only after join, which orders the accesses.
        std::atomic<bool> done{false};
        bool answered = false;
        std::thread client([&] {
            answered = SendChannelRequest(server.Path(), request, reply, timeoutMs);
            done = true;
        });
        // The loop waits for the client to finish, not for a request to arrive, so a refused or
        // timed-out request ends it too.
        while (!done) {
            server.Poll([this](const AnsiString& line) {
                Requests.push_back(line);
                return "echo " + line;
            });
            // Poll returns at once when nothing is waiting; the 2 ms pause keeps the loop from
            // spinning.
            usleep(2000);
        }
        client.join();
        return answered;
    }
    std::vector<AnsiString> Requests;
};

TEST_F(ChannelTest, ThePathLiesInTheRuntimeFolderPerUnitAndScope)
{
    const AnsiString path = ProgramChannelPath(1234);
    // The unit is padded to six digits, 1234 giving 001234. Only the start and the ending are
    // compared, since the part between them is not fixed here.
    EXPECT_EQ(path.rfind(Dir + "runtime/kym-001234-", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 5), ".sock");
    EXPECT_NE(ProgramChannelPath(1235), path);
}

TEST_F(ChannelTest, WithoutARuntimeFolderAPrivateFolderOfTheUserStandsIn)
{
    // Points the fallback into the test's own folder, so the machine's real temporary folder is
    // not touched.
    program_test::TScopedEnv tmp("TMPDIR", Dir + "tmp");
    std::filesystem::create_directories(Dir + "tmp");
    unsetenv("XDG_RUNTIME_DIR");
    const std::string folder = Dir + "tmp/kym-" + std::to_string(getuid());
    const AnsiString path = ProgramChannelPath(5);
    EXPECT_EQ(path.rfind(folder + "/kym-000005-", 0), 0u) << path;
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A folder others may enter is not used.
    chmod(folder.c_str(), 0755);
    // An empty path means no usable folder; the wrong mode is not quietly repaired.
    EXPECT_TRUE(ProgramChannelPath(5).empty());
}

TEST_F(ChannelTest, ARequestLineGetsItsAnswerLine)
{
    TChannelServer server;
    ASSERT_TRUE(server.Listen(ProgramChannelPath(7)));
    AnsiString reply;
    ASSERT_TRUE(Exchange(server, "REACTIVATE", reply));
    EXPECT_EQ(reply, "echo REACTIVATE");
    ASSERT_TRUE(Exchange(server, "CLOSE now", reply));
    EXPECT_EQ(reply, "echo CLOSE now");
    EXPECT_EQ(Requests, (std::vector<AnsiString>{"REACTIVATE", "CLOSE now"}));
}

TEST_F(ChannelTest, ASecondServerIsRefusedWhileTheFirstLivesAndTheFileGoesWithIt)
{
    const AnsiString path = ProgramChannelPath(7);
    // Held by pointer so that the server can be destroyed in mid-test, freeing the path for the
    // second one.
    auto first = std::make_unique<TChannelServer>();
    ASSERT_TRUE(first->Listen(path));
    TChannelServer second;
    EXPECT_FALSE(second.Listen(path));
    first.reset();
    EXPECT_FALSE(FileExists(path) || access(path.c_str(), F_OK) == 0) << "the socket file is removed";
    EXPECT_TRUE(second.Listen(path));
}

TEST_F(ChannelTest, ASocketLeftByAProgramThatEndedIsReplaced)
{
    const AnsiString path = ProgramChannelPath(7);
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // bind alone creates the socket file, and close does not remove it. Without a listener,
    // connecting fails, which is what tells this file from that of a living server.
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(stale); // the file stays, nobody listens
    AnsiString reply;
    EXPECT_FALSE(SendChannelRequest(path, "REACTIVATE", reply, 1000));
    TChannelServer server;
    ASSERT_TRUE(server.Listen(path));
    ASSERT_TRUE(Exchange(server, "REACTIVATE", reply));
    EXPECT_EQ(reply, "echo REACTIVATE");
}

TEST_F(ChannelTest, NobodyListeningOrARequestTooLongGetsNoAnswer)
{
    AnsiString reply;
    EXPECT_FALSE(SendChannelRequest(ProgramChannelPath(8), "REACTIVATE", reply, 1000));
    TChannelServer server;
    ASSERT_TRUE(server.Listen(ProgramChannelPath(8)));
    // Ten characters over the limit. The handler must not see even a shortened piece of the line,
    // hence the check that Requests is empty.
    EXPECT_FALSE(Exchange(server, AnsiString(kMaxChannelLine + 10, 'x'), reply, 3000));
    EXPECT_TRUE(Requests.empty());
}

TEST_F(ChannelTest, PollingWithNothingWaitingReturnsAtOnce)
{
    TChannelServer server;
    ASSERT_TRUE(server.Listen(ProgramChannelPath(9)));
    int calls = 0;
    server.Poll([&](const AnsiString&) {
        ++calls;
        return AnsiString();
    });
    EXPECT_EQ(calls, 0);
}

// --- System commands

class SystemCommandTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Ini = Dir + "kym.ini";
        // Registered before Configure writes the file, so the setting has to be read when a
        // command is needed, not here.
        SetSystemSettingsFile(Ini);
    }
    void TearDown() override
    {
        SetSystemSettingsFile(AnsiString());
        ProgramEnvironment::TearDown();
    }
    void Configure(const std::string& command)
    {
        // The temporary stream replaces the old contents and is closed at the end of the
        // statement, so the file is complete before it is read.
        std::ofstream(Ini) << "[System]\nRebootCommand=" << command << "\n";
    }
    std::string Ini;
};

TEST_F(SystemCommandTest, TheRebootRunsTheConfiguredCommandWithItsArguments)
{
    const std::string marker = Dir + "asked to reboot";
    // The quotes keep the name with its spaces one argument. Finding the marker straight after the
    // call also shows that RebootSystem waits for the command to finish.
    Configure("touch \"" + marker + "\"");
    EXPECT_TRUE(RebootSystem());
    EXPECT_TRUE(FileExists(marker));
}

TEST_F(SystemCommandTest, ACommandThatFailsOrIsMissingReportsFailure)
{
    // This command starts but exits with a non-zero status, while the next one cannot be started
    // at all; both count as failure.
    Configure("false");
    EXPECT_FALSE(RebootSystem());
    Configure("/nonexistent/reboot-tool now");
    EXPECT_FALSE(RebootSystem());
}

TEST_F(SystemCommandTest, WithoutASettingTheServiceManagerIsAskedForAnOrderlyReboot)
{
    std::ofstream(Ini) << "[Paths]\nDLLs=\n";
    // Only the command line is built here. Calling RebootSystem without a configured command would
    // ask the real machine to restart.
    EXPECT_EQ(SystemCommandLine(kRebootCommandKey, kDefaultRebootCommand), "systemctl reboot");
    SetSystemSettingsFile(AnsiString());
    EXPECT_EQ(SystemCommandLine(kRebootCommandKey, kDefaultRebootCommand), "systemctl reboot");
}

TEST_F(SystemCommandTest, NoShellReadsTheCommandLine)
{
    const std::string marker = Dir + "injected";
    // Split without a shell, this runs echo with the arguments "hello;", "touch" and the marker's
    // path, so it succeeds and creates nothing.
    Configure("echo hello; touch \"" + marker + "\"");
    EXPECT_TRUE(RebootSystem());
    EXPECT_FALSE(FileExists(marker)) << "';' is an argument of echo, not a command separator";
}

} // namespace
} // namespace kym
