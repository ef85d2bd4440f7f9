// Batch jobs run through the link, batch schedules' text and due rules on a fake clock, one
// main-thread batch at a time, deferral, and the auto batch.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/uConfig.h"
#include "net/uInternet.h"
#include "platform/rtl/datetime.h"
#include "platform/sys/paths.h"
#include "remote/uBatch.h"
#include "remote/uBatchSchedule.h"
#include "remote/uCommunications.h"
#include "remote/uSimpleComm.h"
#include "remote/uThreadComm.h"
#include "tests/common/wait_for.h"

using namespace kym;
namespace fs = std::filesystem;

namespace {
struct TRoot {
    explicit TRoot(const char* tag)
    {
        Path = fs::temp_directory_path() / (std::string(tag) + std::to_string(getpid()));
        fs::remove_all(Path);
        fs::create_directories(Path);
        SetDataRoot(Path.string() + "/");
    }
    ~TRoot()
    {
        SetDataRoot("");
        fs::remove_all(Path);
    }
    void Write(const std::string& name, const std::string& bytes) const { std::ofstream(Path / name, std::ios::binary) << bytes; }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(Path / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    fs::path Path;
};

std::string BatchFile(std::vector<TBatchData> jobs)
{
    return SaveBatchRecords(jobs);
}

// Restores the batch globals a test changes.
struct TBatchGlobals {
    TBatchGlobals()
    {
        SavedLink = BatchLink();
        SavedNow = BatchNow;
        SavedStart = MsSinceStart;
    }
    ~TBatchGlobals()
    {
        StopBatches = true;
        JoinBatchThreads();
        BatchSchedules.clear();
        BatchLink() = SavedLink;
        BatchNow = SavedNow;
        MsSinceStart = SavedStart;
        RunningBatches = 0;
        StopBatches = false;
    }
    TBatchLink SavedLink;
    std::function<TDateTime()> SavedNow;
    std::function<int64_t()> SavedStart;
};

// Monday 14 December 2026.
const TDateTime kMonday = EncodeDate(2026, 12, 14);
} // namespace

TEST(RemoteBatch, TextForms)
{
    struct Case {
        const char* text;
        int when, weekday, repeat, minutes;
        double lastRun;
        const char* batch;
    } cases[] = {
        {"Time=1439 LastDate=0 LastTime=0 When=1 Batch=a.xbt", 1, 0, 0, 1439, 0, "a.xbt"},
        {"When=2 Repeat=24 Time=480 LastDate=46000 LastTime=720 Batch=\"my batch.xbt\" Profile=Lobby", 2, 0, 24, 480,
         46000.5, "my batch.xbt"},
        {"", 0, 0, 0, 0, 0, ""},
        {"When=x WeekDay=3", 0, 3, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        TBatchSchedule s;
        s.SetText(c.text);
        EXPECT_EQ(s.When, c.when) << c.text;
        EXPECT_EQ(s.WeekDay, c.weekday) << c.text;
        EXPECT_EQ(s.Repeat, c.repeat) << c.text;
        EXPECT_NEAR(s.TimeOfDay * 1440, c.minutes, 1e-6) << c.text;
        EXPECT_NEAR(s.LastRun, c.lastRun, 1e-6) << c.text;
        EXPECT_EQ(s.Batch, c.batch);
        TBatchSchedule back;
        back.SetText(s.GetText());
        EXPECT_EQ(back.GetText(), s.GetText());
    }
    TBatchSchedule s;
    s.SetText("Time=1439 When=1 WeekDay=1 Repeat=3 Batch=x.xbt");
    EXPECT_NE(s.Describe().find("Execute batch: x.xbt at: "), std::string::npos) << s.Describe();
    EXPECT_NE(s.Describe().find(", Repeat every 3 hours."), std::string::npos);
    s.When = 0;
    EXPECT_EQ(s.Describe(), "Execute batch: x.xbt (off), Repeat every 3 hours.");

    TBatchData job;
    job.SetText("Phone=\"Lobby\t555\" Command=7 Flags=0 Source=.\\a.pag Dest=\"\" Parms=(SCHED=1 TIME=5)");
    EXPECT_EQ(job.Command, uint32_t(bcSend));
    EXPECT_EQ(job.Flags, 3u); // dependants, Parms present
    EXPECT_EQ(job.Parms, "SCHED=1 TIME=5");
    TBatchData again;
    again.SetText(job.GetText());
    EXPECT_EQ(again.Phone, job.Phone);
    EXPECT_EQ(again.Source, job.Source);
    EXPECT_EQ(again.Parms, job.Parms);
}

TEST(RemoteBatch, DueRules)
{
    const TDateTime eight = 8.0 / 24;
    struct Case {
        int when, weekday, repeat;
        TDateTime lastRun, now;
        bool due;
    } cases[] = {
        {1, 1, 0, 0, kMonday + eight - 1.0 / 1440, false}, // a minute early
        {1, 1, 0, 0, kMonday + eight, true},
        {1, 1, 0, 0, kMonday + 1 + eight, false},             // Tuesday
        {1, 1, 24, kMonday + eight, kMonday + 1 + eight - 1.0 / 86400, false},
        {1, 1, 24, kMonday + eight, kMonday + 1 + eight, true}, // 24 h after the start
        {0, 0, 2, kMonday, kMonday + 2.0 / 24, true},        // repeating goes by LastRun only
        {2, 0, 0, 0, kMonday, true},
        {0, 1, 0, 0, kMonday + eight, false},
    };
    for (const auto& c : cases) {
        TBatchSchedule s;
        s.When = c.when;
        s.WeekDay = c.weekday;
        s.Repeat = c.repeat;
        s.TimeOfDay = eight;
        s.LastRun = c.lastRun;
        EXPECT_EQ(s.IsDue(c.now), c.due) << c.when << " " << c.repeat << " " << c.now;
    }
}

TEST(RemoteBatch, OneMainThreadBatchAtATimeAndDeferral)
{
    TRoot root("kym_batchsched_");
    TBatchGlobals restore;
    TBatchData job;
    job.Command = bcGetTime;
    job.Phone = "555";
    root.Write("a.xbt", BatchFile({job}));
    root.Write("b.xbt", BatchFile({job}));
    TDateTime now = kMonday + 8.0 / 24;
    BatchNow = [&] { return now; };
    int64_t ms = 29999;
    MsSinceStart = [&] { return ms; };
    std::atomic<int> connects{0};
    std::atomic<bool> release{false};
    BatchLink().Method = [] { return 0; };
    BatchLink().Connect = [&](const AnsiString& address, uint32_t) -> TPacketEngine* {
        EXPECT_EQ(address, "555");
        ++connects;
        while (!release)
            usleep(1000);
        return nullptr; // the site is not reached
    };
    BatchLink().Disconnect = [] {};
    for (const char* name : {"a.xbt", "b.xbt"}) {
        auto s = std::make_unique<TBatchSchedule>();
        s->When = 2;
        s->Batch = name;
        BatchSchedules.push_back(std::move(s));
    }
    RunDueBatches(); // the first 30 s after start: nothing
    EXPECT_EQ(RunningBatches.load(), 0);
    ms = 30000;
    RunDueBatches();
    EXPECT_EQ(RunningBatches.load(), 1);
    RunDueBatches(); // the engine is held: the second waits
    kymtest::WaitFor([&] { return connects != 0; });
    EXPECT_EQ(connects.load(), 1);
    EXPECT_EQ(BatchSchedules[1]->LastRun, 0);
    release = true;
    JoinBatchThreads();
    EXPECT_EQ(RunningBatches.load(), 0);
    // The job could not connect: the one-shot schedule is re-armed an hour on.
    TBatchSchedule& first = *BatchSchedules[0];
    EXPECT_EQ(first.When, 1);
    EXPECT_EQ(first.WeekDay, 1);
    EXPECT_NEAR(first.TimeOfDay, 9.0 / 24, 1e-6);
    EXPECT_EQ(first.LastRun, now);
    // The deferral was saved at once: read back from the registry.
    LoadBatchSchedules();
    ASSERT_EQ(BatchSchedules.size(), 2u);
    EXPECT_EQ(BatchSchedules[0]->When, 1);
    EXPECT_NEAR(BatchSchedules[0]->TimeOfDay, 9.0 / 24, 1e-6);
    EXPECT_EQ(BatchSchedules[1]->When, 2);
    RunDueBatches();
    JoinBatchThreads();
    EXPECT_EQ(connects.load(), 2); // now the second
    EXPECT_EQ(BatchSchedules[1]->When, 1);
}

TEST(RemoteBatch, StopWaitsForTheBatchHoldingTheEngine)
{
    TBatchGlobals restore;
    RunningBatches = 1;
    std::thread holder([] {
        while (!StopBatches)
            usleep(1000);
        usleep(50000);
        --RunningBatches; // the batch finishes its job first
    });
    StopRunningBatches();
    EXPECT_EQ(RunningBatches.load(), 0);
    holder.join();
}

// A caller and a unit on the main-thread engine over a serial line (a socket pair), the unit
// served on a thread of its own; the batch link connects through the caller.
struct TSerialBatchLink {
    TSerialBatchLink()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        CallerPort.AttachHandle(fds[0]);
        UnitPort.AttachHandle(fds[1]);
        Unit.SetStream(&UnitPort);
        Unit.SetPacketLimit(kSerialPacket);
        Caller.SetStream(&CallerPort);
        Caller.SetPacketLimit(kSerialPacket);
        UnitThread = std::thread([this] {
            while (!Stop)
                Unit.PollComm(), Unit.Pump(10);
        });
        BatchLink().Method = [] { return 0; };
        BatchLink().Connect = [this](const AnsiString&, uint32_t) -> TPacketEngine* {
            if (!Connected)
                Connected = Caller.Handshake();
            return Connected ? &Caller : nullptr;
        };
        BatchLink().Disconnect = [] {};
    }
    ~TSerialBatchLink() { End(); }
    // The unit stops answering.
    void End()
    {
        Stop = true;
        if (UnitThread.joinable())
            UnitThread.join();
    }
    static TEngineSettings Settings(uint32_t unit, bool caller)
    {
        TEngineSettings s;
        s.Unit = unit;
        s.Caller = caller;
        return s;
    }
    TSimpleComm CallerPort, UnitPort;
    TCommObject Unit{Settings(2, false)};
    TCommObject Caller{Settings(1, true)};
    std::atomic<bool> Stop{false};
    std::thread UnitThread;
    bool Connected = false;
};

TEST(RemoteBatch, RunOverTheSerialLinkAndTheAutoBatch)
{
    TRoot root("kym_batchrun_");
    TBatchGlobals restore;
    root.Write("page.txt", std::string(3000, 'x'));
    TSerialBatchLink link;

    TBatchData send;
    send.Command = bcSend;
    send.Phone = "Lobby\t555";
    send.Source = ".\\page.txt";
    send.Dest = ".\\copy.txt";
    AnsiString lastSite;
    EXPECT_TRUE(RunBatchJob(send, 0, &lastSite));
    EXPECT_EQ(lastSite, "Lobby\t555");
    // A refused local name is reported, not sent.
    TBatchData refused = send;
    refused.Source = "..\\..\\etc\\passwd";
    refused.Dest = ".\\passwd";
    EXPECT_TRUE(RunBatchJob(refused, 0, &lastSite));

    // The auto batch: picked up only with "Use Auto-Batch to Transmit" on; it replaces .BTC.
    send.Dest = ".\\auto.txt";
    root.Write("$AUTO.XBT", BatchFile({send}));
    root.Write("$AUTO.BTC", "old");
    const int32_t savedFlags = InternetSettings::MailFlags;
    InternetSettings::MailFlags = 4;
    CheckAutoBatch();
    EXPECT_TRUE(fs::exists(root.Path / "$AUTO.XBT"));
    InternetSettings::MailFlags = 0;
    CheckAutoBatch();
    InternetSettings::MailFlags = savedFlags;
    EXPECT_FALSE(fs::exists(root.Path / "$AUTO.XBT"));
    EXPECT_NE(root.Read("$AUTO.BTC"), "old");
    EXPECT_EQ(RunningBatches.load(), 0);
    link.End();
    kymtest::WaitFor([&] { return root.Read("auto.txt").size() >= 3000; });
    EXPECT_EQ(root.Read("copy.txt"), std::string(3000, 'x'));
    EXPECT_EQ(root.Read("auto.txt"), std::string(3000, 'x'));
    EXPECT_FALSE(fs::exists(root.Path / "passwd"));
}

// The look for a dropped auto batch is not made again while the data folder stands as it did
// when none was found. A drop changes the folder even where the file system keeps its times
// coarsely (here: the folder's modification time put back as it was): the next look finds it.
TEST(RemoteBatch, AnAutoBatchDroppedAfterALookThatFoundNoneIsFound)
{
    TRoot root("kym_autostamp_");
    TBatchGlobals restore;
    const int32_t savedFlags = InternetSettings::MailFlags;
    InternetSettings::MailFlags = 0;
    struct timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, root.Path.c_str(), old, 0), 0);
    const auto changed = [&] {
        struct stat st {};
        ::stat(root.Path.c_str(), &st);
        return st.st_ctim;
    };
    CheckAutoBatch();
    CheckAutoBatch();
    const timespec before = changed();
    root.Write("$AUTO.XBT", "");
    ASSERT_EQ(::utimensat(AT_FDCWD, root.Path.c_str(), old, 0), 0);
    // The system's file times move on in ticks: the drop must fall in a later one than the look.
    kymtest::WaitFor([&] {
        const timespec now = changed();
        if (now.tv_sec != before.tv_sec || now.tv_nsec != before.tv_nsec)
            return true;
        ::utimensat(AT_FDCWD, root.Path.c_str(), old, 0);
        return false;
    });
    CheckAutoBatch();
    InternetSettings::MailFlags = savedFlags;
    EXPECT_FALSE(fs::exists(root.Path / "$AUTO.XBT")) << "the drop was not looked for";
    EXPECT_TRUE(fs::exists(root.Path / "$AUTO.BTC"));
}

