// IPv4 sockets over POSIX: handles that child processes never inherit, sends that never raise
// SIGPIPE, short poll() waits, and error numbers in the WinSock numbering the callers keep.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "platform/rtl/types.h"

namespace kym {

using TSocket = int;
constexpr TSocket INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// The address record of the socket calls: family, port and address in network order.
using TSockAddrIn = sockaddr_in;

// Creation flag: the handle is not inherited by started programs.
constexpr uint32_t WSA_FLAG_NO_HANDLE_INHERIT = 0x80;

enum : int32_t {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEMSGSIZE = 10040,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAEOPNOTSUPP = 10045,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTUNREACH = 10065,
    WSAHOST_NOT_FOUND = 11001,
};

// The WinSock number of an errno value (WSAEINVAL for the ones without a match).
int32_t WSAErrorFromErrno(int err);
// The WinSock number of this thread's errno.
int32_t WSAGetLastError();

// Nothing to start on this platform; kept so that callers can keep their start-up and end.
bool WinsockStartup();
void WinsockCleanup();

// A socket of the family, type and protocol; with WSA_FLAG_NO_HANDLE_INHERIT it is made
// close-on-exec. INVALID_SOCKET when it cannot be made.
TSocket CreateSocketHandle(int family, int type, int protocol, uint32_t flags);

// Waits up to `milliseconds` (0: just looks) for the socket to become readable or writable.
// A closed or failed peer counts as readable, so the caller's read sees it.
bool SocketReadable(TSocket socket, int milliseconds);
bool SocketWritable(TSocket socket, int milliseconds);
// Bytes waiting to be read; -1 on error.
int64_t SocketBytesWaiting(TSocket socket);
bool SetSocketBlocking(TSocket socket, bool blocking);

// One send that never raises SIGPIPE; the count or -1 (errno set).
int64_t SocketSend(TSocket socket, const void* data, int64_t length);
// One receive; the count, 0 when the peer closed, -1 (errno set).
int64_t SocketReceive(TSocket socket, void* buffer, int64_t length);

// Dotted text of an address record's address, and back. ParseDottedAddress needs four
// numbers of 0..255.
AnsiString DottedAddress(const TSockAddrIn& address);
bool ParseDottedAddress(const AnsiString& text, TSockAddrIn& address);
// The first IPv4 address of a host name.
bool ResolveHostAddress(const AnsiString& name, TSockAddrIn& address);
TSockAddrIn MakeSockAddr(uint32_t hostOrderAddress, uint16_t port);
uint16_t SockAddrPort(const TSockAddrIn& address);
bool SameHostAddress(const TSockAddrIn& a, const TSockAddrIn& b);

// The local and the peer address of a connected socket.
bool LocalSocketAddress(TSocket socket, TSockAddrIn& address);
bool PeerSocketAddress(TSocket socket, TSockAddrIn& address);

} // namespace kym
