// The supervisor's loop: signals through a signalfd, one control pipe per
// worker, an inotify watch of the files that reload in development, and the
// timers of replacements held back, retirees past their deadline and the
// once-a-second log of a fault storm.
#include "serve/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>

#include "http/service.h"
#include "rux/files.h"
#include "rux/log.h"
#include "rux/paths.h"
#include "rux/runtime.h"
#include "serve/restart.h"
#include "serve/worker.h"

namespace {

constexpr int kMostDefaultWorkers = 8;
constexpr int64_t kFirstBackoffMs = 50;
constexpr int64_t kLongestBackoffMs = 1000;
constexpr int64_t kStormLogMs = 1000;
constexpr int64_t kReloadSettleMs = 50;   // changes this close together reload once
constexpr int64_t kSavedSettleMs = 500;   // a removed database file must be quiet this long
constexpr int64_t kStopGraceMs = 2000;    // past the drain, stopping kills what is left
constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;

int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

/// One worker as the supervisor keeps it.
struct Worker {
    int control = -1;          // read end of its control pipe; -1 once closed
    bool ready = false;        // it said it serves
    bool retiring = false;     // it was told to stop, or retires after a fault
    int64_t killAt = 0;        // steady ms past which a retiring worker is killed
};

/// The supervisor's state.
struct Supervisor {
    explicit Supervisor(const SupervisorSettings &settings) : settings(settings) {}
    const SupervisorSettings &settings;
    std::map<pid_t, Worker> workers;
    int wanted = 0;                     // workers that should serve
    int64_t spawnAt = 0;                // replacements wait until then (backoff)
    int64_t backoffMs = 0;
    std::deque<int64_t> spawned;        // when replacements started, within the last second
    int unloggedEnds = 0;               // worker ends not yet logged one by one
    int64_t lastEndLogMs = 0;
    int64_t nextStormLogMs = 0;
    int64_t reloadAt = 0;               // development: a watched file changed; 0 for none
    bool savedFileRemoved = false;      // that change removed a file the workers save
    bool restartAsked = false;          // SIGHUP or SIGUSR2
    int watch = -1;
    int signals = -1;
    std::map<int, std::vector<std::string>> watchedNames;  // watch descriptor: files there
    std::map<std::string, std::string> signatures;         // watched file: what it was

