// The course of one request through the server: the callbacks the server
// calls at the request line, once the headers are in, for each piece of the
// body, and when the request is done. Each takes the endpoint as its
// closure.
#pragma once

#include <microhttpd.h>

/// The request line: makes the request's record (its state for the later
/// calls) and decodes the query.
void *httpOnRequestLine(void *cls, const char *uri, MHD_Connection *connection);

/// The access handler: the head's checks, the body, the login check and the
/// request handler.
MHD_Result httpOnAccess(void *cls, MHD_Connection *connection, const char *url,
                        const char *method, const char *version, const char *upload,
                        size_t *uploadSize, void **state);

/// The request is done (answered or not): its log line, and its record kept
/// for reuse.
void httpOnCompleted(void *cls, MHD_Connection *connection, void **state,
                     MHD_RequestTerminationCode code);
