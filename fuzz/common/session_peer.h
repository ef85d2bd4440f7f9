// The caller of the session fuzz targets: a peer over loopback that seals its own packets or
// sends raw bytes, acknowledges every packet of the unit's as a well-behaved caller does, and
// gives up on an input after a bound.
#pragma once

#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "foundation/uDiamond.h"
#include "fuzz/common/scratch_file.h"
#include "platform/sys/paths.h"
#include "platform/sys/system.h"
#include "remote/uPacket.h"
#include "remote/uRemoteEngine.h"
#include "remote/uRemoteRecords.h"

namespace kym::fuzz {

// How long the unit may stay quiet before the peer hangs up, and the bound of one input.
constexpr int kQuietMs = 200;
constexpr int kInputMs = 3000;

inline int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr uint32_t kUnit = 222222;
constexpr uint32_t kCaller = 111111;
inline const char* const kPassword = "pw";

// The unit's side: a scratch data root with its folders, registry and settings file, and the
// engine settings the unit answers with.
inline TEngineSettings PrepareUnit()
{
    namespace fs = std::filesystem;
    const fs::path root = ScratchFolder();
    fs::create_directories(root / "registry");
    fs::create_directories(root / "Pages"); // a unit's data root has its folders
    fs::create_directories(root / "Graphics");
    setenv("KYM_REGISTRY_DIR", (root / "registry").c_str(), 1);
    std::ofstream(root / "kym.ini") << "[System]\nRebootCommand=true\nSetClockCommand=true\n";
    SetDataRoot(root.string() + "/");
    SetSystemSettingsFile((root / "kym.ini").string());
    TEngineSettings settings;
    settings.Unit = kUnit;
    settings.Password = kPassword;
    return settings;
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

    // Reads (acknowledging) until the unit has sent `count` packets of the class in all (a
    // negative class: answers of any kind), it hung up, or the bound passed.
    void Await(int32_t cls, int count)
    {
        while (!FClosed && NowMs() < FDeadline && (cls < 0 ? FAnswers : FClass[uint8_t(cls)]) < count) {
            pollfd p{FSocket, POLLIN, 0};
            if (poll(&p, 1, 50) > 0)
                Read();
        }
    }
    int Answers() const { return FAnswers; }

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
            if (PacketClass(packet) < 0) {
                ++FAnswers;
                return; // the unit's answers are not answered
            }
            ++FClass[uint8_t(PacketClass(packet))];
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
    int FAnswers = 0;
    int FClass[256] = {};
};


// Plays one input as the caller of a unit (numbered `unit`, password `password`) listening
// on the port. The first byte of the input chooses how the rest is sent:
//   bit 0  the peer first greets and gives the right password, as a caller does (the
//          logged-in paths);
//   bit 1  the rest is a list of packets the peer seals itself, each a class (signed byte),
//          a length (two bytes, low first) and that many data bytes; otherwise the rest is
//          sent as it is.
// Then it says goodbye, and hangs up once the unit has been quiet for a moment (or after the
// bound of the input).
inline void PlayCaller(int port, uint32_t unit, uint32_t caller, const char* password, const uint8_t* data, size_t size)
{
    const uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    TPeer peer(port);
    if (!peer.Connected())
        return;
    if (mode & 1) {
        // As a caller logs in: the password once the unit's hello-back came, the rest once
        // the password was answered.
        peer.Seal(pcHello, BuildHello(caller, true, 0));
        peer.Await(pcHelloBack, 1);
        const int answers = peer.Answers();
        TDiamond cipher;
        cipher.SetKey(std::to_string(caller) + std::to_string(unit));
        peer.Seal(pcPassword, cipher.EncryptString(AnsiString(password)));
        peer.Await(-1, answers + 1);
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

} // namespace kym::fuzz
