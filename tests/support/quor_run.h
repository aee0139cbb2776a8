// End-to-end test support: runs the built quor binary in a directory with
// HOME pointed elsewhere, and gives its exit status and both outputs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

/// What one run of the tool printed and returned.
struct QuorResult {
    int status = -1;
    std::string out;
    std::string err;
};

/// A temporary directory removed with everything in it when the fixture ends.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
    /// Writes a file below the directory, making parents.
    void write(const std::string &relative, const std::string &content) const;
    std::string read(const std::string &relative) const;
    bool exists(const std::string &relative) const;
    std::string join(const std::string &relative) const;
};

/// Runs `quor args...` in `dir` with HOME set to `home` (unset when empty)
/// and extra environment variables; standard input from `input`.
QuorResult runQuor(const std::string &dir, const std::vector<std::string> &args, const std::string &home,
                   const std::map<std::string, std::string> &env = {}, const std::string &input = "");

/// As runQuor, running `binary`, with `inChild` run in the child process just
/// before the tool starts (for instance to drop privileges); false from it
/// ends the child.
QuorResult runQuorWith(const std::string &binary, const std::string &dir, const std::vector<std::string> &args,
                       const std::string &home, const std::map<std::string, std::string> &env,
                       const std::string &input, const std::function<bool()> &inChild);

/// The built executable.
std::string quorBinary();
