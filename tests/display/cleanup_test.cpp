// The clean-up tool on real trees of the data root: the files a schedule uses (pages,
// pictures, sub-schedules, a schedule that refers to itself), Protect and Unprotect moves and
// deletes, expired and missing entries removed with their wipes, a dry run, a damaged page
// that stops the run, same-named files moved together, date ranges, and the limits: nothing
// outside the data root, no links followed, nothing directly in the root, no system folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "display/uCleanup.h"
#include "foundation/dutils_paths.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "tests/display/program_helpers.h"

namespace kym {
namespace {

namespace fs = std::filesystem;

// Builds a small data root on disk for each test, runs the clean-up tool on it and checks the
// files left, the rewritten schedules, the set of used files and the lines logged. The free
// functions write schedules and pages with the program's own writers, so the tool reads real
// formats. SetUp lays out the tree, Options gives a run that changes nothing until a test switches
// something on, and Run keeps the used files and the log. Lines grows over the runs of one test,
// so Logged also finds lines of an earlier run.
TSched* Entry(int32_t mode, const AnsiString& name, bool expired = false)
{
    auto* entry = new TSched();
    entry->Mode = mode;
    entry->Name = name;
    entry->Parm = 5;
    if (expired) {
        entry->Expiry.Flags = efDateRange;
        entry->Expiry.FromDate = EncodeDate(2001, 1, 1);
        entry->Expiry.ToDate = EncodeDate(2002, 1, 1);
    }
    return entry;
}

void WriteSchedule(const std::string& file, std::initializer_list<TSched*> entries)
{
    TSchedChain chain;
    for (TSched* entry : entries)
        AppendSched(chain, entry);
    TFileStream stream(file, fmCreate);
    // The argument types pick the program's WriteSchedule for streams here, not this helper again.
    WriteSchedule(stream, chain.get());
}

// The entries of a schedule file as "kind name" lines.
std::vector<std::string> ScheduleEntries(const std::string& file)
{
    TFileStream stream(file, fmOpenRead);
    TSchedChain chain = ReadSchedule(stream, false, nullptr);
    std::vector<std::string> entries;
    for (TSched* e = chain.get(); e != nullptr; e = e->Next)
        entries.push_back(std::to_string(e->Mode) + " " + e->Name);
    return entries;
}

void WritePage(const std::string& file, const AnsiString& picture)
{
    std::unique_ptr<TTextPage> page = PageClass();
    page->Width = 320;
    page->Height = 240;
    TTextLine* line = page->AddLine();
    line->Flags = lfBox | lfPicture;
    line->Rect = TRect{0, 0, 320, 240};
    line->Text = picture;
    TFileStream stream(file, fmCreate);
    // The four signature bytes come before the page's own data; the damaged page of a later test
    // keeps them and breaks what follows.
    const uint32_t signature = kPageSignature;
    stream.WriteBuffer(&signature, 4);
    page->SaveToStream(stream);
}

void Touch(const std::string& file, const std::string& text = "data")
{
    // Makes the folders on the way, so a caller can name a new one; a file already there is
    // replaced.
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << text;
}

std::string Contents(const std::string& file)
{
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CleanupTest : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        Outside = Dir + "outside/";
        Touch(Outside + "target.mvq", "outside");
        Touch(Outside + "other.gif", "outside");
        fs::create_directories(Root + "Pages");
        fs::create_directories(Root + "Graphics");
        // Blind Down stands before an expired page, Wipe Up before a missing one, and oldpic.jpg
        // is expired with no wipe directly before it. The main schedule and sub.scd name each
        // other, so a walk that did not remember what it had read would not end.
        WriteSchedule(Root + "Schedule.scd",
                      {Entry(smWipe, "Wipe Left"), Entry(smFile, ".\\Pages\\p1.mvq"),
                       Entry(smSubSchedule, ".\\Pages\\sub.scd"), Entry(smWipe, "Blind Down"),
                       Entry(smFile, ".\\Pages\\old.mvq", true), Entry(smFile, ".\\Graphics\\oldpic.jpg", true),
                       Entry(smWipe, "Wipe Up"), Entry(smFile, ".\\Pages\\missing.mvq"),
                       Entry(smFile, ".\\Graphics\\used.jpg")});
        WriteSchedule(Root + "Pages/sub.scd",
                      {Entry(smFile, ".\\Pages\\subpage.mvq"), Entry(smSubSchedule, ".\\Schedule.scd")});
        WritePage(Root + "Pages/p1.mvq", ".\\Graphics\\bg.jpg");
        WritePage(Root + "Pages/subpage.mvq", ".\\Graphics\\subbg.gif");
        WritePage(Root + "Pages/old.mvq", ".\\Graphics\\used.jpg");
        for (const char* file : {"Pages/unused.mvq", "Pages/notes.txt", "Pages/settings.ini", "Graphics/bg.jpg",
                                 "Graphics/subbg.gif", "Graphics/used.jpg", "Graphics/oldpic.jpg",
                                 "Graphics/unused.gif", "stray.mvq", "WINDOWS/x.mvq", "dos/y.mvq",
                                 "Pages/lib.so", "Pages/run.mvq"})
            Touch(Root + file);
        // By its name this file could be deleted; the execute bits are what must keep it.
        chmod((Root + "Pages/run.mvq").c_str(), 0755);
        fs::create_symlink(Outside + "target.mvq", Root + "Pages/link.mvq");
        fs::create_directory_symlink(Outside, Root + "Pages/linkdir");
    }

