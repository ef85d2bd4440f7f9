// The raw peer of the flood benchmarks: a connection to a unit on loopback from a source
// address of its own, and the sealed packets it sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/uDiamond.h"
#include "remote/uPacket.h"
#include "remote/uRemoteRecords.h"

namespace kym::floodbench {

inline int64_t Ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline std::string Sealed(int32_t cls, std::string_view data, uint32_t number)
{
    TPacket p = MakePacket(cls, data);
    SealPacket(p, number);
    return p;
}

inline std::string Password(const std::string& text)
{
    TDiamond cipher;
    cipher.SetKey("111111222222");
    return cipher.EncryptString(text);
}

// A connection from `source` (IPv4 or IPv6) to the unit's port on loopback.
class TConnection {
public:
    TConnection(const std::string& source, int port)
    {
        const bool v6 = source.find(':') != std::string::npos;
        FSocket = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FSocket < 0)
            return;
        int on = 1;
        setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (v6) {
            sockaddr_in6 from{}, to{};
            from.sin6_family = to.sin6_family = AF_INET6;
            inet_pton(AF_INET6, source.c_str(), &from.sin6_addr);
            to.sin6_addr = in6addr_loopback;
            to.sin6_port = htons(uint16_t(port));
            Connected = bind(FSocket, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                        connect(FSocket, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        } else {
            sockaddr_in from{}, to{};
            from.sin_family = to.sin_family = AF_INET;
            inet_pton(AF_INET, source.c_str(), &from.sin_addr);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(uint16_t(port));
            Connected = bind(FSocket, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                        connect(FSocket, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        }
    }
    ~TConnection()
    {
        if (FSocket >= 0)
            close(FSocket);
    }
    bool Send(const std::string& bytes)
    {
        return send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // The next response within ms (other packets are answered ACK); empty on time-out or close.
    TPacket Response(int ms)
    {
        const int64_t until = Ms() + ms;
        for (;;) {
            while (!FPackets.empty()) {
                TPacket p = std::move(FPackets.front());
                FPackets.erase(FPackets.begin());
                if (PacketClass(p) < 0)
                    return p;
                std::string n;
                AppendU32(n, PacketNumber(p));
                Send(Sealed(rcACK, n, ++FCounter));
            }
            const int64_t left = until - Ms();
            pollfd p{FSocket, POLLIN, 0};
            if (Closed || left <= 0 || poll(&p, 1, int(left)) <= 0)
                return TPacket();
            char buffer[16384];
            const ssize_t n = read(FSocket, buffer, sizeof buffer);
            if (n <= 0) {
                Closed = true;
                return TPacket();
            }
            TFramerEvents events;
            events.OnPacket = [this](TPacket&& packet) { FPackets.push_back(std::move(packet)); };
            FFramer.Feed(buffer, size_t(n), events);
        }
    }
    uint32_t Next() { return ++FCounter; }
    bool Connected = false;
    bool Closed = false;

private:
    int FSocket = -1;
    uint32_t FCounter = 100;
    TBufferFramer FFramer;
    std::vector<TPacket> FPackets;
};

// A flooding caller whose hello went: a wrong password once the hello is acknowledged, then it
// waits until the unit answers that or lets it go (or `stop` is set).
inline void WrongPasswordOnceHelloIsBack(TConnection& c, const std::atomic<bool>& stop)
{
    bool passwordSent = false;
    while (!stop && !c.Closed) {
        const TPacket answer = c.Response(50);
        if (answer.empty())
            continue;
        if (passwordSent || PacketClass(answer) != rcACK)
            break;
        passwordSent = c.Send(Sealed(pcPassword, Password("wrong"), c.Next()));
        if (!passwordSent)
            break;
    }
}

// One login from `from`: connects (again whenever the unit lets it go) until its password is
// accepted; the milliseconds it took, or -1 after `limitMs`.
inline int64_t LogIn(const std::string& from, int port, int64_t limitMs)
{
    const int64_t start = Ms();
    while (Ms() - start < limitMs) {
        TConnection c(from, port);
        if (!c.Connected || !c.Send(Sealed(pcHello, BuildHello(111111, false, 0), c.Next())))
            continue;
        bool passwordSent = false;
        while (!c.Closed && Ms() - start < limitMs) {
            const TPacket answer = c.Response(100);
            if (answer.empty())
                continue;
            if (!passwordSent && PacketClass(answer) == rcACK) {
                passwordSent = c.Send(Sealed(pcPassword, Password("Secret"), c.Next()));
                continue;
            }
            if (passwordSent && PacketClass(answer) == rcACK) {
                c.Send(Sealed(pcDisconnectCode, {}, c.Next()));
                return Ms() - start;
            }
            break;
        }
    }
    return -1;
}

} // namespace kym::floodbench
