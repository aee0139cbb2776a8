// Running the tool without privileges.
#include "support/quor_as_user.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

QuorResult runQuorUnprivileged(const std::string &dir, const std::vector<std::string> &args,
                               const std::string &home) {
    int out[2], err[2];
    if (pipe(out) < 0 || pipe(err) < 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1], devnull}) close(fd);
        if (geteuid() == 0) {
            gid_t gid = kUnprivilegedId;
            if (setgroups(1, &gid) < 0 || setgid(gid) < 0 || setuid(kUnprivilegedId) < 0)
                _exit(125);
        }
        if (chdir(dir.c_str()) < 0) _exit(126);
        setenv("HOME", home.c_str(), 1);
        std::vector<std::string> words = {quorBinary()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    QuorResult result;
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
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
