// The command runner: argument splitting, program search, no shell anywhere,
// captured outputs and statuses, environment, and large outputs on both
// streams without a deadlock.
#include "rux/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>

#include "rux/files.h"
#include "rux/paths.h"
#include "support/quor_run.h"

namespace {

using Args = std::vector<std::string>;

/// Writes an executable shell script (the script's own interpreter is the
/// only shell: the runner never uses one).
std::string writeScript(const std::string &path, const std::string &body) {
    EXPECT_EQ(ruxReplacePathContents(path, "#!/bin/sh\n" + body, 0755), 0);
    return path;
}

// Prints each argument on its own line between brackets.
const char *kShowArgs = "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";

}  // namespace

// A run of blanks, tabs or line ends separates arguments once. Double quotes group and may open
// inside an argument, so a"b c"d is the single argument "ab cd". Within quotes a backslash escapes
// a quote or another backslash, while \n stays two characters. An unclosed quote runs to the end
// of the line.
TEST(ParseArgs, SplitsAndGroups) {
    struct Case {
        const char *line;
        Args args;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"cc -c x.c", {"cc", "-c", "x.c"}},
        {"  cc\t-c   x.c  ", {"cc", "-c", "x.c"}},
        {"cc\n-o\r\nout", {"cc", "-o", "out"}},
        {"cc \"my file.c\"", {"cc", "my file.c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"x \"\" y", {"x", "", "y"}},
        {"\"\"", {""}},
        {"a\"\"", {"a"}},
        {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
        {"\"back\\\\slash\"", {"back\\slash"}},
        {"\"keep \\n as is\"", {"keep \\n as is"}},
        {"C:\\dir\\file", {"C:\\dir\\file"}},  // backslashes outside quotes are plain
        {"open \"unclosed rest", {"open", "unclosed rest"}},
        {"; $(rm -rf x) `id` | tee", {";", "$(rm", "-rf", "x)", "`id`", "|", "tee"}},
    };
    for (const auto &c : cases) EXPECT_EQ(ruxParseArgs(c.line), c.args) << c.line;
}

// A round trip through ruxQuoteArg() and ruxParseArgs(). The empty argument has to be written as a
// pair of quotes or it would vanish between the blanks, and the backslash that ends "end\" must be
// doubled or it would escape the closing quote.
TEST(ParseArgs, QuotedArgumentsComeBackUnchanged) {
    Args args = {"plain", "",     "with blank", "tab\there", "quote\"in",
                 "end\\", "\\\"", "a;b|c$(d)",  "\n"};
    std::string line;
    for (const auto &arg : args) line += ruxQuoteArg(arg) + " ";
    EXPECT_EQ(ruxParseArgs(line), args) << line;
    EXPECT_EQ(ruxQuoteArg("plain"), "plain");
}

TEST(RunCmd, ProgramInDirectoryWithBlanksGetsShellCharactersLiterally) {
    TempDir tmp;
    ASSERT_EQ(ruxMakeDir(tmp.join("dir with blanks"), 0755, false), 0);
    std::string program = writeScript(tmp.join("dir with blanks/show args"), kShowArgs);
    std::string marker = tmp.join("pwned");
    // The marker file would appear if anything expanded $(...) or the backquotes, or obeyed the
    // redirection. The backquoted part stands outside double quotes, so it splits at its blank
    // into two plain arguments.
    std::string line = ruxQuoteArg(program) + " one \"two  three\" a;b \"$(touch " + marker +
                       ")\" `touch " + marker + "` \"|\" \"x > " + marker + "\" \"\"";
    auto cmd = ruxCreateCmd();
    std::string out, err;
    EXPECT_EQ(ruxRunCmd(*cmd, line, nullptr, std::nullopt, &out, &err, -1, 0), 0) << err;
    EXPECT_EQ(out, "[one]\n[two  three]\n[a;b]\n[$(touch " + marker + ")]\n[`touch]\n[" + marker +
                       "`]\n[|]\n[x > " + marker + "]\n[]\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(cmd->status, 0);
    EXPECT_FALSE(ruxPathExists(marker, RUX_PATH_EXISTS));
}

// A child ended by a signal is reported as 128 plus the signal's number, as shells do: SIGTERM is
// 15, which gives 143. In the script, $$ is the shell itself, so the kill hits the direct child.
TEST(RunCmd, FailureReportsStatusAndCapturesStderr) {
    struct Case {
        const char *script;
        int status;
        const char *out, *err;
    } cases[] = {
        {"echo partial; echo 'x.c:1: error: oops' >&2; exit 3", 3, "partial\n",
         "x.c:1: error: oops\n"},
        {"exit 255", 255, "", ""},
        {"kill -TERM $$", 128 + SIGTERM, "", ""},
        {"echo fine", 0, "fine\n", ""},
    };
    for (const auto &c : cases) {
        RuxCmd cmd;
        // The stale texts show that outputs are replaced rather than appended to, even when the
        // child prints nothing.
        std::string out = "stale", err = "stale";
        std::string line = std::string("/bin/sh -c ") + ruxQuoteArg(c.script);
        EXPECT_EQ(ruxRunCmd(cmd, line, nullptr, std::nullopt, &out, &err, -1, 0), c.status)
            << c.script;
        EXPECT_EQ(cmd.status, c.status) << c.script;
        EXPECT_EQ(out, c.out) << c.script;
        EXPECT_EQ(err, c.err) << c.script;
    }
}

TEST(RunCmd, EnvironmentIsLaidOverTheProcessEnvironment) {
    ASSERT_EQ(setenv("RUX_TEST_INHERITED", "from parent", 1), 0);
    ASSERT_EQ(setenv("RUX_TEST_OVERRIDDEN", "old", 1), 0);
    RuxEnv env = {{"RUX_TEST_NEW", "a b;c"}, {"RUX_TEST_OVERRIDDEN", "new"}};
    RuxCmd cmd;
    std::string out, err;
    EXPECT_EQ(ruxRunCmd(cmd, "env", &env, std::nullopt, &out, &err, -1, 0), 0) << err;
    EXPECT_NE(out.find("\nRUX_TEST_NEW=a b;c\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nRUX_TEST_INHERITED=from parent\n"), std::string::npos);
    EXPECT_NE(out.find("\nRUX_TEST_OVERRIDDEN=new\n"), std::string::npos);
    EXPECT_EQ(out.find("RUX_TEST_OVERRIDDEN=old"), std::string::npos);
    // setenv() changed the test process itself, so without this the children of later tests would
    // inherit both variables.
    unsetenv("RUX_TEST_INHERITED");
    unsetenv("RUX_TEST_OVERRIDDEN");
}

// Programs of the same name in two directories tell by their output which one was chosen. The
// command's own search path comes before PATH in the given environment, and its directories are
// tried in order.
TEST(RunCmd, ProgramSearch) {
    TempDir tmp;
    ASSERT_EQ(ruxMakeDir(tmp.join("first"), 0755, false), 0);
    ASSERT_EQ(ruxMakeDir(tmp.join("second"), 0755, false), 0);
    writeScript(tmp.join("first/rux-tool"), "echo first\n");
    writeScript(tmp.join("second/rux-tool"), "echo second\n");
    ASSERT_EQ(ruxReplacePathContents(tmp.join("first/rux-plain"), "not executable\n", 0644), 0);
    writeScript(tmp.join("second/rux-plain"), "echo executable\n");

    // The leading "::" makes empty entries, which must not keep the search from reaching the
    // directories behind them.
    std::string searchPath = "::" + (tmp.join("first")) + ":" + (tmp.join("second"));
    RuxEnv envPath = {{"PATH", tmp.join("second")}};
    struct Case {
        Text searchPath;
        const RuxEnv *env;
        const char *line;
        const char *out;
    } cases[] = {
        {searchPath, nullptr, "rux-tool", "first\n"},
        {searchPath, &envPath, "rux-tool", "first\n"},  // the command's own path wins
        {std::nullopt, &envPath, "rux-tool", "second\n"},
        {searchPath, nullptr, "rux-plain",
         "executable\n"},  // files that cannot run are passed over
    };
    for (const auto &c : cases) {
        RuxCmd cmd;
        ruxSetCmdSearchPath(cmd, c.searchPath);
        std::string out, err;
        EXPECT_EQ(ruxRunCmd(cmd, c.line, c.env, std::nullopt, &out, &err, -1, 0), 0) << err;
        EXPECT_EQ(out, c.out) << c.line;
    }
    RuxCmd plain;
    EXPECT_EQ(ruxFindProgram(plain, "rux-tool", nullptr), std::nullopt);
    // A slash in the name bypasses the search, and the text comes back as given.
    EXPECT_EQ(ruxFindProgram(plain, "./rux-tool", nullptr), Text("./rux-tool"));
}

// A command that cannot start gives a negative errno value, which no exit status can equal. The
// reason goes into err, out is emptied, and status is -1 because no child ended.
TEST(RunCmd, ProgramThatCannotStart) {
    TempDir tmp;
    // Executable by its mode but without a "#!" line, so the kernel answers ENOEXEC. execvp()
    // would then hand the file to a shell, which this runner must not do.
    ASSERT_EQ(ruxReplacePathContents(tmp.join("data.txt"), "echo no shell reads me\n", 0755), 0);
    struct Case {
        std::string line;
        int result;
        std::string err;
    } cases[] = {
        {"rux-no-such-program -c x.c", -ENOENT, "Cannot find program \"rux-no-such-program\""},
        {tmp.join("missing"), -ENOENT,
         "Cannot run program \"" + (tmp.join("missing")) + "\": No such file or directory"},
        {tmp.join("data.txt"), -ENOEXEC,
         "Cannot run program \"" + (tmp.join("data.txt")) + "\": Exec format error"},
        {"   ", -EINVAL, "Empty command"},
    };
    for (const auto &c : cases) {
        RuxCmd cmd;
        std::string out = "stale", err;
        EXPECT_EQ(ruxRunCmd(cmd, c.line, nullptr, std::nullopt, &out, &err, -1, 0), c.result)
            << c.line;
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(out, "");
        EXPECT_EQ(cmd.status, -1);
    }
}

TEST(RunCmd, LargeOutputsOnBothStreams) {
    // Each stream gets 1 MB, stderr first and then interleaved: a runner that
    // read one stream to its end before the other would block forever.
    RuxCmd cmd;
    std::string out, err;
    // tr turns the zero bytes into letters. 1048576 bytes are far more than a pipe usually holds,
    // so the child blocks until its output is read.
    std::string script =
        "head -c 1048576 /dev/zero | tr '\\0' e >&2; "
        "head -c 1048576 /dev/zero | tr '\\0' o; echo tail >&2";
    EXPECT_EQ(ruxRunCmd(cmd, "/bin/sh -c " + ruxQuoteArg(script), nullptr, std::nullopt, &out, &err,
                        -1, 0),
              0);
    EXPECT_EQ(out, std::string(1048576, 'o'));
    EXPECT_EQ(err, std::string(1048576, 'e') + "tail\n");
}

TEST(RunCmd, StandardInput) {
    std::string big(3 * 1048576 + 7, 'x');
    // Marks each block of 4096 bytes with a letter: a at 0, b at 4096, and a again at 106496.
    // Blocks written in the wrong order then show up, which equal bytes would hide.
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
    struct Case {
        const char *line;
        Text input;
        std::string out;
    } cases[] = {
        {"cat", std::nullopt, ""},  // /dev/null: ends at once
        {"cat", std::string(), ""},
        {"cat", big, big},  // written while the output is read
        {"/bin/sh -c \"wc -c\"", std::string("12345"), "5\n"},
    };
    for (const auto &c : cases) {
        RuxCmd cmd;
        std::string out, err;
        EXPECT_EQ(ruxRunCmd(cmd, c.line, nullptr, c.input, &out, &err, -1, 0), 0) << err;
        // Sizes are compared first and contents only as true or false, so a mismatch does not
        // print megabytes.
        EXPECT_EQ(out.size(), c.out.size()) << c.line;
        EXPECT_TRUE(out == c.out) << c.line;
    }
}

TEST(RunCmd, ChildThatIgnoresInputDoesNotKillTheCaller) {
    // The child exits without reading: writing the rest of the input fails
    // with a broken pipe, which must not raise SIGPIPE in this process.
    RuxCmd cmd;
    std::string out, err;
    EXPECT_EQ(ruxRunCmd(cmd, "/bin/sh -c \"exit 4\"", nullptr, std::string(8 * 1048576, 'z'), &out,
                        &err, -1, 0),
              4);
    // A SIGPIPE with its default action would already have ended this process. One that was merely
    // blocked during the write would still be pending, and that is what this looks for.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// With null outputs the child still writes 300000 bytes to each stream. They must neither block it
// nor end it early, or its status 2 would not come back.
TEST(RunCmd, OutputsMayBeDiscarded) {
    RuxCmd cmd;
    std::string script = "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; exit 2";
    EXPECT_EQ(ruxRunCmd(cmd, "/bin/sh -c " + ruxQuoteArg(script), nullptr, std::nullopt, nullptr,
                        nullptr, -1, 0),
              2);
}

// The result tells the caller that time ran out, while status tells how the child died: SIGKILL is
// 9, which gives 137. Text written before the limit is kept, and the message follows it.
TEST(RunCmd, TimeLimitStopsTheChild) {
    RuxCmd cmd;
    std::string out, err;
    // exec puts sleep in the shell's place, so the kill reaches the sleeper and no grandchild
    // keeps the pipes open.
    std::string script = "echo started >&2; exec sleep 30";
    EXPECT_EQ(ruxRunCmd(cmd, "/bin/sh -c " + ruxQuoteArg(script), nullptr, std::nullopt, &out, &err,
                        200, 0),
              -ETIMEDOUT);
    EXPECT_EQ(cmd.status, 128 + SIGKILL);
    EXPECT_EQ(err, "started\nCommand \"/bin/sh\" did not finish within 200 ms");

    // A child that closes both outputs and runs on is stopped all the same.
    auto started = std::chrono::steady_clock::now();
    // Both pipes end at once here, so a runner that then waited for the child without a limit
    // would sit out the 30 seconds.
    script = "echo closing; exec sleep 30 >/dev/null 2>&1";
    EXPECT_EQ(ruxRunCmd(cmd, "/bin/sh -c " + ruxQuoteArg(script), nullptr, std::nullopt, &out, &err,
                        200, 0),
              -ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(cmd.status, 128 + SIGKILL);
    EXPECT_EQ(out, "closing\n");
    EXPECT_EQ(err, "Command \"/bin/sh\" did not finish within 200 ms");
    // One that ends in time after closing them keeps its status.
    script = "exec >/dev/null 2>&1; sleep 0.05; exit 4";
    // The child needs about 50 ms of the 5000 allowed, so its own status comes back although its
    // outputs ended earlier.
    EXPECT_EQ(ruxRunCmd(cmd, "/bin/sh -c " + ruxQuoteArg(script), nullptr, std::nullopt, &out, &err,
                        5000, 0),
              4);
}
