// The client address of a request as text, for the request record and the
// log. Each server thread remembers the last IPv4 address it wrote out: the
// requests of a keep-alive connection, and those that come through a proxy,
// share their address.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

/// The dotted form of an IPv4 address.
std::string httpIpv4Text(const in_addr &address);

/// The text of a client's socket address ("" for a family other than IPv4
/// and IPv6, or a null address).
std::string httpPeerAddress(const sockaddr *address);
