// Batch schedules: when each batch file runs and on which profile, the due rules, the runs on
// the main-thread engine (a batch thread, or the GUI thread for the auto batch) and on the
// threaded engine, deferral, the auto batch and stopping.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"
#include "remote/uBatch.h"

namespace kym {

class TPacketEngine;
class TRemoteConfig;
class TThreadComm;

// What a running batch needs of the main-thread engine: the engine connected to a site (the
// address by the profile's method; empty keeps the present connection), null when it could not
// be reached, and the disconnect at the end. The link's start-up fills it; tests replace it.
struct TBatchLink {
    std::function<TPacketEngine*(const AnsiString& address, uint32_t flags)> Connect;
    std::function<void()> Disconnect;
    // The current profile's method (0 serial or modem, 1 TCP).
    std::function<int32_t()> Method;
    // Makes the profile current with its main-thread session open (closing the one before);
    // gives the profile that was current. Null leaves the current profile as it is.
    std::function<TRemoteConfig*(TRemoteConfig* profile)> UseProfile;
    // After the batch: the session closed, the profile current again and, on an answering
    // unit, its session open again.
    std::function<void(TRemoteConfig* profile)> RestoreProfile;
};
TBatchLink& BatchLink();

// Options of a job run: bit 0 works on local files only, bit 1 inserts even when SCHED says no.
enum : uint32_t { broLocalOnly = 1, broForceInsert = 2 };
// Carries out one job; true when its site was reached (or no connection was asked for), also
// when the job itself failed (that is told in the logs, and the batch goes on).
bool RunBatchJob(const TBatchData& job, uint32_t options, AnsiString* lastSite);
// Logs one transfer: "[FAILURE] " lines to the Remote log, every line to the site's own log
// when "Track Remote" is on.
void ReportTransfer(const TBatchData& job, const AnsiString& lastSite, const AnsiString& source,
                    const AnsiString& dest, int count, bool success);

class TBatchSchedule {
public:
    AnsiString GetText() const;
    void SetText(const AnsiString& text);
    AnsiString Describe() const;
    bool IsDue(TDateTime now) const;
    // Runs the batch on the main-thread engine on the calling thread.
    void Run();
    // Re-arms a switched-off schedule one hour after now.
    void DeferOneHour(TDateTime now);

    AnsiString LastSite;
    uint32_t Flags = 0;
    int32_t When = 0; // 0 off, 1 weekday and time, 2 immediately
    int32_t WeekDay = 0;
    int32_t Repeat = 0;
    TDateTime TimeOfDay = 0;
    TDateTime LastRun = 0;
    AnsiString Batch;
    AnsiString Profile;
    // The threaded engine running it (a TCP profile), or none.
    std::shared_ptr<TThreadComm> Thread;
    std::atomic<bool> Busy{false};
};

extern std::vector<std::unique_ptr<TBatchSchedule>> BatchSchedules;
// Holders of the main-thread engine: each batch thread, the schedule dialog, the main window's
// batch and online commands.
extern std::atomic<int32_t> RunningBatches;
extern std::atomic<bool> StopBatches;
// The clock of the due rules and of the 30-second start-up grace (tests replace them).
extern std::function<TDateTime()> BatchNow;
extern std::function<int64_t()> MsSinceStart;

void LoadBatchSchedules();
void SaveBatchSchedules();
void FreeBatchSchedules();
void RunDueBatches();
void StartBatchIfDue(TBatchSchedule& schedule);
void CheckAutoBatch();
// Stops the main-thread engine's batches, waiting (serving the GUI) until they let go or 30 s.
void StopRunningBatches();
// A batch on the threaded engine ended incomplete (GUI thread).
void DeferBatch(TBatchSchedule& schedule);
// Waits for every batch thread to end (program end, tests).
void JoinBatchThreads();

// Installs the heartbeat's batch hooks.
void InstallBatchHooks();

} // namespace kym
