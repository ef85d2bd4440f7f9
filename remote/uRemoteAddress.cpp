/*
 * Turns an address typed as text into a connected socket, or into one sentence saying why not.
 * ConnectRemote drives it: SplitRemoteAddress separates host and port, a host containing a colon
 * is refused before the socket is touched, and the rest is connected by number or by name and then
 * opened. A socket failure is put into words by ConnectFailureReason.
 */
#include "remote/uRemoteAddress.h"

#include <algorithm>
#include <string>

#include "net/uSimpleSock.h"
#include "platform/net/net.h"

namespace kym {

namespace {
bool ParsePort(const AnsiString& text, int32_t& port)
{
    // At most five digits reach the conversion, so it can neither throw nor overflow (99999 at
    // worst); signs and spaces are refused, while leading zeros pass ("00080" gives 80).
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != AnsiString::npos)
        return false;
    const int32_t value = int32_t(std::stol(text));
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}
} // namespace

bool SplitRemoteAddress(const AnsiString& address, AnsiString& host, int32_t& port, AnsiString& error)
{
    // Trimming works on a copy, so the error texts quote the address as it was given.
    AnsiString text = address;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.erase(0, 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    AnsiString portText;
    bool hasPort = false;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == AnsiString::npos) {
            error = "the address \"" + address + "\" has no closing \"]\"";
            return false;
        }
        // For "[::1]:8110" the bracket closes at index 4, so three characters from index 1 give
        // "::1" and the rest is ":8110".
        host = text.substr(1, close - 1);
        const AnsiString rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                error = "the address \"" + address + "\" has text after its \"]\" that is no port";
                return false;
            }
            portText = rest.substr(1);
            hasPort = true;
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        // Set even when nothing follows the colon, so "unit:" is refused instead of falling back
        // to the caller's port.
        hasPort = true;
    } else {
        // Several colons: an IPv6 address without brackets, which can name no port.
        host = text;
    }
    if (host.empty()) {
        error = "the address \"" + address + "\" names no host";
        return false;
    }
    // The port is written only on success, whereas the host may already be filled in when this
    // fails.
    if (hasPort && !ParsePort(portText, port)) {
        error = "the port in \"" + address + "\" is not a number from 1 to 65535";
        return false;
    }
    return true;
}

AnsiString ConnectFailureReason(int32_t code)
{
    switch (code) {
    case WSAHOST_NOT_FOUND: return "the host name could not be resolved";
    case WSAECONNREFUSED: return "the connection was refused (nothing answers on that port)";
    case WSAETIMEDOUT: return "the connection timed out";
    case WSAENETUNREACH: return "the network is unreachable";
    case WSAEHOSTUNREACH: return "the host is unreachable";
    default: return "socket error " + std::to_string(code);
    }
}

bool ConnectRemote(TSimpleSock& socket, const AnsiString& address, int32_t port, AnsiString& failure)
{
    AnsiString host;
    AnsiString error;
    if (!SplitRemoteAddress(address, host, port, error)) {
        failure = error;
        return false;
    }
    // The brackets keep an IPv6 host apart from its port in the message.
    const AnsiString target = (host.find(':') != AnsiString::npos ? "[" + host + "]" : host) + ":" +
                              std::to_string(port);
    if (host.find(':') != AnsiString::npos) {
        // The remote link's sockets speak IPv4.
        failure = target + ": IPv6 addresses are not supported, give the unit's IPv4 address or host name";
        return false;
    }
    TSockAddrIn probe{};
    const bool ok = ParseDottedAddress(host, probe) ? socket.ConnectAddr(host, port, 0)
                                                    : socket.ConnectHost(host, port, 0);
    // Open runs only after a successful connect, so the error reported below belongs to whichever
    // step failed.
    if (ok && socket.Open())
        return true;
    failure = target + ": " + ConnectFailureReason(socket.LastError());
    return false;
}

} // namespace kym
