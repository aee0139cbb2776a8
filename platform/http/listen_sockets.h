// The listening sockets of a server with worker processes: opened once by
// the serving process before it forks its workers (which inherit them and
// all accept on them), and handed on to a new executable that takes over
// the server.
#pragma once

#include <string>
#include <vector>

struct HttpEndpoint;

/// Opens, binds and listens on the socket of every endpoint that has none
/// yet (its port set when it asked for a free one). Negative when one cannot
/// be opened: the reason is logged at level 0 and the sockets this call
/// opened are closed again.
int httpOpenListenSockets();

/// Opens, binds and listens on a non-blocking socket for the endpoint's
/// address (setting its port when it asked for a free one). Negative when
/// it cannot, with the reason logged at level 0.
int httpOpenListenSocket(HttpEndpoint &endpoint);

/// The endpoint's listening socket, taken over by the caller (the endpoint
/// then has none); -1 when it has none. `ipv6` says whether it is one.
int httpTakeListenSocket(HttpEndpoint &endpoint, bool *ipv6);

/// The endpoints' listening sockets, for a new executable to inherit:
/// "fd,fd,..." (each made inheritable across exec). "" when none is open.
std::string httpListenSocketList();

/// Takes the inherited sockets of `list` (as httpListenSocketList wrote it)
/// for the endpoints that listen on the same address; the sockets no
/// endpoint wants are closed.
void httpAdoptListenSockets(const std::string &list);

/// "127.0.0.1:4000", "*:80": how the log names an endpoint.
std::string httpEndpointName(const HttpEndpoint &endpoint);
