// The job pool with a runner that only pretends: which commands start and
// when, the order they are shown in, which modules are installed, and which
// failure is reported when several sources fail.
#include "compile/job_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "http/route.h"
#include "quor/route.h"
#include "rux/files.h"
#include "rux/paths.h"
#include "rux/process.h"
#include "state/app_state.h"
#include "support/quor_run.h"

namespace {

/// A runner that records the commands it is given and ends them in the
/// order the test chooses. A command "fakecc MODULE SOURCE" writes MODULE
/// when it succeeds; the sources named in `failing` fail.
class FakeCommandRunner : public CommandRunner {
  public:
    void start(int id, const BuildCommand &command) override {
        started.push_back(command.line);
        running.push_back(id);
        lines[id] = command.line;
        maxRunning = std::max(maxRunning, running.size());
        // What was installed by the time this command starts.
        installedAtStart.push_back(installed());
    }

    std::pair<int, CommandOutcome> waitForCommand() override {
        auto at = pick ? std::find(running.begin(), running.end(), pick(running)) : running.begin();
        int id = *at;
        running.erase(at);
        std::vector<std::string> args = ruxParseArgs(lines[id]);
        CommandOutcome outcome;
        if (failing.count(ruxGetPathBase(args.at(2)))) {
            outcome.status = 1;
            outcome.err = args.at(2) + ":1: error: broken\n";
        } else {
            ruxWritePathContents(args.at(1), "module", 0644);
        }
        ended.push_back(id);
        return {id, outcome};
    }

    /// Modules in the cache (installed under their real names).
    std::set<std::string> installed() const {
        std::set<std::string> names;
        for (const std::string &entry : ruxGetPathFiles(cache, RUX_FILES_RELATIVE)) {
            if (entry.ends_with(".so") && entry.find(".tmp-") == std::string::npos)
                names.insert(entry);
        }
        return names;
    }

    std::string cache;
    std::set<std::string> failing;                 // base names of failing sources
    std::function<int(const std::deque<int> &)> pick;  // which running command ends next
    std::vector<std::string> started;
    std::vector<std::set<std::string>> installedAtStart;
    std::vector<int> ended;
    std::deque<int> running;
    std::map<int, std::string> lines;
    size_t maxRunning = 0;
};

class JobPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        createAppState();
        route.home = dir.path;
        route.dirs = {{"CACHE", dir.join("cache")}};
        route.quorRoute = std::make_shared<QuorRoute>();
        route.quorRoute->appName = "blog";
        route.quorRoute->compileTemplate = "fakecc ${MOD} ${SRC}";
        runner.cache = dir.join("cache");
        ruxMakeDir(runner.cache, 0755, true);
        for (const char *name : {"a", "b", "c", "d", "e"}) {
            dir.write(sfmt("controllers/%s.c", name), "int x;\n");
            sources.push_back({&route, dir.join(sfmt("controllers/%s.c", name)), QuorSourceKind::Controller});
        }
    }

    BuildResult build(int jobs, const OutputLevel &output = {}) {
        BuildSettings settings;
        settings.jobs = jobs;
        settings.output = output;
        testing::internal::CaptureStdout();
        BuildResult result = buildSources(settings, sources, runner);
        out = testing::internal::GetCapturedStdout();
        return result;
    }

    std::string module(const char *name) const {
        return ruxGetPathBase(
            sourceNames(&route, dir.join(sfmt("controllers/%s.c", name)), QuorSourceKind::Controller)
                .modulePath);
    }

    std::string compileLines(std::initializer_list<const char *> names) const {
        std::string lines;
        for (const char *name : names) {
            std::string shown = ruxGetRelPath(dir.join(sfmt("controllers/%s.c", name)));
            lines += sfmt("%12s %s\n", "[Compile]", shown.c_str());
        }
        return lines;
    }

    TempDir dir;
    HttpRoute route;
    FakeCommandRunner runner;
    std::vector<SourceRequest> sources;
    std::string out;
};

TEST_F(JobPoolTest, RunsUpToTheJobCountAndShowsLinesInSourceOrder) {
    // The latest started command always ends first.
    runner.pick = [](const std::deque<int> &running) { return running.back(); };
    BuildResult result = build(2);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.built, 5);
    EXPECT_EQ(runner.maxRunning, 2u);
    ASSERT_EQ(runner.started.size(), 5u);
    for (size_t i = 0; i < sources.size(); i++) {
        EXPECT_NE(runner.started[i].find(sources[i].path), std::string::npos) << i;
    }
    EXPECT_EQ(out, compileLines({"a", "b", "c", "d", "e"}));
    EXPECT_EQ(runner.installed().size(), 5u);
}

