// Socket addresses as users write them: "4000", "127.0.0.1:4000", "[::1]:80",
// "::1", "*:8080", "http://host:4000", "https://host".
#pragma once

#include <string>
#include <string_view>

/// Splits `address` into an IP or host name and a port. An empty `ip` means
/// every interface ("4000", ":4000", "*:4000"). Without a port the port is
/// `defaultPort`, or 443 for "https://". IPv6 addresses go in brackets when a
/// port follows; a bare one ("::1") is taken whole. `secure` (may be null) is
/// true for "https://". A URL's path ("http://host:80/app") is ignored.
/// 0 on success; negative for a bad port (not a number, 0 or above 65535), an
/// unclosed "[", an unknown scheme or an empty address, and then `ip` is empty
/// and `port` -1.
int ruxParseSocketAddress(std::string_view address, std::string *ip, int *port, bool *secure,
                          int defaultPort);
