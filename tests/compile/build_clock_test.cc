// The rebuild decision against a clock the test sets: which file times make
// a module stale and which reason --why gives, the same instant as the
// build's start included, without sleeping for the file system's clock and
// without a compiler (a runner that pretends, and lists a header as the
// compiler's depfile would).
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "compile/job_pool.h"
#include "http/route.h"
#include "quor/route.h"
#include "rux/file_clock.h"
#include "rux/files.h"
#include "rux/paths.h"
#include "rux/process.h"
#include "state/app_state.h"
#include "support/quor_run.h"

namespace {

/// File times from a table; the clock's now as the test sets it. A file
/// the table does not name has time 1 when it exists (the modules the
/// runner writes), else is missing.
class FakeClock : public RuxFileClock {
  public:
    int64_t modified(const std::string &path) override {
        auto found = times.find(path);
        if (found != times.end()) return found->second;
        return ruxPathExists(path, RUX_PATH_EXISTS) ? 1 : -1;
    }
    int64_t now(const std::string &) override { return nowValue; }
    std::map<std::string, int64_t> times;
    int64_t nowValue = 0;
};

/// Runs "cc [FLAGS] MODULE SOURCE -MD -MF DEPFILE" by writing the module and a
/// depfile that names the source and `header`; `during` runs meanwhile.
class PretendCompiler : public CommandRunner {
  public:
    void start(int id, const BuildCommand &command) override {
        commands++;
        pending.emplace_back(id, command.line);
    }
    std::pair<int, CommandOutcome> waitForCommand() override {
        auto [id, line] = pending.back();
        pending.pop_back();
        std::vector<std::string> args = ruxParseArgs(line);
        size_t n = args.size();
        ruxWritePathContents(args.at(n - 5), "module", 0644);
        ruxWritePathContents(args.at(n - 1), args.at(n - 5) + ": " + args.at(n - 4) + " " + header + "\n", 0644);
        if (during) during();
        return {id, CommandOutcome{}};
    }
    std::string header;
    std::function<void()> during;
    int commands = 0;
    std::vector<std::pair<int, std::string>> pending;
};

struct ClockApp {
    ClockApp() {
        createAppState();
        route.home = dir.path;
        route.dirs = {{"CACHE", dir.join("cache")}};
        route.quorRoute = std::make_shared<QuorRoute>();
        route.quorRoute->appName = "clock";
        route.quorRoute->compileTemplate = "cc ${MOD} ${SRC}";
        dir.write("controllers/c.c", "int x;\n");
        source = dir.join("controllers/c.c");
        header = dir.join("inc/h.h");
        module = sourceNames(&route, source, QuorSourceKind::Controller).modulePath;
        compiler.header = header;
        clock.times = {{source, 100}, {header, 100}};
    }
    /// A build at the clock's `now`: what it printed, and its result.
    BuildResult build(int64_t now, std::string *out) {
        clock.nowValue = now;
        BuildSettings settings;
        settings.output.why = true;
        settings.clock = &clock;
        testing::internal::CaptureStdout();
        BuildResult result = buildSources(settings, {{&route, source, QuorSourceKind::Controller}}, compiler);
        *out = testing::internal::GetCapturedStdout();
        return result;
    }
    TempDir dir;
    HttpRoute route;
    std::string source, header, module;
    FakeClock clock;
    PretendCompiler compiler;
};

TEST(BuildClock, WhichTimesMakeAModuleStaleAndTheReasonGiven) {
    struct Case {
        const char *name;
        std::function<void(ClockApp &)> edit;  // after the first build, which starts at 200
        std::string reason;                    // of the second build, at 300; "" up to date
        bool staysStale = false;  // an input is still gone after the rebuild
    };
    const Case cases[] = {
        {"nothing changed", [](ClockApp &) {}, ""},
        {"the source stamped just before the build started",
         [](ClockApp &a) { a.clock.times[a.source] = 199; }, ""},
        // The file system's clock may not have moved on between the two.
        {"the source stamped at the instant the build started",
         [](ClockApp &a) { a.clock.times[a.source] = 200; }, "has been modified"},
        {"the source stamped later", [](ClockApp &a) { a.clock.times[a.source] = 250; }, "has been modified"},
        {"the source gone", [](ClockApp &a) { a.clock.times[a.source] = -1; }, "has been modified", true},
        {"the header stamped at the start", [](ClockApp &a) { a.clock.times[a.header] = 200; },
         "its header HEADER has been modified"},
        {"the header gone", [](ClockApp &a) { a.clock.times[a.header] = -1; }, "its header HEADER is missing", true},
        {"the module replaced by another file", [](ClockApp &a) { a.clock.times[a.module] = 7; },
         "has no record of what its module was built from"},
        {"the module gone", [](ClockApp &a) { a.clock.times[a.module] = -1; }, "MODULE is missing"},
        {"another command", [](ClockApp &a) { a.route.quorRoute->compileTemplate = "cc -O1 ${MOD} ${SRC}"; },
         "was built with another command"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClockApp app;
        std::string out;
        ASSERT_TRUE(app.build(200, &out).ok);
        ASSERT_EQ(app.compiler.commands, 1);
        c.edit(app);
        BuildResult second = app.build(300, &out);
        ASSERT_TRUE(second.ok) << second.error;
        std::string reason = c.reason.empty() ? "is up to date" : c.reason;
        reason = sreplace(sreplace(reason, "HEADER", app.header), "MODULE", app.module);
        EXPECT_EQ(out, sfmt("%14s %s %s\n", "[Why]", app.source.c_str(), reason.c_str()) +
                           (c.reason.empty() ? "" : sfmt("%12s %s\n", "[Compile]", ruxGetRelPath(app.source).c_str())));
        EXPECT_EQ(app.compiler.commands, c.reason.empty() ? 1 : 2);
        EXPECT_EQ(second.changedWhileBuilt, c.staysStale);
    }
}

TEST(BuildClock, AnEditStampedWhileTheCompileRanLeavesTheModuleStale) {
    for (const char *what : {"source", "header"}) {
        SCOPED_TRACE(what);
        ClockApp app;
        bool header = std::string(what) == "header";
        // Saved while the compiler runs, stamped by a clock that has not
        // moved on since the build started.
        app.compiler.during = [&] {
            app.clock.times[header ? app.header : app.source] = app.clock.nowValue;
            app.compiler.during = nullptr;
        };
        std::string out;
        BuildResult first = app.build(200, &out);
        ASSERT_TRUE(first.ok) << first.error;
        EXPECT_TRUE(first.changedWhileBuilt);
        BuildResult second = app.build(300, &out);
        EXPECT_EQ(app.compiler.commands, 2) << out;
        EXPECT_FALSE(second.changedWhileBuilt);
        BuildResult third = app.build(400, &out);
        EXPECT_EQ(app.compiler.commands, 2) << out;
    }
}

}  // namespace
