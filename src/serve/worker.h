// A worker process of the server: forked by the serving process with the
// listening sockets and the request handler already made, it loads the
// application's modules and serves until it is told to stop or until a
// fault in application code makes it retire. Retiring, it tells the serving
// process at once (so that a replacement starts), stops accepting, answers
// what its connections still send with "Connection: close", and exits once
// it holds no connection or at the drain deadline.
#pragma once

#include <csignal>
#include <memory>

struct QuorHandler;

/// The bytes a worker writes on its control pipe.
constexpr char WORKER_READY = 'S';    // it serves
constexpr char WORKER_RETIRES = 'R';  // a fault (or the request time) makes it retire

/// What a worker needs from the serving process.
struct WorkerSettings {
    std::shared_ptr<QuorHandler> handler;
    int controlFd = -1;      // write end of the worker's control pipe
    int requestTimeMs = 0;   // application code may run this long for a request
    int drainMs = 0;         // a retiring worker exits at the latest this long after it began
    int threads = 1;         // request threads of each endpoint
};

/// Runs in the forked process and never returns: exit status 0 after it
/// retired or stopped, WORKER_CANNOT_START when its endpoints cannot start.
[[noreturn]] void runWorker(const WorkerSettings &settings);

constexpr int WORKER_CANNOT_START = 3;

/// What the serving process sends a worker to make it retire; SIGTERM (or
/// SIGINT) stops it at once, as a server stops.
constexpr int WORKER_RETIRE_SIGNAL = SIGUSR1;
