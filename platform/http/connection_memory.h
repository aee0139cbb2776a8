// How the allocator treats the buffers of closed connections while the
// service runs.
#pragma once

struct HttpService;

/// Keeps connection buffers freed when a connection closes with the
/// allocator for the next connection, up to what the service's limits let
/// its connections hold at once.
void httpKeepConnectionMemory(const HttpService &http);
