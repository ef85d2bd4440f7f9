// A network of the test's own, where the remote protocol's fixed port is free and only the
// test's peers reach the unit.
#pragma once

#include <net/if.h>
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
