// Proof of play: line and count methods, file names with and without a tracking code, region
// prefixes, title lines, several processes appending at once, and counts that outlive a crash.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <cstdio>
#include <set>
#include <sstream>

#include <QPrinter>

#include "display/uTracking.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "platform/ui/printing.h"
#include "foundation/uConfig.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "tests/common/wait_for.h"
#include "tests/display/display_helpers.h"

namespace kym {
namespace {

using namespace displaytest;

// The wall-clock time that the log code reads, both for the stamps in lines and for the dates in
// file names. It is separate from the fixture's Clock, which paces the saving of counts: a test
// that only advances Clock keeps its stamps at 10:00:00 and stays in the same log file.
TDateTime FakeNow = 0;
TDateTime FakeNowSource() { return FakeNow; }

// Gives each test its own settings (disk device, a line per display) and a fixed log time of
// 2026/05/06 10:00:00. Tests change Config or FakeNow before StartTracking, make their displays,
// close the log and then read the file back.
class TrackingTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        // Config is a global pointer, so the old value is kept and put back in TearDown; otherwise
        // it would point at Settings after the fixture is destroyed.
        SavedConfig = Config;
        Settings = std::make_unique<TConfig>();
        Config = Settings.get();
        Config->TrackingDevices = tdDisk;
        Config->TrackingMethod = tmEveryDisplay;
        FakeNow = EncodeDate(2026, 5, 6) + EncodeTime(10, 0, 0, 0);
        SetLogClock(&FakeNowSource);
    }

    void TearDown() override
    {
        // Tracking is closed first, while the test's settings and clock are still in place; only
        // then are the globals handed back and the base fixture taken down.
        CloseTracking();
        SetLogClock(nullptr);
        Config = SavedConfig;
        DisplayTest::TearDown();
    }

