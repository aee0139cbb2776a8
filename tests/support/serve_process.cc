// The serve command in the background, for end-to-end tests.
#include "support/serve_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/quor_run.h"
#include "support/raw_http.h"

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

}  // namespace

// Binding to port 0 lets the kernel pick a free port, and getsockname reads the choice back.
std::vector<int> freeLoopbackPorts(int count) {
    std::vector<int> fds, ports;
    for (int i = 0; i < count; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Free on every address, so that a server may also listen on
        // 0.0.0.0 with it (a port free on loopback alone may be another
        // address's).
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof(address);
        bind(fd, reinterpret_cast<sockaddr *>(&address), length);
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        fds.push_back(fd);
        ports.push_back(ntohs(address.sin_port));
    }
    // The sockets stay open until every port is picked, so the kernel cannot hand out the same one
    // twice.
    for (int fd : fds) close(fd);
    return ports;
}

ServeProcess::ServeProcess(const std::string &dir, const std::string &home, const std::string &logDir,
                           const std::vector<std::string> &args, const std::string &binary,
                           const std::map<std::string, std::string> &env)
    : logDir(logDir) {
    pid = fork();
    if (pid == 0) {
        // Redirected before chdir, so a relative logDir means the same directory here as in out()
        // and err(), which read from the parent.
        FILE *out = freopen((logDir + "/serve.out").c_str(), "w", stdout);
        FILE *err = freopen((logDir + "/serve.err").c_str(), "w", stderr);
        if (!out || !err || chdir(dir.c_str()) < 0) _exit(126);
        setenv("HOME", home.c_str(), 1);
        // Set after HOME, so an entry for HOME in env wins.
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<std::string> words = {binary.empty() ? quorBinary() : binary};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        // The pointers refer into words, which must not change from here until execv.
        for (auto &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
}

ServeProcess::~ServeProcess() {
    // A nonnegative status means the child was already reaped, and its pid may by then belong to
    // another process.
    if (pid > 0 && status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool ServeProcess::ready(int port, const std::string &probe) {
    for (int i = 0; i < 600; i++) {
        // Any parsed reply counts, whatever its HTTP status. The pauses alone add up to 30 s (600
        // of 50 ms).
        if (rawHttpGet(port, probe)) return true;
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int ServeProcess::interrupt() {
    kill(pid, SIGINT);
    for (int i = 0; i < 400; i++) {
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) == pid) {
            // A normal exit with 0 gives 0; death by SIGINT (signal 2) gives 130.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // After about 20 s status is still -1, so the destructor kills the process.
    return -1;
}

std::string ServeProcess::out() const { return readFile(logDir + "/serve.out"); }
std::string ServeProcess::err() const { return readFile(logDir + "/serve.err"); }
