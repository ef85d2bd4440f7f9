// Peers of the remote tests: the unit as a process of its own, and a raw packet peer.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "remote/uPacket.h"

extern char** environ;

namespace kym::remotetest {
namespace fs = std::filesystem;

// Milliseconds of the steady clock.
inline int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(gen());
    return s;
}

// Text of words drawn at random (it shrinks to about a third), the same for the same seed.
inline std::string PageText(size_t size, unsigned seed)
{
    static const char* const kWords[] = {"departure", "platform", "on time", "delayed", "gate", "arrival",
                                         "cancelled", "boarding", "track", "minutes", "express", "local"};
    std::mt19937 gen(seed);
    std::string s;
    s.reserve(size + 100);
    while (s.size() < size) {
        s += kWords[gen() % 12];
        s += gen() % 8 == 0 ? '\n' : ' ';
        if (gen() % 4 == 0)
            s += std::to_string(gen() % 10000);
    }
    s.resize(size);
    return s;
}

// The unit's System log under the data root `root`, all of it.
inline std::string SystemLog(const fs::path& root)
{
    std::string log;
    if (fs::exists(root / "Log"))
        for (const auto& e : fs::directory_iterator(root / "Log"))
            if (e.path().filename().string().find("System") != std::string::npos)
                log += ReadAll(e.path());
    return log;
}

// How long a test waits for a line the unit prints (its port once it listens, a command it ran).
// A deadline, not a delay: the line usually comes in milliseconds, but a unit started beside
// a full build on two cores can take seconds to get going.
constexpr int kUnitLineDeadlineMs = 60000;

// A unit: kymremote serve on 127.0.0.1 with its own data root (`program`: a copy of kymremote
// elsewhere, as an installed unit runs it).
class TUnitProcess {
public:
    TUnitProcess(const std::string& engine, const fs::path& root, const std::string& password = "",
                 std::vector<std::string> extraEnv = {}, std::string program = KYM_KYMREMOTE)
    {
        fs::create_directories(root);
        WriteAll(root / "kym.ini", "[System]\nRebootCommand=true\nSetClockCommand=true\n");
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {program, "serve", "--engine", engine, "--port", "0",
                                         "--root", root.string(), "--unit", "222222", "--seconds", "120"};
        if (!password.empty()) {
            args.push_back("--password");
            args.push_back(password);
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string xdg = "XDG_DATA_HOME=" + (root / "xdg").string();
        std::string registry = "KYM_REGISTRY_DIR=" + (root / "registry").string();
        fs::create_directories(root / "registry");
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (strncmp(*e, "XDG_DATA_HOME=", 14) != 0 && strncmp(*e, "KYM_DATA_ROOT=", 14) != 0 &&
                strncmp(*e, "KYM_REGISTRY_DIR=", 17) != 0)
                env.push_back(*e);
        env.push_back(xdg.data());
        env.push_back(registry.data());
        for (auto& e : extraEnv)
            env.push_back(e.data());
        env.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        FOut = out[0];
        std::string line = ReadLine(kUnitLineDeadlineMs);
        if (line.rfind("listening ", 0) == 0)
            Port = std::stoi(line.substr(10));
    }
    ~TUnitProcess()
    {
        kill(FPid, SIGTERM);
        int status = 0;
        waitpid(FPid, &status, 0);
        close(FOut);
    }
    // A line the unit printed (commands), or empty after ms.
    std::string ReadLine(int ms)
    {
        std::string line;
        while (true) {
            size_t nl = FBuffer.find('\n');
            if (nl != std::string::npos) {
                line = FBuffer.substr(0, nl);
                FBuffer.erase(0, nl + 1);
                return line;
            }
            pollfd p{FOut, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return line;
            char buf[512];
            ssize_t n = read(FOut, buf, sizeof buf);
            if (n <= 0)
                return line;
            FBuffer.append(buf, size_t(n));
        }
    }
    int Port = 0;
    pid_t Pid() const { return FPid; }
    // Still running (no crash, no exit).
    bool Alive() const
    {
        int status = 0;
        return waitpid(FPid, &status, WNOHANG) == 0;
    }

private:
    pid_t FPid = 0;
    int FOut = -1;
    std::string FBuffer;
};


// A raw peer: writes sealed packets and reads what comes back, for the bytes of the protocol
// that no well-behaved engine sends.
class TRawPeer {
public:
    // From `source` (a 127.x.y.z address) when given; from an IPv6 address to ::1.
    explicit TRawPeer(int port, const char* source = nullptr)
    {
        if (source != nullptr && strchr(source, ':') != nullptr) {
            FSocket = socket(AF_INET6, SOCK_STREAM, 0);
            sockaddr_in6 from{}, to{};
            from.sin6_family = to.sin6_family = AF_INET6;
            inet_pton(AF_INET6, source, &from.sin6_addr);
            to.sin6_addr = in6addr_loopback;
            to.sin6_port = htons(uint16_t(port));
            Connected = bind(FSocket, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                        connect(FSocket, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
            return;
        }
        FSocket = socket(AF_INET, SOCK_STREAM, 0);
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            bind(FSocket, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Connected = connect(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TRawPeer() { close(FSocket); }
    uint32_t Send(int32_t cls, std::string_view data, uint32_t number = 0)
    {
        TPacket p = MakePacket(cls, data);
        SealPacket(p, number != 0 ? number : ++FCounter);
        SendBytes(p);
        return PacketNumber(p);
    }
    void SendBytes(const std::string& bytes) { EXPECT_EQ(write(FSocket, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // As Send, for a peer whose connection the unit may have closed: false when it did not go.
    bool TrySend(int32_t cls, std::string_view data) { return TrySendBytes(Sealed(cls, data)); }
    bool TrySendBytes(const std::string& bytes)
    {
        return send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // A packet sealed with this peer's next number, for sending later (several in one write).
    TPacket Sealed(int32_t cls, std::string_view data)
    {
        TPacket p = MakePacket(cls, data);
        SealPacket(p, ++FCounter);
        return p;
    }
    // The next packet, or an empty one after ms (or when the peer closed).
    TPacket Next(int ms = 5000)
    {
        for (;;) {
            if (!FPackets.empty()) {
                TPacket p = FPackets.front();
                FPackets.erase(FPackets.begin());
                return p;
            }
            pollfd p{FSocket, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return TPacket();
            char buf[65536];
            ssize_t n = read(FSocket, buf, sizeof buf);
            if (n <= 0) {
                Closed = true;
                return TPacket();
            }
            TFramerEvents e;
            e.OnPacket = [this](TPacket&& pk) { FPackets.push_back(std::move(pk)); };
            FFramer.Feed(buf, size_t(n), e);
        }
    }
    // The next response (skipping other packets, which are answered ACK).
    TPacket Response(int ms = 5000)
    {
        for (;;) {
            TPacket p = Next(ms);
            if (p.empty() || PacketClass(p) < 0)
                return p;
            std::string n;
            AppendU32(n, PacketNumber(p));
            TPacket r = MakePacket(rcACK, n);
            SealPacket(r, ++FCounter);
            // The unit may have closed the link meanwhile: the next read tells.
            send(FSocket, r.data(), r.size(), MSG_NOSIGNAL);
            Others.push_back(p);
        }
    }
    bool Connected = false;
    bool Closed = false;
    std::vector<TPacket> Others;

private:
    int FSocket = -1;
    uint32_t FCounter = 100;
    TBufferFramer FFramer;
    std::vector<TPacket> FPackets;
};

} // namespace kym::remotetest