    // Splits at the line feed only, so the carriage return stays at the end of each string and the
    // expected texts below have to carry it. A file that does not exist gives an empty list, and a
    // last line without a line feed is still returned.
    static std::vector<std::string> Lines(const AnsiString& name)
    {
        std::ifstream in(name);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TConfig* SavedConfig = nullptr;
    std::unique_ptr<TConfig> Settings;
};

TEST_F(TrackingTest, FileNamesWithAndWithoutACode)
{
    const AnsiString unit = Format("%6.6d", UnitNumber);
    struct Case {
        const char* code;
        AnsiString main, sub2;
    };
    // The fake date, 6 May 2026, is a Wednesday, and the weekly name carries the Sunday before it,
    // 20260503. Without a code the six-digit unit number tells the files apart; a code takes its
    // place and stands twice in a sub file's name. In "../a:b" the slash and the colon become
    // underscores, so the result stays a plain file name inside LogFolder.
    const Case cases[] = {
        {"", "20260503-Tracking" + unit + ".Log", "20260503-Tracking" + unit + "_2.Log"},
        {"XYZ", "20260503-XYZ-Tracking.Log", "20260503-XYZ-XYZ-Tracking_2.Log"},
        {"../a:b", "20260503-.._a_b-Tracking.Log", "20260503-.._a_b-.._a_b-Tracking_2.Log"},
    };
    Config->LogFrequency = lfWeekly;
    for (const Case& c : cases) {
        Config->TrackingCode = c.code;
        EXPECT_EQ(TrackingFileName(), LogFolder + c.main) << c.code;
        EXPECT_EQ(SubTrackingFileName(2), LogFolder + c.sub2) << c.code;
    }
}

TEST_F(TrackingTest, LinesPerDisplayWithRegionPrefixSubFilesAndEnd)
{
    StartTracking();
    // The second argument picks the file, 0 for the main log and 2 for the file ending in _2. The
    // third is the region, where -1 leaves out the prefix and 3 gives "R3 ".
    TrackDisplay(Root + "a.bmp", 0, -1);
    TrackDisplay(Root + "b.bmp", 0, 3);
    FakeNow += EncodeTime(0, 0, 5, 0);
    TrackDisplay(Root + "c.bmp", 2, -1);
    EndTracking();
    const auto main = Lines(TrackingFileName());
    const std::vector<std::string> expected = {
        "2026/05/06 10:00:00 Tracking started\r", "2026/05/06 10:00:00 " + Root + "a.bmp\r",
        "2026/05/06 10:00:00 R3 " + Root + "b.bmp\r", "2026/05/06 10:00:05 Tracking ended\r", "---\r"};
    EXPECT_EQ(main, expected);
    // The sub file's start line is stamped 10:00:05, the time of its first display and not of
    // StartTracking. EndTracking closes both files with the same two lines.
    const auto sub = Lines(SubTrackingFileName(2));
    const std::vector<std::string> subExpected = {"2026/05/06 10:00:05 Sub-Tracking started\r",
                                                  "2026/05/06 10:00:05 " + Root + "c.bmp\r",
                                                  "2026/05/06 10:00:05 Tracking ended\r", "---\r"};
    EXPECT_EQ(sub, subExpected);
}

TEST_F(TrackingTest, WithACodeTheLineHoldsFolderAndNameApart)
{
    Config->TrackingCode = "XYZ";
    StartTracking();
    TrackDisplay(Root + "a.bmp", 0, 1);
    EndTracking();
    const auto main = Lines(TrackingFileName());
    ASSERT_GE(main.size(), 2u);
    // With a code set, tabs part the stamp, the region, the folder and the file name, so the full
    // path no longer stands in one piece as it does without a code.
    EXPECT_EQ(main[1], "2026/05/06 10:00:00\tR1 \t" + Root + "\ta.bmp\r");
}

TEST_F(TrackingTest, CountsPerFileAndSlotAreWrittenAtTheEnd)
{
    Config->TrackingMethod = tmSummary;
    StartTracking();
    // Displays at 10:00, 10:01, 10:02, 10:03 and 10:04 make one line with count 5 and those first
    // and last times. The clock then stands at 10:05, which is both first and last for b.bmp.
    for (int i = 0; i < 5; ++i) {
        TrackDisplay(Root + "A.bmp", 0, -1);
        FakeNow += EncodeTime(0, 1, 0, 0);
    }
    TrackDisplay(Root + "b.bmp", 0, -1);
    EndTracking();
    const auto main = Lines(TrackingFileName());
    ASSERT_EQ(main.size(), 4u);
    // The file was shown as A.bmp under Root but is counted in lower case and relative to the root
    // as .\a.bmp. The counts open the file, with no start line before them.
    EXPECT_EQ(main[0], "Count:          5 First: 2026/05/06 10:00:00 Last: 2026/05/06 10:04:00 0\t.\\a.bmp\r");
    EXPECT_EQ(main[1], "Count:          1 First: 2026/05/06 10:05:00 Last: 2026/05/06 10:05:00 0\t.\\b.bmp\r");
    EXPECT_EQ(main[3], "---\r");
    // An orderly end has written the counts to the log, so a saved state left behind would make
    // the next start write them a second time.
    EXPECT_FALSE(FileExists(TrackingStateFileName()));
}

TEST_F(TrackingTest, SeveralProcessesAppendingAtOnceLoseAndMixNoLine)
{
    constexpr int kWriters = 6, kLines = 3000;
    // Started before the forks, so the start line is written once and the children go on with the
    // tracking state they inherit.
    StartTracking();
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kLines; ++i)
                TrackWrite(Format("writer %d line %d ", w, i) + std::string(100 + (i % 50), 'x'), 0);
            // _exit leaves the child at once, without running the rest of the tests or the exit
            // handlers it copied from the parent.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0);
    }
    CloseTracking();
    std::set<std::pair<int, int>> seen;
    for (const std::string& line : Lines(TrackingFileName())) {
        if (line.find("Tracking started") != std::string::npos)
            continue;
        int w = -1, i = -1, n = 0;
        ASSERT_EQ(sscanf(line.c_str(), "writer %d line %d %n", &w, &i, &n), 2) << line.substr(0, 80);
        ASSERT_EQ(line.substr(size_t(n)), std::string(100 + (i % 50), 'x') + "\r") << line.substr(0, 80);
        seen.insert({w, i});
    }
    // 6 writers with 3000 lines each must give 18000 different pairs; a lost line leaves the set
    // smaller.
    EXPECT_EQ(seen.size(), size_t(kWriters * kLines));
}