// Runs the batch file as a one-shot schedule due now on a TCP profile of the port (a threaded
// batch client) until the heartbeat has found it ended; the schedule, and its `When` while it
// ran.
TBatchSchedule& RunOnTcpProfile(const char* batch, int port, int32_t& whenWhileRunning)
{
    TConfig settings;
    auto profile = std::make_unique<TRemoteConfig>();
    profile->RemoteMethod = 1;
    profile->RemotePort = port;
    settings.AddProfile("Tcp", std::move(profile));
    TConfig* savedConfig = Config;
    Config = &settings;
    auto s = std::make_unique<TBatchSchedule>();
    s->When = 2;
    s->Batch = batch;
    s->Profile = "Tcp";
    TBatchSchedule& schedule = *s;
    BatchSchedules.push_back(std::move(s));
    RunDueBatches();
    EXPECT_TRUE(schedule.Thread != nullptr);
    whenWhileRunning = schedule.When;
    if (schedule.Thread != nullptr)
        kymtest::WaitFor([&] { return !schedule.Thread->Running(); });
    RunDueBatches(); // the heartbeat finds it ended
    Config = savedConfig;
    return schedule;
}

TEST(RemoteBatch, AnIncompleteBatchOnTheThreadedEngineIsDeferred)
{
    TRoot root("kym_batchdefer_");
    TBatchGlobals restore;
    // A TCP profile whose unit does not answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    TBatchData job;
    job.Command = bcGetTime;
    job.Phone = "Site\t\tTCP/IP=127.0.0.1\tFLAGS=0";
    root.Write("t.xbt", BatchFile({job}));
    TDateTime now = kMonday + 8.0 / 24;
    BatchNow = [&] { return now; };
    MsSinceStart = [] { return int64_t(60000); };
    int32_t whenWhileRunning = -1;
    TBatchSchedule& schedule = RunOnTcpProfile("t.xbt", ntohs(a.sin_port), whenWhileRunning);
    EXPECT_EQ(whenWhileRunning, 0); // a one-shot schedule is off while it runs
    EXPECT_EQ(schedule.Thread, nullptr); // reaped; its job not done, so it is deferred
    EXPECT_EQ(schedule.When, 1);
    EXPECT_NEAR(schedule.TimeOfDay, 9.0 / 24, 1e-6);
}

