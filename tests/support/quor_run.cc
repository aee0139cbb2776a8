// End-to-end test support.
#include "support/quor_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Gives end-to-end tests a scratch directory and runs the tool as a child process, collecting its
// exit status and both outputs. runQuor is runQuorWith with the built binary and no hook.
// runQuorWith sets up three pipes, forks, feeds the input, reads both outputs until each has ended
// and only then reaps the child.
std::string quorBinary() { return QUOR_BINARY; }

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "quor-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    // Resolving symbolic links makes this the same path that a child reports as its working
    // directory after changing into it.
    path = fs::canonical(templ).string();
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string TempDir::join(const std::string &relative) const { return (fs::path(path) / relative).string(); }

void TempDir::write(const std::string &relative, const std::string &content) const {
    fs::path file = fs::path(path) / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string TempDir::read(const std::string &relative) const {
    std::ifstream in(fs::path(path) / relative, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

bool TempDir::exists(const std::string &relative) const { return fs::exists(fs::path(path) / relative); }

QuorResult runQuor(const std::string &dir, const std::vector<std::string> &args, const std::string &home,
                   const std::map<std::string, std::string> &env, const std::string &input) {
    return runQuorWith(quorBinary(), dir, args, home, env, input, nullptr);
}

QuorResult runQuorWith(const std::string &binary, const std::string &dir, const std::vector<std::string> &args,
                       const std::string &home, const std::map<std::string, std::string> &env,
                       const std::string &input, const std::function<bool()> &inChild) {
    int out[2], err[2], in[2];
    if (pipe(out) < 0 || pipe(err) < 0 || pipe(in) < 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) close(fd);
        // The hook runs before the directory change, so a hook that drops privileges needs a
        // directory the new user can enter. Exit codes mark the step that failed: 125 the hook,
        // 126 the directory, 127 the exec.
        if (inChild && !inChild()) _exit(125);
        if (chdir(dir.c_str()) < 0) _exit(126);
        if (home.empty()) {
            unsetenv("HOME");
        } else {
            setenv("HOME", home.c_str(), 1);
        }
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<std::string> words = {binary};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Write ends left open here would keep the outputs from ever reaching their end, and the
    // reading loop below would not finish.
    close(out[1]);
    close(err[1]);
    close(in[0]);
    if (!input.empty()) {
        ssize_t ignored = write(in[1], input.data(), input.size());
        (void)ignored;
    }
    // Gives the child an end of file on standard input, also when there was no input to write.
    close(in[1]);
    QuorResult result;
    // Both outputs are watched together, so the child cannot block on one while the parent waits
    // for the other. An output that has ended gets descriptor -1, which poll ignores.
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (auto &fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fd.fd, buf, sizeof(buf));
            if (n <= 0) {
                close(fd.fd);
                fd.fd = -1;
                open--;
            } else {
                (fd.fd == out[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported the way shells do it: SIGKILL, signal 9, gives 137, while a
    // plain exit with 3 gives 3.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