TEST_F(TrackingTest, AWriterKilledMidRunLeavesWholeLinesAndItsCountsReturn)
{
    Config->TrackingMethod = tmSummary;
    const pid_t counter = fork();
    ASSERT_GE(counter, 0);
    if (counter == 0) {
        StartTracking();
        // The displays fall at 0, 1/6 and so on up to 6/6 of the save interval, so the seventh one
        // triggers a save holding count 7. The clock then moves on by only a sixth, so b.bmp is
        // counted in memory but not saved.
        for (int i = 0; i < 7; ++i) {
            TrackDisplay(Root + "a.bmp", 0, -1);
            Clock.Advance(kTrackStateSaveMs / 6);
        }
        // Saved only once a minute: these two are after the last save.
        TrackDisplay(Root + "b.bmp", 0, -1);
        // SIGKILL cannot be caught, so no destructor or EndTracking runs, and what the next start
        // finds is only what was already on disk.
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(counter, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(FileExists(TrackingStateFileName()));

    // A line writer killed while writing.
    Config->TrackingMethod = tmEveryDisplay;
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        StartTracking();
        for (int i = 0;; ++i)
            TrackWrite(Format("line %d ", i) + std::string(4000, 'y'), 0);
    }
    // Killed once its first line is whole (the second has begun), however slow the machine.
    const bool wrote = kymtest::WaitFor([] {
        std::ifstream in(TrackingFileName().c_str(), std::ios::binary);
        std::string head(16384, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        head.resize(size_t(in.gcount()));
        return head.find("line 1 ") != std::string::npos;
    });
    // The writer loops without end, so it is killed and reaped before the wait's result is
    // checked; a failed wait then leaves no process behind.
    kill(writer, SIGKILL);
    waitpid(writer, &status, 0);
    ASSERT_TRUE(wrote) << "the writer wrote no line";
    CloseTracking();

    Config->TrackingMethod = tmSummary;
    // Starting in summary mode picks up the state the killed counter left, writes it to the log
    // and removes the state file.
    StartTracking();
    CloseTracking();
    EXPECT_FALSE(FileExists(TrackingStateFileName()));
    // The kill may cut the last line short; it is closed off so the counts stand on their own line.
    int counts = 0, lines = 0, cut = 0;
    for (const std::string& line : Lines(TrackingFileName())) {
        if (line.rfind("Count:", 0) == 0) {
            ++counts;
            EXPECT_EQ(line.substr(0, 17), "Count:          7") << line;
        } else if (line.find("Tracking started") == std::string::npos) {
            int i = -1, n = 0;
            EXPECT_EQ(sscanf(line.c_str(), "line %d %n", &i, &n), 1) << line.substr(0, 40);
            const std::string rest = line.substr(size_t(n));
            if (rest == std::string(4000, 'y') + "\r") {
                ++lines;
            } else {
                ++cut;
                EXPECT_EQ(counts, 0) << "only the line the kill cut may be short";
                // A cut line may hold only y's followed by the single carriage return that closed
                // it off. Any other character earlier on would mean that the next text was glued
                // to it.
                EXPECT_EQ(rest.find_first_not_of('y'), rest.size() - 1) << line.substr(0, 40);
            }
        }
    }
    EXPECT_EQ(counts, 1);
    EXPECT_GT(lines, 0);
    EXPECT_LE(cut, 1);
}

TEST_F(TrackingTest, CountsOfKilledRegionProcessesReturnOnceAtTheNextStart)
{
    Config->TrackingMethod = tmSummary;
    // Two region processes count and are killed; a third is still running.
    std::vector<pid_t> killed;
    // A save comes at the fifth display, when four quarters of the interval have passed. Region 0
    // stops there with 5; region 1 makes two more displays that are not saved, so it also comes
    // back with 5.
    for (int region = 0; region < 2; ++region) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RegionProcess = true;
            StartTracking();
            for (int i = 0; i < 5 + 2 * region; ++i) {
                TrackDisplay(Root + "r" + IntToStr(region) + ".bmp", 0, region);
                Clock.Advance(kTrackStateSaveMs / 4);
            }
            raise(SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        killed.push_back(child);
    }
    // The pipe holds the parent until the third process has made its displays and so has a saved
    // state on disk. That process then pauses, because it has to be alive when the parent starts
    // tracking.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t running = fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        RegionProcess = true;
        StartTracking();
        for (int i = 0; i < 9; ++i) {
            TrackDisplay(Root + "live.bmp", 0, 2);
            Clock.Advance(kTrackStateSaveMs / 4);
        }
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    // The next start (of any process: the later region processes wrote the earlier ones')
    // writes the killed processes' counts once; the live one's stay its own.
    StartTracking();
    CloseTracking();
    // A multiset keeps equal entries, so counts written twice would show. Each entry joins the
    // count with the text after the line's last space, which leaves out the times.
    std::multiset<std::string> counts;
    for (const std::string& line : Lines(TrackingFileName()))
        if (line.rfind("Count:", 0) == 0)
            counts.insert(line.substr(0, 17) + " " + line.substr(line.rfind(' ') + 1));
    // Saved at most once a minute: each process's display after its last save is lost.
    EXPECT_EQ(counts, (std::multiset<std::string>{"Count:          5 0\t.\\r0.bmp\r", "Count:          5 0\t.\\r1.bmp\r"}));
    EXPECT_EQ(FindFiles(LogFolder, "*.counts").size(), 1u) << "the running process keeps its own";

    // A second start finds nothing more to write.
    StartTracking();
    CloseTracking();
    int again = 0;
    for (const std::string& line : Lines(TrackingFileName()))
        again += line.rfind("Count:", 0) == 0;
    EXPECT_EQ(again, 2);
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

// Two page entries side by side, the first flagged "no tracking": with a line per display
// only the second is logged, each time it shows.
TEST_F(TrackingTest, AnEntryFlaggedNoTrackingIsLeftOutItsNeighbourIsLogged)
{
    InstallTracking();
    const AnsiString quiet = MakePictureFile("quiet.bmp", 32, 24, 0xA00000);
    const AnsiString logged = MakePictureFile("logged.bmp", 32, 24, 0x00B000);
    const AnsiString schedule = Root + "main.scd";
    WriteScheduleFile(schedule, {Entry(smFile, quiet, 1, sfNoLog), Entry(smFile, logged, 1)});
    auto view = MakeView(32, 24);
    view->FRunner->FSchedulePath = schedule;
    view->FRunner->ReloadSchedule();
    StartTracking();
    // 100 steps of 50 ms move the fake clock on by five seconds, long enough for the logged
    // picture to come round at least twice. Those lines also show that tracking was at work, which
    // zero quiet lines alone would not.
    for (int ms = 0; ms < 5000; ms += 50) {
        Clock.Advance(50);
        ASSERT_TRUE(view->FRunner->Step());
    }
    EndTracking();
    int quietLines = 0, loggedLines = 0;
    for (const std::string& line : Lines(TrackingFileName())) {
        quietLines += line.find("quiet.bmp") != std::string::npos;
        loggedLines += line.find("logged.bmp") != std::string::npos;
    }
    EXPECT_EQ(quietLines, 0);
    EXPECT_GE(loggedLines, 2);
}

// The counts of thousands of files are saved while a writer is killed at moments spread over
// the save: the next start writes the counts of one whole save, never of a cut one.
TEST_F(TrackingTest, CountsOfAWriterKilledDuringASaveAreThoseOfAWholeSave)
{
    Config->TrackingMethod = tmSummary;
    constexpr int kFiles = 4000;
    std::vector<AnsiString> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back(Root + Format("pictures/a picture of the lobby, number %05d, shown all day.bmp", i));
    std::set<int> outcomes;
    for (int moment = 0; moment < 16; ++moment) {
        SCOPED_TRACE(moment);
        int saving[2];
        ASSERT_EQ(pipe(saving), 0);
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            close(saving[0]);
            StartTracking();
            // Each round shows every file once, and only its last display comes after the clock
            // has moved a full interval. A save therefore holds the same count for all 4000 files,
            // 1 after the first round and 2 after the second, and differing counts in the log
            // would reveal a mixed save.
            for (int round = 1;; ++round) {
                for (int i = 0; i < kFiles - 1; ++i)
                    TrackDisplay(files[size_t(i)], 0, -1);
                // The last display of a round is a minute on and saves the round's counts.
                Clock.Advance(kTrackStateSaveMs);
                // Signalled just before the second save, when the first is already complete, so
                // the next start has a whole save to read whenever the kill comes.
                if (round == 2)
                    (void)!write(saving[1], "s", 1);
                TrackDisplay(files.back(), 0, -1);
            }
        }
        // With the parent's copy of the write end closed, the read below returns 0 if the writer
        // dies early, where it would otherwise wait for ever.
        close(saving[1]);
        char byte = 0;
        ASSERT_EQ(read(saving[0], &byte, 1), 1);
        close(saving[0]);
        // The moment of the kill is what varies: from the save's start to past its end.
        if (moment > 0)
            usleep(useconds_t(moment * 200));
        kill(writer, SIGKILL);
        int status = 0;
        waitpid(writer, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        // The old log is removed so that the lines counted below come from this start alone.
        std::remove(TrackingFileName().c_str());
        StartTracking();
        CloseTracking();
        std::map<int, int> counts;
        int lines = 0;
        for (const std::string& line : Lines(TrackingFileName())) {
            int count = 0;
            if (sscanf(line.c_str(), "Count: %d", &count) == 1) {
                ++counts[count];
                ++lines;
            }
        }
        EXPECT_EQ(lines, kFiles);
        ASSERT_EQ(counts.size(), 1u) << "counts of more than one save";
        outcomes.insert(counts.begin()->first);
        EXPECT_FALSE(FileExists(TrackingStateFileName()));
    }
    // Which saves came through (1: the kill cut the second save; 2 or more: it was done).
    std::string seen;
    for (int n : outcomes)
        seen += std::to_string(n) + " ";
    // Which save survives depends on the machine's speed, so the counts seen are recorded with the
    // test result and not checked.
    RecordProperty("WholeSavesRead", seen);
}

TEST_F(TrackingTest, ALineCutShortByAKillIsClosedOffBeforeTheNextLine)
{
    Config->TrackingMethod = tmEveryDisplay;
    {
        std::ofstream out(TrackingFileName().c_str(), std::ios::binary);
        out << "2026/05/06 09:36:00 Tracking started\r\nline 3 yyy";
    }
    StartTracking();
    CloseTracking();
    const std::vector<std::string> lines = Lines(TrackingFileName());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "line 3 yyy\r");
    EXPECT_NE(lines[2].find("Tracking started"), std::string::npos);
}

TEST_F(TrackingTest, TitleLinesOnlyWithTheTitleDevice)
{
    // The title comes from the page's Comment, so a real page file is needed: the signature first,
    // then the page's stream. The inner block closes the file before TrackDisplay is given its
    // name.
    const AnsiString page = Root + "front.mvq";
    {
        TTextPage text;
        text.Comment = "Front page";
        text.AddLine()->Text = "x";
        TFileStream out(page, fmCreate);
        const uint32_t signature = kPageSignature;
        out.WriteBuffer(&signature, sizeof(signature));
        text.SaveToStream(out);
    }
    for (const int32_t devices : {int32_t(tdDisk), int32_t(tdDisk | 4)}) {
        for (const int32_t method : {int32_t(tmEveryDisplay), int32_t(tmSummary)}) {
            SCOPED_TRACE(devices * 10 + method);
            Config->TrackingDevices = devices;
            Config->TrackingMethod = method;
            StartTracking();
            TrackDisplay(page, 0, -1);
            EndTracking();
            const auto lines = Lines(TrackingFileName());
            // With a line per display the start line is at index 0 and the page at 1; in summary
            // mode the count line comes first, at 0. The title, if the device bit 4 is set,
            // follows directly after.
            const size_t shown = method == tmEveryDisplay ? 1 : 0;
            ASSERT_GT(lines.size(), shown + 1);
            EXPECT_NE(lines[shown].find("front.mvq"), std::string::npos) << lines[shown];
            EXPECT_EQ(lines[shown + 1] == "  ---  Front page\r", (devices & 4) != 0) << lines[shown + 1];
            // Each of the four combinations needs an empty log, since the indexes above count from
            // the top of the file.
            std::remove(TrackingFileName().c_str());
        }
    }
}

TEST_F(TrackingTest, ThePrinterGetsEveryLineAsOneJob)
{
    Config->TrackingDevices = tdPrinter;
    const AnsiString pdf = Root + "tracking.pdf";
    // Printing goes to a PDF file, so the test needs no real printer and can look at the result.
    // The file is checked only after EndTracking has finished the job.
    QPrinter& device = Printer().Device();
    device.setOutputFormat(QPrinter::PdfFormat);
    device.setOutputFileName(QString::fromStdString(pdf));
    StartTracking();
    TrackDisplay(Root + "a.bmp", 0, -1);
    EndTracking();
    // Printer() is reached from outside the fixture, so the name is cleared to keep later printing
    // from going to this test's file.
    device.setOutputFileName(QString());
    EXPECT_FALSE(FileExists(TrackingFileName())) << "no file without the disk device";
    ASSERT_TRUE(FileExists(pdf));
    std::ifstream in(pdf, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
}

} // namespace
} // namespace kym
