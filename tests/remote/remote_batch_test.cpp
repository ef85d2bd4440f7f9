// Insert Page on schedule files, and batches and single requests through the kymremote tool
// against a kymremote unit.
#include <gtest/gtest.h>

#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/sys/paths.h"
#include "remote/uBatch.h"
#include "remote/uThreadComm.h"
#include "tests/common/wait_for.h"
#include "tests/remote/remote_peers.h"

using namespace kym;
using namespace kym::remotetest;
namespace fs = std::filesystem;

namespace {
// Tests page insertion into schedule files directly, then remote transfers two ways: the command
// line tool run as a child process against a unit process, and batch jobs run inside the test
// through a TThreadComm. MakeSchedule writes a schedule and Layout reads one back as a single
// string, so one comparison covers the order of a whole file. TTempRoot points the process-wide
// data root at its own folder, so it has to stay in scope while stored names such as .\a.txt are
// in use; the tool gets its root through --root instead. Results are mostly judged by the files
// found on the caller's and the unit's side.
struct TTempRoot {
    TTempRoot(const char* tag)
    {
        // The process id keeps test runs going on at the same time apart; what an earlier run with
        // the same id left behind is removed first.
        Path = fs::temp_directory_path() / (std::string(tag) + std::to_string(getpid()));
        fs::remove_all(Path);
        fs::create_directories(Path);
        SetDataRoot(Path.string() + "/");
    }
    ~TTempRoot()
    {
        SetDataRoot("");
        fs::remove_all(Path);
    }
    fs::path Path;
};

// "name" for pages, "[package:a,b]" for packages, in file order.
std::string Layout(const fs::path& schedule)
{
    TFileStream in(schedule.string(), fmOpenRead);
    TSchedChain chain = ReadSchedule(in, false, nullptr);
    std::string out;
    // Next links the top level only. The pages of a package hang on its Contents, so they show up
    // inside the brackets and not as entries of their own.
    for (TSched* e = chain.get(); e != nullptr; e = e->Next) {
        if (!out.empty())
            out += " ";
        if (e->Mode == smPackage) {
            out += "[" + e->Name + ":";
            bool first = true;
            for (TSched* c : e->Contents) {
                out += (first ? "" : ",") + c->Name;
                first = false;
            }
            out += "]";
        } else
            out += e->Name;
    }
    return out;
}

// Pages come first, in the order given, and the package goes last. Without a package name
// inPackage is ignored; with neither pages nor package the chain is empty, which gives a schedule
// file without entries rather than no file.
void MakeSchedule(const fs::path& file, const std::vector<std::string>& pages, const std::string& package = "",
                  const std::vector<std::string>& inPackage = {})
{
    TSched* head = nullptr;
    TSched* tail = nullptr;
    // Appends at the tail and keeps Next and Prev in step. The first entry sets only head and
    // tail, so both of its links stay as the constructor left them.
    auto link = [&](TSched* e) {
        if (tail == nullptr)
            head = e;
        else {
            tail->Next = e;
            e->Prev = tail;
        }
        tail = e;
    };
    for (auto& p : pages) {
        auto* e = new TSched;
        e->Mode = smFile;
        e->Name = p;
        link(e);
    }
    if (!package.empty()) {
        auto* pk = new TSched;
        pk->Mode = smPackage;
        pk->Name = package;
        for (auto& p : inPackage) {
            auto* c = new TSched;
            c->Mode = smFile;
            c->Name = p;
            // A page in a package knows it through OwnerEntry and is not passed to link, otherwise
            // it would also appear at the top level.
            c->OwnerEntry = pk;
            pk->Contents.Add(c);
        }
        link(pk);
    }
    TSchedChain chain(head);
    // The stream is a local, so the file is closed on return, before the code under test opens it.
    TFileStream out(file.string(), fmCreate);
    WriteSchedule(out, chain.get());
}
} // namespace