// The build prints at the level its settings carry; the tool's state, which
// serve's request threads must not read, plays no part.
TEST_F(JobPoolTest, LinesFollowTheSettingsOutputLevelAndNeverTheToolState) {
    app->quiet = 1;
    OutputLevel why;
    why.why = true;
    ASSERT_TRUE(build(1, why).ok);
    std::string expected;
    for (const char *name : {"a", "b", "c", "d", "e"}) {
        std::string source = dir.join(sfmt("controllers/%s.c", name));
        expected += sfmt("%14s %s %s/%s is missing\n", "[Why]", source.c_str(),
                         runner.cache.c_str(), module(name).c_str());
        expected += compileLines({name});
    }
    EXPECT_EQ(out, expected);

    AppState *state = app;
    app = nullptr;
    ruxRemovePath(runner.cache, true);
    OutputLevel quiet;
    quiet.quiet = true;
    BuildResult result = build(2, quiet);
    app = state;
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.built, 5);
    EXPECT_EQ(out, "");
}

TEST_F(JobPoolTest, EachModuleIsInstalledAsSoonAsItsCommandEnds) {
    runner.pick = [](const std::deque<int> &running) { return running.back(); };
    ASSERT_TRUE(build(2).ok);
    // b (started second) ended first: installed before c started, while a
    // was still running and not yet installed.
    ASSERT_EQ(runner.installedAtStart.size(), 5u);
    EXPECT_EQ(runner.installedAtStart[2], std::set<std::string>{module("b")});
}

TEST_F(JobPoolTest, OneJobIsTheSerialBuild) {
    BuildResult result = build(1);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(runner.maxRunning, 1u);
    EXPECT_EQ(runner.ended, (std::vector<int>{0, 1, 2, 3, 4}));
    for (size_t i = 0; i < 5; i++) EXPECT_EQ(runner.installedAtStart[i].size(), i) << i;
}

TEST_F(JobPoolTest, AfterAFailureNothingStartsAndTheFirstInSourceOrderIsReported) {
    runner.failing = {"b.c", "c.c"};
    // c ends (failing) first, then a, then b (failing).
    runner.pick = [](const std::deque<int> &running) {
        if (std::count(running.begin(), running.end(), 2)) return 2;
        return running.front();
    };
    BuildResult result = build(3);
    EXPECT_FALSE(result.ok);
    // d and e never start; a, already running, finishes and is installed.
    EXPECT_EQ(runner.started.size(), 3u);
    EXPECT_EQ(runner.installed(), std::set<std::string>{module("a")});
    EXPECT_EQ(result.built, 1);
    // The message the serial build would give: b's, the earlier source.
    EXPECT_EQ(result.error, "Cannot run command: \n" + runner.lines[1] + "\nError: " +
                                dir.join("controllers/b.c") + ":1: error: broken\n");
    // What the serial build prints: c, after b, is not shown though it ran.
    EXPECT_EQ(out, compileLines({"a", "b"}));
    // No temporary module of a failed command is left; a's record is kept.
    EXPECT_EQ(ruxGetPathFiles(runner.cache, RUX_FILES_RELATIVE),
              (std::vector<std::string>{module("a"), "quor.deps"}));
}

TEST_F(JobPoolTest, ALinkStepFollowsItsCompileAndNeverStartsAfterAFailure) {
    route.quorRoute->linkTemplate = "fakecc ${MOD} ${SRC}";
    runner.failing = {"a.c"};
    sources.resize(2);
    struct Case {
        const char *name;
        bool latestFirst;
        size_t started;
        std::set<std::string> installed;
    } cases[] = {
        // b's compile ends first, its link starts and ends, then a fails.
        {"b first", true, 3, {module("b")}},
        // a fails first: b's compile still ends, but its link never starts.
        {"a first", false, 2, {}},
    };
    for (const Case &c : cases) {
        ruxRemovePath(runner.cache, true);
        ruxMakeDir(runner.cache, 0755, true);
        runner.started.clear();
        bool latestFirst = c.latestFirst;
        runner.pick = [latestFirst](const std::deque<int> &running) {
            return latestFirst ? running.back() : running.front();
        };
        BuildResult result = build(2);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(runner.started.size(), c.started) << c.name;
        EXPECT_EQ(runner.installed(), c.installed) << c.name;
        EXPECT_TRUE(result.error.starts_with("Cannot run command: \nfakecc ")) << result.error;
        EXPECT_NE(result.error.find("a.c:1: error"), std::string::npos) << result.error;
    }
}

TEST(BuildJobCount, EnvironmentThenSettingThenProcessors) {
    std::string error;
    unsetenv("QUOR_JOBS");
    EXPECT_GE(buildJobCount(std::nullopt, &error), 1);
    EXPECT_EQ(buildJobCount(std::string("3"), &error), 3);
    setenv("QUOR_JOBS", "5", 1);
    EXPECT_EQ(buildJobCount(std::string("3"), &error), 5);
    for (const char *bad : {"0", "-2", "many", ""}) {
        setenv("QUOR_JOBS", bad, 1);
        EXPECT_EQ(buildJobCount(std::nullopt, &error), -1) << bad;
        EXPECT_EQ(error, sfmt("Cannot use QUOR_JOBS \"%s\": give a number of jobs from 1 up", bad));
    }
    unsetenv("QUOR_JOBS");
    EXPECT_EQ(buildJobCount(std::string("two"), &error), -1);
    EXPECT_EQ(error, "Cannot use quor.jobs \"two\": give a number of jobs from 1 up");
}

}  // namespace
