// A network of the test's own, where the remote protocol's fixed port is free and only the
// test's peers reach the unit.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

namespace kym::remotetest {

// Gives the calling thread, and the threads and programs it starts from now on, a network of
// its own with its loopback up. False where the system allows none.
inline bool OwnLoopback()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// Gives the loopback of the calling thread's own network the IPv4 address `address` as its
// alias `lo:7`, or takes it away again: a listener on that address can then not open there
// until it is given back. False when the system refuses.
inline bool SetLoopbackAlias(const char* address, bool present)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo:7", IFNAMSIZ - 1);
    bool done;
    if (present) {
        auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
        in->sin_family = AF_INET;
        done = ::inet_pton(AF_INET, address, &in->sin_addr) == 1 && ::ioctl(fd, SIOCSIFADDR, &request) == 0;
    } else {
        // An alias taken down is removed with its address.
        done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags &= ~IFF_UP;
        done = done && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return done;
}

// Runs the body on a thread of its own network; false when there can be none.
inline bool InOwnNetwork(const std::function<void()>& body)
{
    bool own = false;
    std::thread t([&] {
        own = OwnLoopback();
        if (own)
            body();
    });
    t.join();
    return own;
}

} // namespace kym::remotetest
