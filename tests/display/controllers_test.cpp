// The switcher and VCR controller hosts against recording plug-ins, and a simulated deck on a
// pseudo-terminal pair.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "display/uControllers.h"
#include "display/uToolHooks.h"
#include "display/uDeviceHosts.h"
#include "display/uOverlay.h"
#include "tests/display/device_helpers.h"

namespace kym::displaytest {
namespace {

// Drives the controller and switcher hosts through recording plug-ins: a test copies one in, names
// it in Settings, issues commands and compares the log. Reading the log with Calls() also empties
// it, so each comparison covers only what happened since the last read. Time moves only when a
// test advances Clock and then polls. Loaded controllers and the switcher outlive a test, so
// TearDown frees them while the private settings are still in place.
class ControllerHost : public DeviceTest {
protected:
    void TearDown() override
    {
        FreeControllers();
        CloseSwitcher();
        DeviceTest::TearDown();
    }
    // Compares whole lines, so counting VCRInit does not pick up a "VCRInitEx 2 0 0" entry.
    int Count(const std::vector<std::string>& calls, const std::string& call)
    {
        return int(std::count(calls.begin(), calls.end(), call));
    }
};

TEST_F(ControllerHost, LoadsEachNumberOnceAndKeepsNumbersApartAsText)
{
    AddRecorder("VCR_deck.so");
    Settings.VCRInterfaces.Add("2=Deck (VCR_deck.so)");
    // The file name differs from the copied one only in letter case and must still be found.
    Settings.VCRInterfaces.Add("10=Deck (vcr_DECK.so)");
    setenv("KYM_REC_FLAGS", "9", 1);
    setenv("KYM_REC_NAME", "Tape Deck", 1);

    // An empty registry key is refused even though controller 2 is configured. The log compared
    // below starts with the next load, so nothing was called here.
    EXPECT_FALSE(LoadController("", 2));
    EXPECT_TRUE(LoadController("\\Software\\K", 2));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"VCRController 2", "VCRInitEx 2 0 0", "VCRInquire 1024"}));
    EXPECT_EQ(CurrentControllerName(), "Tape Deck");
    EXPECT_EQ(CurrentController()->InquiryFlags(), 9);

    // A loaded number answers without a call; 10 is a controller of its own.
    EXPECT_TRUE(LoadController("\\Software\\K", 2));
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(LoadController("\\Software\\K", 10));
    EXPECT_EQ(Calls().front(), "VCRController 10");
    EXPECT_TRUE(FindController(2));
    EXPECT_EQ(CurrentController()->Number(), 2);
    // A failed search also clears the current controller. Without one, commands fail and the name
    // is empty, but ControllerSupport still answers true for command 0.
    EXPECT_FALSE(FindController(1));
    EXPECT_EQ(CurrentController(), nullptr);
    EXPECT_FALSE(ControllerCommand(1, 0, 0, nullptr, 0));
    EXPECT_TRUE(ControllerSupport(1, 0));
    EXPECT_EQ(CurrentControllerName(), "");

    // Without VCRInitEx the plain VCRInit serves; commands go through VCRCommand.
    AddRecorder("VCR_plain.so", "plain");
    Settings.VCRInterfaces.Add("3=Plain (VCR_plain.so)");
    EXPECT_TRUE(LoadController("\\Software\\K", 3));
    EXPECT_TRUE(ControllerCommand(1, 2, 0, "x", 1));
    const auto calls = Calls();
    EXPECT_EQ(Count(calls, "VCRInit"), 1);
    EXPECT_EQ(Count(calls, "VCRCommand 1 2"), 1);

    FreeControllers();
    const auto freed = Calls();
    // Controllers 2, 10 and 3 each get their own VCRDone, although two of them were configured
    // with the same plug-in.
    EXPECT_EQ(Count(freed, "VCRDone"), 3);
}

TEST_F(ControllerHost, FailingInitialisationIsReportedOnceAndNotKept)
{
    AddRecorder("VCR_none.so", "noinit");
    Settings.VCRInterfaces.Add("1=Broken (VCR_none.so)");
    EXPECT_FALSE(LoadController("k", 1));
    // The second attempt fails as well but adds no status line. FreeControllers forgets the
    // failure, which is why the attempt after it is reported again.
    EXPECT_FALSE(LoadController("k", 1));
    EXPECT_EQ(std::count(Status.begin(), Status.end(), "Error initializing VCR: VCR_none.so"), 1);
    EXPECT_FALSE(FindController(1));
    FreeControllers();
    EXPECT_FALSE(LoadController("k", 1));
    EXPECT_EQ(std::count(Status.begin(), Status.end(), "Error initializing VCR: VCR_none.so"), 2);
}