    int active() const {
        int count = 0;
        for (const auto &[pid, worker] : workers) count += worker.retiring ? 0 : 1;
        return count;
    }
};

pid_t spawn(Supervisor &state) {
    int control[2];
    if (pipe2(control, O_CLOEXEC) != 0) return -1;
    fflush(stdout);
    fflush(stderr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A worker never outlives the serving process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(0);
        close(control[0]);
        for (auto &[other, worker] : state.workers) {
            if (worker.control >= 0) close(worker.control);
        }
        if (state.watch >= 0) close(state.watch);
        if (state.signals >= 0) close(state.signals);
        state.settings.startWorker(control[1]);
        _exit(0);
    }
    close(control[1]);
    if (pid < 0) {
        close(control[0]);
        return -1;
    }
    fcntl(control[0], F_SETFL, O_NONBLOCK);
    state.workers[pid] = Worker{control[0]};
    return pid;
}

void retire(Supervisor &state, pid_t pid, Worker &worker) {
    if (worker.retiring) return;
    worker.retiring = true;
    worker.killAt = steadyMs() + state.settings.drainMs + kStopGraceMs;
    kill(pid, WORKER_RETIRE_SIGNAL);
}

void closeControl(Worker &worker) {
    if (worker.control >= 0) close(worker.control);
    worker.control = -1;
}

// Starts the replacements that are due; past a few a second each next one
// waits, the wait doubling up to a second.
void spawnDue(Supervisor &state) {
    int64_t now = steadyMs();
    while (!state.spawned.empty() && now - state.spawned.front() >= 1000) state.spawned.pop_front();
    size_t freePerSecond = static_cast<size_t>(std::max(8, 4 * state.wanted));
    if (state.spawned.size() < freePerSecond / 2) state.backoffMs = 0;
    // A reload is due: the workers it starts take the connections that wait.
    if (state.reloadAt) return;
    while (state.active() < state.wanted && now >= state.spawnAt) {
        if (state.spawned.size() >= freePerSecond) {
            state.backoffMs = std::min(kLongestBackoffMs,
                                       state.backoffMs ? state.backoffMs * 2 : kFirstBackoffMs);
            state.spawnAt = now + state.backoffMs;
            return;
        }
        if (spawn(state) < 0) {
            ruxLogProc("", 0, "Cannot start a worker: %s", strerror(errno));
            state.spawnAt = now + kLongestBackoffMs;
            return;
        }
        state.spawned.push_back(now);
    }
}

std::string describeEnd(int status) {
    if (WIFSIGNALED(status)) {
        return sfmt("was ended by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    }
    return sfmt("exited with status %d", WEXITSTATUS(status));
}

// Worker ends that nobody asked for, logged one by one at most once a second.
void logEnd(Supervisor &state, pid_t pid, int status) {
    int64_t now = steadyMs();
    if (now - state.lastEndLogMs >= kStormLogMs) {
        state.lastEndLogMs = now;
        ruxLogProc("", 0, "Worker %d %s; it is replaced", static_cast<int>(pid),
                   describeEnd(status).c_str());
    } else {
        state.unloggedEnds++;
    }
}

void reap(Supervisor &state) {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        auto it = state.workers.find(pid);
        if (it == state.workers.end()) continue;  // a check run, or an inherited worker
        Worker &worker = it->second;
        bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!worker.retiring || !clean) {
            if (!(worker.retiring && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
                logEnd(state, pid, status);
            }
        }
        closeControl(worker);
        state.workers.erase(it);
    }
}

void readControl(Supervisor &state, pid_t pid, Worker &worker) {
    char bytes[16];
    ssize_t count = read(worker.control, bytes, sizeof(bytes));
    if (count == 0) {
        closeControl(worker);  // it is ending; reaping says how
        return;
    }
    for (ssize_t i = 0; i < count; i++) {
        if (bytes[i] == WORKER_READY) worker.ready = true;
        if (bytes[i] == WORKER_RETIRES && !worker.retiring) {
            // It stops accepting by itself; the replacement starts now.
            worker.retiring = true;
            worker.killAt = steadyMs() + state.settings.drainMs + kStopGraceMs;
        }
    }
    (void)pid;
}

// The storm's summary: the faults the workers did not log one by one, and
// the worker ends this process did not.
void logStorm(Supervisor &state) {
    int64_t now = steadyMs();
    if (now < state.nextStormLogMs) return;
    state.nextStormLogMs = now + kStormLogMs;
    int faults = state.settings.unloggedFaults ? state.settings.unloggedFaults() : 0;
    if (faults > 0) {
        ruxLogProc("", 0, "%d more faults in the last second (each retired its worker)", faults);
    }
    if (state.unloggedEnds > 0) {
        ruxLogProc("", 0, "%d more workers ended in the last second", state.unloggedEnds);
        state.unloggedEnds = 0;
    }
}

// What a watched file is now, as far as a reload goes: a configuration by
// its text, a database file by which file it is (its writes change nothing).
std::string signature(const std::string &file) {
    std::string what;
    if (ruxGetPathExt(file) == "json") {
        what = ruxReadPathContents(file).value_or("(missing)");
    } else {
        struct stat info {};
        what = stat(file.c_str(), &info) != 0
                   ? "(missing)"
                   : std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }
    return std::to_string(std::hash<std::string>{}(what));
}

bool savedByWorkers(const Supervisor &state, const std::string &file) {
    const auto &saved = state.settings.savedByWorkers;
    return std::find(saved.begin(), saved.end(), file) != saved.end();
}

// Whether a watched file differs from what the running workers started
// with (`events`: what happened to each watched file since the last look);
// the new state is what the next comparison starts from. A file the
// workers save counts only when it was removed.
bool watchedFilesChanged(Supervisor &state, const std::map<std::string, uint32_t> &events) {
    bool changed = false;
    for (const std::string &file : state.settings.watched) {
        if (savedByWorkers(state, file)) {
            auto it = events.find(file);
            if (it != events.end() && (it->second & (IN_DELETE | IN_MOVED_FROM))) {
                changed = true;
                state.savedFileRemoved = true;
            }
            continue;
        }
        std::string now = signature(file);
        std::string &seen = state.signatures[file];
        changed |= now != seen;
        seen = std::move(now);
    }
    return changed;
}

// Watches the files; their state is what the executable before this one
// saw just before it restarted, when it handed that on (this one read the
// configuration later: a change since then reloads again).
void watchFiles(Supervisor &state) {
    std::vector<std::string> inherited = serveInheritedSignatures();
    if (!state.settings.development || state.settings.watched.empty()) return;
    state.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state.watch < 0) return;
    if (inherited.size() != state.settings.watched.size()) inherited.clear();
    for (size_t i = 0; i < state.settings.watched.size(); i++) {
        const std::string &file = state.settings.watched[i];
        state.signatures[file] = inherited.empty() ? signature(file) : inherited[i];
        std::string dir = ruxGetPathParent(file);
        int wd = inotify_add_watch(state.watch, dir.c_str(), kWatchedEvents);
        if (wd >= 0) state.watchedNames[wd].push_back(file);
    }
}

// What happened to each watched file among the queued changes.
std::map<std::string, uint32_t> readWatch(Supervisor &state) {
    alignas(inotify_event) char buffer[8192];
    std::map<std::string, uint32_t> events;
    ssize_t count;
    while ((count = read(state.watch, buffer, sizeof(buffer))) > 0) {
        for (char *at = buffer; at < buffer + count;) {
            auto *event = reinterpret_cast<inotify_event *>(at);
            at += sizeof(inotify_event) + event->len;
            if (!event->len) continue;
            auto it = state.watchedNames.find(event->wd);
            if (it == state.watchedNames.end()) continue;
            for (const std::string &file : it->second) {
                if (ruxGetPathBase(file) == event->name) events[file] |= event->mask;
            }
        }
    }
    return events;
}

void retireAll(Supervisor &state) {
    for (auto &[pid, worker] : state.workers) retire(state, pid, worker);
}

// A reload: the new configuration is checked first; the executable then
// starts anew over the same sockets (it retires these workers once its own
// serve). A configuration that does not check keeps the running one.
void reload(Supervisor &state, const char *why) {
    std::vector<int> running;
    for (const auto &[pid, worker] : state.workers) running.push_back(pid);
    for (int pid : state.settings.inherited) running.push_back(pid);
    if (!serveCheckConfiguration()) {
        ruxLogProc("", 0, "%s: the new configuration does not start; the running one stays", why);
        return;
    }
    ruxLogProc("", 1, "%s: restarting", why);
    std::vector<std::string> seen;
    for (const std::string &file : state.settings.watched) seen.push_back(signature(file));
    serveHandOnSignatures(seen);
    std::string error;
    serveRestart(running, &error);  // returns only when the exec failed
    ruxLogProc("", 0, "Cannot restart: %s", error.c_str());
}

}  // namespace

