// External commands on posix_spawn: argument splitting, program search,
// environment, and a poll loop that feeds standard input while it drains
// both outputs, so a child that writes a lot to either stream never blocks.
#include "rux/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "rux/paths.h"

extern char **environ;

std::vector<std::string> ruxParseArgs(std::string_view line) {
    std::vector<std::string> args;
    std::string arg;
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < line.size() &&
                       (line[i + 1] == '"' || line[i + 1] == '\\')) {
                arg += line[++i];
            } else {
                arg += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inArg) args.push_back(std::move(arg));
            arg.clear();
            inArg = false;
        } else {
            inArg = true;
            if (c == '"') {
                quoted = true;
            } else {
                arg += c;
            }
        }
    }
    if (inArg) args.push_back(std::move(arg));
    return args;
}

std::string ruxQuoteArg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\r\n\"\\") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::unique_ptr<RuxCmd> ruxCreateCmd() {
    return std::make_unique<RuxCmd>();
}

void ruxSetCmdSearchPath(RuxCmd &cmd, const Text &path) {
    cmd.searchPath = path;
}

namespace {

bool isExecutableFile(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

/// A file descriptor that closes itself.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

/// Both ends of a pipe, close-on-exec so that commands started at the same
/// time by other threads never inherit them (which would hold off end of file).
struct Pipe {
    Fd read, write;
    bool open() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) < 0) return false;
        read.fd = ends[0];
        write.fd = ends[1];
        return true;
    }
};

/// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

std::vector<std::string> buildEnvironment(const RuxEnv *env) {
    std::vector<std::string> out;
    for (char **entry = environ; entry && *entry; entry++) {
        std::string_view text(*entry);
        std::string name(text.substr(0, text.find('=')));
        if (env && env->count(name)) continue;
        out.emplace_back(text);
    }
    if (env) {
        for (const auto &[name, value] : *env) {
            if (name.empty() || name.find('=') != std::string::npos) continue;
            out.push_back(name + "=" + value);
        }
    }
    return out;
}

std::vector<char *> pointersTo(std::vector<std::string> &texts) {
    std::vector<char *> out;
    for (auto &text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

/// write() that never raises SIGPIPE in this process: the signal is blocked
/// for the call, and one that the call raised is taken off again.
ssize_t writeWithoutSigpipe(int fd, const char *data, size_t length) {
    sigset_t pipeSet, previous, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    ssize_t n = write(fd, data, length);
    int saved = errno;
    if (n < 0 && saved == EPIPE && !wasPending) {
        struct timespec zero {};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return n;
}

/// Reads what is there into `sink` (or discards it); closes `fd` at the end of
/// the stream or on an error.
void drain(Fd &fd, std::string *sink) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd.fd, buf, sizeof(buf));
        if (n > 0) {
            if (sink) sink->append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        fd.reset();
        return;
    }
}

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int waitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

/// Waits for the child to end, at most until `deadline`; false when it is
/// still running then. The child is left to waitForChild either way.
bool waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        siginfo_t info{};
        int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || info.si_pid == pid) return true;  // ended (or nothing to wait for)
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            left, std::chrono::milliseconds(5)));
    }
}

int fail(std::string *err, int code, std::string message) {
    if (err) *err = std::move(message);
    return code;
}

}  // namespace

Text ruxFindProgram(const RuxCmd &cmd, std::string_view program, const RuxEnv *env) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string_view::npos) return std::string(program);
    std::string path;
    if (cmd.searchPath) {
        path = *cmd.searchPath;
    } else if (env && env->count("PATH")) {
        path = env->at("PATH");
    } else if (const char *processPath = getenv("PATH")) {
        path = processPath;
    } else {
        path = "/usr/local/bin:/usr/bin:/bin";
    }
    // Empty entries are skipped: the current directory is searched only when
    // the path names it (".").
    for (const std::string &dir : ssplitAll(path, ":")) {
        std::string candidate = ruxJoinPath(dir, program);
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

int ruxRunCmd(RuxCmd &cmd, std::string_view line, const RuxEnv *env, const Text &input,
              std::string *out, std::string *err, int timeoutMs, int /*flags*/) {
    cmd.status = -1;
    if (out) out->clear();
    if (err) err->clear();
    std::vector<std::string> args = ruxParseArgs(line);
    if (args.empty()) return fail(err, -EINVAL, "Empty command");
    Text program = ruxFindProgram(cmd, args[0], env);
    if (!program) return fail(err, -ENOENT, sfmt("Cannot find program \"%s\"", args[0].c_str()));

    Pipe in, output, errors;
    if ((input && !in.open()) || !output.open() || !errors.open()) {
        int saved = errno;
        return fail(err, -saved, sfmt("Cannot create pipes: %s", strerror(saved)));
    }
    SpawnSetup setup;
    if (input) {
        posix_spawn_file_actions_adddup2(&setup.actions, in.read.fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&setup.actions, output.write.fd, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, errors.write.fd, 2);
    // The child starts with no blocked signals and every signal at its default,
    // whatever this process blocks or ignores (SIGPIPE included).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> environment = buildEnvironment(env);
    std::vector<char *> argv = pointersTo(args), envp = pointersTo(environment);
    pid_t pid = -1;
    int rc =
        posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0)
        return fail(err, -rc,
                    sfmt("Cannot run program \"%s\": %s", program->c_str(), strerror(rc)));
    in.read.reset();
    output.write.reset();
    errors.write.reset();

    std::string_view pending = input ? std::string_view(*input) : std::string_view();
    if (input && pending.empty()) in.write.reset();
    for (Fd *fd : {&in.write, &output.read, &errors.read}) {
        if (fd->fd >= 0) setNonBlocking(fd->fd);
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    bool timedOut = false;
    while (in.write.fd >= 0 || output.read.fd >= 0 || errors.read.fd >= 0) {
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                timedOut = true;
                break;
            }
            wait = static_cast<int>(left.count());
        }
        struct pollfd fds[3] = {
            {in.write.fd, POLLOUT, 0}, {output.read.fd, POLLIN, 0}, {errors.read.fd, POLLIN, 0}};
        int ready = poll(fds, 3, wait);  // negative descriptors are ignored
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            int saved = errno;
            kill(pid, SIGKILL);
            cmd.status = waitForChild(pid);
            return fail(err, -saved, sfmt("Cannot watch command: %s", strerror(saved)));
        }
        if (fds[0].revents) {
            ssize_t n = writeWithoutSigpipe(in.write.fd, pending.data(), pending.size());
            if (n > 0) pending.remove_prefix(static_cast<size_t>(n));
            // A child that stops reading early simply gets no more input.
            if (pending.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) in.write.reset();
        }
        if (fds[1].revents) drain(output.read, out);
        if (fds[2].revents) drain(errors.read, err);
    }
    // A child may close its outputs and go on running: the time limit holds
    // until it has ended, not only while it writes.
    if (!timedOut && timeoutMs >= 0) timedOut = !waitUntil(pid, deadline);
    if (timedOut) kill(pid, SIGKILL);
    cmd.status = waitForChild(pid);
    if (timedOut) {
        // What the command wrote before it was stopped is kept in front.
        if (err && !err->empty() && !err->ends_with('\n')) *err += '\n';
        if (err)
            *err += sfmt("Command \"%s\" did not finish within %d ms", args[0].c_str(), timeoutMs);
        return -ETIMEDOUT;
    }
    if (cmd.status < 0)
        return fail(err, -ECHILD, sfmt("Cannot get the status of \"%s\"", args[0].c_str()));
    return cmd.status;
}