TEST_F(ControllerHost, SettingsNeverNameAFileOutsideThePluginFolder)
{
    AddRecorder("VCR_deck.so");
    // A loadable copy really lies one level above the plug-in folder, so the first value is
    // refused for where it points and not because the file is missing.
    std::filesystem::copy_file(Plugins + "VCR_deck.so", Root + "VCR_out.so");
    for (const char* value : {"X (../VCR_out.so)", "X (" "/tmp/VCR_out.so)", "..\\VCR_out.so", "X ()"}) {
        Settings.VCRInterfaces.Clear();
        Settings.VCRInterfaces.Add(AnsiString("4=") + value);
        EXPECT_FALSE(LoadController("k", 4)) << value;
    }
    EXPECT_TRUE(Calls().empty());
    // A refused name does not count as a failed initialisation, so nothing is logged for it
    // either.
    EXPECT_TRUE(Status.empty());
}

TEST_F(ControllerHost, RefusedTimedPlayBecomesPlayAndAStopWhenTheTimeIsUp)
{
    AddRecorder("VCR_deck.so");
    Settings.VCRInterfaces.Add("1=Deck (VCR_deck.so)");
    // Makes the recorder refuse command 10, timed play, and accept the others.
    setenv("KYM_REC_REFUSE", "10", 1);
    ASSERT_TRUE(LoadController("k", 1));
    // Reading the log here drops the entries from loading, so the next comparison starts with the
    // command.
    Calls();

    // The result is false because the timed play was refused, yet the deck does play: the host
    // sends command 0 with the same unit, seconds and text, and notes a stop for 5 seconds later.
    EXPECT_FALSE(ControllerCommand(3, 10, 5, "tape", 4));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"KymTimer", "VCRController 1", "VCRCommandEx 3 10 5 tape", "KymTimer",
                                                 "VCRController 1", "VCRCommandEx 3 0 5 tape"}));
    // 4999 ms is one short of the 5 seconds, so this poll sends nothing to the deck; the next
    // millisecond makes the stop, command 4, due.
    Clock.Advance(4999);
    PollControllers();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"KymTimer"}));
    Clock.Advance(1);
    PollControllers();
    const auto calls = Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "VCRCommandEx 3 4 0 "), calls.end());
    // The stop is dropped once sent, so another poll finds nothing to do.
    PollControllers();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"KymTimer"}));

    // A later command cancels a pending stop; so does taking the pending stops.
    EXPECT_FALSE(ControllerCommand(3, 10, 5, nullptr, 0));
    EXPECT_TRUE(ControllerCommand(3, 1, 0, nullptr, 0));
    Clock.Advance(10000);
    Calls();
    PollControllers();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"KymTimer"}));
    EXPECT_FALSE(ControllerCommand(3, 10, 5, nullptr, 0));
    // The first call answers true and removes the stop left by the command before it; the second
    // finds none.
    EXPECT_TRUE(TakePendingStops());
    EXPECT_FALSE(TakePendingStops());
}

TEST_F(ControllerHost, FreeingSendsAPendingStopBeforeLettingGo)
{
    AddRecorder("VCR_deck.so");
    Settings.VCRInterfaces.Add("1=Deck (VCR_deck.so)");
    setenv("KYM_REC_REFUSE", "10", 1);
    ASSERT_TRUE(LoadController("k", 1));
    // The clock is never advanced towards the 60 seconds, so a stop in the log can only come from
    // the freeing.
    EXPECT_FALSE(ControllerCommand(2, 10, 60, nullptr, 0));
    Calls();
    FreeControllers();
    const auto calls = Calls();
    ASSERT_GE(calls.size(), 2u);
    // The trailing space belongs to the entry: the recorder writes the text after it, and a stop
    // has none.
    const auto stop = std::find(calls.begin(), calls.end(), "VCRCommandEx 2 4 0 ");
    const auto done = std::find(calls.begin(), calls.end(), "VCRDone");
    ASSERT_NE(stop, calls.end());
    ASSERT_NE(done, calls.end());
    EXPECT_LT(stop, done);
}

TEST_F(ControllerHost, SwitchingOnlyWhenTheControllerCanSwitch)
{
    AddRecorder("VCR_deck.so");
    Settings.VCRInterfaces.Add("1=Deck (VCR_deck.so)");
    ASSERT_TRUE(LoadController("k", 1));
    EXPECT_FALSE(ControllerSwitch(1, 2, 3, 4, 0));
    // The flags are asked for while a controller loads, so the new value takes effect only after
    // freeing and loading again.
    FreeControllers();
    setenv("KYM_REC_FLAGS", "8", 1);
    ASSERT_TRUE(LoadController("k", 1));
    Calls();
    EXPECT_TRUE(ControllerSwitch(1, 2, 3, 4, 0));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"VCRSwitcher 1 2 3 4 0"}));
    EXPECT_TRUE(ControllerSupport(1, 0));
    EXPECT_FALSE(ControllerSupport(1, 7));
}

