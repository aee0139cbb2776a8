// The runtime's life cycle, terminators, lock, signals and text pool.
#include "rux/runtime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "rux/paths.h"

namespace {

struct RuntimeState {
    std::unique_ptr<Rux> rux;
    std::vector<std::function<void()>> terminators;
    std::mutex terminatorLock;
    std::mutex poolLock;
    std::deque<std::string> pool;  // deque: stored strings never move
};

// Built on the first call, so code that runs during static initialization elsewhere can already
// register terminators or pool text.
RuntimeState &runtime() {
    static RuntimeState state;
    return state;
}

std::recursive_mutex globalLock;
std::atomic<bool> stopping{false};
int wakePipe[2] = {-1, -1};

// Runs in signal context, so it is limited to an atomic store and write(). The flag is set before
// the byte is sent, so a thread woken by the pipe finds it true. The byte is never read back: the
// pipe stays readable and later polls return at once.
void onStopSignal(int) {
    stopping = true;
    if (wakePipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(wakePipe[1], &byte, 1);
        (void)ignored;
    }
}

void openWakePipe() {
    if (wakePipe[0] >= 0) return;
    // Non-blocking, so a signal arriving when the pipe is full cannot hang the handler.
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) < 0) wakePipe[0] = wakePipe[1] = -1;
}

}  // namespace

Rux *ruxCreate(int argc, char **argv, int) {
    RuntimeState &state = runtime();
    if (state.rux) return nullptr;
    state.rux = std::make_unique<Rux>();
    if (argc > 0 && argv && argv[0]) state.rux->appName = ruxGetPathBase(argv[0]);
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n > 0) {
        // readlink adds no terminating zero, so the length comes from its result.
        state.rux->appPath = std::string(buf, static_cast<size_t>(n));
    } else if (argc > 0 && argv && argv[0]) {
        state.rux->appPath = ruxGetAbsPath(argv[0]);
    }
    if (state.rux->appName.empty()) state.rux->appName = ruxGetPathBase(state.rux->appPath);
    return state.rux.get();
}

int ruxStart() {
    Rux *rux = ruxGetRux();
    if (!rux) return -1;
    rux->started = true;
    return 0;
}

void ruxDestroy() {
    RuntimeState &state = runtime();
    std::vector<std::function<void()>> terminators;
    {
        std::lock_guard<std::mutex> guard(state.terminatorLock);
        // Swapped out so that the lock is free while terminators run; one that calls
        // ruxAddTerminator would otherwise deadlock.
        terminators.swap(state.terminators);
    }
    // Runs before the pool and the record go, so terminators can still use ruxGetRux and pooled
    // strings.
    for (auto it = terminators.rbegin(); it != terminators.rend(); ++it) (*it)();
    {
        std::lock_guard<std::mutex> guard(state.poolLock);
        state.pool.clear();
    }
    state.rux.reset();
}

Rux *ruxGetRux() { return runtime().rux.get(); }

void ruxAddTerminator(std::function<void()> fn) {
    RuntimeState &state = runtime();
    std::lock_guard<std::mutex> guard(state.terminatorLock);
    state.terminators.push_back(std::move(fn));
}

// Recursive: a thread may lock again while holding it, and must unlock as many times.
void ruxGlobalLock() { globalLock.lock(); }
void ruxGlobalUnlock() { globalLock.unlock(); }

void ruxSetDebugMode(bool on) {
    if (Rux *rux = ruxGetRux()) rux->debugMode = on;
}

void ruxAddStandardSignals() {
    // Opened before the handlers are installed, so the first signal already has a pipe to write
    // to.
    openWakePipe();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool ruxIsStopping() { return stopping; }

void ruxStop() { onStopSignal(0); }

void ruxSuspendThread(int ms) {
    openWakePipe();
    if (stopping) return;
    // A stop that lands between the check above and poll is not lost, since its byte is already
    // waiting. Without a pipe the descriptor is -1, which poll ignores, leaving a plain timed
    // sleep.
    struct pollfd fd {wakePipe[0], POLLIN, 0};
    int rc;
    do {
        rc = poll(&fd, 1, ms);
    } while (rc < 0 && errno == EINTR && !stopping);
}

std::string ruxGetAppName() {
    Rux *rux = ruxGetRux();
    return rux ? rux->appName : std::string("quor");
}

std::string ruxGetAppDir() {
    Rux *rux = ruxGetRux();
    return rux ? ruxGetPathParent(rux->appPath) : ruxGetCurrentPath();
}

const char *ruxPoolString(std::string text) {
    RuntimeState &state = runtime();
    std::lock_guard<std::mutex> guard(state.poolLock);
    state.pool.push_back(std::move(text));
    // Short texts can live inside the string object itself, so this pointer relies on the deque
    // not relocating its elements.
    return state.pool.back().c_str();
}