int defaultWorkerCount() {
    return std::min(kMostDefaultWorkers, httpUsableCores());
}

SupervisorEnd runSupervisor(const SupervisorSettings &settings) {
    Supervisor state(settings);
    state.wanted = std::max(1, settings.workers);
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR2, SIGCHLD}) sigaddset(&handled, signal);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    int signals = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
    state.signals = signals;
    watchFiles(state);

    // The first worker alone: a server whose endpoints cannot start says so once.
    pid_t first = spawn(state);
    bool stop = ruxIsStopping();  // interrupted while it set up
    while (first > 0 && state.workers.count(first) && !state.workers[first].ready && !stop) {
        struct pollfd fds[2] = {{signals, POLLIN, 0}, {state.workers[first].control, POLLIN, 0}};
        poll(fds, 2, 1000);
        if (fds[1].revents) readControl(state, first, state.workers[first]);
        signalfd_siginfo info;
        while (read(signals, &info, sizeof(info)) == sizeof(info)) {
            if (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM) stop = true;
        }
        if (state.workers[first].control < 0) {
            int status = 0;
            waitpid(first, &status, 0);
            state.workers.erase(first);
            close(signals);
            return SupervisorEnd::CannotStart;
        }
    }
    for (int pid : settings.inherited) kill(pid, WORKER_RETIRE_SIGNAL);
    state.spawned.push_back(steadyMs());
    // A change made while this executable started.
    if (state.watch >= 0 && watchedFilesChanged(state, {})) {
        retireAll(state);
        state.reloadAt = steadyMs() + kReloadSettleMs;
    }

    while (!stop) {
        spawnDue(state);
        int64_t now = steadyMs();
        int64_t wake = now + kStormLogMs;
        if (state.active() < state.wanted && !state.reloadAt) wake = std::min(wake, state.spawnAt);
        if (state.reloadAt) wake = std::min(wake, state.reloadAt);
        for (const auto &[pid, worker] : state.workers) {
            if (worker.retiring) wake = std::min(wake, worker.killAt);
        }
        std::vector<struct pollfd> fds = {{signals, POLLIN, 0}, {state.watch, POLLIN, 0}};
        std::vector<pid_t> owners = {0, 0};
        for (const auto &[pid, worker] : state.workers) {
            if (worker.control < 0) continue;
            fds.push_back({worker.control, POLLIN, 0});
            owners.push_back(pid);
        }
        poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wake - now)));
        signalfd_siginfo info;
        while (read(signals, &info, sizeof(info)) == sizeof(info)) {
            switch (info.ssi_signo) {
                case SIGINT:
                case SIGTERM:
                    stop = true;
                    break;
                case SIGHUP:
                case SIGUSR2:
                    state.restartAsked = true;
                    break;
                case SIGCHLD:
                    break;
            }
        }
        reap(state);
        for (size_t i = 2; i < fds.size(); i++) {
            auto it = state.workers.find(owners[i]);
            if (fds[i].revents && it != state.workers.end() && it->second.control >= 0) {
                readControl(state, it->first, it->second);
            }
        }
        if (state.watch >= 0 && fds[1].revents) {
            std::map<std::string, uint32_t> events = readWatch(state);
            bool savedTouched = false;
            for (const auto &[file, mask] : events) savedTouched |= savedByWorkers(state, file);
            if (!events.empty() && watchedFilesChanged(state, events)) {
                // Connections made from now on wait for the workers of the
                // new configuration: these stop accepting at once.
                if (!state.reloadAt) retireAll(state);
                state.reloadAt = steadyMs() + kReloadSettleMs;
            }
            // A database being made anew is written many times: the
            // workers open it once it is left alone.
            if (state.reloadAt && state.savedFileRemoved && savedTouched) {
                state.reloadAt = std::max(state.reloadAt, steadyMs() + kSavedSettleMs);
            }
        }
        now = steadyMs();
        for (auto &[pid, worker] : state.workers) {
            if (worker.retiring && now >= worker.killAt) kill(pid, SIGKILL);
        }
        logStorm(state);
        if (stop) break;
        if (state.restartAsked) {
            state.restartAsked = false;
            reload(state, "Reloading on a signal");
        }
        if (state.reloadAt && now >= state.reloadAt) {
            state.reloadAt = 0;
            state.savedFileRemoved = false;
            reload(state, "A configuration file changed");
            // Kept: the workers retired already are replaced by ones of this
            // configuration.
        }
    }

    // Stopping: requests in progress finish, nothing new is taken.
    for (auto &[pid, worker] : state.workers) {
        worker.retiring = true;
        kill(pid, SIGTERM);
    }
    for (int pid : settings.inherited) kill(pid, SIGTERM);
    int64_t deadline = steadyMs() + settings.drainMs + kStopGraceMs;
    while (!state.workers.empty()) {
        int64_t now = steadyMs();
        if (now >= deadline) {
            for (const auto &[pid, worker] : state.workers) kill(pid, SIGKILL);
        }
        struct pollfd fd {signals, POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::clamp<int64_t>(deadline - now, 10, 100)));
        signalfd_siginfo info;
        while (read(signals, &info, sizeof(info)) == sizeof(info)) {
        }
        reap(state);
    }
    close(signals);
    if (state.watch >= 0) close(state.watch);
    return SupervisorEnd::Stopped;
}