TEST(RemoteBatch, InsertPagePlacement)
{
    TTempRoot root("kym_insert_");
    // Stands in for the user's choice of place. Index 0 means after the first page, so with a and
    // b the new page comes between them.
    InsertPosition = [](int) { return 0; };
    // The package is matched without regard to case: PACKAGE=ads finds Ads, and the file keeps the
    // stored spelling. A package that is not there is made with the name from Parms.
    struct {
        const char* name;
        std::vector<std::string> pages;
        std::string package;
        std::vector<std::string> inPackage;
        std::string parms;
        bool exists;
        std::string expected;
    } cases[] = {
        {"no pages: appended", {}, "", {}, "", true, ".\\new.mvq"},
        {"one page: after it", {".\\a.mvq"}, "", {}, "", true, ".\\a.mvq .\\new.mvq"},
        {"two pages: after the chosen one", {".\\a.mvq", ".\\b.mvq"}, "", {}, "", true, ".\\a.mvq .\\new.mvq .\\b.mvq"},
        {"package of one page", {".\\a.mvq"}, "Ads", {".\\p.mvq"}, "PACKAGE=ads", true,
         ".\\a.mvq [Ads:.\\p.mvq,.\\new.mvq]"},
        {"missing package made at the end", {".\\a.mvq"}, "", {}, "PACKAGE=News", true, ".\\a.mvq [News:.\\new.mvq]"},
        {"no schedule file yet", {}, "", {}, "PACKAGE=News", false, "[News:.\\new.mvq]"},
    };
    for (const auto& c : cases) {
        fs::path file = root.Path / "s.scd";
        // The case before leaves its file here; without this the last case, which needs the file
        // to be missing, would find one.
        fs::remove(file);
        if (c.exists)
            MakeSchedule(file, c.pages, c.package, c.inPackage);
        TBatchData job;
        job.Command = bcInsertPage;
        job.Source = ".\\new.mvq";
        job.Parms = c.parms;
        EXPECT_TRUE(InsertPageIntoSchedule(job, file.string(), 0)) << c.name;
        EXPECT_EQ(Layout(file), c.expected) << c.name;
    }
    // SCHED=1 leaves the schedule alone unless the options say otherwise.
    fs::path file = root.Path / "s.scd";
    MakeSchedule(file, {".\\a.mvq"});
    TBatchData job;
    job.Source = ".\\new.mvq";
    job.Parms = "SCHED=1 TIME=30";
    EXPECT_FALSE(InsertPageIntoSchedule(job, file.string(), 0));
    EXPECT_EQ(Layout(file), ".\\a.mvq");
    EXPECT_TRUE(InsertPageIntoSchedule(job, file.string(), 2));
    // Reads the file back to show that TIME=30 was stored as Parm 30 on the new entry, the second
    // one because it follows the only page.
    TFileStream in(file.string(), fmOpenRead);
    TSchedChain chain = ReadSchedule(in, false, nullptr);
    ASSERT_NE(chain->Next, nullptr);
    EXPECT_EQ(chain->Next->Parm, 30);
}

