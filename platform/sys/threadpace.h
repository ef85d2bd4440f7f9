// Raised scheduling for threads that must keep time on a busy machine (implemented with the
// helper threads in process.cpp, which follow their caller's).
#pragma once

#include <cstdint>

namespace kym {

// Raised scheduling for the threads that keep a display's frames on time on a machine whose
// processors are busy with other work: the thread that steps and presents a transition, while
// it runs, and the helpers that share out its work. A raised thread preempts ordinary ones, so
// only threads whose every wait sleeps (no spinning without limit) are raised, and only for
// work bounded in time.
enum class TThreadPace : uint8_t {
    Normal,   // as the thread was made
    Nice,     // a lower nice value (RLIMIT_NICE or CAP_SYS_NICE allows it)
    RealTime, // SCHED_RR (RLIMIT_RTPRIO or CAP_SYS_NICE allows it)
};
// The real-time priority asked for (lowered to RLIMIT_RTPRIO where that is lower), and the
// nice value asked for when real time is refused.
inline constexpr int kRaisedRtPriority = 10;
inline constexpr int kRaisedNice = -10;
// Raises the calling thread: SCHED_RR where allowed, else the lowest nice value allowed down to
// kRaisedNice, else nothing (Normal; errno-style reason in *refusal). Calling it again on a
// raised thread changes nothing.
TThreadPace RaiseThreadPace(int* refusal = nullptr);
// Puts the calling thread back as it was before RaiseThreadPace.
void RestoreThreadPace();
// What RaiseThreadPace gave the calling thread (Normal when it never asked, or after Restore).
TThreadPace CurrentThreadPace();
// Whether RaiseThreadPace raises at all: on unless a benchmark measures without it.
void SetThreadPaceRaising(bool allowed);

} // namespace kym
