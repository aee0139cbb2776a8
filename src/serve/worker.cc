// The worker process: its own signal handling and wake-up pipe (none of
// the serving process's is shared), the fault listener that makes it
// retire, the watchdog of the request time, and the drain before it exits.
#include "serve/worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "http/endpoint.h"
#include "http/listen_sockets.h"
#include "http/service.h"
#include "http/stream.h"
#include "quor/handler.h"
#include "rux/fault_guard.h"
#include "rux/log.h"
#include "rux/symbolize.h"

namespace {

constexpr int kDrainPollMs = 20;
// After a fault inside the loader, requests that wait for its lock never
// finish: the others get this long.
constexpr int64_t kLoaderFaultDrainMs = 500;

int wakeFd[2] = {-1, -1};
int controlFd = -1;
std::atomic<bool> retireTold{false};
std::atomic<bool> stopping{false};
std::atomic<bool> draining{false};  // retire: finish the connections rather than close them
std::atomic<bool> loaderHeld{false};  // a fault inside the loader: retire at once

void wake() {
    char byte = 1;
    ssize_t written = write(wakeFd[1], &byte, 1);
    (void)written;
}

void onStopSignal(int) {
    stopping = true;
    wake();
}

void onRetireSignal(int) {
    draining = true;
    stopping = true;
    wake();
}

// A fault (or a request stopped for its time): the serving process hears of
// it at once and starts the replacement while this one drains.
void onFault(const RuxFault &fault) {
    if (fault.inLoader) loaderHeld = true;
    // Every answer from now on closes its connection; the main thread
    // retires the endpoints.
    if (HttpService *http = httpGetHttp()) http->retiring.store(true, std::memory_order_relaxed);
    if (!retireTold.exchange(true)) {
        ssize_t written = write(controlFd, &WORKER_RETIRES, 1);
        (void)written;
    }
    draining = true;
    stopping = true;
    wake();
}

// The handlers first, then the signals the serving process blocked: one
// that was sent meanwhile reaches this process's handler.
void installSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    action.sa_handler = onRetireSignal;
    sigaction(WORKER_RETIRE_SIGNAL, &action, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal : {SIGUSR2, SIGCHLD}) sigaction(signal, &standard, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Stops application code that runs past the request time, while draining
// too; checks ten times within it (at most every second, at least every
// 10 ms).
[[noreturn]] void watchRequestTime(int limitMs) {
    int every = std::clamp(limitMs / 10, 10, 1000);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(every));
        ruxStopOverdueCalls(limitMs);
    }
}

}  // namespace

void runWorker(const WorkerSettings &settings) {
    controlFd = settings.controlFd;
    if (pipe2(wakeFd, O_CLOEXEC | O_NONBLOCK) != 0) _exit(WORKER_CANNOT_START);
    installSignals();
    ruxInstallFaultHandlers();
    ruxSetFaultListener(onFault);
    ruxLoadSymbolizer();  // now, rather than after a fault
    HttpService *http = httpGetHttp();
    if (!http) _exit(WORKER_CANNOT_START);
    http->limits.threads = settings.threads;
    // Started first: an initialization function that never returns is
    // stopped like an action.
    std::thread watchdog(watchRequestTime, settings.requestTimeMs);
    quorRestartWatch(*settings.handler);
    quorLoadModules(*settings.handler);
    quorInstallHandler(settings.handler);
    // The serving process says where it listens, once for all its workers.
    httpSetInfoLevel(RUX_LOG_LEVEL_MAX);
    if (httpStartEndpoints() < 0) _exit(WORKER_CANNOT_START);
    ssize_t written = write(controlFd, &WORKER_READY, 1);
    (void)written;
    while (!stopping) {
        struct pollfd fd {wakeFd[0], POLLIN, 0};
        poll(&fd, 1, -1);
        char drained[16];
        while (read(wakeFd[0], drained, sizeof(drained)) == static_cast<ssize_t>(sizeof(drained))) {
        }
    }
    if (draining) {
        // Retiring: the others take the new connections; these finish, each
        // closed after its next answer.
        // Idle connections are not cut here: a client may be sending its
        // next request on one just now. Each closes after its next answer,
        // or at the keep-alive timeout.
        httpQuiesceEndpoints();
        http->retiring.store(true, std::memory_order_relaxed);
        httpEndStreams();
        int64_t drainMs = settings.drainMs;
        if (loaderHeld) drainMs = std::min<int64_t>(drainMs, kLoaderFaultDrainMs);
        int64_t deadline = steadyMs() + drainMs;
        while (httpOpenConnections() > 0 && steadyMs() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kDrainPollMs));
        }
        // Stopping the server joins its threads, and one may wait for the
        // loader's lock for good.
        if (loaderHeld) _exit(0);
    }
    // Stopping: the requests in progress finish, idle connections close.
    httpStopEndpoints();
    watchdog.detach();
    _exit(0);
}
