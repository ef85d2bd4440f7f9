// The operator's day on the real program, under a window manager on a virtual X screen, driven
// only by key presses and clicks through the X server (xdotool): a new page typed, coloured and
// saved under a name without an extension; a schedule of it made in the scheduler (the page
// picked from the files panel, a wipe added), saved, tested and stopped with Escape; the
// schedule made the master in the configuration; Run Schedule shows the page; the program quits
// and, started again, plays it. Each step is checked on the screen and on disk. Screenshots of
// every step are kept in $KYM_TEST_SHOTS when set, else only when a step fails (the path is
// printed). It runs by its own registration (tests/CMakeLists.txt), which sets
// KYM_RUN_OPERATOR_DAY, with a deadline fit for a busy machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <QProcess>

#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/sys/shell.h"
#include "tests/display/program_helpers.h"
#include "tests/display/program_process_helpers.h"

namespace kym {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using program_test::KymProgram;
using program_test::TScopedEnv;
using program_test::TVirtualScreen;

// Every wait is this long at most: a loaded two-core machine may take many seconds for a window.
constexpr int kStepSeconds = 90;
const char* const kText = "Hello operator";
// Stands for the display window in WaitActive.
const char* const kDisplay = "<display>";

struct TScreenSize {
    int Width, Height;
};

std::string SizeName(const TScreenSize& s) { return std::to_string(s.Width) + "x" + std::to_string(s.Height); }

// The text typed in the colour dialog's HTML field and how its pixels are told on the screen.
constexpr QRgb kPageColour = 0xFF00FF;
bool IsPageColour(QRgb p) { return qRed(p) > 200 && qGreen(p) < 70 && qBlue(p) > 200; }

int CountPageColour(const QImage& shot)
{
    int count = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            count += IsPageColour(shot.pixel(x, y));
    return count;
}

// The boxes framed in lime (the current box of each of the scheduler's grids), top to bottom:
// runs of rows holding lime pixels, with their left and right ends.
struct TFrame {
    int Left, Top, Right, Bottom;
    int CentreX() const { return (Left + Right) / 2; }
    int CentreY() const { return (Top + Bottom) / 2; }
};

std::vector<TFrame> LimeFrames(const QImage& shot)
{
    std::vector<TFrame> frames;
    bool inFrame = false;
    for (int y = 0; y < shot.height(); ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < shot.width(); ++x)
            if ((shot.pixel(x, y) & 0xFFFFFF) == 0x00FF00) {
                if (left < 0)
                    left = x;
                right = x;
            }
        if (left >= 0) {
            if (!inFrame)
                frames.push_back({left, y, right, y});
            TFrame& f = frames.back();
            f.Left = std::min(f.Left, left);
            f.Right = std::max(f.Right, right);
            f.Bottom = y;
        }
        inFrame = left >= 0;
    }
    // A frame is a box, not a stray line.
    std::erase_if(frames, [](const TFrame& f) { return f.Bottom - f.Top < 10 || f.Right - f.Left < 10; });
    return frames;
}

