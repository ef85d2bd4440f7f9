// A caller's byte stream into a session of the threaded engine, over loopback as a caller
// reaches a unit: before and after the password. The session is the one the unit's server
// starts for an accepted caller, answered here on the fuzz thread instead of its own, in turns
// with the caller (fuzz/common/session_peer.h). Whatever arrives, the session answers, refuses
// or drops it, never crashes, never hangs, and never writes outside its data root.
// The input's first byte chooses how the caller sends the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "net/uSimpleSock.h"
#include "platform/net/net.h"
#include "remote/uRemoteEngine.h"
#include "remote/uThreadComm.h"
#include "fuzz/common/session_peer.h"

using namespace kym;
using namespace kym::fuzz;

namespace {

// Every input's session has this many turns after the caller hung up to notice it.
constexpr int kHangUpTurns = 1000;

struct TUnit {
    TEngineSettings Settings;
    TSimpleServerSocket Listener;
    int Port = 0;
};

TUnit& Unit()
{
    static TUnit* unit = [] {
        auto* made = new TUnit;
        made->Settings = PrepareUnit();
        RemoveStaleSpools();
        TSockAddrIn address{};
        if (!ParseDottedAddress("127.0.0.1", address) || !made->Listener.ListenOn(address, 5))
            std::abort();
        TSockAddrIn local{};
        if (!LocalSocketAddress(made->Listener.Handle(), local))
            std::abort();
        made->Port = SockAddrPort(local);
        return made;
    }();
    return *unit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TUnit& unit = Unit();
    if (size == 0)
        return 0;
    // Failed passwords of earlier inputs must not lock the next one out.
    LoginGuard().Clear();
    const int caller = ConnectLoopback(unit.Port);
    TSockAddrIn peer{};
    std::unique_ptr<TSimpleSock> accepted(AcceptConnection(&unit.Listener, peer));
    if (caller < 0 || !accepted)
        std::abort();
    accepted->SetReceiveBufferSize(0x40000);
    accepted->SetSendBufferSize(0x40000);
    TThreadComm session(unit.Settings);
    session.PeerAddress = DottedAddress(peer);
    if (!session.TakeClient(std::move(accepted)))
        std::abort();
    PlayCaller(caller, [&session] { session.Pump(0); }, kUnit, kCaller, kPassword, data, size);
    // The session ends once it sees the hang-up.
    for (int turn = 0; turn < kHangUpTurns && session.LinkUp(); ++turn)
        session.Pump(0);
    if (session.LinkUp())
        std::abort(); // a session that outlives its caller is a hang
    return 0;
}