namespace {
// Runs the tool through the shell and returns its exit status, or -1 when it did not exit
// normally. Standard output goes to out if given; error text is dropped.
int RunTool(const std::vector<std::string>& args, std::string* out = nullptr)
{
    std::string cmd = KYM_KYMREMOTE;
    // Single quotes keep the shell from touching backslashes and wildcards, so .\Pages\*.mvq
    // reaches the tool as written. An argument must not hold a single quote itself.
    for (auto& a : args)
        cmd += " '" + a + "'";
    cmd += " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    // Output is read to its end before pclose, so the tool cannot block on a full pipe while
    // pclose waits for it to exit.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(RemoteTool, RequestsAndBatchAgainstServe)
{
    fs::path base = fs::temp_directory_path() / ("kym_tool_" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::path local = base / "caller", remote = base / "unit";
    for (const char* engine : {"threaded", "main"}) {
        // Each engine starts with empty folders, so files from the threaded round cannot satisfy
        // the checks of the main round.
        fs::remove_all(base);
        TUnitProcess unit(engine, remote, "pw");
        ASSERT_GT(unit.Port, 0);
        const std::string at = "127.0.0.1:" + std::to_string(unit.Port);
        // Options and the address come first; with() appends the request and its arguments after
        // them.
        const std::vector<std::string> common = {"--engine", engine, "--password", "pw", "--root", local.string(), at};
        auto with = [&](std::vector<std::string> more) {
            std::vector<std::string> all = common;
            all.insert(all.end(), more.begin(), more.end());
            return all;
        };
        WriteAll(local / "Pages" / "a.mvq", "page a");
        std::string out;
        EXPECT_EQ(RunTool(with({"hello"}), &out), 0) << engine;
        EXPECT_NE(out.find("unit 222222"), std::string::npos);
        EXPECT_EQ(RunTool(with({"put", ".\\Pages\\a.mvq"})), 0) << engine;
        EXPECT_EQ(ReadAll(remote / "Pages" / "a.mvq"), "page a");
        EXPECT_EQ(RunTool(with({"dir", ".\\Pages\\*.mvq"}), &out), 0);
        EXPECT_NE(out.find(" a.mvq\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Free Space"), std::string::npos) << out;
        EXPECT_EQ(RunTool(with({"get", ".\\Pages\\a.mvq", ".\\In\\a.mvq"})), 0);
        EXPECT_EQ(ReadAll(local / "In" / "a.mvq"), "page a");
        // A request that is refused or fails ends with status 1, as does a wrong password further
        // down; a request word the tool does not know gives 2.
        EXPECT_EQ(RunTool(with({"get", "..\\x"})), 1);
        EXPECT_EQ(RunTool(with({"delete", "kym.ini"})), 1);
        EXPECT_EQ(RunTool(with({"command", ".\\s.scd"})), 0);
        // The tool's status speaks for the caller's side only; the line read from the unit process
        // shows that the command arrived with its name intact.
        EXPECT_EQ(unit.ReadLine(kUnitLineDeadlineMs), "command 0 .\\s.scd");
        // Built without with(), which would supply the right password.
        EXPECT_EQ(RunTool({"--engine", engine, "--password", "wrong", "--root", local.string(), at, "hello"}), 1);
        EXPECT_EQ(RunTool({"--root", local.string(), at, "frobnicate"}), 2);

        // A batch: Send, Receive, Insert Page.
        WriteAll(local / "Pages" / "b.mvq", "page b");
        WriteAll(remote / "Log" / "r.txt", "from the unit");
        std::vector<TBatchData> jobs(3);
        jobs[0].Command = bcSend;
        jobs[0].Source = ".\\Pages\\b.mvq";
        jobs[1].Command = bcReceive;
        jobs[1].Source = ".\\Log\\r.txt";
        jobs[1].Dest = ".\\Got\\r.txt";
        jobs[2].Command = bcInsertPage;
        // Neither side has main.scd yet, so this job also covers making the schedule.
        jobs[2].Source = ".\\Pages\\b.mvq";
        jobs[2].Dest = ".\\Sched\\main.scd";
        WriteAll(local / "jobs.xbt", SaveBatchRecords(jobs));
        EXPECT_EQ(RunTool(with({"batch", (local / "jobs.xbt").string()})), 0) << engine;
        EXPECT_EQ(ReadAll(remote / "Pages" / "b.mvq"), "page b");
        EXPECT_EQ(ReadAll(local / "Got" / "r.txt"), "from the unit");
        // Checked before the comparison below, which should not pass merely because both copies
        // are missing.
        EXPECT_TRUE(fs::exists(remote / "Sched" / "main.scd"));
        EXPECT_EQ(ReadAll(remote / "Sched" / "main.scd"), ReadAll(local / "Sched" / "main.scd"));
    }
    fs::remove_all(base);
}

// "put" with an ordinary path, as a shell user types one: relative to the current folder.
// A file outside --root goes into the unit's data folder, one under --root to its place there;
// a stored name is still taken under --root; a name that matches no file is said so.
TEST(RemoteTool, PutTakesAnOrdinaryPathFromTheCurrentFolder)
{
    TTempRoot base("kym_toolput_");
    const fs::path local = base.Path / "caller", remote = base.Path / "unit", shell = base.Path / "shell";
    WriteAll(shell / "notes" / "today.txt", "from the shell's folder");
    WriteAll(local / "Pages" / "a.mvq", "page a");
    TUnitProcess unit("threaded", remote, "pw");
    ASSERT_GT(unit.Port, 0);
    const std::string common = std::string(KYM_KYMREMOTE) + " --password pw --root '" + local.string() + "' 127.0.0.1:" +
                               std::to_string(unit.Port) + " put ";
    // Runs the tool in the folder; its status, and what it said.
    auto putFrom = [&](const fs::path& folder, const std::string& names, std::string& said) {
        // The cd happens in the child shell, so the test's own current folder stays put. Error
        // text is merged into the output because the checks below look for the tool's message
        // there.
        const std::string cmd = "cd '" + folder.string() + "' && " + common + names + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        said.clear();
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            said.append(buf, n);
        const int status = pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string said;
    // The file lies outside --root, so its folder is dropped: notes/today.txt arrives as
    // today.txt.
    EXPECT_EQ(putFrom(shell, "notes/today.txt", said), 0) << said;
    EXPECT_EQ(ReadAll(remote / "today.txt"), "from the shell's folder");
    // A second name sets the place on the unit, overriding the default of the data folder.
    EXPECT_EQ(putFrom(shell / "notes", "today.txt '.\\In\\today.txt'", said), 0) << said;
    EXPECT_EQ(ReadAll(remote / "In" / "today.txt"), "from the shell's folder");
    // Here the bare name lies under --root, so it keeps its place: a.mvq typed in Pages arrives as
    // Pages/a.mvq.
    EXPECT_EQ(putFrom(local / "Pages", "a.mvq", said), 0) << said;
    EXPECT_EQ(ReadAll(remote / "Pages" / "a.mvq"), "page a");
    // Removes the copy just sent, so that the next check proves a new transfer.
    fs::remove(remote / "Pages" / "a.mvq");
    EXPECT_EQ(putFrom(shell, "'.\\Pages\\a.mvq'", said), 0) << said;
    EXPECT_EQ(ReadAll(remote / "Pages" / "a.mvq"), "page a");

    // Both kinds of name fail with status 1, and the message repeats the name as it was typed.
    EXPECT_EQ(putFrom(shell, "notes/none.txt", said), 1);
    EXPECT_NE(said.find("no local file matches notes/none.txt"), std::string::npos) << said;
    EXPECT_EQ(putFrom(shell, "'.\\Pages\\none.mvq'", said), 1);
    EXPECT_NE(said.find("no local file matches .\\Pages\\none.mvq"), std::string::npos) << said;
}

TEST(RemoteBatch, BatchClientConnectsPerJob)
{
    TTempRoot local("kym_batchclient_");
    fs::path unitRoot = local.Path / "unit";
    TUnitProcess unit("threaded", unitRoot);
    ASSERT_GT(unit.Port, 0);
    WriteAll(local.Path / "a.txt", "first");
    WriteAll(local.Path / "b.txt", "second");
    std::vector<TBatchData> jobs(3);
    jobs[0].Command = bcSend;
    // The fields are separated by tabs; the second is empty here and the third carries the
    // address. The port is not part of it and goes to StartBatch.
    jobs[0].Phone = "Lobby\t\tTCP/IP=127.0.0.1\tFLAGS=0";
    jobs[0].Source = ".\\a.txt";
    jobs[1].Command = bcSend; // no address: the connection of the job before
    jobs[1].Source = ".\\b.txt";
    jobs[2].Command = 77; // unknown: nothing sent
    jobs[2].Source = ".\\a.txt";
    jobs[2].Dest = ".\\c.txt";
    TEngineSettings settings;
    settings.Unit = 1;
    TThreadComm batch(settings);
    ASSERT_TRUE(batch.StartBatch(jobs, unit.Port));
    // StartBatch returns while the jobs are still running, so the test waits for the end before
    // looking at files.
    kymtest::WaitFor([&] { return !batch.Running(); });
    EXPECT_FALSE(batch.Running());
    // The unit finishes the last file after its answer.
    kymtest::WaitFor([&] { return ReadAll(unitRoot / "b.txt") == "second"; });
    EXPECT_EQ(ReadAll(unitRoot / "a.txt"), "first");
    EXPECT_EQ(ReadAll(unitRoot / "b.txt"), "second");
    EXPECT_FALSE(fs::exists(unitRoot / "c.txt"));
    // The same unknown command given straight to ProcessBatchJob is reported as false.
    TBatchData unknown;
    unknown.Command = 77;
    EXPECT_FALSE(ProcessBatchJob(batch, unknown));
}

TEST(RemoteBatch, JobsWriteTheRemoteLogWhenTracked)
{
    TTempRoot local("kym_tracklog_");
    TUnitProcess unit("threaded", local.Path / "unit");
    ASSERT_GT(unit.Port, 0);
    TConfig config;
    config.TrackRemote = true;
    const AnsiString savedLogFolder = LogFolder;
    LogFolder = (local.Path / "Log").string() + "/";
    fs::create_directories(local.Path / "Log");
    // Config is a global pointer and now points at a local, so it has to be put back before this
    // test returns.
    TConfig* saved = Config;
    Config = &config;
    TEngineSettings settings;
    settings.Caller = true;
    TThreadComm engine(settings);
    ASSERT_TRUE(engine.ConnectTo("127.0.0.1", unit.Port));
    TBatchData dir;
    dir.Command = bcDirectory;
    dir.Source = ".\\*.*";
    EXPECT_TRUE(ProcessBatchJob(engine, dir));
    TBatchData time;
    time.Command = bcGetTime;
    EXPECT_TRUE(ProcessBatchJob(engine, time));
    engine.SendDisconnect();
    Config = saved;
    // The log is looked up while LogFolder still names the temporary folder; restoring it first
    // would look in the wrong place.
    const std::string log = ReadAll(GetLogFileName("Remote", false));
    LogFolder = savedLogFolder;
    EXPECT_NE(log.find("Requesting Directory .\\*.*"), std::string::npos) << log;
    EXPECT_NE(log.find("Time at remote is "), std::string::npos) << log;
    EXPECT_NE(log.find("Local time is "), std::string::npos) << log;
}