    TCleanupOptions Options()
    {
        TCleanupOptions o;
        o.Schedule = ".\\Schedule.scd";
        o.SubSchedules = true;
        o.Target = ".\\Archive";
        return o;
    }

    // Asked tells whether the tool put its question, and answerAll is the reply it gets. Used is
    // taken after a failed run too.
    bool Run(const TCleanupOptions& options, bool answerAll = false)
    {
        TCleanup cleanup(options, [this](const AnsiString& line) { Lines.push_back(line); });
        Asked = false;
        const bool ran = cleanup.Run([&] {
            Asked = true;
            return answerAll;
        });
        Used = cleanup.UsedFiles();
        return ran;
    }

    // Looks at the link itself: a link whose target was deleted still counts as existing, while
    // fs::exists on the path would say no.
    bool Exists(const std::string& relative) { return fs::exists(fs::symlink_status(Root + relative)); }

    bool Logged(const std::string& text)
    {
        return std::any_of(Lines.begin(), Lines.end(), [&](const AnsiString& l) { return l.find(text) != AnsiString::npos; });
    }

    // Every entry below a folder without following links: name, kind, contents and time.
    std::map<std::string, std::string> Snapshot(const std::string& folder)
    {
        std::map<std::string, std::string> tree;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
            struct stat info {};
            lstat(it->path().c_str(), &info);
            // The time goes down to nanoseconds so that a file rewritten with the same text still
            // differs, and a folder's own time shows names added or removed. A plain file with
            // mode 0644 starts with 33188.
            std::string value = std::to_string(info.st_mode) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                                std::to_string(info.st_mtim.tv_nsec);
            // Links are tested first because is_regular_file follows them, and a link to a file
            // would be recorded with the text of its target.
            if (it->is_symlink())
                value += "->" + fs::read_symlink(it->path()).string();
            else if (it->is_regular_file())
                value += ":" + Contents(it->path().string());
            tree[it->path().string()] = value;
        }
        return tree;
    }

    std::string Outside;
    std::vector<AnsiString> Lines;
    std::set<AnsiString> Used;
    bool Asked = false;
};