class OperatorDayTest : public program_test::ProgramEnvironment, public ::testing::WithParamInterface<TScreenSize> {
protected:
    void SetUp() override
    {
        if (!std::getenv("KYM_RUN_OPERATOR_DAY"))
            GTEST_SKIP() << "run by its own registration (OperatorDay.OnX11WithWindowManager)";
        ProgramEnvironment::SetUp();
        // The machine settings live in the data root, where the operator's program keeps them.
        NoRegistryDir = std::make_unique<TScopedEnv>("KYM_REGISTRY_DIR", "");
        Program = KymProgram();
        ASSERT_FALSE(Program.empty()) << "the kym program of this build is missing";
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "import"})
            ASSERT_FALSE(SearchPath(tool).empty()) << tool << " is needed (scripts/install-deps.sh installs it)";
        Size = GetParam();
        const char* kept = std::getenv("KYM_TEST_SHOTS");
        KeepShots = kept && *kept;
        Shots = KeepShots ? std::string(kept) + "/" + SizeName(Size) + "/"
                          : (fs::temp_directory_path() / ("kym-operator-day-" + SizeName(Size) + "-" +
                                                          std::to_string(getpid())))
                                    .string() +
                                "/";
        fs::create_directories(Shots);
        // Demo content as an installation has it: three pages and a master schedule of them. It
        // is made off screen: a client of the virtual screen that ends makes the X server reset,
        // and a window manager connecting meanwhile is refused.
        const std::string maker = std::string(KYM_BUILD_DIR) + "/tools/make_demo_content";
        int code = -1;
        const int pid = SpawnProgram({maker, Root, "--size", SizeName(Size)});
        ASSERT_TRUE(pid > 0 && WaitProgram(pid, 120000, code) && code == 0) << "make_demo_content failed";

        Screen = std::make_unique<TVirtualScreen>(Children, Size.Width, Size.Height);
        ASSERT_FALSE(Screen->Display.empty()) << "no virtual screen could be started";
        Display = std::make_unique<TScopedEnv>("DISPLAY", Screen->Display);
        Platform = std::make_unique<TScopedEnv>("QT_QPA_PLATFORM", "xcb");

        // openbox, started again should it end before it manages the screen (refused while the
        // server resets after a short-lived client).
        ASSERT_TRUE(program_test::StartWindowManager(Children, std::chrono::seconds(kStepSeconds)))
            << "openbox did not come up on " << Screen->Display;
    }

    void TearDown() override
    {
        if (!std::getenv("KYM_RUN_OPERATOR_DAY"))
            return;
        std::error_code ec;
        if (!KeepShots && !HasFailure())
            fs::remove_all(Shots, ec);
        Platform.reset();
        Display.reset();
        NoRegistryDir.reset();
        ProgramEnvironment::TearDown();
    }

    // Runs a tool on the test's screen and returns what it printed.
    static std::string Tool(const QStringList& argv) { return program_test::ToolOutput(argv); }
    static void Keys(const QStringList& keys)
    {
        QStringList argv{"xdotool", "key", "--delay", "60"};
        Tool(argv + keys);
    }
    static void Type(const QString& text) { Tool({"xdotool", "type", "--delay", "40", text}); }
    static void Click(int x, int y, int button)
    {
        Tool({"xdotool", "mousemove", QString::number(x), QString::number(y), "click", QString::number(button)});
    }
    static std::string ActiveTitle() { return Tool({"xdotool", "getactivewindow", "getwindowname"}); }
    // The display window (Run Schedule, Test) carries the program's caption and the role "display".
    static bool IsDisplay(const std::string& id)
    {
        return !id.empty() && Tool({"xprop", "-id", QString::fromStdString(id), "WM_WINDOW_ROLE"}).find("\"display\"") !=
                                  std::string::npos;
    }
    static bool ActiveIsDisplay() { return IsDisplay(Tool({"xdotool", "getactivewindow"})); }
    // Whether a display window is on the screen.
    static bool DisplayShown()
    {
        std::istringstream ids(Tool({"xdotool", "search", "--onlyvisible", "--name", "."}));
        for (std::string id; std::getline(ids, id);)
            if (IsDisplay(id))
                return true;
        return false;
    }

    // A screenshot of the step, kept under its name.
    QImage Shot(const std::string& step)
    {
        // Shots of one step (taken while waiting) share its number and the last one stays.
        if (step != LastStep)
            ++ShotCount;
        LastStep = step;
        const std::string number = std::to_string(ShotCount);
        LastShot = Shots + std::string(number.size() < 2 ? "0" : "") + number + "-" + step + ".png";
        return Screen->Shot(LastShot);
    }

    std::string Failed(const std::string& what)
    {
        Shot("failed");
        return what + " (active window: \"" + ActiveTitle() + "\"; last screenshot: " + LastShot + ")";
    }

    // Waits until the window with the focus is titled `prefix` ("Text Editor" matches "Text Editor
    // — <product>"), kDisplay for the display window.
    bool WaitActive(const std::string& prefix, const std::string& step)
    {
        const auto until = Clock::now() + std::chrono::seconds(kStepSeconds);
        while (Clock::now() < until) {
            const std::string title = ActiveTitle();
            const bool match = prefix == kDisplay ? ActiveIsDisplay() : title.rfind(prefix + " ", 0) == 0 || title == prefix;
            if (match) {
                Shot(step);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        ADD_FAILURE() << Failed("\"" + prefix + "\" never had the focus at step " + step);
        return false;
    }

    // Waits until a screenshot holds the page's text colour in at least `pixels` pixels.
    bool WaitPageOnScreen(const std::string& step, int pixels)
    {
        const auto until = Clock::now() + std::chrono::seconds(kStepSeconds);
        int seen = 0;
        while (Clock::now() < until) {
            seen = CountPageColour(Shot(step));
            if (seen >= pixels)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ADD_FAILURE() << Failed("the page's text never showed at step " + step + " (" + std::to_string(seen) +
                                " pixels of its colour)");
        return false;
    }

    template <typename F>
    bool WaitFor(F&& done, const std::string& what)
    {
        const auto until = Clock::now() + std::chrono::seconds(kStepSeconds);
        while (Clock::now() < until) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        ADD_FAILURE() << Failed(what);
        return false;
    }

    // The lime frames of the scheduler's grids once there are `count` of them.
    std::vector<TFrame> Frames(size_t count, const std::string& step)
    {
        std::vector<TFrame> frames;
        WaitFor(
            [&] {
                frames = LimeFrames(Shot(step));
                return frames.size() >= count;
            },
            "the scheduler's grids showed no current boxes at step " + step);
        return frames;
    }

    static std::string FileText(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // The schedule's entries, kind and name.
    static std::vector<std::pair<int32_t, std::string>> Entries(const std::string& file)
    {
        std::vector<std::pair<int32_t, std::string>> entries;
        TFileStream stream(file, fmOpenRead);
        TSchedChain chain = ReadSchedule(stream, true, nullptr);
        for (TSched* e = chain.get(); e; e = e->Next)
            entries.emplace_back(e->Mode, e->Name);
        return entries;
    }

    // Starts the program and waits until it shows the master schedule.
    int StartProgram(const std::string& step)
    {
        const int pid = Children.Start({Program});
        EXPECT_GT(pid, 0);
        WaitActive(kDisplay, step);
        return pid;
    }

    // Stops the schedule with Escape, quits from the main menu (the window manager's Alt+F4) and
    // waits for the program to end well.
    void Quit(int pid, const std::string& step)
    {
        Keys({"Escape"});
        ASSERT_TRUE(WaitActive(MainMenuTitle, step + "-menu"));
        Keys({"alt+F4"});
        int code = -1;
        ASSERT_TRUE(WaitFor([&] { return Children.Wait(pid, 0, code); }, "kym did not end at step " + step));
        EXPECT_EQ(code, 0);
    }

    std::string Program;
    TScreenSize Size{};
    program_test::TChildren Children;
    std::unique_ptr<TVirtualScreen> Screen;
    std::unique_ptr<TScopedEnv> NoRegistryDir, Display, Platform;
    std::string Shots, LastShot, LastStep;
    bool KeepShots = false;
    int ShotCount = 0;
    std::string ProductTitle, MainMenuTitle;
};

TEST_P(OperatorDayTest, MakesAPageAndAScheduleOfItRunsItAndPlaysItAgainAfterARestart)
{
    const std::string page = Root + "Pages/Operator.mvq";
    const std::string schedule = Root + "Day.scd";

    // Start: the demo master schedule plays; Escape brings the main menu.
    int kym = StartProgram("start");
    ASSERT_FALSE(HasFailure());
    // The display window is titled with the program's caption alone.
    ProductTitle = ActiveTitle();
    EXPECT_FALSE(ProductTitle.empty());
    EXPECT_EQ(ProductTitle.find("Bounds"), std::string::npos);
    Keys({"Escape"});
    ASSERT_TRUE(WaitFor([&] { return ActiveTitle().find(ProductTitle) != std::string::npos && !ActiveIsDisplay(); },
                        "Escape did not stop the master schedule"));
    MainMenuTitle = ActiveTitle().substr(0, ActiveTitle().find(" — "));
    Shot("main-menu");

    // Create Pages (T), New Page, type, select the line, colour it, save it as "Operator".
    Keys({"t"});
    ASSERT_TRUE(WaitActive("Text Editor", "editor"));
    Keys({"alt+shift+n"});
    // The new page is there when its black canvas fills much of the screen: keys typed before
    // would reach the empty frame and be lost.
    ASSERT_TRUE(WaitFor(
        [&] {
            const QImage shot = Shot("new-page");
            int black = 0;
            for (int y = 0; y < shot.height(); y += 4)
                for (int x = 0; x < shot.width(); x += 4)
                    black += (shot.pixel(x, y) & 0xFFFFFF) == 0;
            return black * 16 > shot.width() * shot.height() / 4;
        },
        "New Page showed no page"));
    Type(kText);
    Keys({"shift+Home", "alt+c"});
    ASSERT_TRUE(WaitActive("Color", "colour-dialog"));
    Keys({"alt+h", "ctrl+a"});
    Type("#ff00ff");
    Keys({"Return"});
    ASSERT_TRUE(WaitActive("Text Editor", "page-coloured"));
    Keys({"alt+s"});
    ASSERT_TRUE(WaitActive("Save Text Page", "save-page-dialog"));
    Type("Operator");
    Keys({"Return"});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(page) && ActiveTitle().rfind("Text Editor", 0) == 0; },
                        "the page was not saved as " + page));
    Shot("page-saved");
    {
        std::unique_ptr<TTextPage> saved = LoadPageFile(page);
        ASSERT_TRUE(saved) << page;
        bool found = false;
        for (TTextLine* line = saved->FirstLine; line; line = line->Next)
            for (TTextPhrase* phrase = line->FirstPhrase; phrase; phrase = phrase->Next)
                if (phrase->Text == kText) {
                    found = true;
                    EXPECT_EQ(phrase->Color & 0xFFFFFF, TColor(kPageColour)) << "the phrase kept its colour";
                }
        EXPECT_TRUE(found) << "the saved page holds the typed text";
    }

    // The scheduler (Alt+D from the editor): the files panel lists the pages; the new page is
    // the fourth by name. A click makes the panel current, Home and Right move to the page,
    // the right button inserts it. The same for a wipe of the wipes panel.
    Keys({"alt+d"});
    ASSERT_TRUE(WaitActive("Graphic Scheduler", "scheduler"));
    std::vector<TFrame> frames = Frames(3, "scheduler-grids");
    ASSERT_GE(frames.size(), 3u);
    Click(frames.back().CentreX(), frames.back().CentreY(), 1);
    Keys({"Home", "Right", "Right", "Right"});
    ASSERT_TRUE(WaitFor(
        [&] {
            frames = LimeFrames(Shot("files-panel-page"));
            return frames.size() >= 3 && frames.back().Left > frames[frames.size() - 2].Left;
        },
        "the files panel's current box did not move to the page"));
    Click(frames.back().CentreX(), frames.back().CentreY(), 3);
    const TFrame wipe = frames[frames.size() - 2];
    Click(wipe.CentreX(), wipe.CentreY(), 1);
    Keys({"Right", "Right", "Right", "Right"});
    ASSERT_TRUE(WaitFor(
        [&] {
            frames = LimeFrames(Shot("wipes-panel"));
            return frames.size() >= 3 && frames[frames.size() - 2].Left > wipe.Left;
        },
        "the wipes panel's current box did not move"));
    Click(frames[frames.size() - 2].CentreX(), frames[frames.size() - 2].CentreY(), 3);

    // Save (Alt+S) as "Day" in the data root: the scheduler adds the extension.
    Keys({"alt+s"});
    ASSERT_TRUE(WaitActive("Save Schedule", "save-schedule-dialog"));
    Type(QString::fromStdString(Root + "Day"));
    Keys({"Return"});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(schedule) && ActiveTitle().rfind("Graphic Scheduler ", 0) == 0; },
                        "the schedule was not saved as " + schedule));
    Shot("schedule-saved");
    {
        const auto entries = Entries(schedule);
        int pages = 0, wipes = 0;
        for (const auto& [mode, name] : entries) {
            pages += mode == smFile && name.find("Operator.mvq") != std::string::npos;
            wipes += mode == smWipe;
        }
        EXPECT_EQ(entries.size(), 2u);
        EXPECT_EQ(pages, 1) << "the page picked from the files panel";
        EXPECT_EQ(wipes, 1) << "the wipe picked from the wipes panel";
    }

    // Test (Alt+T) plays in front of the scheduler; Escape stops it and the scheduler is back.
    Keys({"alt+t"});
    ASSERT_TRUE(WaitActive(kDisplay, "test-play"));
    ASSERT_TRUE(WaitPageOnScreen("test-play-page", 100));
    Keys({"Escape"});
    ASSERT_TRUE(WaitActive("Graphic Scheduler", "test-stopped"));
    ASSERT_TRUE(WaitFor([&] { return !DisplayShown(); }, "the test play's window stayed after Escape"));

    // Main Menu (Alt+M), Configuration (C): the dialog opens with the focus in its first text
    // field, the master schedule's; Shift+Tab back to OK, Space.
    Keys({"alt+m"});
    ASSERT_TRUE(WaitActive(MainMenuTitle, "back-to-menu"));
    Keys({"c"});
    ASSERT_TRUE(WaitActive("Configuration", "configuration"));
    Keys({"ctrl+a"});
    Type(QString::fromStdString(schedule));
    Shot("master-typed");
    Keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space"});
    ASSERT_TRUE(WaitActive(MainMenuTitle, "configuration-saved"));
    EXPECT_NE(FileText(Root + "HKLM.reg").find("\"MasterSchedule\"=\".\\\\Day.scd\""), std::string::npos)
        << FileText(Root + "HKLM.reg");

    // Run Schedule (D) asks which schedule, offering the master; Enter plays it.
    Keys({"d"});
    ASSERT_TRUE(WaitActive("Open", "run-schedule-dialog"));
    Keys({"Return"});
    ASSERT_TRUE(WaitActive(kDisplay, "run-schedule"));
    ASSERT_TRUE(WaitPageOnScreen("run-schedule-page", 100));

    // Quit, start again: the new master plays at once.
    Quit(kym, "quit");
    ASSERT_FALSE(HasFailure());
    kym = StartProgram("restart");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitPageOnScreen("restart-page", 100));
    Quit(kym, "final-quit");
}

INSTANTIATE_TEST_SUITE_P(Screens, OperatorDayTest,
                         ::testing::Values(TScreenSize{1920, 1080}, TScreenSize{1280, 720}),
                         [](const ::testing::TestParamInfo<TScreenSize>& info) { return "S" + SizeName(info.param); });

} // namespace
} // namespace kym
