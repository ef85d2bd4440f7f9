// Region child processes. The test executable is its own child: started with the region
// switches, KYM_REGION_TEST_ROLE and a GTEST_FILTER naming one of the role tests below, it acts
// as the region child (or as a display program that starts one). Role tests skip themselves in
// an ordinary run.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "display/uDisplay.h"
#include "display/uRegionProcess.h"
#include "platform/sys/childprocess.h"
#include "platform/sys/namedevent.h"
#include "platform/sys/shell.h"

namespace kym {
namespace {

// Its value selects the role test that does real work in a started process; the others see a
// different value and skip.
constexpr const char* kRoleVariable = "KYM_REGION_TEST_ROLE";
// Upper limit for waiting on another process or window. The waits end as soon as their condition
// holds, so a high value costs time only when something fails.
constexpr int kGenerousMs = 60000;

// Unset gives an empty string, which matches no role, so an ordinary run skips the role tests. The
// check is needed because a string must not be made from a null pointer.
AnsiString Role()
{
    const char* role = std::getenv(kRoleVariable);
    return role ? role : "";
}

// An unset variable and an empty one look the same to the callers, which take both as nothing to
// check or write.
AnsiString EnvText(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The parameters of this process as it was started.
std::vector<AnsiString> OwnArguments()
{
    // Test bodies get no argc or argv, so the arguments come from the kernel. They are separated
    // by zero bytes, and splitting at those keeps spaces, quotes and line breaks inside a value.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<AnsiString> params;
    AnsiString item;
    while (std::getline(in, item, '\0'))
        params.push_back(item);
    return params;
}

// The process exists and has not ended (a zombie has ended), whoever its parent is.
bool ProcessRunning(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The program name stands in parentheses and may contain some itself, so the last one counts.
    // In "42 (a) b) S 1" it is the one after b, and the state letter is two characters further on.
    // If the process is gone, the text is empty and the answer is false.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Environment for the processes a test starts, set while they start and taken back after.
class TScopedEnv {
public:
    // The old value is copied before setenv, which may make the pointer from getenv invalid.
    // Setting a name twice saves two entries.
    void Set(const char* name, const AnsiString& value)
    {
        const char* old = std::getenv(name);
        FSaved.push_back({name, old != nullptr, old ? old : ""});
        setenv(name, value.c_str(), 1);
    }
    // Goes backwards so that a name set twice ends with its first saved value, the one from before
    // this object.
    ~TScopedEnv()
    {
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
            if (it->Had)
                setenv(it->Name.c_str(), it->Value.c_str(), 1);
            else
                unsetenv(it->Name.c_str());
        }
    }

private:
    // Had keeps a variable that was unset apart from one that was empty, so the first is removed
    // again instead of being left empty.
    struct TSaved {
        AnsiString Name;
        bool Had;
        AnsiString Value;
    };
    std::vector<TSaved> FSaved;
};

// Every test that starts processes gives them and itself a scope and a data root of their own.
class RegionProcessTest : public ::testing::Test {
protected:
    // The process id in the names keeps test runs going on at the same time apart. The variables
    // are set before a test body runs, so this process and its children share the same scope and
    // data root.
    void SetUp() override
    {
        FRoot = std::filesystem::temp_directory_path() / ("regionproc" + std::to_string(getpid()));
        std::filesystem::create_directories(FRoot);
        FEnv.Set("KYM_IPC_SCOPE", "regiontest" + std::to_string(getpid()));
        FEnv.Set("KYM_DATA_ROOT", FRoot.string());
    }
    // The events are ended while the test's scope is still set, since FEnv restores the
    // environment only when the fixture is destroyed. Forgetting the parent keeps a watched
    // process from showing up as a termination in the next test.
    void TearDown() override
    {
        EndAllSlotEvents();
        ForgetParentProcess();
        // With an error code, remove_all reports a failed cleanup here instead of throwing.
        std::error_code ignored;
        std::filesystem::remove_all(FRoot, ignored);
    }

    // Starts this executable in a role, running only the named role test.
    int StartRole(const char* role, const char* filter, const std::vector<AnsiString>& argv)
    {
        // Lasts until this method returns. The started process has its own copy of the environment
        // by then, and the test gets its former values back.
        TScopedEnv env;
        env.Set(kRoleVariable, role);
        env.Set("GTEST_FILTER", filter);
        TChildProcessOptions options;
        options.Argv = argv;
        return StartChildProcess(options);
    }

    std::filesystem::path FRoot;
    TScopedEnv FEnv;
};

// Values with quotes, a line break and text that looks like further switches. They have to arrive
// unchanged and must not alter the event, parent or rectangle set in the other fields.
TRegionChildArgs HostileArgs()
{
    TRegionChildArgs args;
    args.Config = "TYPE=0 PROCESS=1 TEMPLATE=\"a \"\" b\" /EVENT=Other /PARENT=1";
    args.FileName = ".\\Pages\\x.scd\" /RECT=0,0,1,1 /REGION=TYPE=3 \n/DEBUG";
    args.EventName = "Kym0Region42x7";
    args.ParentWindow = 0x3A00007;
    args.ParentPid = 4242;
    args.Rect = Rect(10, 20, 330, 260);
    return args;
}

void ExpectSameArgs(const TRegionChildArgs& a, const TRegionChildArgs& e)
{
    EXPECT_EQ(a.Config, e.Config);
    EXPECT_EQ(a.FileName, e.FileName);
    EXPECT_EQ(a.EventName, e.EventName);
    EXPECT_EQ(a.ParentWindow, e.ParentWindow);
    EXPECT_EQ(a.ParentPid, e.ParentPid);
    EXPECT_EQ(a.Rect, e.Rect);
    EXPECT_EQ(a.Debug, e.Debug);
}

// Each value is joined to its switch in a single argument and nothing is quoted. The line break
// and the "/RECT=0,0,1,1" inside the file name therefore stay part of that name, and the rectangle
// read back is still 10,20,330,260.
TEST(RegionChildArgs, EverySwitchIsOneArgumentSoValuesCannotAddSwitches)
{
    TRegionChildArgs args = HostileArgs();
    std::vector<AnsiString> argv = BuildRegionChildArgv("/opt/kym/kym", args);
    ASSERT_EQ(argv.size(), 7u);
    EXPECT_EQ(argv[0], "/opt/kym/kym");
    EXPECT_EQ(argv[1], "/REGION=" + args.Config);
    EXPECT_EQ(argv[2], "/FILE=" + args.FileName);
    EXPECT_EQ(argv[3], "/EVENT=Kym0Region42x7");
    EXPECT_EQ(argv[4], "/PARENT=" + std::to_string(0x3A00007));
    EXPECT_EQ(argv[5], "/PROC=4242");
    EXPECT_EQ(argv[6], "/RECT=10,20,330,260");

    TRegionChildArgs read;
    ASSERT_TRUE(ParseRegionChildArgs(argv, read));
    ExpectSameArgs(read, args);

    // The debug switch is added as an eighth argument only when it is set; the first list has
    // seven.
    args.Debug = true;
    argv = BuildRegionChildArgv("kym", args);
    ASSERT_EQ(argv.size(), 8u);
    EXPECT_EQ(argv[7], "/DEBUG");
    ASSERT_TRUE(ParseRegionChildArgs(argv, read));
    EXPECT_TRUE(read.Debug);
}

TEST(RegionChildArgs, ReadingTakesWholeArgumentsFirstOneWinsAndBadNumbersStayZero)
{
    TRegionChildArgs args;
    // The result tells whether a region switch was found, but the other switches are read even
    // without one, as the file name shows. "/DEBUGLOG" must not count as "/DEBUG".
    EXPECT_FALSE(ParseRegionChildArgs({"kym", "/FILE=a.scd", "/DEBUGLOG"}, args));
    EXPECT_EQ(args.FileName, "a.scd");
    EXPECT_FALSE(args.Debug);
    // A switch counts only at the start of an argument.
    EXPECT_FALSE(ParseRegionChildArgs({"kym", "x/REGION=TYPE=1"}, args));
    // The program name is no switch.
    EXPECT_FALSE(ParseRegionChildArgs({"/REGION=TYPE=1"}, args));

    // Case does not matter, and the second region switch is ignored. Text or a negative number
    // leaves the process fields at 0, and three numbers do not make a rectangle.
    ASSERT_TRUE(ParseRegionChildArgs({"kym", "/region=TYPE=1", "/Region=TYPE=2", "/parent=abc", "/PROC=-5",
                                      "/RECT=1,2,3", "/event="},
                                     args));
    EXPECT_EQ(args.Config, "TYPE=1");
    EXPECT_EQ(args.ParentWindow, 0u);
    EXPECT_EQ(args.ParentPid, 0);
    EXPECT_EQ(args.Rect, TRect{});
    EXPECT_EQ(args.EventName, "");

    // Exactly four fields are needed, so five give an empty rectangle. Spaces around a number are
    // allowed. A field that is no number becomes 0 without spoiling the rest: "a,b,-3,d" gives 0,
    // 0, -3, 0. The empty "/REGION=" still counts as present.
    const struct {
        const char* Switch;
        TRect Expected;
    } rects[] = {
        {"/RECT=1,2,3,4,5", TRect{}}, {"/RECT= 5 , 6 ,7, 8", Rect(5, 6, 7, 8)}, {"/RECT=a,b,-3,d", Rect(0, 0, -3, 0)}};
    for (const auto& c : rects) {
        ASSERT_TRUE(ParseRegionChildArgs({"kym", "/REGION=", c.Switch}, args));
        EXPECT_EQ(args.Rect, c.Expected) << c.Switch;
    }
}

TEST_F(RegionProcessTest, SlotEventsAreNamedPerSlotProcessAndCountAndEndTheirSlot)
{
    // The name is made of the slot, the process id and a running count, here 0, 1234 and 1.
    EXPECT_EQ(RegionEventName(0, 1234, 1), "Kym0Region1234x1");
    // Slots run from 0 to kViewSlotCount - 1; numbers outside are refused.
    EXPECT_FALSE(EnsureSlotEvent(kViewSlotCount));
    EXPECT_FALSE(EnsureSlotEvent(-1));
    EXPECT_FALSE(CheckTermination(-1));

    ASSERT_TRUE(EnsureSlotEvent(2));
    const AnsiString first = SlotEventName(2);
    const AnsiString prefix = "Kym2Region" + std::to_string(getpid()) + "x";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    ASSERT_TRUE(EnsureSlotEvent(2));
    EXPECT_EQ(SlotEventName(2), first); // one event per slot

    // Opened by name, the way a region child gets to it, to show that setting the slot reaches a
    // second handle.
    TNamedEvent child;
    ASSERT_TRUE(child.Open(first));
    EXPECT_FALSE(CheckTermination(2));
    SetSlotEvent(2);
    EXPECT_TRUE(child.IsSet());
    EXPECT_TRUE(CheckTermination(2));
    EXPECT_FALSE(CheckTermination(3));

    EndSlotEvent(2);
    EXPECT_FALSE(HasSlotEvent(2));
    EXPECT_FALSE(CheckTermination(2));
    // A slot used again gets a new name, so a child that still knows the old one is not tied to
    // the new event. The new event starts unset, as the last check shows.
    ASSERT_TRUE(EnsureSlotEvent(2));
    // Taken from the first name instead of assuming 1, so the test does not depend on how many
    // events this process made earlier. The difference of exactly 1 also shows that the repeated
    // EnsureSlotEvent made none.
    const int firstCount = std::stoi(first.substr(prefix.size()));
    EXPECT_EQ(SlotEventName(2), prefix + std::to_string(firstCount + 1));
    EXPECT_FALSE(CheckTermination(2));
}

TEST_F(RegionProcessTest, ParentsEndIsATermination)
{
    TChildProcessOptions options;
    // Stands in for the display program: a process that stays alive until the test kills it.
    options.Argv = {"/bin/sleep", "60"};
    const int pid = StartChildProcess(options);
    ASSERT_GT(pid, 0);
    WatchParentProcess(pid);
    EXPECT_TRUE(HasParentProcess());
    EXPECT_FALSE(CheckTermination(0));
    ::kill(pid, SIGKILL);
    int exitCode = 0;
    // Waiting first makes sure the process has really ended before the check below.
    ASSERT_TRUE(WaitProgram(pid, kGenerousMs, exitCode));
    EXPECT_TRUE(CheckTermination(0));
    ForgetParentProcess();
    // Slot 0 has no event in this test, so the watched parent was the only reason to end.
    EXPECT_FALSE(CheckTermination(0));
}

// --- Roles -----------------------------------------------------------------------------------

// The region child: runs the region from its switches until it is told to end.
TEST(RegionRole, Child)
{
    if (Role() != "child")
        GTEST_SKIP() << "runs only as a started region child";
    std::vector<AnsiString> params = OwnArguments();
    TRegionChildArgs args;
    ASSERT_TRUE(ParseRegionChildArgs(params, args));
    // A mismatch makes this test run fail, and the starter sees that as a non-zero exit code.
    if (const AnsiString expected = EnvText("KYM_REGION_EXPECT_FILE"); !expected.empty()) {
        EXPECT_EQ(args.FileName, expected);
    }
    if (const AnsiString expected = EnvText("KYM_REGION_EXPECT_CONFIG"); !expected.empty()) {
        EXPECT_EQ(args.Config, expected);
    }
    // What the child read, for a starter that cannot see its exit code.
    if (const AnsiString file = EnvText("KYM_REGION_ARGS_FILE"); !file.empty()) {
        // Written under another name and renamed when complete, so a process waiting for the file
        // never reads half of it. The stream is a temporary and is closed before the rename.
        std::ofstream(file + ".tmp") << args.Config << "\n"
                                     << args.FileName << "\n"
                                     << args.EventName << "\n"
                                     << args.ParentWindow << "\n"
                                     << args.ParentPid << "\n"
                                     << args.Rect.Left << "," << args.Rect.Top << "," << args.Rect.Right << ","
                                     << args.Rect.Bottom << "\n"
                                     << getpid() << "\n";
        std::filesystem::rename(file + ".tmp", file);
    }
    // Qt gets the program name alone, not the region switches. It keeps referring to argc and
    // argv, so these and params have to outlive the application object.
    int argc = 1;
    char* argv[] = {params[0].data(), nullptr};
    QApplication app(argc, argv);
    EXPECT_EQ(RunRegionChild(args), 0);
}

// A display program that starts a region child and is then killed (by the test).
TEST(RegionRole, Middle)
{
    if (Role() != "middle")
        GTEST_SKIP() << "runs only as a started display program";
    // The first event of a fresh process, so its count is 1. The test that kills this process
    // relies on that to work out the event's name.
    ASSERT_TRUE(EnsureSlotEvent(0));
    TRegionChildArgs args;
    args.Config = "TYPE=0 PROCESS=1";
    args.FileName = ".\\none.scd";
    args.EventName = SlotEventName(0);
    args.ParentPid = int32_t(getpid());
    args.Rect = Rect(0, 0, 64, 48);
    // Changes this process's own environment, which the child inherits; without it the child would
    // start as another middle. Nothing is restored, as this process is about to be killed.
    setenv(kRoleVariable, "child", 1);
    setenv("GTEST_FILTER", "RegionRole.Child", 1);
    const int pid = StartRegionProcess(args);
    ASSERT_GT(pid, 0);
    // The test learns the child's process id from this file. The rename makes it appear only once
    // the number is written.
    std::ofstream(EnvText("KYM_REGION_PID_FILE") + ".tmp") << pid << "\n";
    std::filesystem::rename(EnvText("KYM_REGION_PID_FILE") + ".tmp", EnvText("KYM_REGION_PID_FILE"));
    // Ended by the test long before this.
    std::this_thread::sleep_for(std::chrono::milliseconds(kGenerousMs * 2));
}

TEST_F(RegionProcessTest, ChildRunsItsRegionUntilTheSlotEventIsSet)
{
    ASSERT_TRUE(EnsureSlotEvent(1));
    TRegionChildArgs args = HostileArgs();
    args.EventName = SlotEventName(1);
    // The number from HostileArgs belongs to no real window here, so the child is started without
    // a parent window.
    args.ParentWindow = 0;
    // This process lives through the whole test, so the end of the parent cannot be what stops the
    // child.
    args.ParentPid = int32_t(getpid());
    args.Rect = Rect(0, 0, 80, 60);
    // Set here and not through StartRole, because StartRegionProcess builds the argument list
    // itself.
    TScopedEnv env;
    env.Set("KYM_REGION_EXPECT_FILE", args.FileName);
    env.Set("KYM_REGION_EXPECT_CONFIG", args.Config);
    env.Set(kRoleVariable, "child");
    env.Set("GTEST_FILTER", "RegionRole.Child");
    const int pid = StartRegionProcess(args);
    ASSERT_GT(pid, 0);

    int exitCode = -1;
    // Still running a while later: nothing but the event ends it.
    EXPECT_FALSE(WaitProgram(pid, 3000, exitCode));
    SetSlotEvent(1);
    ASSERT_TRUE(WaitProgram(pid, kGenerousMs, exitCode));
    // Zero covers the child's own checks as well: the file name and settings it read, and the
    // result of its run.
    EXPECT_EQ(exitCode, 0);
}

TEST_F(RegionProcessTest, ChildEndsWhenItsDisplayProgramDies)
{
    // Orphans come to this process, so the region child can be waited for after its parent
    // is gone.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::filesystem::path pidFile = FRoot / "child.pid";
    TScopedEnv env;
    env.Set("KYM_REGION_PID_FILE", pidFile.string());
    const int middle = StartRole("middle", "RegionRole.Middle", {RegionProgramPath()});
    ASSERT_GT(middle, 0);

    // Stays 0 if the file does not appear in time, and the check after the loop then fails.
    int child = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
    while (!std::filesystem::exists(pidFile) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream(pidFile) >> child;
    ASSERT_GT(child, 0);
    // Running under its live parent a while later.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_TRUE(ProcessRunning(child));
    int exitCode = -1;

    ::kill(middle, SIGKILL);
    ASSERT_TRUE(WaitProgram(middle, kGenerousMs, exitCode));
    // The child was started by the killed process and now belongs to this one, which is what makes
    // waiting for it possible. If it does not end in time it is killed, so that it does not
    // outlive the test.
    const bool ended = WaitProgram(child, kGenerousMs, exitCode);
    if (!ended)
        ::kill(child, SIGKILL);
    // Does not stop the test on failure, so the cleanup below still runs.
    EXPECT_TRUE(ended);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // The killed program could not remove its event's name.
    ::sem_unlink(NamedEventObjectName(RegionEventName(0, uint32_t(middle), 1)).c_str());
}

// --- X11 -------------------------------------------------------------------------------------

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
    while (std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Under an X server: a display window with a region child embedded into it.
TEST(RegionRole, X11Display)
{
    if (Role() != "x11display")
        GTEST_SKIP() << "runs only under an X server started by the X11 test";
    std::vector<AnsiString> params = OwnArguments();
    int argc = 1;
    char* argv[] = {params[0].data(), nullptr};
    QApplication app(argc, argv);
    // The region child is given an X11 window number, and winId is one only on this platform.
    ASSERT_EQ(QGuiApplication::platformName(), QString("xcb"));

    QWidget display;
    display.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    display.setAutoFillBackground(true);
    QPalette palette = display.palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    display.setPalette(palette);
    display.setGeometry(0, 0, 400, 300);
    display.show();
    // The child is started only after the window is really on the screen, so there is something to
    // embed into.
    ASSERT_TRUE(WaitFor([&] { return display.windowHandle() && display.windowHandle()->isExposed(); }));

    ASSERT_TRUE(EnsureSlotEvent(0));
    TRegionChildArgs args;
    args.Config = "TYPE=0 PROCESS=1";
    args.FileName = ".\\none.scd";
    args.EventName = SlotEventName(0);
    args.ParentWindow = uint64_t(display.winId());
    args.ParentPid = int32_t(getpid());
    args.Rect = Rect(100, 50, 300, 250);
    setenv(kRoleVariable, "child", 1);
    setenv("GTEST_FILTER", "RegionRole.Child", 1);
    const int pid = StartRegionProcess(args);
    ASSERT_GT(pid, 0);

    // The region window paints black inside the blue display window, at the region's place.
    auto pixel = [&](int x, int y) {
        // Taken from the screen rather than from the widget, so it includes what the other process
        // draws. The coordinates count from the display window's corner.
        const QImage shot = display.screen()->grabWindow(display.winId()).toImage();
        return shot.pixelColor(x, y);
    };
    const bool embedded = WaitFor([&] { return pixel(200, 150) == QColor(0, 0, 0); });
    EXPECT_TRUE(embedded);
    // The region covers columns 100 to 299 and rows 50 to 249. The points lie just inside and just
    // outside these edges, so a shifted or wrongly sized window is noticed.
    EXPECT_EQ(pixel(20, 20), QColor(0, 0, 255));
    EXPECT_EQ(pixel(99, 150), QColor(0, 0, 255));
    EXPECT_EQ(pixel(101, 150), QColor(0, 0, 0));
    EXPECT_EQ(pixel(299, 249), QColor(0, 0, 0));
    EXPECT_EQ(pixel(301, 251), QColor(0, 0, 255));
    // A child window moves with its parent; a window of its own would stay where it was and
    // show at the display's top left after this move.
    display.move(200, 150);
    // Left behind on the screen at 100,50, a separate window would cover columns and rows up to 99
    // of the moved display, so 50,50 would be black. Blue there and black at 200,150 mean the
    // region moved along.
    EXPECT_TRUE(WaitFor([&] { return pixel(50, 50) == QColor(0, 0, 255) && pixel(200, 150) == QColor(0, 0, 0); }))
        << "the region window did not move with the display window";

    // Ending the slot is enough to stop the child; the event is not set separately.
    EndSlotEvent(0);
    int exitCode = -1;
    const bool ended = WaitProgram(pid, kGenerousMs, exitCode);
    if (!ended)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(ended);
    EXPECT_EQ(exitCode, 0);
    // With the region window gone, the display's own colour has to show at that place again.
    EXPECT_TRUE(WaitFor([&] { return pixel(200, 150) == QColor(0, 0, 255); }));
}

TEST_F(RegionProcessTest, ChildWindowIsEmbeddedIntoTheDisplayWindowUnderX11)
{
    std::vector<AnsiString> argv{RegionProgramPath()};
    if (EnvText("DISPLAY").empty()) {
        if (SearchPath("Xvfb").empty())
            FAIL() << "no X server and no Xvfb (scripts/install-deps.sh installs it)";
        // A virtual screen of its own, on a display number the X server picks.
        argv.insert(argv.begin(), {KYM_SOURCE_DIR "/scripts/on-virtual-screen.sh", "-s", "-screen 0 800x600x24"});
    }
    TScopedEnv env;
    // Inherited by the display program and by the region child it starts, so both use X11.
    env.Set("QT_QPA_PLATFORM", "xcb");
    const int pid = StartRole("x11display", "RegionRole.X11Display", argv);
    ASSERT_GT(pid, 0);
    int exitCode = -1;
    // The role has several waits of up to kGenerousMs each, so a single one would be too short
    // here.
    const bool ended = WaitProgram(pid, 4 * kGenerousMs, exitCode);
    if (!ended)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(ended);
    EXPECT_EQ(exitCode, 0);
}

} // namespace
} // namespace kym
