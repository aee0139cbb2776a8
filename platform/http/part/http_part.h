// The HTTP server (its engine, and GnuTLS for https:// endpoints) lives
// in a part of its own, quor-http.so, which the tool loads only to serve:
// commands that never serve (compile, clean, edit, ...) start without
// loading those libraries. The endpoint records, routes, hosts and settings
// stay in the executable; the part opens and closes the servers.
#pragma once

#include <string>

struct HttpEndpoint;

/// The part's entry points, handed over by its one exported function.
struct HttpPart {
    int (*startEndpoints)();
    void (*stopEndpoints)();
    void (*closeEndpoint)(HttpEndpoint &endpoint);
    void (*quiesceEndpoints)();
    int (*openConnections)();
};

/// The exported function's name.
#define HTTP_PART_ENTRY "http_part"

/// Makes the HTTP server ready to start: the tool loads its part here, once.
/// False, with the reason in `*error`, when the part cannot be loaded.
/// Programs that link the server directly are always ready.
bool httpLoadServer(std::string *error);