TEST_F(CleanupTest, TheWalkFindsWhatTheScheduleItsSubSchedulesAndItsPagesUse)
{
    TCleanupOptions options = Options();
    ASSERT_TRUE(Run(options));
    for (const char* file : {"Schedule.scd", "Pages/p1.mvq", "Pages/sub.scd", "Pages/subpage.mvq", "Pages/old.mvq",
                             "Pages/missing.mvq", "Graphics/bg.jpg", "Graphics/subbg.gif", "Graphics/used.jpg",
                             "Graphics/oldpic.jpg"})
        EXPECT_EQ(Used.count(UpperCase(Root + file)), 1u) << file;
    // missing.mvq counts though no such file is there, and used.jpg, named by the main schedule
    // and by old.mvq, counts once.
    EXPECT_EQ(Used.size(), 10u);
    // The schedule that the sub-schedule names again is processed once.
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "Processing: " + Root + "Schedule.scd"), 1);
    EXPECT_TRUE(Logged("Found 10 used files."));

    // Without sub-schedules the sub-schedule itself is used, not what it names.
    options.SubSchedules = false;
    ASSERT_TRUE(Run(options));
    EXPECT_EQ(Used.count(UpperCase(Root + "Pages/sub.scd")), 1u);
    EXPECT_EQ(Used.count(UpperCase(Root + "Pages/subpage.mvq")), 0u);
    // Expired entries do not count as use with that option.
    options.MoveDelExpired = true;
    ASSERT_TRUE(Run(options));
    EXPECT_EQ(Used.count(UpperCase(Root + "Pages/old.mvq")), 0u);
    EXPECT_EQ(Used.count(UpperCase(Root + "Graphics/oldpic.jpg")), 0u);
}

TEST_F(CleanupTest, AProtectDeleteActsOnUnusedProgramFilesInsideTheDataRootOnly)
{
    const auto outside = Snapshot(Outside);
    TCleanupOptions options = Options();
    // Protect keeps its default here, which leaves notes.txt alone; the next test turns it off for
    // a move.
    options.Delete.Enabled = true;
    ASSERT_TRUE(Run(options));
    EXPECT_FALSE(Exists("Pages/unused.mvq"));
    EXPECT_FALSE(Exists("Graphics/unused.gif"));
    // Used files, other kinds, the root's own files, system folders, executables, links and
    // what links lead to stay.
    for (const char* file : {"Schedule.scd", "Pages/p1.mvq", "Pages/old.mvq", "Graphics/bg.jpg", "Pages/notes.txt",
                             "Pages/settings.ini", "stray.mvq", "WINDOWS/x.mvq", "dos/y.mvq", "Pages/run.mvq",
                             "Pages/lib.so", "Pages/link.mvq", "Pages/linkdir"})
        EXPECT_TRUE(Exists(file)) << file;
    // The snapshot holds times as well as text, so a write through link.mvq or linkdir would show
    // too.
    EXPECT_EQ(Snapshot(Outside), outside);
}

TEST_F(CleanupTest, AnUnprotectMoveLeavesSystemFilesReplacesAnArchivedFileAndKeepsSameNamedFilesApart)
{
    Touch(Root + "Archive/notes.txt", "archived before");
    Touch(Root + "Pages/dup.bak", "pages");
    Touch(Root + "Graphics/dup.bak", "graphics");
    TCleanupOptions options = Options();
    options.Move.Enabled = true;
    // Without Protect other kinds such as .txt and .bak go too, but settings.ini, lib.so and the
    // executable run.mvq still stay.
    options.Move.Protect = false;
    ASSERT_TRUE(Run(options));
    EXPECT_FALSE(Exists("Pages/notes.txt"));
    EXPECT_EQ(Contents(Root + "Archive/notes.txt"), "data");
    // The copy from Graphics gets the plain name and the one from Pages becomes dup (2).bak.
    // notes.txt was in the archive before the run and is replaced: the new name is for a clash
    // between two files moved in the same run.
    EXPECT_EQ(Contents(Root + "Archive/dup.bak"), "graphics");
    EXPECT_EQ(Contents(Root + "Archive/dup (2).bak"), "pages");
    EXPECT_TRUE(Logged("Renamed, a file of that name was moved before: dup.bak as dup (2).bak"));
    EXPECT_TRUE(Logged("Moving: " + Root + "Pages/notes.txt to " + Root + "Archive/notes.txt"));
    for (const char* file : {"Pages/settings.ini", "Pages/lib.so", "Pages/run.mvq", "stray.mvq", "Pages/link.mvq"})
        EXPECT_TRUE(Exists(file)) << file;
    EXPECT_TRUE(fs::exists(Outside + "target.mvq"));
}

