/*
 * Runs batch files of transfer jobs by schedules kept in the registry. RunDueBatches first
 * collects threaded engines that have ended, then offers each schedule to StartBatchIfDue, which
 * starts a TThreadComm for a TCP profile or else a thread that calls TBatchSchedule::Run. Run
 * loads the jobs and gives them one by one to RunBatchJob, which connects through the BatchLink
 * hooks and leaves most commands to ProcessBatchJob. RunningBatches counts the holders of the
 * main-thread engine, and StopBatches asks a run to end between two jobs. InstallBatchHooks has to
 * fill the hooks before a batch can connect.
 */
#include "remote/uBatchSchedule.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <cmath>
#include <mutex>
#include <thread>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "net/uInternet.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
#include "remote/uCommunications.h"
#include "remote/uRemotePaths.h"
#include "remote/uThreadComm.h"
#include "remote/uTraceLog.h"

namespace kym {

std::vector<std::unique_ptr<TBatchSchedule>> BatchSchedules;
std::atomic<int32_t> RunningBatches{0};
std::atomic<bool> StopBatches{false};
std::function<TDateTime()> BatchNow = [] { return Now(); };
// The start is taken at the first call, which therefore gives about 0. A steady clock keeps the
// grace period in RunDueBatches free of changes to the system time.
std::function<int64_t()> MsSinceStart = [] {
    static const auto start = std::chrono::steady_clock::now();
    return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
};

// The hooks are empty until they are installed, so the callers here test each one before using it.
TBatchLink& BatchLink()
{
    static TBatchLink link;
    return link;
}

namespace {

std::mutex ThreadsLock;
std::vector<std::thread> BatchThreads;

// A job without a Phone belongs to the site of the job before it. Whatever follows a tab is cut
// off: "Lobby", a tab and "12" give "Lobby".
AnsiString SiteOf(const TBatchData& job, const AnsiString& lastSite)
{
    const AnsiString site = job.Phone.empty() ? lastSite : job.Phone;
    const size_t tab = site.find('\t');
    return tab == AnsiString::npos ? site : site.substr(0, tab);
}

// A batch file's bytes (at most 16 MiB); raises when it cannot be read.
std::string ReadFileBytes(const AnsiString& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        throw std::runtime_error("Cannot open " + path);
    std::string bytes;
    char buf[65536];
    size_t n;
    // Blocks of 64 KiB are added until 256 of them reach the limit; what a longer file holds
    // beyond that is left out without an error.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (16u << 20))
        bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

// A site name becomes a log name only when it is a plain name.
bool PlainName(const AnsiString& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    // The name becomes part of a file name, so separators, colons and dots, which could lead to
    // another folder, rule it out. The cast makes bytes from 128 up count as large values, so
    // accented letters pass where a signed char would be negative.
    for (char c : name)
        if (c == '\\' || c == '/' || c == ':' || c == '.' || uint8_t(c) < 32)
            return false;
    return true;
}

} // namespace

// A failure is also sent to the Remote log, with the site's name added because that log serves
// many sites. This happens whatever TrackRemote says, so it reaches the system log in any case. A
// site whose name is not plain gets no log of its own.
void ReportTransfer(const TBatchData& job, const AnsiString& lastSite, const AnsiString& source, const AnsiString& dest,
                    int count, bool success)
{
    const AnsiString name = SiteOf(job, lastSite);
    AnsiString line = "Source:" + source + " Dest:" + dest + " Count:" + std::to_string(count);
    if (!success) {
        line = "[FAILURE] " + line;
        TrackRemoteLog(line + " System:" + name);
    }
    if (Config != nullptr && Config->TrackRemote && PlainName(name))
        AppendTimestampedLine(GetLogFileName(name, false), line, false, 0);
}

// Page insertion and sending are done here because ReportTransfer needs their file counts; other
// commands go to ProcessBatchJob. The connection is made outside the try, so an exception from it
// reaches the caller and ends the batch, while one from the job is logged and the result is still
// true.
bool RunBatchJob(const TBatchData& job, uint32_t options, AnsiString* lastSite)
{
    TPacketEngine* engine = nullptr;
    const bool local = (options & broLocalOnly) != 0;
    if (!local) {
        // Without a Method hook the method counts as 0. Method 0 takes the job's dial number and 1
        // its TCP address; any other value connects with an empty address.
        const int32_t method = BatchLink().Method ? BatchLink().Method() : 0;
        const AnsiString address = method == 0 ? job.GetDialNumber() : method == 1 ? job.GetTCPAddress() : AnsiString();
        engine = BatchLink().Connect ? BatchLink().Connect(address, job.GetSiteFlags()) : nullptr;
        if (engine == nullptr)
            return false;
        TrackRemoteLog("Starting batch to [" + job.Phone + "]");
        // Noted once the connection stands, so that later jobs with an empty Phone are logged
        // under this site.
        if (lastSite != nullptr && !job.Phone.empty())
            *lastSite = job.Phone;
    }
    const AnsiString site = lastSite != nullptr ? *lastSite : AnsiString();
    try {
        if (job.Command == bcInsertPage) {
            std::vector<AnsiString> schedules;
            // The choice of schedules matches bcInsertPage in ProcessBatchJob. A change belongs in
            // both places, or threaded and main-thread batches would pick different files.
            const AnsiString list = GetKeyValue(job.Parms, "SCHEDLIST");
            if (!list.empty()) {
                AnsiString folder = Config != nullptr ? Config->DirectorySched : AnsiString(".\\Pages\\");
                if (!folder.empty() && folder.back() != '\\')
                    folder += '\\';
                size_t start = 0;
                for (;;) {
                    const size_t comma = list.find(',', start);
                    const AnsiString name = list.substr(start, comma == AnsiString::npos ? AnsiString::npos : comma - start);
                    if (!name.empty())
                        schedules.push_back(folder + name + ".scd");
                    if (comma == AnsiString::npos)
                        break;
                    start = comma + 1;
                }
            } else if (!job.Dest.empty())
                schedules.push_back(job.Dest);
            else if (Config != nullptr)
                schedules.push_back(Config->MasterSchedule);
            for (const auto& schedule : schedules) {
                try {
                    AnsiString path;
                    if (!ResolvePeerFile(schedule, path)) {
                        TrackRemoteLog("Refused schedule name: " + schedule);
                        continue;
                    }
                    CreateFolderPath(ExtractFilePath(path));
                    // With broLocalOnly this change to the local file is the whole job, and the
                    // block below that sends is passed over.
                    InsertPageIntoSchedule(job, path, options);
                    if (!local && engine != nullptr) {
                        int count = 0;
                        bool ok = engine->SendFileWithDependants(job.Source, AnsiString(), &count);
                        engine->ResetSentList();
                        // The schedule file adds one to the engine's count: 4 files sent for the
                        // page make 5. If the schedule is not sent, the count stays at 4 and the
                        // line is marked as a failure.
                        if (engine->SendFile(path, AnsiString()))
                            ++count;
                        else
                            ok = false;
                        engine->EndTransfer();
                        TrackRemoteLog("Inserted page: " + job.Source + " into Schedule: " + schedule);
                        ReportTransfer(job, site, job.Source, schedule, count, ok);
                    }
                } catch (const std::exception& e) {
                    TrackRemoteLog(AnsiString("Exception during page insertion: ") + e.what());
                    break;
                }
            }
            return true;
        }
        // Page insertion is the one command with work to do on local files alone; the others end
        // here as done when there is no engine.
        if (local || engine == nullptr)
            return true;
        if (job.Command == bcSend) {
            AnsiString path;
            int count = 0;
            bool ok;
            // The resolved path serves only as a test of the name, and the engine is given
            // job.Source itself. A name that does not resolve is reported as a failure with a
            // count of 0.
            if (!ResolvePeerFile(job.Source, path))
                ok = false;
            else if ((job.Flags & 1) != 0)
                ok = engine->SendFileWithDependants(job.Source, job.Dest, &count);
            else {
                engine->ResetSentList();
                ok = engine->SendFile(job.Source, job.Dest);
                count = ok ? 1 : 0;
            }
            ReportTransfer(job, site, job.Source, job.Dest, count, ok);
            return true;
        }
        if (job.Command == bcReceive || job.Command == bcErase) {
            AnsiString path;
            // Tested before the remote is asked for anything. A refused name costs just this job,
            // since true lets the batch go on; an empty Dest is passed on to the engine as it is.
            if (job.Command == bcReceive && !job.Dest.empty() && !ResolvePeerPath(job.Dest, path)) {
                TrackRemoteLog("Refused local name: " + job.Dest);
                return true;
            }
        }
        // A job that fails is told in the logs; the batch goes on with the next.
        ProcessBatchJob(*engine, job);
    } catch (const std::exception& e) {
        AppendTimestampedLine(GetLogFileName("Batch", false), AnsiString("TBatchData.Run Exception=") + e.what(), false, 0);
    }
    return true;
}

// ---- schedules

AnsiString TBatchSchedule::GetText() const
{
    // Times are kept in whole minutes, so 0.75 of a day becomes 1080. The clamp matters just
    // before midnight: 23:59:45 rounds to 1440, which is no minute of the day, and is held at
    // 1439.
    const int minutes = std::clamp(int(std::lround(TimeOfDay * 1440.0)), 0, 1439);
    // The date and the time of the last run are saved as two numbers: 45000.5 becomes
    // LastDate=45000 and LastTime=720, which SetText joins again.
    const double day = std::floor(LastRun);
    const int lastMinutes = std::clamp(int(std::lround((LastRun - day) * 1440.0)), 0, 1439);
    return "Flags=" + std::to_string(Flags) + " When=" + std::to_string(When) + " WeekDay=" + std::to_string(WeekDay) +
           " Repeat=" + std::to_string(Repeat) + " Time=" + std::to_string(minutes) +
           " LastDate=" + std::to_string(int64_t(day)) + " LastTime=" + std::to_string(lastMinutes) +
           " Batch=" + QuoteKeyValue(Batch, false) + " Profile=" + QuoteKeyValue(Profile, false);
}

// Reads back what GetText wrote, exact to the minute. A text without When gives a schedule that is
// off. LastSite, Thread and Busy are not part of the text and stay as they are.
void TBatchSchedule::SetText(const AnsiString& text)
{
    Flags = uint32_t(GetKeyInt(text, "Flags", 0));
    When = GetKeyInt(text, "When", 0);
    WeekDay = GetKeyInt(text, "WeekDay", 0);
    Repeat = GetKeyInt(text, "Repeat", 0);
    TimeOfDay = GetKeyInt(text, "Time", 0) / 1440.0;
    LastRun = GetKeyInt(text, "LastDate", 0) + GetKeyInt(text, "LastTime", 0) / 1440.0;
    Batch = GetKeyValue(text, "Batch");
    Profile = GetKeyValue(text, "Profile");
}

// WeekDay is clamped because SetText takes any number from the registry and the value is used here
// as an index into the seven day names.
AnsiString TBatchSchedule::Describe() const
{
    AnsiString text = "Execute batch: " + Batch;
    if (When == 0)
        text += " (off)";
    else if (When == 1)
        text += " at: " + FormatSettings().LongDayNames[std::clamp(WeekDay, 0, 6)] + ", " +
                FormatDateTime(FormatSettings().ShortTimeFormat, TimeOfDay);
    else if (When == 2)
        text += " immediately";
    if (Repeat != 0)
        text += ", Repeat every " + std::to_string(Repeat) + " hours.";
    return text;
}

bool TBatchSchedule::IsDue(TDateTime now) const
{
    // After its first run a repeating schedule goes by the interval alone: with Repeat 6 and a
    // last run at 45000.5 it is due from 45000.75. A LastRun of 0 means that it has not run yet,
    // and When decides below.
    if (Repeat != 0 && LastRun != 0)
        return now >= LastRun + Repeat / 24.0;
    if (When == 2)
        return true;
    // DayOfWeek counts Sunday as 1, so WeekDay 0 is Sunday. The schedule stays due from its time
    // until midnight, not just in that minute. The small tolerance, under a tenth of a
    // millisecond, absorbs the rounding of day fractions.
    if (When == 1)
        return DayOfWeek(now) - 1 == WeekDay && now - std::floor(now) >= TimeOfDay - 1e-9;
    return false;
}

void TBatchSchedule::DeferOneHour(TDateTime now)
{
    // A schedule that is still armed, such as a repeating one, keeps its own timing.
    if (When != 0)
        return;
    // Day and time are both taken from the later moment, so midnight is crossed correctly: 23:30
    // on a Saturday gives WeekDay 0 and 00:30.
    const TDateTime later = now + 1.0 / 24.0;
    When = 1;
    WeekDay = DayOfWeek(later) - 1;
    TimeOfDay = later - std::floor(later);
    LogStatus("Deferred until " + DateTimeToStr(later));
}

namespace {
// The profile named, else the default (current) one.
TRemoteConfig* ScheduleProfile(const AnsiString& name)
{
    // Names are compared without regard to case. An empty name matches no profile and so leads to
    // the default.
    if (Config != nullptr)
        for (int i = 0; i < Config->ProfileCount(); ++i)
            if (!name.empty() && SameText(Config->Profiles[i], name))
                return Config->Profile(i);
    return Config != nullptr && Config->CurrentProfile != nullptr ? Config->CurrentProfile : CurrentRemoteConfig;
}
} // namespace

void TBatchSchedule::Run()
{
    // Clears a stop request left by an earlier StopRunningBatches, which would otherwise end this
    // run before its first job.
    StopBatches = false;
    LastRun = BatchNow();
    // A schedule without an interval runs once. Switching it off here is also what allows
    // DeferOneHour to arm it again, and saving it before the first job keeps a restart in
    // mid-batch from running it a second time.
    if (Repeat == 0)
        When = 0;
    SaveBatchSchedules();
    // The batch runs on its schedule's profile (or the default one).
    TRemoteConfig* remembered = nullptr;
    const bool switched = BatchLink().UseProfile != nullptr;
    if (switched)
        remembered = BatchLink().UseProfile(ScheduleProfile(Profile));
    try {
        AnsiString path;
        if (!ResolvePeerFile(Batch, path))
            throw std::runtime_error("Refused batch file name " + Batch);
        // The whole file is read before the first job, so changes made to it during the run have
        // no effect on that run.
        std::vector<TBatchData> records = LoadBatchRecords(ReadFileBytes(path));
        for (auto& job : records) {
            // Looked at between jobs only; a job under way is carried through to its end.
            if (StopBatches)
                break;
            // False means that the site was not reached, and the remaining jobs are dropped. A
            // deferred run reads the file again and begins with its first record, not where this
            // one stopped.
            if (!RunBatchJob(job, 0, &LastSite)) {
                LogStatus("Batch \"" + Batch + "\" could not be executed.");
                if (When == 0) {
                    DeferOneHour(BatchNow());
                    SaveBatchSchedules(); // a deferral survives a restart
                }
                break;
            }
        }
    } catch (const std::exception& e) {
        LogStatus(AnsiString("TBatchSchedule.Run:Exception=") + e.what());
    }
    // Reached after a caught exception as well. The link is closed while the batch's profile is
    // still current, and only then is the earlier profile brought back.
    if (BatchLink().Disconnect)
        BatchLink().Disconnect();
    if (switched && BatchLink().RestoreProfile)
        BatchLink().RestoreProfile(remembered);
}

// The threaded engine's counterpart of the deferral in Run. For a repeating schedule DeferOneHour
// changes nothing, as its When is not 0, and the next interval brings the next try.
void DeferBatch(TBatchSchedule& schedule)
{
    LogStatus("Batch \"" + schedule.Batch + "\" did not completely execute.");
    schedule.DeferOneHour(BatchNow());
    SaveBatchSchedules();
}

// ---- the list

void LoadBatchSchedules()
{
    // This destroys the schedules in the list, so none may be running: a batch thread holds a
    // reference to its own.
    BatchSchedules.clear();
    TRegistry reg(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(GetRegKey() + "\\Batches"))
        return;
    try {
        const int32_t count = reg.ValueExists("Count") ? reg.ReadInteger("Count") : 0;
        // Values are numbered from Batch1. A gap in the numbers is skipped and closed by the next
        // save, and the limit of 10000 bounds the loop whatever Count says.
        for (int32_t i = 1; i <= count && i <= 10000; ++i) {
            const AnsiString name = "Batch" + std::to_string(i);
            if (!reg.ValueExists(name))
                continue;
            auto s = std::make_unique<TBatchSchedule>();
            s->SetText(reg.ReadString(name));
            BatchSchedules.push_back(std::move(s));
        }
    } catch (const std::exception& e) {
        LogStatus(AnsiString("Batch schedules: ") + e.what());
    }
}

void SaveBatchSchedules()
{
    // Run saves from a batch thread while the GUI thread may be saving too. The lock keeps one
    // thread's deleting and rewriting of the key from mixing with the other's.
    static std::mutex saving;
    std::lock_guard lock(saving);
    // The registry file is replaced as a whole (temporary file and rename) on every write.
    TRegistry reg(HKEY_LOCAL_MACHINE);
    const AnsiString key = GetRegKey() + "\\Batches";
    // The key is emptied first, or a list that shrank from three schedules to two would leave an
    // old Batch3 behind.
    reg.DeleteKey(key);
    if (!reg.OpenKey(key, true))
        return;
    reg.WriteInteger("Count", int32_t(BatchSchedules.size()));
    for (size_t i = 0; i < BatchSchedules.size(); ++i)
        reg.WriteString("Batch" + std::to_string(i + 1), BatchSchedules[i]->GetText());
}

void JoinBatchThreads()
{
    std::vector<std::thread> threads;
    {
        // The threads are taken out under the lock but joined after it is released, so the lock is
        // not held during a wait as long as a job.
        std::lock_guard lock(ThreadsLock);
        threads.swap(BatchThreads);
    }
    for (auto& t : threads)
        if (t.joinable())
            t.join();
}

void FreeBatchSchedules()
{
    // The order matters: the stop request shortens the wait, the join ends the threads that refer
    // to schedules, and after that the schedules can be destroyed.
    StopBatches = true;
    JoinBatchThreads();
    for (auto& s : BatchSchedules)
        if (s->Thread)
            s->Thread.reset();
    BatchSchedules.clear();
}

namespace {
TRemoteConfig* ProfileNamed(const AnsiString& name)
{
    // The same lookup as in ScheduleProfile. The two must agree, because this one chooses the kind
    // of engine and the other the profile that Run uses.
    if (Config != nullptr)
        for (int i = 0; i < Config->ProfileCount(); ++i)
            if (!name.empty() && SameText(Config->Profiles[i], name))
                return Config->Profile(i);
    return Config != nullptr && Config->CurrentProfile != nullptr ? Config->CurrentProfile : CurrentRemoteConfig;
}

// Threaded engines that ended: their schedules are free again, incomplete ones deferred.
void ReapThreadedBatches()
{
    for (auto& s : BatchSchedules)
        if (s->Thread && !s->Thread->Running()) {
            // Read before the reset, which may destroy the engine along with its count.
            const bool incomplete = s->Thread->UnfinishedJobs() > 0;
            s->Thread.reset();
            s->Busy = false;
            // Here on the GUI thread (the heartbeat), as deferrals must be.
            if (incomplete)
                DeferBatch(*s);
        }
}
} // namespace

void StartBatchIfDue(TBatchSchedule& schedule)
{
    // One holder of the main-thread engine holds back every start, threaded ones included. When is
    // tested apart from IsDue because IsDue looks at the interval first and would call a
    // switched-off repeating schedule due.
    if (RunningBatches.load() >= 1 || schedule.When == 0 || schedule.Busy || !schedule.IsDue(BatchNow()))
        return;
    LogStatus(schedule.Describe());
    TRemoteConfig* profile = ProfileNamed(schedule.Profile);
    // A TCP profile gets an engine of its own. RunningBatches is not raised on this path, so
    // further TCP schedules can start in the same pass.
    if (profile != nullptr && profile->RemoteMethod == 1) {
        AnsiString path;
        std::vector<TBatchData> jobs;
        try {
            if (ResolvePeerFile(schedule.Batch, path))
                jobs = LoadBatchRecords(ReadFileBytes(path));
        } catch (const std::exception& e) {
            // A batch file gone since it was scheduled: the run is deferred, not the program ended.
            TraceLog(AnsiString("RunBatch Exception: ") + e.what());
        }
        TEngineSettings settings;
        settings.Unit = uint32_t(UnitNumber);
        settings.Password = profile->Password;
        settings.Caller = true;
        auto engine = std::make_shared<TThreadComm>(settings);
        StopBatches = false;
        // The same bookkeeping as in Run, and needed before StartBatch: DeferBatch arms the
        // schedule again only if When is already 0.
        schedule.LastRun = BatchNow();
        if (schedule.Repeat == 0)
            schedule.When = 0;
        SaveBatchSchedules();
        if (engine->StartBatch(std::move(jobs), profile->RemotePort)) {
            schedule.Thread = std::move(engine);
            schedule.Busy = true;
        } else
            DeferBatch(schedule);
        return;
    }
    // The main-thread engine: one batch thread holds it.
    ++RunningBatches;
    // Count and flag are set before the thread exists, so the next schedule in the same pass
    // already finds the engine taken.
    schedule.Busy = true;
    std::lock_guard lock(ThreadsLock);
    // The schedule is captured by reference and must outlive the thread. An exception leaving a
    // thread function would end the program, so all are caught, and the two lines after the try
    // still run; without them no further batch could start.
    BatchThreads.emplace_back([&schedule] {
        try {
            schedule.Run();
        } catch (...) {
        }
        schedule.Busy = false;
        --RunningBatches;
    });
}

void RunDueBatches()
{
    ReapThreadedBatches();
    // During the first 30 seconds even a schedule set to run immediately waits. Ended engines are
    // collected above regardless of that.
    if (BatchSchedules.empty() || MsSinceStart() < 30000)
        return;
    for (auto& s : BatchSchedules)
        StartBatchIfDue(*s);
}

namespace {
// The data folder as it stood when the last look for a dropped ".\$AUTO.XBT" found none.
// While it stands so (no name added, taken out or renamed in it), nothing was dropped since,
// and the look, a case-blind search of the folder, is not made again. A folder changed less
// than kAutoBatchStampSettleS before the look is not trusted: a file system that keeps
// coarse times could give a drop made just after it the same times.
struct TFolderStamp {
    AnsiString Path;
    // Device and inode reveal a different folder put in place under the same path.
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified{}, Changed{};
    bool Valid = false;
};
constexpr time_t kAutoBatchStampSettleS = 3;
TFolderStamp AutoBatchNoneSeen;

TFolderStamp StampFolder(const AnsiString& path)
{
    TFolderStamp stamp;
    struct stat st {};
    // A failed stat gives a stamp that is not valid, matches nothing and so leads to a fresh look.
    if (::stat(path.c_str(), &st) != 0)
        return stamp;
    const time_t now = ::time(nullptr);
    // With the clock at 100, a folder modified at 98 is too recent and one modified at 97 is
    // accepted. A modification time in the future gives a negative difference and is not accepted
    // either.
    if (now - st.st_mtim.tv_sec < kAutoBatchStampSettleS)
        return stamp;
    stamp = TFolderStamp{path, st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, true};
    return stamp;
}

bool SameStamp(const TFolderStamp& a, const TFolderStamp& b)
{
    const auto same = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
    // Both stamps must be valid; two empty ones would otherwise be equal and suppress a look that
    // is needed.
    return a.Valid && b.Valid && a.Path == b.Path && a.Device == b.Device && a.Inode == b.Inode &&
           same(a.Modified, b.Modified) && same(a.Changed, b.Changed);
}
} // namespace

void CheckAutoBatch()
{
    if ((InternetSettings::MailFlags & 4) != 0)
        return;
    // Taken before the look: a drop made during it changes the folder after the stamp.
    const TFolderStamp stamp = StampFolder(DataRoot());
    if (SameStamp(stamp, AutoBatchNoneSeen))
        return;
    AnsiString xbt, btc;
    // When nothing is found the stamp is kept, so an unchanged folder is not searched next time. A
    // stamp that had not settled is kept as not valid, and the search is repeated.
    if (!ResolvePeerPath(".\\$AUTO.XBT", xbt) || !ResolvePeerPath(".\\$AUTO.BTC", btc) || !FileExists(xbt)) {
        AutoBatchNoneSeen = stamp;
        return;
    }
    // Forgotten even if the rename below fails, so that a file still waiting is looked for again.
    AutoBatchNoneSeen = TFolderStamp{};
    try {
        // rename() replaces an existing .BTC in one step.
        if (std::rename(xbt.c_str(), btc.c_str()) != 0)
            return;
        // The file runs under its new name, so the next check does not find it again, and another
        // $AUTO.XBT can be dropped in the meantime as a batch of its own.
        TBatchSchedule once;
        once.Batch = ".\\$AUTO.BTC";
        ++RunningBatches;
        // The destructor lowers the count however the block is left, by an exception too; a count
        // left raised would hold back all scheduled starts.
        struct TRelease {
            ~TRelease() { --RunningBatches; }
        } release;
        // The temporary schedule is not in the list: its run saves the list unchanged.
        once.Run();
    } catch (const std::exception& e) {
        if (Config != nullptr && Config->TrackRemote)
            AppendTimestampedLine(GetLogFileName("Remote", false), AnsiString("Auto Batch Exception: ") + e.what(), false, 0);
    }
}

void StopRunningBatches()
{
    StopBatches = true;
    // The wait has a limit, so a return does not prove that the engine is free; RunningBatches
    // tells that.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The batch that holds the engine lets go after its job; the count is its own to lower.
    while (RunningBatches.load() > 0 && std::chrono::steady_clock::now() < until) {
        // Serving events keeps the windows alive during the wait. Without a Qt application object
        // the loop just sleeps and looks again.
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace kym

// ---- start-up

#include "display/uMenuCommands.h"
#include "display/uShellHooks.h"
#include "platform/sys/serial.h"
#include "remote/uSimpleComm.h"

namespace kym {

namespace {
// The engine batches drive: TCP through the connection processor, a direct COM port through a
// serial link of its own.
struct TBatchEngine {
    std::unique_ptr<TCommProcessor> Processor;
    // Serial works on a plain pointer to Port. Members are destroyed in reverse order, so
    // declaring Port first makes Serial go before it.
    std::unique_ptr<TSimpleComm> Port;
    std::unique_ptr<TCommObject> Serial;
};
TBatchEngine& BatchEngine()
{
    static TBatchEngine engine;
    return engine;
}

TEngineSettings CallerSettings(const TRemoteConfig* profile)
{
    TEngineSettings settings;
    settings.Unit = uint32_t(UnitNumber);
    settings.Password = profile != nullptr ? profile->Password : AnsiString();
    settings.Caller = true;
    return settings;
}
} // namespace

void InstallBatchHooks()
{
    auto& hooks = ShellHooks();
    hooks.RunningBatchCount = [] { return RunningBatches.load(); };
    // The main menu's batch list and "Connect Now" hold the engine while they run; "Connect
    // Now" during a batch offers to cancel it.
    MenuHooks().ChangeBatchCount = [](int32_t delta) { RunningBatches += delta; };
    MenuHooks().StopRunningBatches = [] { StopRunningBatches(); };
    hooks.CheckAutoBatch = [] { CheckAutoBatch(); };
    hooks.RunDueBatches = [] {
        // The schedules are read at the first heartbeat, not when the hooks are installed. The
        // flag is set before loading, so the load is not tried again at each heartbeat.
        static bool loaded = false;
        if (!loaded) {
            loaded = true;
            LoadBatchSchedules();
        }
        RunDueBatches();
    };
    auto& link = BatchLink();
    link.Method = [] { return CurrentRemoteConfig != nullptr ? CurrentRemoteConfig->RemoteMethod : 0; };
    link.Connect = [](const AnsiString& address, uint32_t flags) -> TPacketEngine* {
        TRemoteConfig* profile = CurrentRemoteConfig;
        auto& e = BatchEngine();
        if (profile != nullptr && profile->RemoteMethod == 1) {
            if (!e.Processor)
                e.Processor = std::make_unique<TCommProcessor>(CallerSettings(profile));
            return e.Processor->ConnectTo(address, profile->RemotePort, flags) ? e.Processor->Engine() : nullptr;
        }
        // The sign of RemotePort picks the line: above 0 is a modem line, 0 is none, and below 0
        // is a COM port by its number, so -3 opens COM3.
        if (profile != nullptr && profile->RemotePort > 0)
            return ConnectModemForBatch(address); // a modem line of the main-thread session
        if (profile == nullptr || profile->RemotePort == 0)
            return nullptr;
        if (MainEngine() != nullptr)
            return ConnectModemForBatch(address); // the session's COM port (opened for the batch)
        // A direct link that is still up serves the next job without a new handshake; the address
        // plays no part on this route.
        if (e.Serial && e.Serial->LinkUp())
            return e.Serial.get();
        const int fd = OpenSerialPort("COM" + std::to_string(-profile->RemotePort));
        if (fd < 0)
            return nullptr;
        e.Port = std::make_unique<TSimpleComm>();
        e.Port->AttachHandle(fd);
        e.Serial = std::make_unique<TCommObject>(CallerSettings(profile));
        e.Serial->SetStream(e.Port.get());
        e.Serial->SetPacketLimit(kSerialPacket);
        if (!e.Serial->Handshake()) {
            // Serial goes first because it still points to Port.
            e.Serial.reset();
            e.Port.reset();
            return nullptr;
        }
        return e.Serial.get();
    };
    link.UseProfile = [](TRemoteConfig* profile) { return UseSessionProfile(profile); };
    link.RestoreProfile = [](TRemoteConfig* profile) { RestoreSessionProfile(profile); };
    // Nothing records which route Connect took, so each is closed in turn. The disconnect codes
    // are sent while Port still exists. The processor object is kept for the next batch, while the
    // serial pair is dropped and built anew.
    link.Disconnect = [] {
        EndModemBatch();
        auto& e = BatchEngine();
        if (e.Processor)
            e.Processor->Disconnect();
        if (e.Serial && e.Serial->LinkUp())
            e.Serial->SendDisconnectCodes(false);
        e.Serial.reset();
        e.Port.reset();
    };
}

} // namespace kym
