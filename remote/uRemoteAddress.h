// The address of a unit as an operator or a batch gives it: a host name or dotted IPv4
// address, optionally followed by ":port", or an IPv6 address in brackets ("[::1]:8110"). And
// the reason a connection to it failed, in words an operator can act on.
#pragma once

#include <cstdint>

#include "platform/rtl/types.h"

namespace kym {

class TSimpleSock;

// Splits the address; the port stays `port` when the address names none. False, with the
// reason, for an empty host, a port that is no number from 1 to 65535, or an unclosed bracket.
bool SplitRemoteAddress(const AnsiString& address, AnsiString& host, int32_t& port, AnsiString& error);

// The reason for a socket error code of a failed connection ("the connection was refused",
// "the host name could not be resolved", "the connection timed out", ...).
AnsiString ConnectFailureReason(int32_t code);

// Connects the socket to the address (its own port, else `port`). False with the reason,
// which names the host and port tried.
bool ConnectRemote(TSimpleSock& socket, const AnsiString& address, int32_t port, AnsiString& failure);

} // namespace kym