TEST_F(CleanupTest, ExpiredEntriesGoWithTheWipeBeforeThemAndMissingFilesTheirEntries)
{
    TCleanupOptions options = Options();
    options.RemoveExpired = true;
    ASSERT_TRUE(Run(options));
    // Nine entries become six: Blind Down goes with old.mvq, and oldpic.jpg goes alone. Wipe Up
    // stays, because the missing page after it has not expired.
    EXPECT_EQ(ScheduleEntries(Root + "Schedule.scd"),
              (std::vector<std::string>{"256 Wipe Left", "1 .\\Pages\\p1.mvq", "4 .\\Pages\\sub.scd", "256 Wipe Up",
                                        "1 .\\Pages\\missing.mvq", "1 .\\Graphics\\used.jpg"}));
    EXPECT_TRUE(Logged("Rewritten: " + Root + "Schedule.scd"));

    // A schedule reached through a link is read, never rewritten.
    WriteSchedule(Root + "Pages/real.scd", {Entry(smFile, ".\\Pages\\old.mvq", true)});
    // real.scd holds an expired entry, so there is something to remove, and its unchanged text
    // shows that the link stopped the rewrite.
    fs::create_symlink(Root + "Pages/real.scd", Root + "Pages/alias.scd");
    const std::string real = Contents(Root + "Pages/real.scd");
    options.Schedule = ".\\Pages\\alias.scd";
    ASSERT_TRUE(Run(options));
    EXPECT_TRUE(fs::is_symlink(Root + "Pages/alias.scd"));
    EXPECT_EQ(Contents(Root + "Pages/real.scd"), real);
    EXPECT_TRUE(Logged("Not rewritten, not a plain file: " + Root + "Pages/alias.scd"));

    options.Schedule = ".\\Schedule.scd";
    options.RemoveExpired = false;
    // The six entries left by the first run are the input now: Wipe Up and missing.mvq go, and
    // four remain.
    options.RemoveMissing = true;
    ASSERT_TRUE(Run(options));
    EXPECT_EQ(ScheduleEntries(Root + "Schedule.scd"),
              (std::vector<std::string>{"256 Wipe Left", "1 .\\Pages\\p1.mvq", "4 .\\Pages\\sub.scd",
                                        "1 .\\Graphics\\used.jpg"}));
}

TEST_F(CleanupTest, ARunThatMovesAndDeletesNothingLeavesTheTreeByteIdentical)
{
    const auto before = Snapshot(Dir);
    TCleanupOptions options = Options();
    // Expired entries only stop counting as use: the schedule is not rewritten.
    options.MoveDelExpired = true;
    ASSERT_TRUE(Run(options));
    EXPECT_EQ(Snapshot(Dir), before);
}

TEST_F(CleanupTest, AScheduleOrPageThatCannotBeReadStopsTheRunBeforeAnythingChanges)
{
    // Despite its name this is a function that damages the page; the snapshot to compare with is
    // tree, taken after the call. The signature stays right, so the file starts like a page and
    // fails on the 40 bytes after it.
    const auto before = [&] {
        std::ofstream damaged(Root + "Pages/subpage.mvq", std::ios::binary);
        const uint32_t signature = kPageSignature;
        damaged.write(reinterpret_cast<const char*>(&signature), 4);
        damaged << std::string(40, '\xFF');
    };
    before();
    const auto tree = Snapshot(Dir);
    TCleanupOptions options = Options();
    // The damaged page is reached through the main schedule and sub.scd, and the main schedule has
    // expired entries to remove. An unchanged tree therefore shows that no rewrite, move or delete
    // starts before the walk is done.
    options.RemoveExpired = true;
    options.Move.Enabled = true;
    options.Delete.Enabled = true;
    EXPECT_FALSE(Run(options));
    EXPECT_TRUE(Logged("Could not parse file: " + Root + "Pages/subpage.mvq"));
    EXPECT_EQ(Snapshot(Dir), tree);

    // So does a named schedule that is missing.
    options.Schedule = ".\\Nothing.scd";
    EXPECT_FALSE(Run(options));
    EXPECT_EQ(Snapshot(Dir), tree);
}

