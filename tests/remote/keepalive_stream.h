// A caller that streams keep-alive packets at a unit before any password (after a hello),
// reads none of the answers and connects again whenever the unit lets it go: what the unit
// holds for callers not logged in, in the tests and the benchmarks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "remote/uPacket.h"
#include "remote/uRemoteRecords.h"

namespace kym::remotetest {

// Streams from `from` (an address of 127.0.0.0/8) to the unit's port on loopback until `stop`;
// each connection made is counted in `connections`.
inline void StreamKeepAlives(int port, const std::string& from, const std::atomic<bool>& stop,
                             std::atomic<int>& connections)
{
    std::string alive;
    for (uint32_t n = 1; n <= 4096; ++n) {
        TPacket p = n == 1 ? MakePacket(pcHello, BuildHello(111111, false, 0)) : MakePacket(pcKeepAlive, {});
        SealPacket(p, n);
        alive += p;
    }
    while (!stop) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{}, to{};
        source.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(fd);
            poll(nullptr, 0, 5);
            continue;
        }
        ++connections;
        size_t at = 0;
        while (!stop) {
            const ssize_t n = send(fd, alive.data() + at, alive.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                at = (at + size_t(n)) % alive.size();
            else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 20);
            } else
                break; // let go
        }
        close(fd);
    }
}

// Streams before the password from each of `sources`: a hello, then keep-alives whose answers
// nobody reads, connecting again whenever the unit lets it go.
class TStreamsBeforeThePassword {
public:
    TStreamsBeforeThePassword(int port, const std::vector<std::string>& sources)
    {
        for (const std::string& from : sources)
            FThreads.emplace_back([this, port, from] { StreamKeepAlives(port, from, FStop, FConnections); });
    }
    ~TStreamsBeforeThePassword()
    {
        FStop = true;
        for (auto& t : FThreads)
            t.join();
    }
    int Connections() const { return FConnections; }

private:
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    std::vector<std::thread> FThreads;
};

} // namespace kym::remotetest
