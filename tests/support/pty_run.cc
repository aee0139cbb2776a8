// Running the tool on a pseudo-terminal.
#include "support/pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/quor_run.h"

namespace {

// Runs the tool as a child on a pseudo-terminal while the parent plays the user. The constructor
// forks and executes it; waitFor and finish then both call pump, which moves terminal bytes into
// output and error pipe bytes into err, and both give up after this limit. A test alternates
// waitFor and type, then calls finish, which reaps the child and resets pid so that the destructor
// has nothing left to kill.
constexpr auto kPatience = std::chrono::seconds(10);

}  // namespace

PtyRun::PtyRun(const std::string &dir, const std::vector<std::string> &args,
               const std::string &home, const PtyOptions &options) {
    int errFds[2];
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) < 0 || pipe(errFds) < 0) std::abort();
    tcgetattr(slave, &initial);
    pid = fork();
    if (pid == 0) {
        // Only a session leader without a controlling terminal can acquire one through TIOCSCTTY,
        // so the new session has to come first.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(options.stderrOnTerminal ? slave : errFds[1], 2);
        for (int fd : {master, slave, errFds[0], errFds[1]}) close(fd);
        if (chdir(dir.c_str()) < 0) _exit(126);
        setenv("HOME", home.c_str(), 1);
        for (const auto &[name, value] : options.env) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::vector<std::string> words = {quorBinary()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held this write end, the pipe would never reach its end and the last loop
    // in finish() would not stop.
    close(errFds[1]);
    errPipe = errFds[0];
}

PtyRun::~PtyRun() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (int fd : {master, slave, errPipe}) {
        if (fd >= 0) close(fd);
    }
}

void PtyRun::pump(int timeoutMs) {
    struct pollfd fds[2] = {{master, POLLIN, 0}, {errPipe, POLLIN, 0}};
    if (poll(fds, errPipe >= 0 ? 2 : 1, timeoutMs) <= 0) return;
    char buf[4096];
    if (fds[0].revents & POLLIN) {
        ssize_t n = read(master, buf, sizeof(buf));
        if (n > 0) output.append(buf, static_cast<size_t>(n));
    }
    // A pipe whose writers are gone may report POLLHUP alone. It must still be read, because the
    // read of zero bytes is what sets errPipe to -1.
    if (errPipe >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
        ssize_t n = read(errPipe, buf, sizeof(buf));
        if (n > 0) {
            err.append(buf, static_cast<size_t>(n));
        } else {
            close(errPipe);
            errPipe = -1;
        }
    }
}

bool PtyRun::waitFor(std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        size_t at = output.find(text, seen);
        if (at != std::string::npos) {
            // The next wait starts behind this match: a 10-character prompt found at offset 0
            // moves seen to 10, so the same prompt must appear again to be found again.
            seen = at + text.size();
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump(50);
    }
}

void PtyRun::type(std::string_view keys) {
    ssize_t ignored = write(master, keys.data(), keys.size());
    (void)ignored;
}

int PtyRun::finish() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
            return -1;
        }
        // Draining goes on during the wait, since a child blocked on a full terminal or pipe
        // buffer could not exit.
        pump(20);
    }
    pid = -1;
    // The terminal stays open on this side, so drain what is left without
    // waiting for an end of file.
    for (int i = 0; i < 5; i++) pump(20);
    while (errPipe >= 0) pump(100);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void PtyRun::interrupt(int signal) {
    if (pid > 0) kill(pid, signal);
}

termios PtyRun::mode() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
}
