// A TCP relay on 127.0.0.1 between one caller and a unit's port, for what a real network does
// to a stream: small buffers on the caller's side, or the caller's bytes handed on in pieces.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace kym::remotetest {

class TLoopbackRelay {
public:
    // Hands on to the unit what the caller sent (`pending`, which keeps what it leaves there
    // for the next time); false ends the relay.
    using TForward = std::function<bool(std::string& pending, int unit)>;

    // `receiveBuffer` (when not 0): the side towards the caller receives through a buffer that
    // small. Without `forward` everything goes on as it comes.
    explicit TLoopbackRelay(int port, TForward forward = {}, int receiveBuffer = 0) : FForward(std::move(forward))
    {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(FListener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        EXPECT_EQ(::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(FListener, 1), 0);
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &size);
        Port = ntohs(a.sin_port);
        FThread = std::thread([this, port] { Run(port); });
    }
    ~TLoopbackRelay()
    {
        Finish();
        ::close(FListener);
    }
    TLoopbackRelay(const TLoopbackRelay&) = delete;
    TLoopbackRelay& operator=(const TLoopbackRelay&) = delete;

    // Ends the relay and waits for it.
    void Finish()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
    }
    bool Stopping() const { return FStop; }

    // Writes all the bytes; false when the other end is gone.
    static bool Write(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t w = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            bytes.remove_prefix(size_t(w));
        }
        return true;
    }

    int Port = 0;

private:
    void Run(int port)
    {
        pollfd waiting{FListener, POLLIN, 0};
        while (!FStop && ::poll(&waiting, 1, 20) <= 0) {
        }
        if (FStop)
            return;
        const int caller = ::accept(FListener, nullptr, nullptr);
        const int unit = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        EXPECT_EQ(::connect(unit, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        std::string pending;
        char buf[65536];
        for (bool open = true; open && !FStop;) {
            pollfd p[2] = {{caller, POLLIN, 0}, {unit, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0)
                continue;
            if (p[0].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(caller, buf, sizeof buf);
                open = n > 0;
                if (open) {
                    pending.append(buf, size_t(n));
                    if (FForward) {
                        open = FForward(pending, unit);
                    } else {
                        open = Write(unit, pending);
                        pending.clear();
                    }
                }
            }
            if (open && (p[1].revents & (POLLIN | POLLHUP))) {
                const ssize_t n = ::read(unit, buf, sizeof buf);
                open = n > 0 && Write(caller, std::string_view(buf, size_t(n)));
            }
        }
        ::close(caller);
        ::close(unit);
    }

    TForward FForward;
    int FListener = -1;
    std::thread FThread;
    std::atomic<bool> FStop{false};
};

} // namespace kym::remotetest
