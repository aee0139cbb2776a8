// End-to-end test support for the password prompt: runs the built quor on a
// pseudo-terminal, types keys into it and reads back what the terminal showed.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// How a PtyRun sets up the process: environment changes and where its
/// standard error goes.
struct PtyOptions {
    std::map<std::string, std::optional<std::string>> env;  // a null value unsets the variable
    bool stderrOnTerminal = false;  // standard error on the terminal too, not a pipe
};

/// One run of the tool whose standard input and output are a terminal and
/// whose standard error is a pipe (or the terminal too, by PtyOptions).
struct PtyRun {
    /// Starts `quor args...` in `dir` with HOME set to `home`.
    PtyRun(const std::string &dir, const std::vector<std::string> &args, const std::string &home,
           const PtyOptions &options = {});
    ~PtyRun();
    PtyRun(const PtyRun &) = delete;
    PtyRun &operator=(const PtyRun &) = delete;

    /// Reads terminal output until it holds `text` after what earlier waits
    /// consumed; false when it does not come within a few seconds.
    bool waitFor(std::string_view text);
    /// Types keys (raw bytes) on the terminal.
    void type(std::string_view keys);
    /// Waits for the process to end and gives its exit status (-1 when it
    /// had to be killed).
    int finish();
    /// Sends a signal to the process.
    void interrupt(int signal);
    /// The terminal's current settings.
    termios mode() const;

    std::string output;  // everything the terminal showed
    std::string err;     // everything written to standard error
    size_t seen = 0;     // end of the output consumed by waitFor
    termios initial{};   // the terminal's settings before the process started

  private:
    void pump(int timeoutMs);
    pid_t pid = -1;
    int master = -1;
    int slave = -1;
    int errPipe = -1;
};
