// The check run and the exec of a restart.
#include "serve/restart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "http/listen_sockets.h"
#include "rux/files.h"
#include "rux/runtime.h"
#include "rux/strings.h"

namespace {

// Replaces the running program with a fresh start of itself and carries state across in
// environment variables, which survive an exec. The command line must be remembered first, since
// both the check run and the restart give up without it. Signatures have to be handed on before
// serveRestart, because a successful exec never returns; the new program then takes each value
// once, as reading it also removes it.
constexpr const char *kCheckVariable = "QUOR_SERVE_CHECK";
constexpr const char *kSocketsVariable = "QUOR_LISTEN_FDS";
constexpr const char *kWorkersVariable = "QUOR_OLD_WORKERS";
constexpr const char *kSignaturesVariable = "QUOR_WATCHED_SIGNATURES";
constexpr int kCheckTimeoutMs = 60000;

std::vector<std::string> &commandLine() {
    static std::vector<std::string> words;
    return words;
}

// The pointers refer to the remembered words themselves, so the array is valid only while that
// list is unchanged. execv needs the closing null.
std::vector<char *> argumentArray() {
    std::vector<char *> args;
    for (std::string &word : commandLine()) args.push_back(word.data());
    args.push_back(nullptr);
    return args;
}

std::string executable() {
    Rux *rux = ruxGetRux();
    return rux && !rux->appPath.empty() ? rux->appPath : "/proc/self/exe";
}

}  // namespace

void serveRememberCommandLine() {
    Text text = ruxReadPathContents("/proc/self/cmdline");
    std::vector<std::string> &words = commandLine();
    words.clear();
    if (!text) return;
    // Each argument ends with a NUL byte, so "a\0\0b\0" gives "a", an empty word and "b": empty
    // arguments keep their place.
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\0', start);
        if (end == std::string::npos) end = text->size();
        words.push_back(text->substr(start, end - start));
        start = end + 1;
    }
}

bool serveIsCheckRun() {
    const char *value = getenv(kCheckVariable);
    return value && strcmp(value, "1") == 0;
}

bool serveCheckConfiguration() {
    if (commandLine().empty()) return false;
    std::string program = executable();
    std::vector<char *> args = argumentArray();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // A blocked signal mask is inherited through fork and exec, so it is cleared to let
        // signals reach the check run.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setenv(kCheckVariable, "1", 1);
        unsetenv(kSocketsVariable);
        unsetenv(kWorkersVariable);
        unsetenv(kSignaturesVariable);
        execv(program.c_str(), args.data());
        // Reached only when execv fails; the nonzero status makes the parent report a failed
        // check.
        _exit(127);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCheckTimeoutMs);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Waiting after the kill reaps the child, which would otherwise remain a zombie.
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void serveRestart(const std::vector<int> &running, std::string *error) {
    if (commandLine().empty()) {
        *error = "the command line is not known";
        return;
    }
    std::string workers;
    // Process ids 41 and 42 become "41,42"; no workers give an empty string.
    for (int pid : running) workers += (workers.empty() ? "" : ",") + std::to_string(pid);
    setenv(kSocketsVariable, httpListenSocketList().c_str(), 1);
    setenv(kWorkersVariable, workers.c_str(), 1);
    unsetenv(kCheckVariable);
    // An exec discards whatever is still buffered in stdio, so pending output is written out
    // first.
    fflush(stdout);
    fflush(stderr);
    std::string program = executable();
    std::vector<char *> args = argumentArray();
    execv(program.c_str(), args.data());
    *error = sfmt("%s: %s", program.c_str(), strerror(errno));
    // The exec failed and this process carries on, so children it starts later must not inherit a
    // handover that never happened.
    unsetenv(kSocketsVariable);
    unsetenv(kWorkersVariable);
}

std::string serveInheritedSockets() {
    const char *value = getenv(kSocketsVariable);
    // The value is copied before unsetenv, which may invalidate the pointer from getenv.
    std::string list = value ? value : "";
    unsetenv(kSocketsVariable);
    return list;
}

std::vector<int> serveInheritedWorkers() {
    const char *value = getenv(kWorkersVariable);
    std::vector<int> pids;
    if (value) {
        for (const std::string &word : ssplitAll(value, ",")) {
            int64_t pid = sinteger(word);
            // Zero and negative ids are dropped because kill and waitpid take them to mean process
            // groups or any child.
            if (pid > 0) pids.push_back(static_cast<int>(pid));
        }
    }
    unsetenv(kWorkersVariable);
    return pids;
}

void serveHandOnSignatures(const std::vector<std::string> &signatures) {
    std::string list;
    // The comma is the separator, so a signature must not contain one.
    for (const std::string &one : signatures) list += (list.empty() ? "" : ",") + one;
    setenv(kSignaturesVariable, list.c_str(), 1);
}

std::vector<std::string> serveInheritedSignatures() {
    const char *value = getenv(kSignaturesVariable);
    std::vector<std::string> list;
    if (value && *value) list = ssplitAll(value, ",");
    unsetenv(kSignaturesVariable);
    return list;
}
