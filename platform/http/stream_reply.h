// The server's side of open responses (http/stream.h): a response read from
// the stream as it produces, with the connection suspended between times.
#pragma once

#include <microhttpd.h>

#include <memory>

#include "http/stream.h"

/// The server's response for a stream on its connection of the server
/// `daemon` (the one it was started as, which httpEndStreamsOf names), or
/// null.
MHD_Response *httpStreamReply(MHD_Daemon *daemon, MHD_Connection *connection,
                              std::shared_ptr<HttpStream> stream);

/// Ends the open streams of one server (null: of every server) and wakes
/// those that wait, so that the server can stop: each sends what it has
/// and finishes.
void httpEndStreamsOf(MHD_Daemon *daemon);
