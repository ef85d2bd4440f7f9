/*
 * Drives the periodic work of the main window from one timer tick. Tick compares the wall clock
 * with the monotonic clock, runs the polling steps in a fixed order and then stores both times for
 * the next tick. The daily reboot depends on that stored start time, since it looks for its moment
 * between two ticks. Most outside work goes through optional hooks, and an unset one is skipped or
 * answers a neutral value. A remote command waits in a single slot until the end of a tick.
 */
#include "display/uHeartbeat.h"

#include <cstdlib>

#include "display/uShellHooks.h"
#include "foundation/dutils_routines.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/system.h"

namespace kym {

namespace {

constexpr double kMsPerDay = 86400000.0;

const QObject* gHeartbeatTimer = nullptr;

template <class R> R Ask(const std::function<R()>& hook, R neutral)
{
    return hook ? hook() : neutral;
}

int32_t RunningBatches()
{
    return Ask<int32_t>(ShellHooks().RunningBatchCount, 0);
}

} // namespace

void SetHeartbeatTimer(const QObject* timer)
{
    gHeartbeatTimer = timer;
}

// The null test matters while no timer is registered: a null object would otherwise equal the null
// gHeartbeatTimer. The pointer is compared, not dereferenced.
bool IsHeartbeatTimer(const QObject* object)
{
    return object != nullptr && object == gHeartbeatTimer;
}

double RebootMoment(bool random, int32_t unitNumber, int64_t day, TDateTime rebootTime)
{
    if (!random)
        return rebootTime - double(Trunc(rebootTime));
    const int64_t unit = unitNumber;
    // Unit 37 on day 45000 gives 0.7 + (45037 % 100) / 1000 = 0.737, about 17:41. For non-negative
    // input the sum stays at or below 0.999, so it never leaves the day.
    return std::abs(unit % 10) / 10.0 + double((day ^ unit) % 100) / 1000.0;
}

bool RebootDue(TDateTime lastTick, TDateTime tickStart, double moment, int32_t rebootDays)
{
    const TDateTime today = DateOf(tickStart);
    const TDateTime due = today + moment;
    // Open at lastTick and closed at tickStart, so a moment falling exactly on a tick is matched
    // by that tick and not again by the next.
    if (!(lastTick < due && due <= tickStart))
        return false;
    const int weekday = DayOfWeek(today); // 1 = Sunday
    // Wednesday is weekday 4, so it tests bit 3 (value 8).
    return (rebootDays & (1 << (weekday - 1))) != 0;
}

TMainHeartbeat::TMainHeartbeat() : FStartTick(GetTickCount()), Reboot(&RebootSystem) {}

void TMainHeartbeat::Tick(TDateTime tickStart)
{
    const uint64_t tickMs = GetTickCount64();
    if (FLastTick != 0) {
        const double wallMs = (tickStart - FLastTick) * kMsPerDay;
        const double monotonicMs = double(tickMs - FLastTickMs);
        // A slow tick or a long stall moves both clocks alike and passes; a clock set by more than
        // two seconds does not. TimeChanged then makes the interval that DailyReboot tests empty.
        if (std::abs(wallMs - monotonicMs) > double(kClockJumpMs))
            TimeChanged(tickStart);
    }
    PollServices();
    CheckBatches();
    if (ShellHooks().PollInternet)
        ShellHooks().PollInternet();
    if (DebugFlag)
        ShowDebugStatus();
    if (ShellHooks().UpdateModemLights)
        ShellHooks().UpdateModemLights();
    ReopenDroppedLink();
    DailyReboot(tickStart);
    PollEmailRobot(tickStart);
    RunPendingCommand();
    // Must follow DailyReboot, which still needs the previous tick's start.
    FLastTick = tickStart;
    FLastTickMs = tickMs;
}

void TMainHeartbeat::PollServices()
{
    if (ShellHooks().WeatherTimerTick)
        ShellHooks().WeatherTimerTick();
    if (ShellHooks().PollComm)
        ShellHooks().PollComm();
}

void TMainHeartbeat::CheckBatches()
{
    if (RunningBatches() > 0)
        return;
    // Unsigned subtraction keeps the elapsed time right when the 32-bit tick count wraps to zero.
    if (uint32_t(GetTickCount() - FStartTick) > kAutoBatchIntervalMs) {
        FStartTick = GetTickCount();
        if (ShellHooks().CheckAutoBatch)
            ShellHooks().CheckAutoBatch();
    }
    if (ShellHooks().RunDueBatches)
        ShellHooks().RunDueBatches();
}

void TMainHeartbeat::ShowDebugStatus()
{
    AnsiString text = MemoryUsageText();
    if (const int32_t batches = RunningBatches(); batches > 0)
        text += " B=" + IntToStr(batches);
    if (const int32_t sessions = Ask<int32_t>(ShellHooks().InternetSessionsInUse, 0); sessions > 0)
        text += " I=" + IntToStr(sessions);
    // Without DebugCaption to compare against, the text is set on every debug tick.
    if (SetDebugCaption && (!DebugCaption || DebugCaption() != text))
        SetDebugCaption(text);
}

void TMainHeartbeat::ReopenDroppedLink()
{
    const TShellHooks& hooks = ShellHooks();
    if (!Ask<bool>(hooks.RestartPending, false) || RunningBatches() > 0)
        return;
    if (CurrentRemoteConfig == nullptr || CurrentRemoteConfig->Creation || Ask<bool>(hooks.ClosedOnPurpose, false))
        return;
    if (hooks.CloseRemoteSession)
        hooks.CloseRemoteSession();
    if (hooks.SetRemoteStatus)
        hooks.SetRemoteStatus("Re-Initializing");
    if (hooks.OpenRemoteSession)
        hooks.OpenRemoteSession();
    if (hooks.SetRemoteStatus)
        hooks.SetRemoteStatus("Idle");
}

void TMainHeartbeat::DailyReboot(TDateTime tickStart)
{
    // With FLastTick still 0, any moment already past today would count as due and a fresh start
    // could reboot at once.
    if (FLastTick == 0 || Config == nullptr || !Config->RebootOn)
        return;
    const int64_t day = Trunc(tickStart);
    const double moment = RebootMoment(Config->RebootRandom, UnitNumber, day, Config->RebootTime);
    if (!RebootDue(FLastTick, tickStart, moment, Config->RebootDays))
        return;
    if (ShowStatus)
        ShowStatus("Performing Daily Reboot");
    // A refused reboot is not retried: the moment has passed for today.
    if (Reboot && !Reboot() && ShowStatus)
        ShowStatus("Daily Reboot Refused");
}

void TMainHeartbeat::PollEmailRobot(TDateTime tickStart)
{
    const TShellHooks& hooks = ShellHooks();
    const int32_t interval = Ask<int32_t>(hooks.EmailIntervalMinutes, 0);
    if (interval == 0 || !hooks.PollMailbox || Ask<bool>(hooks.EmailRobotBusy, false))
        return;
    const TDateTime lastRun = Ask<TDateTime>(hooks.EmailRobotLastRun, 0);
    // Dates count in days, so 1440 turns the difference into minutes. A missing last run reads as
    // 0, which makes the poll due immediately.
    if ((tickStart - lastRun) * 1440 > interval)
        hooks.PollMailbox();
}

void TMainHeartbeat::RunPendingCommand()
{
    if (FPendingCommand.empty())
        return;
    const AnsiString command = FPendingCommand;
    // Cleared before the call, so a command queued while PostRunSchedule runs is kept for the next
    // tick.
    FPendingCommand.clear();
    if (PostRunSchedule)
        PostRunSchedule(command);
}

void TMainHeartbeat::QueueRemoteCommand(const AnsiString& text, int32_t flags)
{
    // Replaces a command still waiting; there is no queue behind it.
    FPendingCommand = text;
    if ((flags & kQueueSetsMaster) == 0 || Config == nullptr)
        return;
    Config->MasterSchedule = text;
    try {
        Config->Save(GetRegKey());
    } catch (const Exception& e) {
        // A failed save is just reported: the new master schedule stays in memory and the command
        // still runs.
        if (ShowStatus)
            ShowStatus("Exception: " + e.Message());
    }
}

void TMainHeartbeat::TimeChanged(TDateTime now)
{
    FLastTick = now;
}

} // namespace kym
