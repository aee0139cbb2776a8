// End-to-end test support for the serve command: the built quor running in
// the background with its output in files, polled until it answers and
// stopped with an interrupt.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

/// Ports that nothing uses on any address just now, all different.
std::vector<int> freeLoopbackPorts(int count);

/// `quor args...` started in `dir` with HOME set to `home`; its standard
/// output and error go to serve.out and serve.err in `logDir`. Killed when
/// the test ends without having interrupted it. Another program (a full
/// path) runs in place of quor when `binary` names one, with `env` set.
struct ServeProcess {
    ServeProcess(const std::string &dir, const std::string &home, const std::string &logDir,
                 const std::vector<std::string> &args, const std::string &binary = "",
                 const std::map<std::string, std::string> &env = {});
    ~ServeProcess();
    ServeProcess(const ServeProcess &) = delete;
    ServeProcess &operator=(const ServeProcess &) = delete;

    /// True once `probe` answers on `port` (the server compiles sources first);
    /// false when the process ends or never answers.
    bool ready(int port, const std::string &probe);
    /// Interrupts the server and gives its exit status (-1 when it hangs).
    int interrupt();
    std::string out() const;
    std::string err() const;

    std::string logDir;
    pid_t pid = -1;
    int status = -1;
};
