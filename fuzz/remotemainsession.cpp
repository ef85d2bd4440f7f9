// A caller's byte stream into the main-thread engine, over loopback as a caller reaches an
// answering unit's TCP port: before and after the password. The engine runs on this thread,
// as on the GUI thread, polled as the heartbeat polls it, while the caller plays its part on
// a thread of its own. Whatever arrives, the engine answers, refuses or drops it, never
// crashes, never hangs, and never writes outside its data root.
// The input's first byte chooses how the caller sends the rest (fuzz/common/session_peer.h).
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/sys/paths.h"
#include "platform/sys/system.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteEngine.h"
#include "fuzz/common/scratch_file.h"
#include "fuzz/common/session_peer.h"

using namespace kym;
using namespace kym::fuzz;

namespace {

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
        return made;
    }();
    return *unit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TMainServer& unit = Unit();
    if (size == 0)
        return 0;
    // Failed passwords of earlier inputs must not lock the next one out.
    LoginGuard().Clear();
    std::atomic<bool> done{false};
    std::thread caller([&] {
        PlayCaller(unit.Port(), kUnit, kCaller, kPassword, data, size);
        done = true;
    });
    // The heartbeat's polls while the caller plays; the caller has its own bound.
    while (!done)
        unit.Poll(10);
    caller.join();
    // The session ends once the engine sees the hang-up; the next input gets a fresh engine.
    const int64_t deadline = NowMs() + kInputMs;
    while (unit.HasCaller() && NowMs() < deadline)
        unit.Poll(10);
    if (unit.HasCaller())
        std::abort(); // a session that outlives its caller by seconds is a hang
    unit.Poll(0); // the ended session's engine goes
    return 0;
}
