// A whole program answering as a unit in a network of the test's own, and the raw peer's small
// tools: loopback connections, sealed packets, the unit's answering profile.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "remote/uPacket.h"
#include "remote/uRemoteRecords.h"
#include "tests/remote/own_network.h"
#include "tests/remote/remote_peers.h"

namespace kym::remotetest {

// A connection to 127.0.0.1:port (-1: refused). A small receive window makes the unit's
// answers back up soon when the peer reads none of them.
inline int Connect(int port, int receiveWindow = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveWindow > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof receiveWindow);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline std::string Sealed(int32_t cls, std::string_view data, uint32_t number)
{
    TPacket p = MakePacket(cls, data);
    SealPacket(p, number);
    return p;
}

// The unit's settings: one profile answering on the serial line (none configured), which also
// takes TCP callers on the main-thread engine, with the session password given (none: open).
inline void SaveSerialAnsweringProfile(const AnsiString& password = AnsiString())
{
    TConfig settings;
    auto profile = std::make_unique<TRemoteConfig>();
    profile->Name = "Unit";
    profile->RemoteMethod = 0;
    profile->RemotePort = 0;
    profile->Creation = false;
    profile->Password = password;
    settings.AddProfile("Unit", std::move(profile));
    settings.CurrentProfile = settings.Profile(0);
    settings.Save(GetRegKey());
}

} // namespace kym::remotetest
