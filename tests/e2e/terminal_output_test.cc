// Colour on a real terminal: green and yellow progress tags and red errors
// when the streams are terminals, and the very bytes of plain output under
// NO_COLOR, TERM=dumb or a pipe.
#include <gtest/gtest.h>

#include "support/generate_app.h"
#include "support/pty_run.h"

namespace {

// What a terminal shows for plain output: each newline as carriage return
// and newline.
std::string asTerminalShowsIt(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

/// Runs the tool on a terminal with a TERM that takes colour (unless the
/// case changes it) and NO_COLOR unset.
struct TerminalRun {
    std::string out;
    std::string err;
    int status = -1;
};

TerminalRun onTerminal(const GenerateApp &app, const std::vector<std::string> &args,
                       std::map<std::string, std::optional<std::string>> env = {},
                       bool stderrOnTerminal = false) {
    PtyOptions options;
    options.env = {{"TERM", "xterm-256color"}, {"NO_COLOR", std::nullopt}};
    for (auto &[name, value] : env) options.env[name] = value;
    options.stderrOnTerminal = stderrOnTerminal;
    PtyRun run(app.path(), args, app.home.path, options);
    TerminalRun result;
    result.status = run.finish();
    result.out = run.output;
    result.err = run.err;
    return result;
}

TEST(TerminalOutput, TagsAreColouredOnATerminal) {
    GenerateApp app;
    TerminalRun first = onTerminal(app, {"generate", "controller", "post", "index"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("    \033[32m[Create]\033[0m controllers/post.c\r\n"), std::string::npos)
        << first.out;

    TerminalRun again = onTerminal(app, {"generate", "controller", "post", "index"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("    \033[33m[Exists]\033[0m "), std::string::npos)
        << again.out;
}

TEST(TerminalOutput, PlainBytesUnderNoColorDumbTermAndAPipe) {
    struct Case {
        const char *name;
        std::map<std::string, std::optional<std::string>> env;
    } cases[] = {
        {"NO_COLOR=1", {{"NO_COLOR", "1"}}},
        {"TERM=dumb", {{"TERM", "dumb"}}},
    };
    for (const Case &c : cases) {
        // The same fresh application each time, run once through a pipe and
        // once on the terminal.
        GenerateApp piped, terminal;
        QuorResult plain = piped.quor({"generate", "controller", "post", "index"});
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_NE(plain.out.find("[Create]"), std::string::npos) << plain.out;
        EXPECT_EQ(plain.out.find('\033'), std::string::npos) << "a pipe gets no colour";
        TerminalRun shown = onTerminal(terminal, {"generate", "controller", "post", "index"}, c.env);
        ASSERT_EQ(shown.status, 0) << c.name << shown.err;
        EXPECT_EQ(shown.out, asTerminalShowsIt(plain.out)) << c.name;
    }
}

TEST(TerminalOutput, ErrorsAreRedOnlyWhenStandardErrorIsATerminal) {
    GenerateApp app;
    TerminalRun shared = onTerminal(app, {"bogus"}, {}, true);
    EXPECT_EQ(shared.status, 1);
    EXPECT_EQ(shared.out, "\033[31mUnknown command \"bogus\"\033[0m\r\n");

    // Standard output on the terminal, standard error a pipe: plain error.
    TerminalRun piped = onTerminal(app, {"bogus"});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "Unknown command \"bogus\"\n");
    EXPECT_EQ(piped.out, "");

    TerminalRun noColour = onTerminal(app, {"bogus"}, {{"NO_COLOR", "1"}}, true);
    EXPECT_EQ(noColour.out, "Unknown command \"bogus\"\r\n");
}

}  // namespace