// A Receive File(s) job that fails (the unit refuses the name; on the main-thread engine also
// one whose local name is refused) does not stop its batch on either engine: the Send File(s)
// after it reaches the unit, and the one-shot schedule stays off (no deferral).
TEST(RemoteBatch, TheBatchGoesOnPastAFailedReceiveOnBothEngines)
{
    TRoot root("kym_batchrecv_");
    TBatchGlobals restore;
    root.Write("page.txt", "a page");
    std::vector<TBatchData> jobs(3);
    jobs[0].Command = bcReceive;
    jobs[0].Phone = "Site\t555\tTCP/IP=127.0.0.1\tFLAGS=0";
    jobs[0].Source = "..\\outside.txt";
    jobs[0].Dest = ".\\in.txt";
    jobs[1].Command = bcSend;
    jobs[1].Source = ".\\page.txt";
    jobs[1].Dest = ".\\copy.txt";
    jobs[2] = jobs[1];
    jobs[2].Dest = ".\\again.txt";
    TBatchData refusedHere = jobs[0];
    refusedHere.Phone.clear();
    refusedHere.Source = ".\\page.txt";
    refusedHere.Dest = "..\\..\\outside.txt";
    root.Write("unit.xbt", BatchFile(jobs));
    // On the main-thread engine, a receive whose local name is refused comes between.
    jobs.insert(jobs.begin() + 2, refusedHere);
    root.Write("main.xbt", BatchFile(jobs));
    TDateTime now = kMonday + 8.0 / 24;
    BatchNow = [&] { return now; };
    MsSinceStart = [] { return int64_t(60000); };
    const auto reachedTheUnit = [&](const char* name) {
        return kymtest::WaitFor([&] { return root.Read(name) == "a page"; });
    };

    // The main-thread engine over a serial line.
    {
        TSerialBatchLink link;
        TBatchSchedule schedule;
        schedule.When = 2;
        schedule.Batch = "main.xbt";
        schedule.Run();
        EXPECT_TRUE(link.Connected);
        EXPECT_TRUE(reachedTheUnit("copy.txt")) << "the batch stopped at the failed receive";
        EXPECT_TRUE(reachedTheUnit("again.txt")) << "the batch stopped at the refused local name";
        link.End();
        EXPECT_FALSE(fs::exists(root.Path / "in.txt"));
        EXPECT_EQ(schedule.When, 0) << "deferred for a failed receive";
    }

    // The threaded engine: a batch client against a threaded unit.
    fs::remove(root.Path / "copy.txt");
    fs::remove(root.Path / "again.txt");
    {
        TEngineSettings us;
        us.Unit = 2;
        TThreadComm unit(us);
        ASSERT_TRUE(unit.Listen(0, "127.0.0.1"));
        int32_t whenWhileRunning = -1;
        TBatchSchedule& schedule = RunOnTcpProfile("unit.xbt", unit.Port(), whenWhileRunning);
        EXPECT_EQ(schedule.Thread, nullptr);
        EXPECT_TRUE(reachedTheUnit("copy.txt")) << "the batch stopped at the failed receive";
        EXPECT_TRUE(reachedTheUnit("again.txt")) << "the batch stopped at the failed receive";
        EXPECT_EQ(schedule.When, 0) << "deferred for a failed receive";
    }
}