TEST_F(CleanupTest, WithNoScheduleNothingIsInUseAndOnlyAllGoesOn)
{
    TCleanupOptions options = Options();
    options.Schedule = "";
    options.Delete.Enabled = true;
    const auto tree = Snapshot(Dir);
    // The answer no ends the run with false before anything changes. With yes, even p1.mvq counts
    // as unused and is deleted, while stray.mvq stays because it lies directly in the root.
    EXPECT_FALSE(Run(options, false));
    EXPECT_TRUE(Asked);
    EXPECT_EQ(Snapshot(Dir), tree);
    EXPECT_TRUE(Run(options, true));
    EXPECT_FALSE(Exists("Pages/p1.mvq"));
    EXPECT_TRUE(Exists("stray.mvq"));
}

TEST_F(CleanupTest, ChosenFoldersMustLieInsideTheDataRootAndBeNoLinks)
{
    TCleanupOptions options = Options();
    options.Delete.Enabled = true;
    options.LimitDirectory = true;
    // The list names a folder outside, a link, a path that climbs out of the root, and Graphics.
    // The first three are skipped without failing the run, and unused.gif in Graphics still goes.
    options.Directories = Outside + ";" + Root + "Pages/linkdir;" + Root + "Pages/../../outside;.\\Graphics";
    ASSERT_TRUE(Run(options));
    EXPECT_TRUE(Exists("Pages/unused.mvq"));
    EXPECT_FALSE(Exists("Graphics/unused.gif"));
    EXPECT_TRUE(fs::exists(Outside + "target.mvq"));
    EXPECT_TRUE(fs::exists(Outside + "other.gif"));

    // A move target outside the data root moves nothing.
    options.Directories = ".\\Pages";
    options.Delete.Enabled = false;
    options.Move.Enabled = true;
    // A folder to clean that lies outside is skipped, but a target outside fails the whole run,
    // and the target folder is not even created.
    options.Target = Outside + "archive";
    EXPECT_FALSE(Run(options));
    EXPECT_TRUE(Exists("Pages/unused.mvq"));
    EXPECT_FALSE(fs::exists(Outside + "archive"));
}

TEST_F(CleanupTest, ADateRangeTakesBothDaysWholeInLocalTime)
{
    auto stamp = [&](const char* file, int day, int hour, int minute) {
        // A TDateTime counts days, so a minute is 1/1440 of one: 23:59 adds 1439/1440.
        const TDateTime when = EncodeDate(2024, 3, day) + (hour * 60 + minute) / 1440.0;
        // Converted as local time, like the days of the range; with UTC a file stamped near
        // midnight could fall on another day.
        const time_t t = DateTimeToUnixLocal(when);
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        utimensat(AT_FDCWD, (Root + file).c_str(), times, 0);
    };
    Touch(Root + "Pages/late.mvq");
    stamp("Pages/unused.mvq", 10, 0, 0);
    stamp("Graphics/unused.gif", 11, 23, 59);
    stamp("Pages/late.mvq", 12, 0, 0);
    TCleanupOptions options = Options();
    options.Delete.Enabled = true;
    // From and To are still unset: the run succeeds, but it logs that dates are needed and leaves
    // unused.mvq in place.
    options.Delete.Dates = true;
    ASSERT_TRUE(Run(options));
    EXPECT_TRUE(Logged("Must fill in dates to use date ranging."));
    EXPECT_TRUE(Exists("Pages/unused.mvq"));

    options.Delete.From = EncodeDate(2024, 3, 10);
    // To names the last day itself, not its first moment: 11 March 23:59 is inside the range, and
    // 12 March 00:00 is outside.
    options.Delete.To = EncodeDate(2024, 3, 11);
    ASSERT_TRUE(Run(options));
    EXPECT_FALSE(Exists("Pages/unused.mvq"));
    EXPECT_FALSE(Exists("Graphics/unused.gif"));
    EXPECT_TRUE(Exists("Pages/late.mvq"));
}

} // namespace
} // namespace kym
