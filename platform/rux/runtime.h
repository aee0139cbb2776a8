// The runtime's life cycle: creation, start, terminators run at the end, the
// global lock, the process's stop flag set by standard signals, and where the
// running executable lives. One runtime per process.
#pragma once

#include <functional>
#include <memory>
#include <string>

/// The runtime record. The HTTP layer hangs its service here (type-erased, so
/// the runtime depends on nothing above it).
struct Rux {
    std::string appName;  // program name, from argv[0]
    std::string appPath;  // absolute path of the running executable
    bool debugMode = false;
    bool started = false;
    std::shared_ptr<void> http;  // the HTTP service, owned by the runtime
};

/// Creates the runtime; null on failure (or when one exists already).
Rux *ruxCreate(int argc, char **argv, int flags);
/// Starts the runtime's services; negative on failure.
int ruxStart();
/// Runs the terminators (last added first) and ends the runtime.
void ruxDestroy();
Rux *ruxGetRux();

void ruxAddTerminator(std::function<void()> fn);
void ruxGlobalLock();
void ruxGlobalUnlock();
void ruxSetDebugMode(bool on);

/// After this, SIGINT, SIGTERM and SIGHUP make ruxIsStopping() true and wake
/// ruxSuspendThread.
void ruxAddStandardSignals();
bool ruxIsStopping();
/// Asks the process to stop, as a signal would.
void ruxStop();
/// Sleeps up to `ms` milliseconds (-1: until stopped).
void ruxSuspendThread(int ms);

std::string ruxGetAppName();
/// The directory that holds the running executable.
std::string ruxGetAppDir();

/// Keeps a copy of `text` until ruxDestroy and gives its C string: how
/// C-linkage functions hand text to C callers who never free it.
const char *ruxPoolString(std::string text);
