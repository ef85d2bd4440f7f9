// The caller of the session fuzz targets: a peer over loopback that seals its own packets or
// sends raw bytes and acknowledges every packet of the unit's as a well-behaved caller does.
//
// Nothing here waits on a clock. The unit's engine runs on the same thread: between its own
// steps the peer pumps the unit until neither side has anything more to say, and it
// acknowledges the unit's packets as soon as the unit has sent them (from the links' Sent
// hook, called inside the unit's send), so that a unit waiting for an answer finds it at once.
// An input then costs what the unit does with it, not the moments a peer would wait to be
// sure the unit is done.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <fontconfig/fontconfig.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/uDiamond.h"
#include "fuzz/common/scratch_file.h"
#include "platform/sys/paths.h"
#include "platform/sys/system.h"
#include "remote/uPacket.h"
#include "remote/uRemoteEngine.h"
#include "remote/uRemoteRecords.h"

#if defined(__SANITIZE_ADDRESS__)
#define KYM_FUZZ_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define KYM_FUZZ_LEAK_CHECKS 1
#endif
#endif
#ifdef KYM_FUZZ_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

namespace kym::fuzz {

constexpr uint32_t kUnit = 222222;
constexpr uint32_t kCaller = 111111;
inline const char* const kPassword = "pw";
// Pumps of the unit with nothing moving either way after which it counts as done.
constexpr int kQuietRounds = 2;
// Pumps one input may take in all: a unit still talking after them is hung.
constexpr int kMaxRounds = 200000;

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
    // The fonts a caller sends go to the user's fonts folder: the scratch one.
    fs::create_directories(root / "share" / "fonts");
    setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    std::ofstream(root / "kym.ini") << "[System]\nRebootCommand=true\nSetClockCommand=true\n";
    SetDataRoot(root.string() + "/");
    SetSystemSettingsFile((root / "kym.ini").string());
    // The unit loads fontconfig's configuration the first time a caller asks for its fonts
    // and keeps it for the life of the process, through pointers the leak checker can't
    // follow: loaded here once, outside every input, and left out of the leak checks, so
    // that neither the input that asks first nor any input after it is taken for a leak.
    {
#ifdef KYM_FUZZ_LEAK_CHECKS
        __lsan::ScopedDisabler fontconfigKept;
#endif
        FcInit();
    }
    // Nor is it loaded again while fuzzing: fontconfig would reload it, in whichever input
    // asks for the font list, once a font folder changed (a font received) and its rescan
    // interval had passed, and the input would be reported for it as above.
    FcConfigSetRescanInterval(nullptr, 0);
    TEngineSettings settings;
    settings.Unit = kUnit;
    settings.Password = kPassword;
    return settings;
}

// What an input left in the unit's data root goes once it is over, so that every input meets
// the same unit and nothing grows over a run (files and folders sent, the logs the unit
// appends to, the fonts received, and with them the folder listings the unit's path checks
// read): the registry and the settings file stay, the unit's folders stay empty.
inline void ClearUnitRoot()
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path root = ScratchFolder();
    for (const auto& entry : fs::directory_iterator(root, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name == "registry" || name == "kym.ini")
            continue;
        const bool kept = name == "Pages" || name == "Graphics" || name == "share";
        if (!kept) {
            fs::remove_all(entry.path(), ignored);
            continue;
        }
        const fs::path folder = name == "share" ? entry.path() / "fonts" : entry.path();
        for (const auto& inside : fs::directory_iterator(folder, ignored))
            fs::remove_all(inside.path(), ignored);
    }
    // The listings of folders an input made go with them.
    InvalidatePathCache();
}

// Under libFuzzer, before the first input: one caller logs in and says goodbye (an input of
// the single byte 1), once the target has set up its unit. What the process makes once and
// keeps (its logs, the command line read, the cipher boxes of the unit's key, the time zone) is
// then made outside every input, so that no input has more allocations than frees for it:
// libFuzzer runs such an input a second time and then looks for leaks in the whole process,
// which costs more than many inputs.
inline void LogInOnceBeforeTheInputs(int (*testOneInput)(const uint8_t*, size_t))
{
    static const uint8_t kLogIn[] = {1};
    testOneInput(kLogIn, sizeof kLogIn);
}

