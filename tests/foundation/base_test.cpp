/*
 * Exercises the program's base services: log naming and pruning, window fitting, the configuration
 * profile, schedule lists, modem session objects, plug-in loading and the media player lookup.
 * These services keep their state in globals such as LogFolder, Config and UnitNumber, so BaseTest
 * gives a test an emptied temporary folder and a settable clock, and puts the globals back in
 * TearDown. BaseWindowTest adds a QApplication and a fixed display area on top of that. Tests that
 * install a hook, handler or factory take it out again themselves, because it would otherwise stay
 * active for the tests that follow.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uDebug.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/uBaseWindows.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
#include "platform/sys/shell.h"
#include "tests/common/wait_for.h"

using namespace kym;

namespace {

// Time in days, the fraction being the time of day. It is atomic because one test moves it while
// worker threads read it through FakeNow.
std::atomic<double> gNow{0};
TDateTime FakeNow()
{
    return gNow.load();
}

// Binary mode keeps the CR LF pairs, which Lines needs for its split.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits at CR LF. A final line end adds no empty line, but a blank line is kept: "a\r\n\r\n"
// gives "a" and "".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // For a last line without a line end this steps past the size, which ends the loop.
        start = end + 2;
    }
    return lines;
}

// A log folder of its own, a fixed clock, known settings; the log service's default target
// and the settings are put back afterwards.
class BaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart. Tests of one process
        // share the name, so leftovers are removed before the folder is made.
        FDir = std::filesystem::temp_directory_path() / ("kym-base-" + std::to_string(::getpid()));
        std::filesystem::remove_all(FDir);
        std::filesystem::create_directories(FDir / "Log");
        FSavedLogFolder = LogFolder;
        // The closing slash is needed: full names are LogFolder with the file name put straight
        // behind it.
        LogFolder = (FDir / "Log").string() + "/";
        FSavedDefault = Debug->DefaultLog();
        FSavedUnit = UnitNumber;
        // Appears in log names padded to six digits, as 001234.
        UnitNumber = 1234;
        ASSERT_NE(Config, nullptr);
        FSavedFrequency = Config->LogFrequency;
        FSavedCode = Config->TrackingCode;
        Config->LogFrequency = lfDaily;
        Config->TrackingCode.clear();
        SetLogClock(FakeNow);
    }
    void TearDown() override
    {
        SetLogClock(nullptr);
        Config->LogFrequency = FSavedFrequency;
        Config->TrackingCode = FSavedCode;
        UnitNumber = FSavedUnit;
        Debug->SetDefaultLog(FSavedDefault);
        LogFolder = FSavedLogFolder;
        std::filesystem::remove_all(FDir);
    }

    std::filesystem::path FDir;
    AnsiString FSavedLogFolder;
    // Borrowed, not owned: the log target that was the default before the test, to be set again in
    // TearDown.
    TDebugInfo* FSavedDefault = nullptr;
    int32_t FSavedUnit = 0;
    int32_t FSavedFrequency = 0;
    AnsiString FSavedCode;
};

QApplication* EnsureApplication()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both must
    // be static rather than locals of this function.
    static int argc = 1;
    static char name[] = "foundation_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv); // lives until the test program ends
}

} // namespace

// --- Period logs

TEST_F(BaseTest, LogNamesFollowThePeriodTheUnitAndTheTrackingCode)
{
    // A Friday. Its week began on Sunday 31 December 2023, so the weekly names carry 20231231, a
    // date in the year before.
    const TDateTime friday = EncodeDate(2024, 1, 5) + EncodeTime(10, 30, 0, 0);
    // The cases fix how a name is put together. The unit number goes before the extension, so
    // Remote.txt becomes Remote001234.txt, and a name without an extension gets .Log. The tracking
    // code shows only where unitFlag is false: with T1 set, Remote.txt still has no T1 in its
    // result. In a code, slash, backslash and colon each turn into an underscore while dots stay.
    struct Case {
        int32_t frequency;
        AnsiString code;
        AnsiString name;
        bool unitFlag;
        AnsiString expected;
    } cases[] = {
        {lfDaily, "", "System", true, "20240105-System001234.Log"},
        {lfWeekly, "", "System", true, "20231231-System001234.Log"},
        {lfDaily, "T1", "Tracking", false, "20240105-T1-Tracking.Log"},
        {lfDaily, "T1", "Remote.txt", true, "20240105-Remote001234.txt"},
        {lfDaily, "", "Track.csv", false, "20240105-Track.csv"},
        {lfWeekly, "T1", "Track.csv", false, "20231231-T1-Track.csv"},
        // Settings may come from a remote unit: the code never leads out of the folder.
        {lfDaily, "../..\\x:y", "Tracking", false, "20240105-.._.._x_y-Tracking.Log"},
    };
    gNow = friday;
    for (const Case& c : cases) {
        Config->LogFrequency = c.frequency;
        Config->TrackingCode = c.code;
        EXPECT_EQ(GetLogFileName(c.name, c.unitFlag), LogFolder + c.expected) << c.name << " " << c.code;
    }

    // Without a settings object the logs are weekly; a Sunday starts its own week.
    TConfig* saved = Config;
    // TearDown writes through Config, so the pointer has to be back before the test ends. The
    // checks in between are EXPECT, which carry on after a failure and reach the restoring line.
    Config = nullptr;
    EXPECT_EQ(GetLogFileName("System", true), LogFolder + "20231231-System001234.Log");
    gNow = EncodeDate(2024, 1, 7);
    EXPECT_EQ(GetLogFileName("System", true), LogFolder + "20240107-System001234.Log");
    Config = saved;
}

TEST_F(BaseTest, NewPeriodPrunesTheFolderAndMovesTheStatusAndSystemLogs)
{
    // The number part runs from 1000 to 1304, so i = 32 gives 20251032, which is no calendar day.
    // The names matter only for their order.
    const std::filesystem::path folder = FDir / "Log";
    // 305 logs of earlier days (names in date order), plus files that are not logs.
    for (int i = 0; i < 305; ++i)
        std::ofstream(folder / Format("2025%04d-System001234.Log", 1000 + i)) << "x";
    std::ofstream(folder / "notes.txt") << "keep";
    // A folder whose name looks like the oldest log of all. Pruning by name alone would pick it
    // first.
    std::filesystem::create_directories(folder / "20000101-Folder.Log");

    // 06:00 on a day that no other test here uses. The log service remembers the period it last
    // worked in, so the date must be new for the pruning to run.
    gNow = EncodeDate(2032, 6, 15) + 0.25;
    // Asking for a name is what starts the new period: this one call prunes the folder and moves
    // the Status and System logs, although it names neither.
    const AnsiString name = GetLogFileName("Tracking", false);
    EXPECT_EQ(name, LogFolder + "20320615-Tracking.Log");

    // Only regular files count, which leaves out the folder ending in .Log. Of the 305 logs the
    // five lowest, 1000 to 1004, must be gone, and 1005 is the first that stays.
    int logs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        logs += entry.is_regular_file() && EndsText(".Log", entry.path().filename().string());
    EXPECT_EQ(logs, kKeptLogFiles);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(std::filesystem::exists(folder / Format("2025%04d-System001234.Log", 1000 + i))) << i;
    EXPECT_TRUE(std::filesystem::exists(folder / Format("2025%04d-System001234.Log", 1005)));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder / "20000101-Folder.Log"));

    EXPECT_EQ(StatusLogFile(), LogFolder + "20320615-Status001234.Log");
    ASSERT_NE(SystemLogTarget(), nullptr);
    EXPECT_EQ(SystemLogTarget()->FileName(), LogFolder + "20320615-System001234.Log");
    EXPECT_EQ(Debug->DefaultLog(), SystemLogTarget());

    // Later requests of the same period prune nothing more.
    std::ofstream(folder / "19990101-Old.Log") << "x";
    // The 1999 file would be the first to go in another pruning, so its survival shows that a
    // second request in the same period leaves the folder alone.
    GetLogFileName("System", true);
    EXPECT_TRUE(std::filesystem::exists(folder / "19990101-Old.Log"));
}

// Six workers keep asking for names and writing lines while the main thread moves the clock a day
// at a time. A name put together from two periods, or read while it is being changed, would break
// the pattern or the length check.
TEST_F(BaseTest, NamesStayWholeWhileThePeriodMovesUnderManyThreads)
{
    const TDateTime first = EncodeDate(2033, 3, 1);
    // The loop below runs d from 1 to 24, so the last day is 25 March, the date in the final
    // check.
    constexpr int kDays = 25;
    // Set before the threads start, since a name from an earlier clock value would not match the
    // 2033 pattern and would count as malformed.
    gNow = first + 0.5;
    // Workers only count bad names. The main thread judges the total after they have ended.
    std::atomic<int> malformed{0};
    std::atomic<bool> done{false};
    const std::regex pattern(R"(2033(03|04)\d\d-System001234\.Log)");

    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            while (!done.load()) {
                // "System" and "Status" have the same number of letters, so both full names must
                // be equally long. The comparison holds even when the day changes between the two
                // calls.
                AnsiString name = GetLogFileName("System", true);
                AnsiString status = StatusLogFile();
                if (name.compare(0, LogFolder.size(), LogFolder) != 0 ||
                    !std::regex_match(name.substr(LogFolder.size()), pattern) || status.size() != name.size())
                    ++malformed;
                // Brings writing into the race too: lines go to the System log while its file is
                // being changed for a new day.
                LogSystemLine("busy");
            }
        });
    for (int d = 1; d < kDays; ++d) {
        gNow = first + d + 0.5;
        // Gives the workers a moment to make requests on this day before the next one starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The workers loop until they see this flag, so it must be set before the joins or they would
    // wait forever.
    done = true;
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(malformed.load(), 0);
    // The workers may have stopped before any of them saw the last day, so one more request makes
    // sure the service has moved to it.
    GetLogFileName("System", true);
    EXPECT_EQ(StatusLogFile(), LogFolder + "20330325-Status001234.Log");
}

TEST_F(BaseTest, SystemLogOpensOnceAndStatusLinesGoToTheHandler)
{
    gNow = EncodeDate(2034, 2, 2) + 0.5;
    OpenSystemLog();
    ASSERT_NE(SystemLogTarget(), nullptr);
    EXPECT_EQ(Debug->DefaultLog(), SystemLogTarget());
    // Moves the default away from the System log. If the second OpenSystemLog did its work again,
    // the default would change back and the next check would fail.
    Debug->SetDefaultLog(FSavedDefault);
    OpenSystemLog();
    EXPECT_EQ(Debug->DefaultLog(), FSavedDefault); // only the first call opens

    std::vector<AnsiString> seen;
    // The handler holds a reference to the local vector, so it has to be removed before the test
    // returns.
    SetStatusHandler([&](const AnsiString& text) { seen.push_back(text); });
    LogStatus("Schedule started");
    SetStatusHandler(nullptr);
    LogStatus("to the System log");
    // The line logged after the handler was removed must be absent here.
    EXPECT_EQ(seen, std::vector<AnsiString>{"Schedule started"});
}

namespace {

// Deep enough to run out of any thread's stack; the array keeps every level's frame.
int OverflowTheStack(int depth)
{
    // Volatile accesses must really be made, so the array cannot be optimised away. An 8 MB stack
    // holds at most 8192 arrays of this size, so the recursion ends quickly.
    volatile char frame[1024];
    frame[0] = char(depth);
    // Gives the recursion a formal end and keeps depth + 1 from overflowing. The stack runs out
    // long before this value.
    if (depth == INT32_MAX)
        return frame[0];
    // Reading the array after the call returns means the call is not the last action, so it cannot
    // be turned into a loop that reuses one frame.
    return OverflowTheStack(depth + 1) + frame[0];
}

} // namespace

// A crash leaves one last line naming the signal in the System log, also when it is a stack
// overflow, and the process still ends by that signal.
TEST_F(BaseTest, AFatalSignalWritesOneLastLineToTheSystemLog)
{
    // The crash happens in a forked child so that the test program survives it. SIGSEGV comes from
    // a real stack overflow and SIGABRT from abort.
    for (const int signal : {SIGSEGV, SIGABRT}) {
        int names[2];
        // The child opens the log in its own copy of memory, so the parent cannot ask
        // SystemLogTarget for the name. The child sends it through this pipe.
        ASSERT_EQ(::pipe(names), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(names[0]);
            // The log is opened before the signal handlers are set, so there is a file to write to
            // when the signal comes. The child then always ends in a crash or in abort and never
            // returns into the test framework. Should the recursion return, abort would end it
            // with the wrong signal and the parent would notice.
            OpenSystemLog();
            LogFatalSignals();
            const AnsiString name = SystemLogTarget() ? SystemLogTarget()->FileName() : AnsiString();
            [[maybe_unused]] ssize_t n = ::write(names[1], name.data(), name.size());
            ::close(names[1]);
            if (signal == SIGSEGV)
                OverflowTheStack(0);
            ::abort();
        }
        ::close(names[1]);
        std::string name;
        char buffer[512];
        // One read may bring only part of the name, so the parts are joined. The read gives 0 only
        // when all write ends are closed, which is why the parent closed its own first.
        for (ssize_t n; (n = ::read(names[0], buffer, sizeof buffer)) > 0;)
            name.append(buffer, size_t(n));
        ::close(names[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        ASSERT_FALSE(name.empty());
        std::ifstream log(name);
        // After the loop, last holds the final line of the log, or stays empty for an empty file,
        // which then fails both checks.
        std::string line, last;
        while (std::getline(log, line))
            last = line;
        const std::string expected = signal == SIGSEGV ? "Program ended by SIGSEGV" : "Program ended by SIGABRT";
        // Searched for rather than compared, as a date and time stand before the message. The next
        // check wants them at the very start of the line.
        EXPECT_NE(last.find(expected), std::string::npos) << last;
        EXPECT_TRUE(std::regex_search(last, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"))) << last;
    }
}

TEST_F(BaseTest, TimeStampUsesTheStoredForm)
{
    // FormatSettings returns a reference to shared settings, so a copy is kept and assigned back
    // at the end.
    TFormatSettings saved = FormatSettings();
    FormatSettings().DateSeparator = '/';
    FormatSettings().TimeSeparator = ':';
    // One-digit month, day, hour, minute and second show that each part is padded to two digits.
    gNow = EncodeDate(2024, 1, 5) + EncodeTime(7, 8, 9, 0);
    EXPECT_EQ(TimeStampText(), "2024/01/05 07:08:09");
    FormatSettings() = saved;
}

// --- Window placement

TEST(BaseWindows, RectanglesAreFittedToTheDisplay)
{
    // Each axis is fitted by itself. A side longer than the display is cut to its size and put at
    // 0. A side that fits but reaches past the far edge is centred, not just pushed back: 800 to
    // 1200 is 400 wide, and (1024 - 400) / 2 gives 312. Likewise a height of 300 lands at (768 -
    // 300) / 2 = 234. A negative start is left as it is when the size fits.
    struct Case {
        TRect in;
        TRect out;
    } cases[] = {
        {Rect(10, 10, 1210, 300), Rect(0, 10, 1024, 300)},    // too wide: narrowed, at 0
        {Rect(-50, 0, 450, 300), Rect(-50, 0, 450, 300)},     // starts left of the area, fits
        {Rect(800, 0, 1200, 300), Rect(312, 0, 712, 300)},    // reaches past the right edge
        {Rect(-100, 0, 1100, 300), Rect(0, 0, 1024, 300)},    // wider, whatever its start
        {Rect(0, 600, 200, 900), Rect(0, 234, 200, 534)},     // past the bottom
        {Rect(0, 0, 200, 1000), Rect(0, 0, 200, 768)},        // too high
        {Rect(100, 100, 300, 300), Rect(100, 100, 300, 300)}, // fits
    };
    for (const Case& c : cases) {
        TRect r = FitRectToDisplay(c.in, 1024, 768);
        EXPECT_EQ(r, c.out) << c.in.Left << "," << c.in.Top << "," << c.in.Right << "," << c.in.Bottom;
    }
}

class BaseWindowTest : public BaseTest {
protected:
    void SetUp() override
    {
        BaseTest::SetUp();
        EnsureApplication();
        // A fixed area makes the expected positions independent of the screen the tests run on.
        SetDisplayArea(Rect(0, 0, 1024, 768));
    }
    void TearDown() override
    {
        // The area and the monitor source are globals that BaseTest does not know about, so they
        // are reset here, before its own restoring.
        DisplayAreaSet = false;
        SetMonitorSource(nullptr);
        BaseTest::TearDown();
    }
};

TEST_F(BaseWindowTest, WideWindowIsNarrowedToTheDisplay)
{
    QWidget window;
    // Reaches from 10 to 1210, wider than the 1024 of the display, so the window must move to 0 as
    // well as shrink.
    window.setGeometry(10, 10, 1200, 300);
    KeepWindowOnScreen(&window);
    EXPECT_EQ(window.frameGeometry().left(), 0);
    EXPECT_EQ(window.frameGeometry().width(), 1024);

    QWidget fits;
    // Hangs over the left edge but is narrow enough, so not one of its four values may change.
    fits.setGeometry(-50, 20, 400, 300);
    KeepWindowOnScreen(&fits);
    EXPECT_EQ(fits.geometry(), QRect(-50, 20, 400, 300));
}

// Notes the text of the next modal dialog and closes it with its button.
void AnswerNextDialog(QString& shown)
{
    // Only arms the callback, so it must be called before the code that opens the dialog, because
    // a modal dialog blocks its caller. The callback writes to shown later, so that string must
    // still exist by then.
    kymtest::WhenModal([&shown](QWidget* dialog) {
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().contains("directory"))
                shown = label->text();
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            button->click();
    });
}

TEST_F(BaseWindowTest, MissingDataFolderWarnsAndFallsBackToTheRoot)
{
    // CheckDataFolder changes its argument in place, so a copy is passed and compared. No answer
    // is prepared for a dialog, since an existing folder must not raise one.
    AnsiString existing = LogFolder;
    CheckDataFolder(existing);
    EXPECT_EQ(existing, LogFolder);

    QString shown;
    AnswerNextDialog(shown);
    AnsiString missing = (FDir / "Missing").string() + "/";
    CheckDataFolder(missing);
    // The fallback is a dot and one backslash, the Windows form of the path.
    EXPECT_EQ(missing, ".\\");
    EXPECT_TRUE(shown.startsWith("The directory: ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Using application root directory instead.")) << shown.toStdString();
}

TEST_F(BaseWindowTest, DialogStartsInTheFolderOrTheProgramFolder)
{
    QFileDialog dialog;
    SetDialogInitialDir(&dialog, LogFolder);
    // Qt gives the path without a closing slash while LogFolder and ProgramDir have one, so it is
    // added before comparing.
    EXPECT_EQ(dialog.directory().absolutePath().toStdString() + "/", LogFolder);
    SetDialogInitialDir(&dialog, (FDir / "Missing").string());
    EXPECT_EQ(dialog.directory().absolutePath().toStdString() + "/", ProgramDir());
}

TEST(BaseWindows, PixelFormatLines)
{
    // The number after each mask is the right shift that brings the mask's top bit to bit 7. For
    // 16-bit pixels, F800 has its top bit at 15, so 8; 07E0 at 10, so 3; and 001F at 4, so -3, a
    // shift to the left. N is the number of bytes per pixel.
    TBitmap device(8, 8);
    EXPECT_EQ(PixelFormatLine(device), "PixelFormat: R=00FF0000>16 G=0000FF00>8 B=000000FF>0 N=4 (32-bit)");
    TBitmap rgb565(8, 8, pf16bit);
    EXPECT_EQ(PixelFormatLine(rgb565), "PixelFormat: R=0000F800>8 G=000007E0>3 B=0000001F>-3 N=2 (16-bit)");
    // An 8-bit pixel is an index and has no colour masks to report.
    TBitmap indexed(8, 8, pf8bit);
    EXPECT_EQ(PixelFormatLine(indexed), "PixelFormat: Unknown (8-bit)");
}

// --- Configuration profile

namespace {

// The second monitor starts at x 1280, so its width must be worked out as 2304 - 1280 = 1024. A
// report that printed the right edge as the width would show.
class TTwoMonitors : public IMonitorSource {
public:
    std::vector<TMonitorInfo> Monitors() override
    {
        return {TMonitorInfo{Rect(0, 0, 1280, 1024), true}, TMonitorInfo{Rect(1280, 0, 2304, 768), false}};
    }
};

std::unique_ptr<TMemoryStream> InternetLines()
{
    auto stream = std::make_unique<TMemoryStream>();
    const std::string text = "INTERNET CONNECTION\r\n     Method: LAN\r\n";
    stream->WriteBuffer(text.data(), int64_t(text.size()));
    return stream;
}

// Never returns, but has the return type that the hook needs. The message reappears in the last
// line of the profile.
std::unique_ptr<TMemoryStream> FailingInternetReport()
{
    throw EInvalidOperation("no internet settings");
}

} // namespace

TEST_F(BaseWindowTest, ConfigurationProfileDescribesThePcAndTheSettings)
{
    TFormatSettings saved = FormatSettings();
    FormatSettings().DateSeparator = '/';
    FormatSettings().TimeSeparator = ':';
    TTwoMonitors monitors;
    SetMonitorSource(&monitors);
    // Gives the 1280x1024 of the Screen line. The 24 behind it comes from the TScreenFacts passed
    // in below.
    SetDisplayArea(Rect(0, 0, 1280, 1024));
    SetInternetSettingsReportHook(InternetLines);
    gNow = EncodeDate(2024, 1, 5) + EncodeTime(12, 34, 56, 0);
    // Shows as #000042 in the heading. TearDown puts the former number back.
    UnitNumber = 42;

    const auto file = FDir / "profile.txt";
    WriteConfigurationProfile(file.string(), TScreenFacts{24, "PixelFormat: R=00FF0000>16 G=0000FF00>8 B=000000FF>0 N=4 (32-bit)"});
    SetInternetSettingsReportHook(nullptr);
    // Restored before the checks, so an ASSERT that ends the test early cannot leave the
    // separators changed.
    FormatSettings() = saved;

    const std::string text = ReadAll(file);
    const std::vector<std::string> lines = Lines(text);
    // Guards the indexing below: ten lines of facts, a blank line and at least one line of
    // settings.
    ASSERT_GE(lines.size(), 12u);
    const std::vector<std::string> head = {
        "Configuration Profile for Key #000042",
        "Generated at: 2024/01/05 12:34:56",
        "",
        "Version: " + AppVersionText(),
        "Screen: 1280x1024x24",
        "PixelFormat: R=00FF0000>16 G=0000FF00>8 B=000000FF>0 N=4 (32-bit)",
        "Monitor #0: 1280x1024 (0,0 -> 1280,1024) Primary=1",
        "Monitor #1: 1024x768 (1280,0 -> 2304,768) Primary=0",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), head);
    // The sizes depend on the machine, so only the form is checked.
    EXPECT_TRUE(std::regex_match(lines[8], std::regex(R"(Memory: \d+M/\d+M)"))) << lines[8];
    EXPECT_EQ(lines[9], "Media Player: " + MediaPlayerVersionText());
    EXPECT_EQ(lines[10], "");

    auto report = Config->Report();
    const std::string settings(reinterpret_cast<const char*>(report->Memory()), size_t(report->Size()));
    // The profile has an earlier blank line below "Generated at", so the search starts at the
    // Media Player line. Adding 4 skips both line ends and lands on the first settings character.
    const size_t at = text.find("\r\n\r\n", text.find("Media Player: ")) + 4;
    // Compares up to the end of the file, so nothing may follow the internet lines.
    EXPECT_EQ(text.substr(at), settings + "INTERNET CONNECTION\r\n     Method: LAN\r\n");
}

TEST_F(BaseWindowTest, ConfigurationProfileEndsWithTheException)
{
    // The report fails after the file has been started. The writer must catch this and turn it
    // into a closing line instead of passing it on.
    SetInternetSettingsReportHook(FailingInternetReport);
    const auto file = FDir / "failed.txt";
    WriteConfigurationProfile(file.string(), TScreenFacts{});
    SetInternetSettingsReportHook(nullptr);
    const std::vector<std::string> lines = Lines(ReadAll(file));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Exception: no internet settings");

    // A file that cannot be made gives nothing and raises nothing.
    EXPECT_NO_THROW(WriteConfigurationProfile((FDir / "no" / "such" / "folder.txt").string(), TScreenFacts{}));
    // The missing parent folders must not be created along the way either.
    EXPECT_FALSE(std::filesystem::exists(FDir / "no"));

    // The GUI layer's form asks the real screen.
    WriteConfigurationProfile((FDir / "real.txt").string());
    // Only the start of the line is looked for, as the values depend on the screen in use.
    EXPECT_NE(ReadAll(FDir / "real.txt").find("PixelFormat: "), std::string::npos);
}

// --- Outside schedule lists

TEST_F(BaseTest, TextScheduleLinesOfBothFormsAreRead)
{
    const auto file = FDir / "list.txt";
    // Fixed columns: the entry in 5-20, digits in 23-24 and 29-30.
    std::ofstream(file) << "SS  Morning News      0930  12 end\r\n"
                        << " SS Weather Update    1045  99\r\n" // "SS" at the second character
                        << "SS  Cut short   0930  1\r\n"         // too short for the columns
                        << "SS  Letters in place  AB30  12\r\n"  // no digits in the columns
                        << "Promo A\tmore\tfields\r\n"
                        << "abc\tshort first field\r\n"
                        << "plain line\r\n";
    TStringList entries;
    EXPECT_TRUE(ReadTextScheduleEntries(entries, file.string()));
    std::vector<AnsiString> got;
    for (int i = 0; i < entries.Count(); ++i)
        got.push_back(entries[i]);
    // The padding up to column 20 is trimmed from the names. Of the lines with tabs, the first
    // field counts when it has seven characters and is passed over when it has three. A line of
    // neither form adds nothing.
    EXPECT_EQ(got, (std::vector<AnsiString>{"Morning News", "Weather Update", "Promo A"}));

    // The result tells whether the list holds entries afterwards, not whether the file could be
    // read: the same missing file gives false for an empty list and true once "kept" is in it.
    TStringList none;
    EXPECT_FALSE(ReadTextScheduleEntries(none, (FDir / "missing.txt").string()));
    none.Add("kept");
    EXPECT_TRUE(ReadTextScheduleEntries(none, (FDir / "missing.txt").string()));
}

namespace {

// Has both bases because the entries travel as TObject while the program name is reached through
// IInterruptionEntry. An object without the second base is passed over.
class TFakeInterruption : public TObject, public IInterruptionEntry {
public:
    explicit TFakeInterruption(AnsiString id) : FId(std::move(id)) {}
    AnsiString ProgramId() const override { return FId; }

private:
    AnsiString FId;
};

// Refuses any call whose arguments differ from what the collector should pass, so a wrong argument
// shows up as a false result in the test.
bool FakeInterruptionReader(TObject* view, const AnsiString& fileName, TObjectList& entries, bool flag,
                            TDateTime& fileDate)
{
    if (view != nullptr || flag || fileDate != 0 || fileName != "int.sch")
        return false;
    // Holds an empty name and "alpha", which differs from "Alpha" only in case. Neither may reach
    // the list.
    for (const char* id : {"Alpha", "", "Beta", "alpha", "Gamma"})
        entries.Add(new TFakeInterruption(id));
    entries.Add(new TObject()); // not an interruption entry
    return true;
}

// Delivers one entry before it throws, so the failure comes halfway through the reading.
bool FailingInterruptionReader(TObject*, const AnsiString&, TObjectList& entries, bool, TDateTime&)
{
    entries.Add(new TFakeInterruption("Delta"));
    throw EReadError("damaged");
}

} // namespace

TEST(BaseSchedules, InterruptionProgramsAreCollectedOnce)
{
    TStringList programs;
    EXPECT_FALSE(CollectInterruptionPrograms(programs, "int.sch")); // no reader installed

    SetLoadInterruptionScheduleHook(FakeInterruptionReader);
    // Already in the list when the reader also offers it, so it must keep its first place and not
    // appear twice.
    programs.Add("Beta");
    EXPECT_TRUE(CollectInterruptionPrograms(programs, "int.sch"));
    EXPECT_EQ(programs.CommaText(), "Beta,Alpha,Gamma");
    // False although the reading works: the result says whether anything new was added, and the
    // second pass finds every name present.
    EXPECT_FALSE(CollectInterruptionPrograms(programs, "int.sch"));

    SetLoadInterruptionScheduleHook(FailingInterruptionReader);
    // The exception must be caught inside and come out as false.
    EXPECT_FALSE(CollectInterruptionPrograms(programs, "int.sch"));
    SetLoadInterruptionScheduleHook(nullptr);
}

// --- Modem session objects

namespace {

// Filled by the destructors, so its order is the order in which the objects were freed.
std::vector<std::string> gFreed;
int gSessionsMade = 0;
// Starts as true so that finding false later proves the factory was called with false.
bool gSessionDebug = true;

class TFakeTAPIObject : public TObject {
public:
    explicit TFakeTAPIObject(std::string name) : FName(std::move(name)) {}
    ~TFakeTAPIObject() override { gFreed.push_back(FName); }

private:
    std::string FName;
};

std::unique_ptr<TObject> MakeFakeSession(bool debug)
{
    ++gSessionsMade;
    gSessionDebug = debug;
    return std::make_unique<TFakeTAPIObject>("session");
}

} // namespace

TEST(BaseTAPI, SessionIsMadeOnceAndFreedLast)
{
    EnsureTAPISession(); // no factory: nothing
    EXPECT_EQ(TAPISession, nullptr);

    SetTAPISessionFactory(MakeFakeSession);
    EnsureTAPISession();
    EnsureTAPISession();
    EXPECT_EQ(gSessionsMade, 1);
    EXPECT_FALSE(gSessionDebug);
    // Handed over as plain pointers. FreeTAPIObjects deletes them, so the test must not.
    TAPILine = new TFakeTAPIObject("line");
    TAPICall = new TFakeTAPIObject("call");

    FreeTAPIObjects();
    // The call goes before the line and the line before the session, the reverse of the order in
    // which they were set up.
    EXPECT_EQ(gFreed, (std::vector<std::string>{"call", "line", "session"}));
    EXPECT_EQ(TAPISession, nullptr);
    EXPECT_EQ(TAPILine, nullptr);
    EXPECT_EQ(TAPICall, nullptr);
    // The pointers were cleared by the first call, so this one must not delete anything a second
    // time.
    FreeTAPIObjects(); // nothing left to free
    SetTAPISessionFactory(nullptr);
}

// --- General plug-in modules

namespace {

// Builds a small plug-in with the system's C compiler; empty when there is none.
AnsiString BuildPlugin(const std::filesystem::path& folder)
{
    const AnsiString compiler = SearchPath("cc");
    if (compiler.empty())
        return AnsiString();
    // The plug-in's KymInit stores its two arguments in exported variables, which the test reads
    // back to see what was passed.
    const auto source = folder / "kym_probe.c";
    std::ofstream(source) << "#include <stdint.h>\n"
                             "uintptr_t seenWindow; uint32_t seenMessage;\n"
                             "void KymInit(uintptr_t window, uint32_t message)\n"
                             "{ seenWindow = window; seenMessage = message; }\n";
    const auto library = folder / "kym_probe.so";
    int pid = SpawnProgram({compiler, "-shared", "-fPIC", "-o", library.string(), source.string()});
    // Starts at a failing value, so only a program that really ended with 0 counts as a successful
    // build.
    int exitCode = -1;
    if (pid < 0 || !WaitProgram(pid, 120000, exitCode) || exitCode != 0)
        return AnsiString();
    ::chmod(library.c_str(), 0644);
    // The mode was set by hand just before, because the umask could otherwise leave the file
    // writable by others, which the loader refuses.
    return library.string();
}

} // namespace

TEST_F(BaseTest, PluginsLoadOnlyFromTheirFoldersAndTrustedFiles)
{
    const auto plugins = FDir / "plugins";
    const auto pages = FDir / "Pages";
    std::filesystem::create_directories(plugins);
    std::filesystem::create_directories(pages);
    ::chmod(FDir.c_str(), 0755);
    ::chmod(plugins.c_str(), 0755);
    ::chmod(pages.c_str(), 0755);
    const AnsiString library = BuildPlugin(plugins);
    // A missing compiler fails the test instead of skipping it, so the loader's rules cannot go
    // unchecked without notice.
    if (library.empty())
        FAIL() << "no C compiler to build a plug-in with (scripts/install-deps.sh installs it)";

    const AnsiString savedPages = PagesFolder;
    // Makes the second folder a data folder in the loader's eyes. BaseTest does not save this
    // global, so the test restores it itself.
    PagesFolder = pages.string() + "/";
    const AnsiString inPages = (pages / "kym_probe.so").string();
    // The same library with the same mode, so only its place can be the reason for the refusal.
    std::filesystem::copy_file(library, inPages);
    ::chmod(inPages.c_str(), 0644);

    // A data folder that remote transfers fill is refused even when named as the plug-in folder.
    EXPECT_EQ(LoadKymModule(inPages, pages.string()), nullptr);
    // A folder that is neither the program's nor the plug-in folder.
    EXPECT_EQ(LoadKymModule(library, (FDir / "elsewhere").string()), nullptr);
    // A file others may change.
    ::chmod(library.c_str(), 0666);
    // The same file in the same folder loads further down with mode 0644, so the write permission
    // alone decides here.
    EXPECT_EQ(LoadKymModule(library, plugins.string()), nullptr);
    ::chmod(library.c_str(), 0644);

    HMODULE module = LoadKymModule(library, plugins.string());
    ASSERT_NE(module, nullptr) << LastModuleError();
    // CallKymInit takes no values of its own to pass on. It hands these two globals to the
    // plug-in's KymInit.
    MainWindowHandle = 0x5150;
    KymSystemMessage = 0xC123;
    EXPECT_TRUE(CallKymInit(module));
    // GetProc gives the address of the variable inside the library, so the value must be read
    // before FreeLibrary.
    EXPECT_EQ(*GetProc<uintptr_t*>(module, "seenWindow"), uintptr_t(0x5150));
    EXPECT_EQ(*GetProc<uint32_t*>(module, "seenMessage"), 0xC123u);
    MainWindowHandle = 0;
    KymSystemMessage = 0;
    FreeLibrary(module);
    EXPECT_FALSE(CallKymInit(nullptr));
    PagesFolder = savedPages;
}

TEST_F(BaseTest, MediaPlayerIsNamedByItsRegisteredPath)
{
    const auto regDir = FDir / "registry";
    std::filesystem::create_directories(regDir);
    // Points the registry at a folder of this test, so the lookup finds the key written below and
    // not the settings of the machine.
    setenv("KYM_REGISTRY_DIR", regDir.c_str(), 1);
    const auto player = FDir / "player.bin";
    std::ofstream(player) << "x";
    {
        // The block ends the life of the key object before the lookup reads the value.
        TRegistry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\mplayer2.exe", true));
        // Stored in quotation marks, as paths with spaces are. The expected text has the path
        // without them.
        reg.WriteString("", "\"" + player.string() + "\"");
    }
    const AnsiString text = MediaPlayerVersionText();
    unsetenv("KYM_REGISTRY_DIR");
    EXPECT_EQ(text.substr(0, player.string().size() + 9), player.string() + " 0.0.0.0 ");
}
