// The request handler's side of the module provider, with no compiler: a
// fake provider hands over modules built with the tests
// (tests/quor/modules/), and a clock the test sets gives every file time the
// development check compares. So what the handler asks for, when, and what
// it serves after each answer is checked exactly, without sleeping for the
// file system's clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "http/route.h"
#include "quor/handler.h"
#include "quor/route.h"
#include "rux/file_clock.h"
#include "rux/files.h"
#include "rux/log.h"
#include "rux/paths.h"

namespace {

/// File times as the test sets them; a file it has not set is missing.
class SetClock : public RuxFileClock {
  public:
    int64_t modified(const std::string &path) override {
        auto it = times.find(path);
        return it == times.end() ? -1 : it->second;
    }
    int64_t now(const std::string &) override { return 0; }
    std::map<std::string, int64_t> times;
};

/// One controller, post.c, whose module the provider takes from the
/// prebuilt ones: `next` names the module the next build installs.
class HandlerProviderTest : public testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/quor-provider-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        route.home = root;
        route.documents = root + "/dist";
        route.prefix = "/shop";
        route.dirs["CACHE"] = root + "/cache";
        route.dirs["CONTROLLERS"] = root + "/controllers";
        route.quorRoute = std::make_shared<QuorRoute>();
        route.quorRoute->appName = "shop";
        for (const char *sub : {"dist", "cache", "controllers"}) {
            ASSERT_EQ(ruxMakeDir(root + "/" + sub, 0755, true), 0);
        }
        // The handler looks for the source on the disk; its text is never read.
        source = root + "/controllers/post.c";
        module = root + "/cache/post.so";
        ASSERT_EQ(ruxWritePathContents(source, "/* built with the tests */\n", 0644), 0);
        clock.times[source] = 100;
        ASSERT_EQ(ruxStartLogging(Text(root + "/serve.log:0"), 0), 0);
    }
    void TearDown() override {
        handler.reset();
        ruxStartLogging(std::nullopt, 0);
        ruxRemovePath(root, true);
    }

    // Puts a prebuilt module where a build would, stamped later than before.
    void install(const std::string &name) {
        std::error_code ec;
        std::filesystem::copy_file(std::string(QUOR_TEST_MODULES) + "/" + name + ".so", module,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << ec.message();
        clock.times[module] = ++moduleTime;
    }

    bool provide(const std::string &path, QuorModuleRef *ref, std::string *error) {
        calls++;
        EXPECT_EQ(path, source);
        ref->path = module;
        ref->entry = "quor_controller_shop_post";
        ref->inputs = inputs;
        ref->changedWhileBuilt = changedWhileBuilt;
        changedWhileBuilt = false;
        if (!failure.empty()) {
            *error = failure;
            return false;
        }
        if (!next.empty()) install(next);
        next.clear();  // nothing left to build: the module stays as it is
        return true;
    }

    // Serves with the fake provider and clock, and loads the controller.
    void start(int recheckMs, int failuresExpected = 0) {
        QuorServeSettings settings;
        settings.routes = {&route};
        settings.recheckMs = recheckMs;
        settings.errorDetails = true;
        settings.clock = &clock;
        settings.provider = [this](HttpRoute *, const std::string &path, QuorSourceKind kind,
                                   QuorModuleRef *ref, std::string *error) {
            EXPECT_EQ(kind, QuorSourceKind::Controller);
            return provide(path, ref, error);
        };
        handler = quorCreateHandler(settings);
        ASSERT_EQ(quorLoadModules(*handler), failuresExpected);
    }

    HttpResponse list() {
        HttpRequest request;
        request.method = "GET";
        request.path = "/shop/post/list";
        return quorHandleRequest(*handler, request);
    }

    std::string root, source, module;
    HttpRoute route;
    SetClock clock;
    std::shared_ptr<QuorHandler> handler;
    int calls = 0;
    int64_t moduleTime = 1000;
    std::string next = "post_first";       // the module the next build installs
    std::string failure;                   // when set, the next build fails with it
    std::vector<std::string> inputs;       // what the provider names as inputs
    bool changedWhileBuilt = false;        // for the next build only
};

}  // namespace

