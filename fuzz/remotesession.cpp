// A caller's byte stream into a session of the threaded engine, over loopback as a caller
// reaches a unit: before and after the password. Whatever arrives, the session answers,
// refuses or drops it, never crashes, never hangs, and never writes outside its data root.
// The input's first byte chooses how the caller sends the rest (fuzz/common/session_peer.h).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sys/paths.h"
#include "platform/sys/system.h"
#include "remote/uRemoteEngine.h"
#include "remote/uThreadComm.h"
#include "fuzz/common/scratch_file.h"
#include "fuzz/common/session_peer.h"

using namespace kym;
using namespace kym::fuzz;

namespace {

TThreadComm& Unit()
{
    static TThreadComm* unit = [] {
        const TEngineSettings settings = PrepareUnit();
        auto* made = new TThreadComm(settings);
        if (!made->Listen(0, "127.0.0.1"))
            std::abort();
        // The listener's thread ends before the settings it reads are destroyed at exit.
        std::atexit([] { Unit().Stop(); });
        return made;
    }();
    return *unit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TThreadComm& unit = Unit();
    if (size == 0)
        return 0;
    // Failed passwords of earlier inputs must not lock the next one out.
    LoginGuard().Clear();
    PlayCaller(unit.Port(), kUnit, kCaller, kPassword, data, size);
    // The session ends once it sees the hang-up; the next input gets a session of its own.
    const int64_t deadline = NowMs() + kInputMs;
    while (unit.SessionCount() > 0 && NowMs() < deadline)
        usleep(1000);
    if (unit.SessionCount() > 0)
        std::abort(); // a session that outlives its caller by seconds is a hang
    return 0;
}
