/*
 * Wraps the POSIX socket calls in small functions that hold no state of their own. Failures come
 * back as false, -1 or INVALID_SOCKET, and for the plain socket calls the reason stays in errno,
 * which WSAGetLastError translates. Address records keep network byte order throughout;
 * MakeSockAddr and SockAddrPort convert at the edges.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kym {

int32_t WSAErrorFromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    // A non-blocking connect under way gives EINPROGRESS here but WSAEWOULDBLOCK in WinSock, so
    // callers see the number they expect there.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    // A send to a closed connection gives EPIPE, which callers see as a reset.
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
    }
}

// Ask right after the failed call, since a later one may overwrite errno.
int32_t WSAGetLastError() { return WSAErrorFromErrno(errno); }

bool WinsockStartup() { return true; }
void WinsockCleanup() {}

TSocket CreateSocketHandle(int family, int type, int protocol, uint32_t flags)
{
    // Set as part of the creation, so no other thread can start a program between making the
    // socket and marking it.
    if (flags & WSA_FLAG_NO_HANDLE_INHERIT)
        type |= SOCK_CLOEXEC;
    int fd = ::socket(family, type, protocol);
    return fd < 0 ? INVALID_SOCKET : fd;
}

static bool PollFor(TSocket socket, short events, int milliseconds)
{
    if (socket < 0)
        return false;
    pollfd p{socket, events, 0};
    int r;
    do {
        // poll() takes a negative time as no limit, so it is turned into a mere look.
        r = ::poll(&p, 1, milliseconds < 0 ? 0 : milliseconds);
    } while (r < 0 && errno == EINTR);
    // poll() reports errors and hang-ups unasked, and they count as ready. A descriptor that is
    // not open gives POLLNVAL alone and so false.
    return r > 0 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
}

bool SocketReadable(TSocket socket, int milliseconds) { return PollFor(socket, POLLIN, milliseconds); }
bool SocketWritable(TSocket socket, int milliseconds) { return PollFor(socket, POLLOUT, milliseconds); }

int64_t SocketBytesWaiting(TSocket socket)
{
    int count = 0;
    if (::ioctl(socket, FIONREAD, &count) < 0)
        return -1;
    return count;
}

bool SetSocketBlocking(TSocket socket, bool blocking)
{
    // The present flags are read first so that only O_NONBLOCK changes.
    int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(socket, F_SETFL, flags) == 0;
}

int64_t SocketSend(TSocket socket, const void* data, int64_t length)
{
    ssize_t r;
    do {
        // May take fewer bytes than given; the caller sends the rest. An interrupted call that
        // returned -1 sent nothing, so repeating it doubles no data.
        r = ::send(socket, data, size_t(length), MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return r;
}

int64_t SocketReceive(TSocket socket, void* buffer, int64_t length)
{
    ssize_t r;
    do {
        r = ::recv(socket, buffer, size_t(length), 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

AnsiString DottedAddress(const TSockAddrIn& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

bool ParseDottedAddress(const AnsiString& text, TSockAddrIn& address)
{
    // Parsed into a local first, so a malformed text leaves the caller's record untouched. The
    // port is not set in either case.
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    address.sin_family = AF_INET;
    address.sin_addr = a;
    return true;
}

bool ResolveHostAddress(const AnsiString& name, TSockAddrIn& address)
{
    // c_str() would end at an embedded zero, and a shorter name than the one given would be looked
    // up.
    if (name.empty() || name.find('\0') != AnsiString::npos)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    // The cast holds because the hints ask for AF_INET only. The address is copied out before the
    // list is freed, and the port is left as it was.
    auto* in = reinterpret_cast<sockaddr_in*>(result->ai_addr);
    address.sin_family = AF_INET;
    address.sin_addr = in->sin_addr;
    ::freeaddrinfo(result);
    return true;
}

TSockAddrIn MakeSockAddr(uint32_t hostOrderAddress, uint16_t port)
{
    TSockAddrIn a{};
    a.sin_family = AF_INET;
    // For example, 0x7F000001 becomes 127.0.0.1.
    a.sin_addr.s_addr = htonl(hostOrderAddress);
    a.sin_port = htons(port);
    return a;
}

uint16_t SockAddrPort(const TSockAddrIn& address) { return ntohs(address.sin_port); }

bool SameHostAddress(const TSockAddrIn& a, const TSockAddrIn& b)
{
    // Ports are ignored, and both sides are in network order, so no conversion is needed.
    return a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool LocalSocketAddress(TSocket socket, TSockAddrIn& address)
{
    socklen_t len = sizeof address;
    // A socket of another family can succeed in the call, so the family is tested too; the record
    // may have been written even when the answer is false.
    return ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &len) == 0 &&
           address.sin_family == AF_INET;
}

bool PeerSocketAddress(TSocket socket, TSockAddrIn& address)
{
    socklen_t len = sizeof address;
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &len) == 0 &&
           address.sin_family == AF_INET;
}

} // namespace kym