TEST_F(HandlerProviderTest, ASourceIsAskedForOnlyWhenItsTimeMoves) {
    start(0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(list().body, "first");
    EXPECT_EQ(list().body, "first");
    EXPECT_EQ(calls, 1) << "nothing changed";

    next = "post_second";
    EXPECT_EQ(list().body, "first");
    EXPECT_EQ(calls, 1) << "a module waiting to be built is no change of the source";

    clock.times[source] = 200;
    EXPECT_EQ(list().body, "second") << "the first request after the change";
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(list().body, "second");
    EXPECT_EQ(calls, 2);
}

TEST_F(HandlerProviderTest, ReleaseModeAsksOnce) {
    start(-1);
    clock.times[source] = 200;
    next = "post_second";
    EXPECT_EQ(list().body, "first");
    EXPECT_EQ(calls, 1);
}

// A module that another build (quor compile) replaced: the provider finds
// nothing to build, and the handler loads the new file.
TEST_F(HandlerProviderTest, AReplacedModuleFileIsLoaded) {
    start(0);
    EXPECT_EQ(list().body, "first");
    install("post_second");
    EXPECT_EQ(list().body, "second");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(list().body, "second");
    EXPECT_EQ(calls, 2);
    clock.times.erase(module);
    list();
    EXPECT_EQ(calls, 3) << "a module file that is gone is asked for again";
}

TEST_F(HandlerProviderTest, AFailedBuildAnswersItsMessageUntilTheSourceChanges) {
    failure = "controllers/post.c:3: error: expected declaration";
    start(0, 1);
    HttpResponse failed = list();
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(failed.body.find(failure), std::string::npos) << failed.body;
    EXPECT_EQ(list().status, 500);
    EXPECT_EQ(calls, 1) << "a failed build is not run again for an unchanged source";
    std::string log = ruxReadPathContents(root + "/serve.log").value_or("");
    EXPECT_NE(log.find("Cannot build controller " + source + ": " + failure), std::string::npos) << log;

    failure.clear();
    clock.times[source] = 200;
    EXPECT_EQ(list().body, "first");
    EXPECT_EQ(calls, 2);
}

// Before a request is answered 404, a controllers directory whose time moved
// is listed again; the file alone, with the directory's time unchanged, is
// not looked for.
TEST_F(HandlerProviderTest, AControllerAddedWhileServingIsLoadedBeforeA404) {
    const std::string controllers = root + "/controllers";
    ASSERT_EQ(ruxRemovePath(source), 0);
    clock.times[controllers] = 10;
    start(0);
    EXPECT_EQ(list().status, 404);
    ASSERT_EQ(ruxWritePathContents(source, "/* built with the tests */\n", 0644), 0);
    EXPECT_EQ(list().status, 404);
    EXPECT_EQ(calls, 0);
    clock.times[controllers] = 20;
    EXPECT_EQ(list().body, "first");
    EXPECT_EQ(calls, 1);
}

TEST_F(HandlerProviderTest, AnInitializationThatFailsIsA500UntilABuildMendsIt) {
    next = "post_refused";
    start(0, 1);
    EXPECT_EQ(list().status, 500);
    std::string log = ruxReadPathContents(root + "/serve.log").value_or("");
    EXPECT_NE(log.find("Cannot load controller " + source), std::string::npos) << log;
    next = "post_first";
    clock.times[source] = 200;
    EXPECT_EQ(list().body, "first");
}

TEST_F(HandlerProviderTest, ASourceChangedWhileBuiltIsAskedForAgain) {
    changedWhileBuilt = true;
    start(0);
    EXPECT_EQ(calls, 1);
    next = "post_second";
    EXPECT_EQ(list().body, "second") << "asked again though no time moved";
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(list().body, "second");
    EXPECT_EQ(calls, 2) << "once built whole, it is settled";
}

// The inputs the provider names (headers, a layout) are watched, also one
// missing at first; other files are not.
TEST_F(HandlerProviderTest, TheInputsTheProviderNamesMakeTheModuleStale) {
    const std::string header = root + "/src/shop.h", later = root + "/src/later.h";
    clock.times[header] = 50;
    inputs = {header, later};
    start(0);
    struct Step {
        const char *what;
        std::string path;
        int64_t time;
        bool rebuilt;
    } steps[] = {
        {"an unrelated file", root + "/src/other.h", 60, false},
        {"a named header", header, 70, true},
        {"a named header made later", later, 80, true},
    };
    for (const Step &step : steps) {
        int before = calls;
        clock.times[step.path] = step.time;
        EXPECT_EQ(list().status, 200) << step.what;
        EXPECT_EQ(calls, before + (step.rebuilt ? 1 : 0)) << step.what;
    }
}
