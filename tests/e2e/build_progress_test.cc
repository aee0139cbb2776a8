// The updating progress line of a long build on a real terminal: a build of
// more than ten sources shows "[ n/total] source" below the progress lines
// and erases it at the end; ten sources, or output that is not a terminal,
// never show it.
#include <gtest/gtest.h>

#include "support/generate_app.h"
#include "support/pty_run.h"

namespace {

void writeControllers(const GenerateApp &app, int count) {
    for (int i = 1; i <= count; i++) {
        std::string name = "c" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        app.write("controllers/" + name + ".c",
                  "#include \"quor.h\"\nQUOR_EXPORT int quor_controller_blog_" + name +
                      "(HttpRoute *route, RuxModule *module) { (void) route; (void) module; return 0; }\n");
    }
}

std::string compileOnTerminal(const GenerateApp &app, int *status) {
    PtyOptions options;
    options.env = {{"TERM", "xterm"}, {"NO_COLOR", "1"}, {"QUOR_JOBS", "3"}};
    PtyRun run(app.path(), {"compile"}, app.home.path, options);
    *status = run.finish();
    EXPECT_EQ(run.err, "");
    return run.output;
}

TEST(BuildProgress, LongBuildShowsOneUpdatingLineAndErasesIt) {
    GenerateApp app;
    writeControllers(app, 12);
    int status = -1;
    std::string shown = compileOnTerminal(app, &status);
    ASSERT_EQ(status, 0) << shown;
    // Every source's position appears on the line, counted against the total.
    for (int i = 1; i <= 12; i++) {
        std::string at = (i < 10 ? "[ " : "[") + std::to_string(i) + "/12] controllers/c";
        EXPECT_NE(shown.find(at), std::string::npos) << at << "\n" << shown;
    }
    // The normal lines are all there, each whole on a line of its own.
    for (int i = 1; i <= 12; i++) {
        std::string name = "c" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        EXPECT_NE(shown.find("\r\033[K   [Compile] controllers/" + name + ".c\r\n"), std::string::npos)
            << name << "\n" << shown;
    }
    // The build ends with the line erased and nothing after it.
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;

    // Up to date: nothing runs, nothing is shown but the erase.
    std::string again = compileOnTerminal(app, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(again.find("/12]"), std::string::npos) << again;
}

TEST(BuildProgress, NeverForTenSourcesOrOutsideATerminal) {
    GenerateApp few;
    writeControllers(few, 10);
    int status = -1;
    std::string shown = compileOnTerminal(few, &status);
    ASSERT_EQ(status, 0) << shown;
    EXPECT_EQ(shown.find("/10]"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\033'), std::string::npos) << shown;

    GenerateApp many;
    writeControllers(many, 12);
    QuorResult piped = runQuor(many.path(), {"compile"}, many.home.path, {{"TERM", "xterm"}});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.find('\r'), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find("/12]"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find('\033'), std::string::npos) << piped.out;
}

}  // namespace