// Whether the connection a signal interrupted (libFuzzer's timeout alarm) went through: the
// kernel goes on connecting, so the socket's own outcome is awaited, as the product's socket
// code does.
inline bool ConnectedAfterInterrupt(int s)
{
    pollfd p{s, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, 10000);
    } while (r < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    return r > 0 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// A socket connected to the loopback port; -1 when the connection failed.
inline int ConnectLoopback(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = s >= 0 && (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ||
                                      (errno == EINTR && ConnectedAfterInterrupt(s)));
    if (!connected) {
        if (s >= 0)
            close(s);
        return -1;
    }
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return s;
}

class TPeer {
public:
    // Takes the connected socket; `pump` gives the unit one turn without waiting.
    TPeer(int socket, std::function<void()> pump) : FSocket(socket), FPump(std::move(pump))
    {
        FSavedLights = LinkLights();
        LinkLights().Sent = [this] {
            ++FMoves;
            Answer();
        };
        LinkLights().Received = [this] { ++FMoves; };
    }
    ~TPeer()
    {
        LinkLights() = FSavedLights;
        HangUp();
    }
    TPeer(const TPeer&) = delete;
    TPeer& operator=(const TPeer&) = delete;

    bool Connected() const { return FSocket >= 0; }

    void Seal(int32_t cls, std::string_view data)
    {
        TPacket p = MakePacket(cls, data);
        SealPacket(p, ++FCounter);
        Write(p);
    }

    // Sends the bytes; whatever the socket does not take at once waits for the unit's turn.
    void Write(std::string_view bytes)
    {
        while (!bytes.empty() && !FClosed) {
            const ssize_t n = send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bytes.remove_prefix(size_t(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                FClosed = true;
                return;
            }
            if (!Turn() && !Turn())
                return; // the unit takes nothing more
        }
    }

    // Gives the unit turns until nothing moves any more.
    void Settle()
    {
        for (int quiet = 0; quiet < kQuietRounds && !FClosed;)
            quiet = Turn() ? 0 : quiet + 1;
    }

    // Reads what the unit sent, acknowledging its packets.
    void Answer()
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = recv(FSocket, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                FClosed = true;
                return;
            }
            if (n < 0)
                return;
            ++FMoves;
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
            std::string_view rest = acks;
            while (!rest.empty()) {
                const ssize_t w = send(FSocket, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                rest.remove_prefix(size_t(w));
            }
        }
    }

    // Hangs up; the unit sees it at its next turn.
    void HangUp()
    {
        if (FSocket >= 0)
            close(FSocket);
        FSocket = -1;
        FClosed = true;
    }

private:
    // One turn of the unit and the answers to it; whether anything moved.
    bool Turn()
    {
        if (++FRounds > kMaxRounds)
            std::abort(); // a unit that never stops talking is hung
        const uint64_t before = FMoves;
        FPump();
        Answer();
        return FMoves != before;
    }

    int FSocket = -1;
    std::function<void()> FPump;
    TLinkLightHooks FSavedLights;
    bool FClosed = false;
    uint32_t FCounter = 0;
    uint64_t FMoves = 0;
    int FRounds = 0;
    TBufferFramer FFramer;
};

// The password as the caller sends it, enciphered once for all inputs: the cipher's key
// set-up is the costliest step of a login, and the unit does its own for every input.
inline const std::string& EncryptedPassword(uint32_t caller, uint32_t unit, const char* password)
{
    static std::string key, sealed;
    const std::string wanted = std::to_string(caller) + std::to_string(unit) + '\0' + password;
    if (key != wanted) {
        TDiamond cipher;
        cipher.SetKey(std::to_string(caller) + std::to_string(unit));
        sealed = cipher.EncryptString(AnsiString(password));
        key = wanted;
    }
    return sealed;
}

// Plays one input as the caller of a unit (numbered `unit`, password `password`) over the
// connected socket, giving the unit its turns through `pump`. The first byte of the input
// chooses how the rest is sent:
//   bit 0  the peer first greets and gives the right password, as a caller does (the
//          logged-in paths);
//   bit 1  the rest is a list of packets the peer seals itself, each a class (signed byte),
//          a length (two bytes, low first) and that many data bytes; otherwise the rest is
//          sent as it is.
// Then it says goodbye and hangs up once the unit has nothing more to say.
inline void PlayCaller(int socket, const std::function<void()>& pump, uint32_t unit, uint32_t caller,
                       const char* password, const uint8_t* data, size_t size)
{
    const uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    TPeer peer(socket, pump);
    if (!peer.Connected())
        return;
    if (mode & 1) {
        // As a caller logs in: the password once the unit's hello-back came, the rest once
        // the password was answered.
        peer.Seal(pcHello, BuildHello(caller, true, 0));
        peer.Settle();
        peer.Seal(pcPassword, EncryptedPassword(caller, unit, password));
        peer.Settle();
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
    peer.Settle();
}

} // namespace kym::fuzz
