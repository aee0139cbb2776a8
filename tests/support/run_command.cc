// Test-side command splitting and running.
#include "support/run_command.h"

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

// Splits a command line into arguments and runs such a list without a shell. The splitter walks
// the text once and ends an argument at a blank outside quotes; a pair of quotes with nothing
// between them still yields an empty argument. The runner expects the program name first and
// returns -1 for an empty list.
std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < line.size()) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        std::string arg;
        bool quoted = false;
        for (; i < line.size() && (quoted || !blank(line[i])); ++i) {
            // A backslash counts as an escape only before a quote or another backslash; elsewhere
            // it is kept, so C:\dir comes out unchanged.
            if (line[i] == '\\' && i + 1 < line.size() &&
                (line[i + 1] == '"' || line[i + 1] == '\\')) {
                arg += line[++i];
            } else if (line[i] == '"') {
                quoted = !quoted;
            } else {
                arg += line[i];
            }
        }
        args.push_back(arg);
    }
    return args;
}

int runCommandLine(const std::vector<std::string> &args, std::string *output) {
    if (args.empty()) return -1;
    // With a file instead of a pipe, the parent can wait first and read afterwards, as no pipe
    // buffer can fill and block the child.
    FILE *capture = tmpfile();
    if (!capture) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        fclose(capture);
        return -1;
    }
    if (pid == 0) {
        std::vector<char *> argv;
        for (const auto &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        dup2(fileno(capture), 1);
        dup2(fileno(capture), 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (output) {
        output->clear();
        // The child shares this file offset, which its output has moved to the end.
        rewind(capture);
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, capture)) > 0;)
            output->append(buffer, n);
    }
    fclose(capture);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
