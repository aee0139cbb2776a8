// Progress, explanation and error lines: their formats and which options
// suppress them.
#include "state/output.h"

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "rux/log.h"

namespace {

// Runs the emitters against captured standard output or error and compares the exact text. The
// options that decide what is printed live in the global app, so each test, and each row of the
// option table, starts with createAppState. The log level is set apart from app and has to be put
// back by the test that changes it.
std::string captureOut(const std::function<void()> &emit) {
    testing::internal::CaptureStdout();
    emit();
    return testing::internal::GetCapturedStdout();
}

// One line of each kind, so the captured text shows which kinds a set of options lets through.
void emitAll() {
    emitNotice("Clean", "Complete");
    emitTrace("Compile", "controllers/%s", "post.c");
    emitVerbose("Link", "cache/x");
}

// "[Compile]" has 9 characters and gets 3 spaces, "[Info]" has 6 and gets 6; "[Compilations]" has
// 14, past the width, and gets none.
TEST(Output, TagIsBracketedAndRightAlignedInTwelveColumns) {
    createAppState();
    EXPECT_EQ(captureOut([] { emitTrace("Compile", "%s", "controllers/post.c"); }),
              "   [Compile] controllers/post.c\n");
    EXPECT_EQ(captureOut([] { emitNotice("Info", "a %d%%", 5); }), "      [Info] a 5%\n");
    EXPECT_EQ(captureOut([] { emitTrace("Compilations", "x"); }), "[Compilations] x\n") << "a long tag is not cut";
}

TEST(Output, OptionsThatSuppressLines) {
    struct Case {
        const char *name;
        int quiet, silent, verbose;
        std::string expected;
    } cases[] = {
        {"default", 0, 0, 0, "     [Clean] Complete\n   [Compile] controllers/post.c\n"},
        {"verbose", 0, 0, 1, "     [Clean] Complete\n   [Compile] controllers/post.c\n      [Link] cache/x\n"},
        {"quiet", 1, 0, 1, "     [Clean] Complete\n"},
        {"silent", 1, 1, 1, ""},
    };
    for (const auto &c : cases) {
        createAppState();
        app->quiet = c.quiet;
        app->silent = c.silent;
        app->verbose = c.verbose;
        EXPECT_EQ(captureOut(emitAll), c.expected) << c.name;
    }
}

TEST(Output, WhyLineFollowsTheLogLevel) {
    createAppState();
    EXPECT_EQ(captureOut([] { emitWhy("views/a.quor", "is up to date"); }), "") << "only with --why";
    app->why = 1;
    ruxSetLogLevel(0);
    EXPECT_EQ(captureOut([] { emitWhy("views/a.quor", "is up to date"); }),
              "         [Why] views/a.quor is up to date\n");
    // At level 1 the tag goes away and the path leads, followed by a colon and the reason.
    ruxSetLogLevel(1);
    EXPECT_EQ(captureOut([] { emitWhy("views/a.quor", "%s is missing", "cache/m.so"); }),
              "views/a.quor: cache/m.so is missing\n");
    ruxSetLogLevel(0);
}

// Raising an error returns to the caller, so both messages appear and the flag stays 1.
TEST(Output, RaiseErrorPrintsOneLineAndSetsTheFlag) {
    createAppState();
    testing::internal::CaptureStderr();
    raiseError("Cannot read %s", "a b.c");
    raiseError("Cannot read %s", "second");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot read a b.c\nCannot read second\n");
    EXPECT_EQ(app->error, 1);
}

// The exit happens in a child process, so the test run survives it; the last argument is a pattern
// matched against the child's standard error.
TEST(OutputDeathTest, AbortWithErrorExitsWithTwo) {
    createAppState();
    EXPECT_EXIT(abortWithError("Unknown generation kind \"%s\"", "x"), testing::ExitedWithCode(2),
                "Unknown generation kind \"x\"");
}

}  // namespace
