// Byte streams from a caller into a unit session of each engine: whatever arrives, the
// sessions answer, refuse or drop it, never crash, and never write outside their data root.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "net/uSimpleSock.h"
#include "platform/sys/paths.h"
#include "platform/sys/system.h"
#include "remote/uCommunications.h"
#include "remote/uRemoteAdmission.h"
#include "remote/uThreadComm.h"
#include "fuzz/common/scratch_file.h"
#include "fuzz/common/session_peer.h"

using namespace kym;

namespace {
// A link that takes every byte and never has any.
class TNullLink : public TStreamComm {
public:
    TNullLink() { DoConnected(); }
    void Close() override {}
    int64_t Write(const void*, int64_t count) override { return count; }
    int64_t ReceiveLength() override { return 0; }
    int64_t Read(void*, int64_t) override { return 0; }
    bool WaitInput(int) override { return false; }
    void Poll() override {}
};

void Setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    namespace fs = std::filesystem;
    const fs::path root = kym::fuzz::ScratchFolder();
    fs::create_directories(root / "registry");
    setenv("KYM_REGISTRY_DIR", (root / "registry").c_str(), 1);
    std::ofstream(root / "kym.ini") << "[System]\nRebootCommand=true\nSetClockCommand=true\n";
    SetDataRoot(root.string() + "/");
    SetSystemSettingsFile((root / "kym.ini").string());
}

// The threaded engine whose waits take no real time: its clock moves by as long as it would
// have waited, and it looks at its socket without waiting.
class TQuickComm : public TThreadComm {
public:
    TQuickComm(const TEngineSettings& settings, int64_t& clock) : TThreadComm(settings), FClock(clock) {}
    void Pump(int ms) override
    {
        FClock += ms;
        TThreadComm::Pump(0);
    }

protected:
    void Idle(int ms) override
    {
        FClock += ms;
        TThreadComm::Idle(0);
    }

private:
    int64_t& FClock;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    const char* bytes = reinterpret_cast<const char*>(data);
    TEngineSettings settings;
    settings.Unit = 222222;
    settings.Password = (size > 0 && (data[0] & 1) != 0) ? "pw" : "";
    int64_t clock = 0;
    // The admission runs on the engines' fake clock, each look a step of it, and forgets the
    // inputs before: a password never waits for its check on a real sleep.
    Admission().Reset(1);
    Admission().Ticks = [&clock] { return clock += 4000; };
    {
        TCommObject engine(settings);
        engine.Ticks = [&] { return clock += 4000; };
        TNullLink link;
        engine.SetStream(&link);
        engine.ReceivePacketBytes(bytes, size);
        for (int i = 0; i < 3; ++i)
            engine.PollComm();
    }
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return 0;
        auto socket = std::make_unique<TSimpleSock>();
        socket->AttachHandle(fds[0]);
        // The caller's end answers every packet the engine sends as it is sent, as a caller
        // does: an engine waiting for an answer finds it at once rather than after its
        // timeouts and retransmissions. It hangs up as it goes.
        kym::fuzz::TPeer caller(fds[1], [] {});
        TQuickComm engine(settings, clock);
        engine.Ticks = [&] { return clock += 4000; };
        engine.AttachSocket(std::move(socket));
        for (size_t at = 0; at < size; at += 512) {
            engine.ReceiveBytes(bytes + at, std::min<size_t>(512, size - at));
            caller.Answer();
        }
    }
    Admission().Ticks = nullptr;
    return 0;
}
