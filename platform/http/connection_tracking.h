// The server callbacks and calls that keep an endpoint's connection limit
// (connection_limit.h) up to date.
#pragma once

#include <microhttpd.h>

struct HttpEndpoint;

/// The server callback that counts connections (NOTIFY_CONNECTION), with the
/// endpoint as its closure.
void httpOnConnection(void *cls, MHD_Connection *connection, void **socketContext,
                      MHD_ConnectionNotificationCode code);

/// Marks the connection of a request busy or idle again.
void httpConnectionBusy(const HttpEndpoint &endpoint, MHD_Connection *connection);
void httpConnectionIdle(const HttpEndpoint &endpoint, MHD_Connection *connection);
