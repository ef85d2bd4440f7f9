// The main window's heartbeat: every 50 ms it lets the periodic services do their work,
// re-opens a dropped answering link, performs the optional daily reboot and finally runs the
// pending command. The window owns one TMainHeartbeat and calls Tick from its timer.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"

class QObject;

namespace kym {

// Interval of the main window's timer.
inline constexpr int kHeartbeatIntervalMs = 50;
// How often a dropped ".\$AUTO.XBT" is looked for.
inline constexpr uint32_t kAutoBatchIntervalMs = 30000;
// A difference this large between the wall clock's and the monotonic clock's progress
// since the last tick means the system clock was set.
inline constexpr int64_t kClockJumpMs = 2000;
// Bit of QueueRemoteCommand's flags: the command also becomes the master schedule.
inline constexpr int32_t kQueueSetsMaster = 0x20000;

// The daily reboot's moment as a fraction of the day. Semi-random: the unit's last digit picks
// the tenth of the day and a part of up to 0.099 day that changes from day to day is added
// (day: whole days since 1899-12-30). Otherwise the time of day of the configured time.
double RebootMoment(bool random, int32_t unitNumber, int64_t day, TDateTime rebootTime);
// True when today's moment lies in (lastTick, tickStart] and today's weekday is in the set
// (bit 0 Sunday ... bit 6 Saturday).
bool RebootDue(TDateTime lastTick, TDateTime tickStart, double moment, int32_t rebootDays);

// The timer that drives the heartbeat while the main window has one (nullptr otherwise). Its
// ticks change nothing on a display window by themselves, so a play loop waiting for the next
// thing due on its page sleeps through them instead of stepping 20 times a second.
void SetHeartbeatTimer(const QObject* timer);
bool IsHeartbeatTimer(const QObject* object);

class TMainHeartbeat {
public:
    TMainHeartbeat();

    AnsiString FPendingCommand;  // the path the next tick runs; empty = none
    TDateTime FLastTick = 0;     // start of the previous tick; 0 before the first
    uint32_t FStartTick = 0;     // clock of the automatic batch check
    bool DebugFlag = false;

    // What the tick reaches outside the services: the window's run-schedule message, its
    // status line, the caption of the debug status button, and the system's reboot.
    std::function<void(const AnsiString& path)> PostRunSchedule;
    std::function<void(const AnsiString& text)> ShowStatus;
    std::function<AnsiString()> DebugCaption;
    std::function<void(const AnsiString& text)> SetDebugCaption;
    std::function<bool()> Reboot;

    // One tick started at tickStart (the wall clock's Now).
    void Tick(TDateTime tickStart);
    // A command from a remote controller; flags with kQueueSetsMaster also make it the
    // master schedule and save the settings.
    void QueueRemoteCommand(const AnsiString& text, int32_t flags);
    // The system clock was set: no reboot for a moment the clock jumped over.
    void TimeChanged(TDateTime now);

private:
    void PollServices();
    void CheckBatches();
    void ShowDebugStatus();
    void ReopenDroppedLink();
    void DailyReboot(TDateTime tickStart);
    void PollEmailRobot(TDateTime tickStart);
    void RunPendingCommand();

    uint64_t FLastTickMs = 0; // monotonic time of the previous tick
};

} // namespace kym
