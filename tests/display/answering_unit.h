// The whole program as an answering unit: its settings (one TCP profile that answers calls)
// and the wait until its link takes connections.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "foundation/uConfig.h"
#include "foundation/uOEM.h"

namespace kym::program_test {

inline bool Accepting(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The unit's settings: one profile, TCP, answering calls on the port.
inline void SaveAnsweringProfile(int port, const AnsiString& password = AnsiString())
{
    TConfig settings;
    auto profile = std::make_unique<TRemoteConfig>();
    profile->Name = "Unit";
    profile->RemoteMethod = 1;
    profile->RemotePort = port;
    profile->Creation = false;
    profile->Password = password;
    settings.AddProfile("Unit", std::move(profile));
    settings.CurrentProfile = settings.Profile(0);
    settings.Save(GetRegKey());
}

// Polls until the started unit's link takes connections, for at most 90 s.
inline bool OpensItsLink(int port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!Accepting(port) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return Accepting(port);
}

} // namespace kym::program_test
