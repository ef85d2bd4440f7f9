// A connected pair of local sockets: the client under test reads one end while the fuzz input
// is written into the other, in pieces whose sizes the input's first byte chooses.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kym::fuzz {

struct TSocketPair {
    int Client = -1;
    int Peer = -1;
    TSocketPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            Client = fds[0];
            Peer = fds[1];
            int size = 1 << 20;
            setsockopt(Peer, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        }
    }
    ~TSocketPair()
    {
        if (Peer >= 0)
            close(Peer);
    }
    // Writes the input in pieces, calling `pump` after each; then ends the peer's sending.
    void Feed(const uint8_t* data, size_t size, const std::function<void()>& pump)
    {
        unsigned step = size ? data[0] : 1;
        size_t pos = 0;
        while (pos < size) {
            size_t piece = 1 + (step * 131u + pos * 7u) % 1500u;
            if (piece > size - pos)
                piece = size - pos;
            ssize_t w = send(Peer, data + pos, piece, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            pos += size_t(w);
            pump();
        }
        shutdown(Peer, SHUT_WR);
    }
};

} // namespace kym::fuzz