TEST_F(ControllerHost, SwitcherLoadsOnceRunsAndReportsAFailureOnceUntilClosed)
{
    // Without a loaded switcher the result is 0, and the same holds after CloseSwitcher. A nonzero
    // answer therefore shows that the plug-in ran.
    EXPECT_EQ(RunSwitcher(1, 2, 3, 0), 0);
    AddRecorder("SWT_matrix.so");
    Settings.SwitcherInterface = "Matrix (SWT_matrix.so)";
    EXPECT_FALSE(LoadSwitcher(""));
    ASSERT_TRUE(LoadSwitcher("k"));
    EXPECT_TRUE(LoadSwitcher("k"));
    EXPECT_EQ(RunSwitcher(4, 5, 6, 0), 406);
    CloseSwitcher();
    // One SwitcherInit for two successful loads: the second call found the switcher loaded.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SwitcherInit", "SwitcherRun 4 5 6 0", "SwitcherDone"}));
    EXPECT_EQ(RunSwitcher(4, 5, 6, 0), 0);

    setenv("KYM_REC_INIT_FAIL", "1", 1);
    EXPECT_FALSE(LoadSwitcher("k"));
    EXPECT_FALSE(LoadSwitcher("k"));
    EXPECT_EQ(std::count(Status.begin(), Status.end(), "Error initializing switcher: SWT_matrix.so"), 1);
    CloseSwitcher();
    EXPECT_FALSE(LoadSwitcher("k"));
    EXPECT_EQ(std::count(Status.begin(), Status.end(), "Error initializing switcher: SWT_matrix.so"), 2);
}

// A deck on a serial line: it answers "NO" to Timed-Play and "OK" to everything else, and
// records what reached it.
TEST_F(ControllerHost, SimulatedDeckOnASerialLineGetsPlayAndStop)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    // Keep the slave open so the line stays up between the plug-in's opens.
    const int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    // Raw mode turns off echo and line-end translation. With echo on, the deck's replies would
    // come back to the master and be taken for commands. The settings belong to the terminal, so
    // they also hold for the plug-in's own opens.
    termios tio{};
    ::tcgetattr(keep, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(keep, TCSANOW, &tio);
    std::atomic<bool> stop{false};
    // Needs no lock: only the deck thread touches it until join, and the test reads it afterwards.
    std::vector<std::string> received;
    std::thread deck([&] {
        std::string line;
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            // The 50 ms limit lets the loop look at the stop flag even when nothing arrives.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char c;
            if (::read(master, &c, 1) != 1)
                continue;
            if (c != '\n') {
                line += c;
                continue;
            }
            received.push_back(line);
            // Matches 10 only as the middle field: "7 10 3" gets NO, while "7 0 10" would not
            // match because no space follows its 10. Both replies are three bytes, as the write
            // expects.
            const bool timed = line.find(" 10 ") != std::string::npos;
            const char* reply = timed ? "NO\n" : "OK\n";
            (void)!::write(master, reply, 3);
            line.clear();
        }
    });
    AddRecorder("VCR_deck.so");
    Settings.VCRInterfaces.Add("1=Deck (VCR_deck.so)");
    setenv("KYM_REC_DECK", slave.c_str(), 1);
    ASSERT_TRUE(LoadController("k", 1));
    EXPECT_FALSE(ControllerCommand(7, 10, 3, nullptr, 0));
    Clock.Advance(3000);
    PollControllers();
    stop = true;
    // The thread must have ended before its list is read and before the master it polls is closed.
    deck.join();
    ::close(keep);
    ::close(master);
    EXPECT_EQ(received, (std::vector<std::string>{"7 10 3", "7 0 3", "7 4 0"}));
}

} // namespace
} // namespace kym::displaytest

namespace kym::displaytest {
namespace {

TEST_F(ControllerHost, StartUpInstallsTheDeviceHostsIntoTheDisplay)
{
    // Installing replaces a hook shared by the whole program, so the earlier value is kept and put
    // back at the end.
    const TOverlayComponentFactory savedFactory = CreateOverlayComponentHook;
    InstallDeviceHosts();
    EXPECT_EQ(CreateOverlayComponentHook, &CreateOverlayComponent);
    AddRecorder("VCR_deck.so");
    AddRecorder("SWT_matrix.so");
    Settings.VCRInterfaces.Add("1=Deck (VCR_deck.so)");
    Settings.SwitcherInterface = "Matrix (SWT_matrix.so)";
    ASSERT_TRUE(LoadController("k", 1));
    ASSERT_TRUE(LoadSwitcher("k"));
    Calls();
    auto view = MakeView(64, 48);
    ASSERT_TRUE(DisplayHooks.DeviceTick);
    DisplayHooks.DeviceTick(*view);
    // A display tick polls the controllers; with no stop pending only the time is asked for.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"KymTimer"}));
    // The VCR Control window reaches the same controller through the tools' seams.
    ASSERT_TRUE(ToolHooks().ControllerCommand);
    EXPECT_EQ(ToolHooks().CurrentControllerName(), CurrentControllerName());
    ToolHooks().ControllerCommand(3, 10, 5, "tape");
    // Nothing is refused in this test, so timed play goes through as sent: there is no replacement
    // play and no pending stop, and freeing below goes straight to VCRDone.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"KymTimer", "VCRController 1", "VCRCommandEx 3 10 5 tape"}));
    ASSERT_TRUE(DisplayHooks.FreeDevices);
    DisplayHooks.FreeDevices(*view);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"VCRController 1", "VCRDone", "SwitcherDone"}));
    EXPECT_FALSE(FindController(1));
    CreateOverlayComponentHook = savedFactory;
}

} // namespace
} // namespace kym::displaytest
