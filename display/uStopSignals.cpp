/*
 * Brings SIGTERM and SIGINT into the event loop through a pipe. The handler writes the signal's
 * number, the notifier wakes ReadPipe, and that calls the callback, or keeps the number for
 * SetOnStop when there is none yet. The pipe and previous actions are globals, so one object at a
 * time may exist.
 */
#include "display/uStopSignals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iterator>
#include <string>

#include <QSocketNotifier>

#include "foundation/uBase.h"

namespace kym {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT};

// The self-pipe: the handler writes to [1], the event loop reads [0].
int gPipe[2] = {-1, -1};
struct sigaction gPrevious[2];

void StopSignalHandler(int signal)
{
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal for the loop: one more changes nothing.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &number, 1);
    errno = saved;
}

AnsiString SignalName(int signal)
{
    return signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : AnsiString("signal ") + std::to_string(signal);
}

} // namespace

TStopSignals::TStopSignals()
{
    // Non-blocking, so that a full pipe can't hang the handler and ReadPipe's loop ends once the
    // pipe is empty.
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
        LogSystemLine("SIGTERM and SIGINT not handled: no pipe for them");
        return;
    }
    FNotifier = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { ReadPipe(); });
    struct sigaction action {};
    action.sa_handler = &StopSignalHandler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Handlers go in last, when the pipe and its reader are ready.
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &action, &gPrevious[i]);
}

TStopSignals::~TStopSignals()
{
    if (gPipe[0] < 0)
        return;
    // The previous actions return before the pipe closes, or a late signal would write to a closed
    // descriptor.
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &gPrevious[i], nullptr);
    FNotifier.reset();
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void TStopSignals::SetOnStop(std::function<void(int signal)> onStop)
{
    FOnStop = std::move(onStop);
    // A signal that came before the callback is delivered here, once.
    if (FOnStop && !FHandedOver) {
        FHandedOver = true;
        FOnStop(FReceived);
    }
}

void TStopSignals::ReadPipe()
{
    unsigned char numbers[16];
    ssize_t got;
    while ((got = ::read(gPipe[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            FReceived = numbers[i];
            LogSystemLine("Program asked to end by " + SignalName(FReceived));
            // Without a callback only the latest number is kept: SIGINT then SIGTERM hands over
            // SIGTERM alone.
            if (FOnStop)
                FOnStop(FReceived);
            else
                FHandedOver = false;
        }
    }
}

} // namespace kym
