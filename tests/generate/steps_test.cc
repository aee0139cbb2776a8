// Generate steps run from a request record alone: with no tool state at all
// they write the files the command would, print its lines and count its
// errors for the exit status.
#include <gtest/gtest.h>

#include "generate/generate.h"
#include "http/route.h"
#include "rux/files.h"
#include "rux/paths.h"
#include "state/app_state.h"
#include "support/quor_run.h"

namespace {

class GenerateSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        route.home = dir.path;
        route.dirs = {{"CONTROLLERS", dir.join("controllers")}};
        request.route = &route;
        request.appName = "blog";
        request.title = "Blog";
        request.migrationsDir = dir.join("migrations");
        // Any read of the tool's state would fail here.
        saved = app;
        app = nullptr;
    }
    void TearDown() override { app = saved; }

    /// Runs a step; its standard output and error are kept in out and err.
    template <typename Step>
    void run(Step step) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        step();
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
    }

    TempDir dir;
    HttpRoute route;
    GenerateRequest request;
    AppState *saved = nullptr;
    std::string out, err;
};

TEST_F(GenerateSteps, ControllerFromTheRequestAloneAndAnExistingFileKeptUnlessForced) {
    Reporter report(request.output);
    run([&] { generateController(request, {"post", "show"}, report); });
    EXPECT_FALSE(report.failed()) << err;
    std::string file = dir.read("controllers/post.c");
    for (const char *part : {"post.c -- the post controller of Blog.",
                             "static void post_show(QuorRequest *rq) {",
                             "quorDefineAction(route, \"post/show\", post_show);",
                             "QUOR_EXPORT int quor_controller_blog_post(HttpRoute *route"}) {
        EXPECT_NE(file.find(part), std::string::npos) << part << "\n" << file;
    }
    EXPECT_NE(out.find("[Create] " + ruxGetRelPath(dir.join("controllers/post.c"))),
              std::string::npos)
        << out;

    struct Case {
        bool force;
        bool quiet;
        const char *line;  // the progress line; empty when none is shown
        bool replaced;
    } cases[] = {
        {false, false, "[Exists]", false},
        {true, false, "[Overwrite]", true},
        {true, true, "", true},
    };
    for (const Case &c : cases) {
        dir.write("controllers/post.c", "kept\n");
        request.force = c.force;
        request.output.quiet = c.quiet;
        Reporter again(request.output);
        run([&] { generateController(request, {"post", "list"}, again); });
        EXPECT_FALSE(again.failed()) << err;
        std::string now = dir.read("controllers/post.c");
        EXPECT_EQ(now != "kept\n", c.replaced) << c.line;
        if (c.replaced) {
            EXPECT_NE(now.find("post_list"), std::string::npos);
        }
        if (*c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

TEST_F(GenerateSteps, FailuresAreReportedAndCountedAsTheExitStatusCountsThem) {
    // A route without a controllers directory: one error line, status 1,
    // and nothing written.
    route.dirs.clear();
    Reporter report(request.output);
    run([&] { generateController(request, {"post"}, report); });
    EXPECT_EQ(err, "Cannot generate post: the route has no controllers directory\n");
    EXPECT_EQ(report.status(), 1);
    EXPECT_FALSE(ruxPathExists(dir.join("controllers/post.c"), RUX_PATH_EXISTS));

    // A field word the migration refuses stops before any file.
    Reporter fields(request.output);
    run([&] { generateMigration(request, {"add posts", "post", "title:nosuchtype"}, fields); });
    EXPECT_EQ(err, "Unknown type 'nosuchtype' for field 'title'\nField types: blob, bool, date, float, int, string, text, datetime\n");
    EXPECT_EQ(fields.status(), 1);
    EXPECT_FALSE(ruxPathExists(request.migrationsDir, RUX_PATH_EXISTS));

    // A failure without its own line counts on top of the last error.
    Reporter counted(request.output);
    testing::internal::CaptureStderr();
    counted.error("Cannot write %s", "x");
    counted.failQuietly();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot write x\n");
    EXPECT_EQ(counted.status(), 2);
}

}  // namespace
