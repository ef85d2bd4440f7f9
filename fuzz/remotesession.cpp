// A caller's byte stream into a session of the threaded engine, as a caller reaches a unit:
// before and after the password. The session is the one the unit's server starts for an
// accepted caller, answered here on the fuzz thread instead of its own, in turns with the
// caller (fuzz/common/session_peer.h). Whatever arrives, the session answers, refuses or drops
// it, never crashes, never hangs, and never writes outside its data root.
// The input's first byte chooses how the caller sends the rest.
//
// Nothing waits on the clock: the caller's connection is a local socket pair (the session
// reads and writes it through the same socket calls as an accepted TCP connection, without
// the connect, accept and close of a TCP connection for every input), and the session's
// clock moves only while it waits, by as long as it would wait, while the wait itself returns
// at once. A session waiting for an answer that never comes, or a password waiting for its
// turn, thus runs through its time limits in a few thousand quick turns.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "net/uSimpleSock.h"
#include "remote/uRemoteEngine.h"
#include "remote/uThreadComm.h"
#include "fuzz/common/session_peer.h"

using namespace kym;
using namespace kym::fuzz;

namespace {

// Every input's session has this many turns after the caller hung up to notice it.
constexpr int kHangUpTurns = 1000;
// Socket buffers of both ends, as the unit's server gives an accepted connection.
constexpr int kBufferBytes = 0x40000;

// The clock of the session and of the unit's password checks.
int64_t Now = 0;

class TFuzzSession : public TThreadComm {
public:
    using TThreadComm::TThreadComm;
    void Pump(int ms) override
    {
        Now += ms;
        TThreadComm::Pump(0);
    }

protected:
    void Idle(int ms) override
    {
        Now += ms;
        TThreadComm::Idle(0);
    }
};

const TEngineSettings& Unit()
{
    static const TEngineSettings settings = [] {
        TEngineSettings made = PrepareUnit();
        RemoveStaleSpools();
        LoginGuard().Ticks = [] { return Now; };
        return made;
    }();
    return settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Under libFuzzer: the unit is set up, and a caller logs in once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Unit();
    LogInOnceBeforeTheInputs(LLVMFuzzerTestOneInput);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TEngineSettings& settings = Unit();
    if (size == 0)
        return 0;
    // Failed passwords of earlier inputs must not lock the next one out.
    LoginGuard().Clear();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    for (int fd : fds) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kBufferBytes, sizeof kBufferBytes);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kBufferBytes, sizeof kBufferBytes);
    }
    auto accepted = std::make_unique<TSimpleSock>();
    accepted->AttachHandle(fds[0]);
    TFuzzSession session(settings);
    session.Ticks = [] { return Now; };
    session.PeerAddress = "127.0.0.1";
    if (!session.TakeClient(std::move(accepted)))
        std::abort();
    PlayCaller(fds[1], [&session] { session.Pump(0); }, kUnit, kCaller, kPassword, data, size);
    // The session ends once it sees the hang-up.
    for (int turn = 0; turn < kHangUpTurns && session.LinkUp(); ++turn)
        session.Pump(0);
    if (session.LinkUp())
        std::abort(); // a session that outlives its caller is a hang
    ClearUnitRoot();
    return 0;
}
