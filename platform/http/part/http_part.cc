// The HTTP part's entry: the table of its server functions. Programs that
// link the server directly (the tests) have it without loading anything.
#include "http/part/http_part.h"

#include "http/endpoint.h"

// Returned untyped: the loader takes every part's table through one signature.
extern "C" __attribute__((visibility("default"))) const void *http_part() {
    static const HttpPart part = {httpStartEndpoints, httpStopEndpoints, httpCloseEndpoint,
                                   httpQuiesceEndpoints, httpOpenConnections};
    return &part;
}

bool httpLoadServer(std::string *) {
    return true;
}
