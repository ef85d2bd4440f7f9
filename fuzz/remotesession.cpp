// A caller's byte stream into a session of the threaded engine, over loopback as a caller
// reaches a unit: before and after the password. Whatever arrives, the session answers,
// refuses or drops it, never crashes, never hangs, and never writes outside its data root.
//
// The first byte of the input chooses how the rest is sent:
//   bit 0  the peer first greets and gives the right password (the logged-in paths);
//   bit 1  the rest is a list of packets the peer seals itself, each a class (signed byte),
//          a length (two bytes, low first) and that many data bytes; otherwise the rest is
//          sent as it is.
// The peer acknowledges every packet of the unit's, as a well-behaved caller does, and hangs
// says goodbye, and hangs up once the unit has been quiet for a moment (or after a bound per
// input).
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/uDiamond.h"
#include "platform/sys/paths.h"
#include "platform/sys/system.h"
#include "remote/uPacket.h"
#include "remote/uRemoteEngine.h"
#include "remote/uRemoteRecords.h"
#include "remote/uThreadComm.h"
#include "fuzz/common/scratch_file.h"

using namespace kym;

namespace {

constexpr uint32_t kUnit = 222222;
constexpr uint32_t kCaller = 111111;
const char* const kPassword = "pw";
// How long the unit may stay quiet before the peer hangs up, and the bound of one input.
constexpr int kQuietMs = 200;
constexpr int kInputMs = 3000;

TThreadComm& Unit()
{
    static TThreadComm* unit = [] {
        namespace fs = std::filesystem;
        const fs::path root = kym::fuzz::ScratchFolder();
        fs::create_directories(root / "registry");
        setenv("KYM_REGISTRY_DIR", (root / "registry").c_str(), 1);
        std::ofstream(root / "kym.ini") << "[System]\nRebootCommand=true\nSetClockCommand=true\n";
        SetDataRoot(root.string() + "/");
        SetSystemSettingsFile((root / "kym.ini").string());
        TEngineSettings settings;
        settings.Unit = kUnit;
        settings.Password = kPassword;
        auto* made = new TThreadComm(settings);
        if (!made->Listen(0, "127.0.0.1"))
            std::abort();
        // The listener's thread ends before the settings it reads are destroyed at exit.
        std::atexit([] { Unit().Stop(); });
        return made;
    }();
    return *unit;
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class TPeer {
public:
    explicit TPeer(int port)
    {
        FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(FSocket);
            FSocket = -1;
        }
    }
    ~TPeer()
    {
        if (FSocket >= 0)
            close(FSocket);
    }
    bool Connected() const { return FSocket >= 0; }

    void Seal(int32_t cls, std::string_view data)
    {
        TPacket p = MakePacket(cls, data);
        SealPacket(p, ++FCounter);
        Write(p);
    }

    // Sends the bytes while acknowledging what comes back.
    void Write(std::string_view bytes)
    {
        while (!bytes.empty() && !FClosed && NowMs() < FDeadline) {
            pollfd p{FSocket, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            if (p.revents & (POLLIN | POLLHUP | POLLERR))
                Read();
            if (p.revents & POLLOUT) {
                const ssize_t n = send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    FClosed = true;
                    return;
                }
                if (n > 0)
                    bytes.remove_prefix(size_t(n));
            }
        }
    }

    // Acknowledges until the unit has been quiet for a moment, hung up, or the bound passed.
    void AnswerUntilQuiet()
    {
        while (!FClosed && NowMs() < FDeadline) {
            pollfd p{FSocket, POLLIN, 0};
            if (poll(&p, 1, kQuietMs) <= 0)
                return;
            Read();
        }
    }

private:
    void Read()
    {
        char buf[65536];
        const ssize_t n = recv(FSocket, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            FClosed = true;
            return;
        }
        if (n < 0)
            return;
        std::string acks;
        TFramerEvents events;
        events.OnPacket = [&](TPacket&& packet) {
            if (PacketClass(packet) < 0)
                return; // the unit's answers are not answered
            std::string number;
            AppendU32(number, PacketNumber(packet));
            TPacket ack = MakePacket(rcACK, number);
            SealPacket(ack, ++FCounter);
            acks += ack;
        };
        FFramer.Feed(buf, size_t(n), events);
        if (!acks.empty())
            send(FSocket, acks.data(), acks.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    int FSocket = -1;
    bool FClosed = false;
    uint32_t FCounter = 0;
    TBufferFramer FFramer;
    int64_t FDeadline = NowMs() + kInputMs;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TThreadComm& unit = Unit();
    if (size == 0)
        return 0;
    // Failed passwords of earlier inputs must not lock the next one out.
    LoginGuard().Clear();
    const uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    {
        TPeer peer(unit.Port());
        if (!peer.Connected())
            return 0;
        if (mode & 1) {
            peer.Seal(pcHello, BuildHello(kCaller, true, 0));
            TDiamond cipher;
            cipher.SetKey(std::to_string(kCaller) + std::to_string(kUnit));
            peer.Seal(pcPassword, cipher.EncryptString(AnsiString(kPassword)));
        }
        if (mode & 2) {
            while (rest.size() >= 3) {
                const int32_t cls = int8_t(rest[0]);
                const size_t length = std::min<size_t>(uint8_t(rest[1]) | size_t(uint8_t(rest[2])) << 8, rest.size() - 3);
                peer.Seal(cls, rest.substr(3, length));
                rest.remove_prefix(3 + length);
            }
        } else {
            peer.Write(rest);
        }
        // A caller's goodbye ends most sessions at once; the rest end at the hang-up.
        peer.Seal(pcDisconnect, {});
        peer.AnswerUntilQuiet();
    }
    // The session ends once it sees the hang-up; the next input gets a session of its own.
    const int64_t deadline = NowMs() + kInputMs;
    while (unit.SessionCount() > 0 && NowMs() < deadline)
        usleep(1000);
    if (unit.SessionCount() > 0)
        std::abort(); // a session that outlives its caller by seconds is a hang
    return 0;
}
