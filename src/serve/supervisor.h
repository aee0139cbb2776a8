// The serving process as supervisor of its workers: it forks them (the
// first alone, so that a server that cannot start says so once), replaces
// each that retires or ends, backs off when they fault faster than a few a
// second, and takes the server's signals: SIGINT and SIGTERM stop it,
// SIGHUP reloads the configuration and SIGUSR2 starts the tool's executable
// anew over the same sockets (both by way of restart.h); in development a
// change of a watched file (quor.json, a database file) reloads as well.
// It runs no request and loads no application module.
#pragma once

#include <functional>
#include <string>
#include <vector>

/// How the supervisor runs its workers.
struct SupervisorSettings {
    int workers = 1;
    int drainMs = 0;        // a retiring worker is killed when it runs longer
    bool development = false;
    // Files whose replacement, removal or change reloads (development).
    std::vector<std::string> watched;
    // Of those, the files the workers replace themselves on every save (an
    // mdb database): only their removal reloads, once they have been left
    // alone for a while (a rebuild writes them many times).
    std::vector<std::string> savedByWorkers;
    // Runs a worker in the forked process (never returns); `controlFd` is
    // the write end of its control pipe.
    std::function<void(int controlFd)> startWorker;
    // Workers of the executable before this one (after a restart), retired
    // once this one's first worker serves.
    std::vector<int> inherited;
    // Faults the workers counted but did not log one by one since the last
    // call (logged as a sum once a second); null for none.
    std::function<int()> unloggedFaults;
};

/// What ended the supervisor's run.
enum class SupervisorEnd { Stopped, CannotStart };

/// Serves until SIGINT or SIGTERM; every worker has ended when it returns.
/// CannotStart when the first worker could not start its endpoints.
SupervisorEnd runSupervisor(const SupervisorSettings &settings);

/// The default number of workers: the processors this process may run on,
/// at most 8.
int defaultWorkerCount();
