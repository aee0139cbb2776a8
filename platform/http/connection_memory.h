// How the allocator treats the buffers of closed connections while the
// service runs: kept for the next connections while they come and go, given
// back once a burst of them is over.
#pragma once

struct HttpService;

/// Keeps connection buffers freed when a connection closes with the
/// allocator for the next connection, up to what the service's limits let
/// its connections hold at once.
void httpKeepConnectionMemory(const HttpService &http);

/// Gives memory that closed connections left free back to the system: after
/// a burst of connections has closed, not on every close.
void httpGiveBackConnectionMemory();
