// A caller's byte stream into the main-thread engine, over loopback as a caller reaches an
// answering unit's TCP port: before and after the password. The engine runs on this thread,
// as on the GUI thread, polled as the heartbeat polls it, in turns with the caller
// (fuzz/common/session_peer.h). Whatever arrives, the engine answers, refuses or drops it,
// never crashes, never hangs, and never writes outside its data root.
// The input's first byte chooses how the caller sends the rest.
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "remote/uCommunications.h"
#include "remote/uRemoteEngine.h"
#include "fuzz/common/session_peer.h"

using namespace kym;
using namespace kym::fuzz;

namespace {

// Polls to accept a caller, and after the caller hung up, to notice it.
constexpr int kAcceptPolls = 1000;
constexpr int kHangUpPolls = 1000;

// The listening socket of this process on the port: its callers' sockets take its options.
int ListenerOf(int port)
{
    DIR* fds = opendir("/proc/self/fd");
    int found = -1;
    while (dirent* entry = fds ? readdir(fds) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t flagLength = sizeof listening;
        if (fd > 2 && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) == 0 && listening)
            found = fd;
    }
    if (fds)
        closedir(fds);
    return found;
}

TMainServer& Unit()
{
    static TMainServer* unit = [] {
        static int argc = 1;
        static char name[] = "fuzz_remotemainsession";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        const TEngineSettings settings = PrepareUnit();
        auto* made = new TMainServer(settings);
        if (!made->Listen(0, "127.0.0.1"))
            std::abort();
        // The unit's small packets go out at once, as the threaded engine's do: a caller's
        // socket takes the listener's setting. Without it a packet held back for the delayed
        // acknowledgement of the one before would leave the unit waiting for its answer.
        const int listener = ListenerOf(made->Port());
        int on = 1;
        if (listener < 0 || setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
            std::abort();
        return made;
    }();
    return *unit;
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
    TMainServer& unit = Unit();
    if (size == 0)
        return 0;
    // Failed passwords, penalties and log bounds of earlier inputs must not hold up the next.
    Admission().Reset(1);
    const int caller = ConnectLoopback(unit.Port());
    for (int poll = 0; poll < kAcceptPolls && caller >= 0 && !unit.HasCaller(); ++poll)
        unit.Poll(0);
    if (caller < 0 || !unit.HasCaller())
        std::abort();
    PlayCaller(caller, [&unit] { unit.Poll(0); }, kUnit, kCaller, kPassword, data, size);
    // The session ends once the engine sees the hang-up; the next input gets a fresh engine.
    for (int poll = 0; poll < kHangUpPolls && unit.HasCaller(); ++poll)
        unit.Poll(0);
    if (unit.HasCaller())
        std::abort(); // a session that outlives its caller is a hang
    unit.Poll(0); // the ended session's engine goes
    ClearUnitRoot();
    return 0;
}
