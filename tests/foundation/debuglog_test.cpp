/*
 * Runs the debug log against real files and reads them back: which switches turn it on, how a line
 * is stamped and ended, when two names lead to one target, how a log is moved aside at its cap,
 * and how threads and forked processes share a file. Most tests use a fixture that points the data
 * root at a fresh folder and replaces the command line. They set the parameters, construct a
 * TDebug, write, then cut the file at CR LF and compare. Data root, parameters, format settings
 * and cap belong to the whole process, so they are restored or reset after each test.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/dutils_paths.h"
#include "foundation/uDebug.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/process.h"

namespace kym {
namespace {

// The result of the read itself is not looked at, so a read that fails shows only through what the
// caller expects of the text.
AnsiString ReadAll(const AnsiString& path)
{
    AnsiString text;
    ReadFileToString(path, text);
    return text;
}

// Cuts at each CR LF and drops the pair. For "a\r\nb\r\n" start ends at 6, the size of the text,
// and two lines come back. A tail without CR LF fails the expectation and is not among the lines;
// an empty text passes and gives none.
std::vector<AnsiString> SplitCrLf(const AnsiString& text)
{
    std::vector<AnsiString> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != AnsiString::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the text ends in CR LF";
    return lines;
}

const std::regex kStamp("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ");
const std::regex kStampMs("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} ");
// Ten characters of date, a space, eight of time and a space make 20. With milliseconds, a point
// and three digits are added, so the text of such a line starts at 24.
constexpr size_t kStampLength = 20;

// Each test gets its own data root, command line and separators.
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the real name over the X's in place, so the pattern holds the folder's
        // path afterwards.
        AnsiString pattern = TempFolder() + "kym-debug-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Root = pattern + "/";
        SetDataRoot(Root);
        // The bound is inclusive because index 0 is the program's name; SetParams takes the whole
        // list, name included.
        for (int i = 0; i <= ParamCount(); ++i)
            SavedParams.push_back(ParamStr(i));
        SavedSettings = FormatSettings();
        // The stamp takes its separators from these settings, so they are fixed here to fit the
        // expected patterns whatever the locale of the machine.
        FormatSettings().DateSeparator = '/';
        FormatSettings().TimeSeparator = ':';
        SetParams({"kym"});
    }

    void TearDown() override
    {
        FormatSettings() = SavedSettings;
        SetParams(SavedParams);
        SetDataRoot(AnsiString());
        std::filesystem::remove_all(Root);
        // Comes after the removal, so that nothing remembered about the deleted folder reaches the
        // next test.
        InvalidatePathCache();
    }

    AnsiString Root;
    std::vector<AnsiString> SavedParams;
    TFormatSettings SavedSettings;
};

// A bare switch means level 1 and a number after "=" sets the level. "/DEBUG=" with nothing behind
// it counts as no switch, and the search goes on: followed by "/DEBUGLOG=4" it gives 4. Level -1
// is off, while 0 already counts as enabled. Case does not matter, but a leading "-" is not
// accepted.
TEST_F(DebugLogTest, LevelComesFromTheDebugSwitches)
{
    const struct {
        std::vector<AnsiString> Params;
        int32_t Level;
    } cases[] = {
        {{}, -1},
        {{"/DEBUG"}, 1},
        {{"/DEBUG=3"}, 3},
        {{"/DEBUGLOG=2"}, 2},
        {{"/DEBUGLOG"}, 1},
        {{"/debug:x"}, 1},
        {{"/DEBUG="}, -1},
        {{"/DEBUG=0"}, 0},
        {{"/DEBUG=", "/DEBUGLOG=4"}, 4},
        {{"-DEBUG"}, -1},
    };
    for (const auto& c : cases) {
        // The program's name has to come first; without it the first switch would sit at index 0
        // and be taken for the name.
        std::vector<AnsiString> params{"kym"};
        params.insert(params.end(), c.Params.begin(), c.Params.end());
        SetParams(params);
        TDebug debug;
        EXPECT_EQ(debug.Level(), c.Level) << (c.Params.empty() ? "none" : c.Params[0]);
        EXPECT_EQ(debug.Enabled(), c.Level >= 0);
        EXPECT_FALSE(debug.ShowLeaks());
    }
    SetParams({"kym", "/showleaks"});
    EXPECT_TRUE(TDebug().ShowLeaks());
}

// Here the level is found in one raw string, not in separate parameters, and the rules differ.
// Only one digit is read, so "=12" gives 1. "/DEBUGLOG=3" also gives 1, since "LOG" and not "="
// follows "/DEBUG". An empty or non-digit value falls back to 1, where the parameter form takes
// "/DEBUG=" as no switch.
TEST(DebugLevelInLibraryTest, ReadsOneDigitFromTheHostCommandLine)
{
    const struct {
        const char* CommandLine;
        int32_t Level;
    } cases[] = {
        {"/usr/bin/host page.mvq", -1},
        {"/usr/bin/host /debug", 1},
        {"/usr/bin/host /DEBUG=4 x", 4},
        {"/usr/bin/host /DEBUG=12", 1},
        {"/usr/bin/host /DEBUGLOG=3", 1},
        {"/usr/bin/host /DEBUG=x", 1},
        {"/usr/bin/host /DEBUG=", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DebugLevelFromCommandLine(c.CommandLine), c.Level) << c.CommandLine;
}

TEST_F(DebugLogTest, UnforcedLinesNeedTheSwitchForcedLinesAlwaysGo)
{
    TDebug quiet;
    // The default target exists and knows its file name even with logging off; the file itself
    // appears only with the first line written.
    ASSERT_NE(quiet.DefaultLog(), nullptr);
    EXPECT_EQ(quiet.DefaultLog()->FileName(), Root + "DEBUG.LOG");
    quiet.Log("unforced");
    quiet.DefaultLog()->Write("unforced too");
    EXPECT_FALSE(FileExists(Root + "DEBUG.LOG"));
    quiet.Log("forced", true);
    quiet.DefaultLog()->Write("forced too", true);
    std::vector<AnsiString> lines = SplitCrLf(ReadAll(Root + "DEBUG.LOG"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(kStampLength), "forced");
    EXPECT_EQ(lines[1].substr(kStampLength), "forced too");

    SetParams({"kym", "/DEBUG"});
    TDebug loud;
    loud.Log("unforced");
    // The file still holds the two forced lines, as a second TDebug appends to it, so the new line
    // is the last one.
    EXPECT_EQ(SplitCrLf(ReadAll(Root + "DEBUG.LOG")).back().substr(kStampLength), "unforced");
}

TEST_F(DebugLogTest, LineIsStampTextAndCrLfWithTheLocaleSeparators)
{
    SetParams({"kym", "/DEBUG"});
    TDebug debug;
    TDebugInfo* fine = debug.OpenLog(".\\FINE.LOG", dfMilliseconds);
    // The day is taken before and after the write because midnight may pass in between; the stamp
    // has to carry one of the two.
    AnsiString dayBefore = FormatDateTime("yyyy/mm/dd", Now());
    debug.Log("first line\r\nsecond line");
    AnsiString dayAfter = FormatDateTime("yyyy/mm/dd", Now());
    debug.LogTo(fine, "with ms");
    // Changed between two writes of the same object, which shows that the separators are looked up
    // for each line and not kept from the construction.
    FormatSettings().DateSeparator = '-';
    FormatSettings().TimeSeparator = '.';
    debug.Log("other separators");

    AnsiString text = ReadAll(Root + "DEBUG.LOG");
    std::vector<AnsiString> lines = SplitCrLf(text);
    // Two calls give three lines: the first text has a CR LF inside and gets only one stamp, at
    // its start.
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} first line")));
    EXPECT_EQ(lines[1], "second line") << "multi-line texts are written as given";
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}\\.\\d{2}\\.\\d{2} other separators")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(ReadAll(Root + "FINE.LOG"),
                                 std::regex("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} with ms\r\n")));
    AnsiString day = lines[0].substr(0, 10);
    EXPECT_TRUE(day == dayBefore || day == dayAfter) << "the local date: " << day;
}

TEST_F(DebugLogTest, OpenLogFindsAKnownTargetWithoutRegardToCase)
{
    TDebug debug;
    TDebugInfo* comm = debug.OpenLog(".\\COMM.LOG");
    EXPECT_EQ(comm->FileName(), Root + "COMM.LOG");
    // The default log is there already, so the first target opened by hand comes after it at index
    // 1.
    EXPECT_EQ(comm->Index(), 1);
    EXPECT_EQ(debug.OpenLog(".\\COMM.LOG", dfMilliseconds), comm);
    EXPECT_EQ(comm->Flags(), 0u) << "the flags of the first opening stay";
    EXPECT_EQ(debug.OpenLog("comm.log"), comm);

    // With dfFullName the name is used as given: it is not placed below the data root, and
    // "Sub/.." stays in it.
    TDebugInfo* full = debug.OpenLog(Root + "Sub/../Raw.log", dfFullName);
    EXPECT_EQ(full->FileName(), Root + "Sub/../Raw.log");
    EXPECT_NE(full, comm);

    debug.LogTo(comm, "to comm", true);
    EXPECT_TRUE(FileExists(Root + "COMM.LOG"));
    EXPECT_FALSE(FileExists(Root + "DEBUG.LOG"));

    debug.SetDefaultLog(comm);
    // A null target is ignored here and the default stays as it was. In LogTo a null target stands
    // for the default log instead, which is how "and this" becomes the third line of COMM.LOG.
    debug.SetDefaultLog(nullptr);
    EXPECT_EQ(debug.DefaultLog(), comm);
    debug.Log("also to comm", true);
    debug.LogTo(nullptr, "and this", true);
    EXPECT_EQ(SplitCrLf(ReadAll(Root + "COMM.LOG")).size(), 3u);
    EXPECT_FALSE(FileExists(Root + "DEBUG.LOG"));
}

// A log is bounded: a line that would take it past the cap moves it aside first
// ("<name>.1.LOG", replacing the one moved before); a line that fills it exactly to the cap
// stays, and a line longer than the cap is not written.
TEST_F(DebugLogTest, ALogPastItsCapIsMovedAsideForTheNextLine)
{
    // exchange sets the small cap and hands back the old one in a single step. The destructor
    // restores it however the test ends, which matters because the cap applies to logs of later
    // tests too.
    struct TCapGuard {
        int64_t Saved = LogFileCap.exchange(1000);
        ~TCapGuard() { LogFileCap = Saved; }
    } cap;
    TDebug debug;
    TDebugInfo* log = debug.OpenLog(".\\BOUND.LOG");
    const AnsiString file = Root + "BOUND.LOG", moved = Root + "BOUND.1.LOG";
    EXPECT_EQ(MovedLogFile(file), moved);
    // Lines of 100 bytes with their stamp and CR LF, and one of 101.
    const AnsiString line(100 - kStampLength - 2, 'a'), longer(101 - kStampLength - 2, 'b');
    // A missing file gives -1, so it cannot be mistaken for an empty one.
    auto size = [](const AnsiString& name) {
        return FileExists(name) ? int64_t(std::filesystem::file_size(name)) : int64_t(-1);
    };

    // Ten lines fill the file to exactly 1000 and nothing moves. The eleventh would make 1100, so
    // the file is moved first and the line starts a new one.
    for (int i = 0; i < 10; ++i)
        log->Write(line, true);
    EXPECT_EQ(size(file), 1000);
    EXPECT_FALSE(FileExists(moved));
    log->Write(line, true);
    EXPECT_EQ(size(moved), 1000);
    EXPECT_EQ(size(file), 100);

    // The file grows from 100 to 900 bytes. The longer line would make 1001, one past the cap, so
    // these 900 bytes take the place of the 1000 moved before.
    for (int i = 0; i < 8; ++i)
        log->Write(line, true);
    log->Write(longer, true);
    EXPECT_EQ(size(moved), 900) << "the file moved before is replaced";
    EXPECT_EQ(size(file), 101);
    EXPECT_EQ(SplitCrLf(ReadAll(file)).back().substr(kStampLength), longer);

    // With stamp and CR LF this line is 1022 bytes and would not fit even an empty file. It is
    // dropped before anything is moved, so both sizes stay.
    log->Write(AnsiString(1000, 'c'), true);
    EXPECT_EQ(size(file), 101);
    EXPECT_EQ(size(moved), 900);
}

// Logs may say more of a link than others should read: a new one is its owner's only, and one
// left readable or writable by its group or by others alone (0640, 0604, 0620, 0602) is narrowed
// when it is next written, by each writer of logs: the log targets' AppendLogBytes, the line
// logs' AppendTextLine and the descriptor of OpenLogFile (the Status log's).
TEST_F(DebugLogTest, ALogIsReadableByItsOwnerOnly)
{
    auto mode = [](const AnsiString& name) { return std::filesystem::status(name).permissions(); };
    using std::filesystem::perms;
    const perms ownerOnly = perms::owner_read | perms::owner_write;
    const struct {
        const char* Name;
        // Takes the path and adds one line. AppendTextLine ends the line itself; the other two
        // write the bytes as given, so CR LF is part of their text.
        std::function<void(const AnsiString& file)> Write;
    } writers[] = {{"AppendLogBytes", [](const AnsiString& file) { AppendLogBytes(file, "new line\r\n"); }},
                   {"AppendTextLine", [](const AnsiString& file) { AppendTextLine(file, "new line"); }},
                   {"OpenLogFile", [](const AnsiString& file) {
                        const int fd = OpenLogFile(file);
                        // A failed ASSERT leaves only this lambda, not the test; the checks on
                        // mode and content then run all the same.
                        ASSERT_GE(fd, 0);
                        EXPECT_EQ(::write(fd, "new line\r\n", 10), 10);
                        ::close(fd);
                    }}};
    const perms left[] = {perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
                          perms::owner_read | perms::owner_write | perms::group_read,
                          perms::owner_read | perms::owner_write | perms::others_read,
                          perms::owner_read | perms::owner_write | perms::group_write,
                          perms::owner_read | perms::owner_write | perms::others_write};
    for (const auto& w : writers) {
        SCOPED_TRACE(w.Name);
        const AnsiString made = Root + w.Name + "-MADE.LOG";
        w.Write(made);
        EXPECT_EQ(mode(made), ownerOnly) << "a new log";
        for (const perms before : left) {
            const AnsiString file = Root + w.Name + Format("-LEFT%o.LOG", unsigned(before));
            ASSERT_TRUE(WriteFileAtomic(file, "old line\r\n"));
            // The mode is set once the file exists, since the process's creation mask could take
            // bits away from a mode given at creation.
            std::filesystem::permissions(file, before);
            w.Write(file);
            EXPECT_EQ(mode(file), ownerOnly) << "a log left " << Format("%o", unsigned(before));
            EXPECT_EQ(ReadAll(file), "old line\r\nnew line\r\n") << "narrowing the file keeps what it held";
        }
    }
}

// A line is written when its level is not above that of the log: 1 and 2 pass at "/DEBUG=2", 3
// does not. Without a switch the level is -1, so even level 0 stays out. The null target is the
// default log.
TEST_F(DebugLogTest, LogLevelWritesFromItsLevelUp)
{
    SetParams({"kym", "/DEBUG=2"});
    TDebug debug;
    debug.LogLevel(1, nullptr, "level 1");
    debug.LogLevel(2, nullptr, "level 2");
    debug.LogLevel(3, nullptr, "level 3");
    std::vector<AnsiString> lines = SplitCrLf(ReadAll(Root + "DEBUG.LOG"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(kStampLength), "level 1");
    EXPECT_EQ(lines[1].substr(kStampLength), "level 2");

    SetParams({"kym"});
    TDebug off;
    TDebugInfo* other = off.OpenLog(".\\OTHER.LOG");
    off.LogLevel(0, other, "never");
    EXPECT_FALSE(FileExists(Root + "OTHER.LOG"));
}

// Neither call may throw or crash, and the missing folders must not be created for the sake of the
// log.
TEST_F(DebugLogTest, UnwritableTargetLosesTheLineQuietly)
{
    TDebug debug;
    TDebugInfo* lost = debug.OpenLog(Root + "no/such/folder/x.log", dfFullName);
    lost->Write("gone", true);
    debug.LogTo(lost, "gone too", true);
    EXPECT_FALSE(DirectoryExists(Root + "no"));
}

TEST_F(DebugLogTest, GlobalLogIsOneInstance)
{
    TDebug* global = Debug;
    // Read as a pointer, dereferenced or through the arrow, Debug has to lead to one and the same
    // object.
    EXPECT_EQ(global, &TDebug::Instance());
    EXPECT_EQ(&*Debug, global);
    EXPECT_NE(Debug->DefaultLog(), nullptr);
}

TEST_F(DebugLogTest, ThreadsOpeningAndWritingShareTargets)
{
    TDebug debug;
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    // Sized before the threads start, so each thread appends only to its own inner vector and no
    // lock is needed.
    std::vector<std::vector<TDebugInfo*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // Five names go round, and the threads open the same ones at about the same time.
                // Opening must therefore find or add a target as one step, or two threads could
                // get different objects for one file.
                TDebugInfo* target = debug.OpenLog(Format(".\\T%d.LOG", i % 5));
                seen[t].push_back(target);
                target->Write(Format("thread %d line %d", t, i), true);
            }
        });
    for (auto& thread : threads)
        thread.join();

    for (int i = 0; i < kLines; ++i)
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(seen[t][i], seen[0][i]);
    // 4 threads with 200 lines each make 800, spread as 160 over each of the five files.
    size_t total = 0;
    for (int n = 0; n < 5; ++n)
        total += SplitCrLf(ReadAll(Root + Format("T%d.LOG", n))).size();
    EXPECT_EQ(total, size_t(kThreads * kLines));
}

// Waits for each forked writer; every one must have ended by itself with status 0.
void ExpectAllEndedWell(const std::vector<pid_t>& children)
{
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit status, so WIFEXITED is asked first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// Screen-region child processes share one log: every line must arrive whole, none lost.
TEST_F(DebugLogTest, ProcessesAppendingToOneLogNeverTearOrLoseLines)
{
    constexpr int kChildren = 6;
    constexpr int kLines = 500;
    TDebug debug;
    // Opened before the forks, so each child writes through its own copy of the same target.
    TDebugInfo* shared = debug.OpenLog(".\\SHARED.LOG", dfMilliseconds);
    auto fillLength = [](int child, int line) { return size_t((line * 37 + child * 101) % 3000); };

    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kLines; ++i)
                shared->Write(Format("child %d line %d ", c, i) + AnsiString(fillLength(c, i), char('a' + c)), true);
            // _exit ends the child at once. Returning would carry it on into TearDown, which
            // deletes the folder the other processes are still writing to.
            _exit(0);
        }
        children.push_back(pid);
    }
    ExpectAllEndedWell(children);

    std::vector<AnsiString> lines = SplitCrLf(ReadAll(Root + "SHARED.LOG"));
    EXPECT_EQ(lines.size(), size_t(kChildren * kLines));
    std::set<std::pair<int, int>> found;
    std::vector<int> lastLine(kChildren, -1);
    for (const AnsiString& line : lines) {
        ASSERT_GT(line.size(), 24u);
        ASSERT_TRUE(std::regex_match(line.substr(0, 24), kStampMs)) << line.substr(0, 40);
        int c = -1, i = -1, used = 0;
        // %n stores how many characters were read and does not count in the result, hence 2. The
        // blank before it skips the space after the number, so the letters start at 24 + used.
        ASSERT_EQ(sscanf(line.c_str() + 24, "child %d line %d %n", &c, &i, &used), 2) << line.substr(0, 60);
        ASSERT_TRUE(c >= 0 && c < kChildren && i >= 0 && i < kLines);
        EXPECT_EQ(line.substr(24 + size_t(used)), AnsiString(fillLength(c, i), char('a' + c)))
            << "line " << i << " of child " << c;
        // insert reports false for a pair already present, which catches a line written twice.
        EXPECT_TRUE(found.insert({c, i}).second);
        EXPECT_GT(i, lastLine[c]) << "each writer's lines keep their order";
        lastLine[c] = i;
    }
    EXPECT_EQ(found.size(), size_t(kChildren * kLines));
}

// Writers of several processes and threads all reach a small cap at once, round after round:
// each file passes its cap only by moving aside whole, so with lines of one size the file moved
// aside holds exactly the lines that fit, and over one move nothing is lost, torn or doubled.
TEST_F(DebugLogTest, WritersMovingALogAsideAtOnceKeepItWholeAndWithinItsCap)
{
    constexpr int kProcesses = 4, kThreads = 2, kWriters = kProcesses * kThreads;
    constexpr int kFit = 16;                 // lines a file holds
    // 2 * 16 / 8 = 4 lines for each writer, 32 in a round. The first 16 fill the file, the 17th
    // moves it aside and the 32nd fills the new one exactly. A second move would replace the first
    // 16 and lose them.
    constexpr int kEach = 2 * kFit / kWriters; // every round fills the file twice: one move
    constexpr int kRounds = 150;
    constexpr size_t kLine = 48;
    struct TCapGuard {
        int64_t Saved = LogFileCap.exchange(int64_t(kFit * kLine));
        ~TCapGuard() { LogFileCap = Saved; }
    } cap;
    // Every writer starts each round together with the others.
    void* shared = mmap(nullptr, sizeof(pthread_barrier_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* barrier = static_cast<pthread_barrier_t*>(shared);
    pthread_barrierattr_t attr;
    pthread_barrierattr_init(&attr);
    // The barrier has to lie in shared memory and be marked as shared between processes; after a
    // fork, ordinary memory would give each child a barrier of its own to wait at.
    pthread_barrierattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    ASSERT_EQ(pthread_barrier_init(barrier, &attr, kWriters), 0);
    auto roundFile = [&](int round) { return Root + Format("R%d.LOG", round); };
    // The letters pad every line to 48 bytes: "w0 r0 i0 " has 9 characters, so 37 letters and CR
    // LF follow. The check builds the same line again to compare.
    auto lineOf = [](int writer, int round, int i) {
        AnsiString text = Format("w%d r%d i%d ", writer, round, i);
        return text + AnsiString(kLine - 2 - text.size(), char('a' + writer)) + "\r\n";
    };

    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The threads start inside the child because fork carries over only the thread that
            // calls it.
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, writer = p * kThreads + t] {
                    for (int r = 0; r < kRounds; ++r) {
                        pthread_barrier_wait(barrier);
                        for (int i = 0; i < kEach; ++i)
                            AppendLogBytes(roundFile(r), lineOf(writer, r, i));
                    }
                });
            for (auto& thread : threads)
                thread.join();
            _exit(0);
        }
        children.push_back(pid);
    }
    ExpectAllEndedWell(children);
    // Only after all children have ended, as they wait at this barrier in every round.
    pthread_barrier_destroy(barrier);
    munmap(shared, sizeof(pthread_barrier_t));

    int faulty = 0;
    // Gives up after three faulty rounds, so that one fault does not fill the output with 150
    // messages.
    for (int r = 0; r < kRounds && faulty < 3; ++r) {
        const AnsiString current = ReadAll(roundFile(r)), moved = ReadAll(MovedLogFile(roundFile(r)));
        std::set<AnsiString> lines;
        bool whole = current.size() % kLine == 0 && moved.size() % kLine == 0;
        for (const AnsiString* text : {&current, &moved})
            for (size_t at = 0; whole && at < text->size(); at += kLine) {
                const AnsiString line = text->substr(at, kLine);
                int w = -1, round = -1, i = -1;
                // The numbers are read from the line and the line is built again from them, so a
                // single wrong byte shows. The insert comes last and fails on a doubled line.
                whole = sscanf(line.c_str(), "w%d r%d i%d ", &w, &round, &i) == 3 && round == r && w >= 0 &&
                        w < kWriters && i >= 0 && i < kEach && line == lineOf(w, r, i) && lines.insert(line).second;
            }
        const bool right = whole && moved.size() == kFit * kLine && current.size() == kFit * kLine &&
                           lines.size() == size_t(2 * kFit);
        if (!right)
            ++faulty;
        EXPECT_TRUE(right) << "round " << r << ": " << current.size() << " bytes at the name, " << moved.size()
                           << " moved aside (cap " << kFit * kLine << "), " << lines.size() << " distinct whole lines of "
                           << 2 * kFit;
    }
}

} // namespace
} // namespace kym
