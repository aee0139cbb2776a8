// Faults of application code while quor serve runs, end to end: each kind
// of fault (in an action and in a page's C) is answered 500 (503 for a loop
// stopped at the request time) while wrk loads another URL of the same
// server, which sees only 2xx answers and no socket error; the server
// answers the next request, and the log holds the backtrace with the
// faulting line (development) or function (release). A storm of faults
// neither spawns workers without bound nor logs every fault.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "rux/files.h"
#include "rux/process.h"
#include "rux/strings.h"
#include "support/quor_run.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

// Each faulting statement carries a marker comment, so that the test finds its line.
const char *kController = R"(#include "quor.h"
#include <stdlib.h>
static const char text[] = "constant";
volatile int zero = 0;
static int depth(int n) { volatile char pad[256]; pad[0] = (char)n; return depth(n + 1) + pad[0]; /* @recurse */ }
static void faults_ok(QuorRequest *rq) { quorWrite(rq, "ok\n"); }
static void faults_null(QuorRequest *rq) { volatile int *p = 0; (void) rq; *p = 1; /* @null */ }
static void faults_readonly(QuorRequest *rq) { volatile char *p = (char *)text; (void) rq; p[0] = 'x'; /* @readonly */ }
static void faults_divide(QuorRequest *rq) { volatile int n = 7 / zero; /* @divide */ (void) n; (void) rq; }
static void faults_abort(QuorRequest *rq) { (void) rq; abort(); /* @abort */ }
static void faults_recurse(QuorRequest *rq) { (void) rq; depth(0); }
static void faults_loop(QuorRequest *rq) { (void) rq; for (;;) { } /* @loop */ }
QUOR_EXPORT int quor_controller_crash_faults(HttpRoute *route, RuxModule *module) {
    (void) module;
    quorDefineAction(route, "faults/ok", faults_ok);
    quorDefineAction(route, "faults/null", faults_null);
    quorDefineAction(route, "faults/readonly", faults_readonly);
    quorDefineAction(route, "faults/divide", faults_divide);
    quorDefineAction(route, "faults/abort", faults_abort);
    quorDefineAction(route, "faults/recurse", faults_recurse);
    quorDefineAction(route, "faults/loop", faults_loop);
    return 0;
}
)";

const char *kPage = "<h1>Crash</h1>\n<% volatile int *p = 0; *p = 2; %>\n<p>never</p>\n";
const char *kView = "<h1>View</h1>\n<p>one</p>\n<% volatile int *p = (int *)8; *p = 3; %>\n";

// The application source's own action.
const char *kAppSource = R"(#include "quor.h"
static void app_crash(QuorRequest *rq) { (void) rq; volatile char *p = (char *)16; *p = 1; /* @app */ }
QUOR_EXPORT int quor_app_crash(HttpRoute *route, RuxModule *module) {
    (void) module;
    quorDefineAction(route, "appcrash", app_crash);
    return 0;
}
)";

int markerLine(const std::string &marker) {
    std::string text = marker == "app" ? kAppSource : kController;
    size_t at = text.find("/* @" + marker + " */");
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

/// An application "crash" with the faulting controller and page, two
/// workers, a request time of one second and short drains.
struct CrashApp {
    CrashApp() {
        dir.write("crash/quor.json",
                  "{ name: 'crash', http: { server: { workers: 2 },\n"
                  "  limits: { requestTime: 1, timeout: 2 } } }");
        dir.write("crash/controllers/faults.c", kController);
        dir.write("crash/dist/crash.quor", kPage);
        dir.write("crash/views/vcrash.quor", kView);
        dir.write("crash/src/app.c", kAppSource);
        path = dir.join("crash");
    }
    TempDir dir, home;
    std::string path;
};

/// What wrk reported of a load.
struct Load {
    bool ran = false;
    std::string output;
    long requests = 0;
};

Load runWrk(int port, const std::string &target, int seconds, int connections = 64) {
    RuxCmd cmd;
    std::string out, err;
    std::string line = "wrk -t2 -c" + std::to_string(connections) + " --timeout 5s -d" +
                       std::to_string(seconds) + "s http://127.0.0.1:" + std::to_string(port) + target;
    Load load;
    load.ran = ruxRunCmd(cmd, line, nullptr, std::nullopt, &out, &err, 60000, 0) == 0;
    load.output = out + err;
    std::smatch match;
    if (std::regex_search(load.output, match, std::regex("([0-9]+) requests in"))) {
        load.requests = std::stol(match[1].str());
    }
    return load;
}

/// One fault of the table.
struct FaultCase {
    const char *target;
    int status;
    const char *line;      // the file and line the development backtrace names
    const char *function;  // the function the release backtrace names
};

std::string faultLine(const FaultCase &c) {
    std::string line = c.line;
    if (line[0] != '@') return line;
    std::string marker = line.substr(1);
    return (marker == "app" ? "app.c:" : "faults.c:") + std::to_string(markerLine(marker));
}

const FaultCase kCases[] = {
    {"/faults/null", 500, "@null", "faults_null"},
    {"/faults/readonly", 500, "@readonly", "faults_readonly"},
    {"/faults/divide", 500, "@divide", "faults_divide"},
    {"/faults/abort", 500, "@abort", "faults_abort"},
    {"/faults/recurse", 500, "@recurse", "depth"},
    {"/faults/loop", 503, "@loop", "faults_loop"},
    {"/crash", 500, "crash.quor:2", nullptr},
    {"/vcrash.quor", 500, "vcrash.quor:3", nullptr},
    {"/appcrash", 500, "@app", "app_crash"},
};

void runFaultTable(const CrashApp &app, bool release) {
    int port = freeLoopbackPorts(1)[0];
    // At level 0 the log holds the faults and not the load's requests.
    ServeProcess server(app.path, app.home.path, app.dir.path,
                        {"--log", "stdout:0", "serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/faults/ok")) << server.out() << server.err();
    // A fault is logged in full once a second at most: each row's comes a
    // second after the one before was answered (the loop's is logged only
    // when it is stopped, a second after its request).
    auto lastFault = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    for (const FaultCase &c : kCases) {
        SCOPED_TRACE(c.target);
        Load load;
        std::thread loader([&] { load = runWrk(port, "/faults/ok", 2); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::this_thread::sleep_until(lastFault + std::chrono::milliseconds(1100));
        auto faulted = rawHttpGet(port, c.target);
        lastFault = std::chrono::steady_clock::now();
        loader.join();
        ASSERT_TRUE(faulted) << server.out();
        EXPECT_EQ(faulted->status, c.status) << faulted->body;
        EXPECT_EQ(faulted->headers["connection"], "close");
        ASSERT_TRUE(load.ran) << load.output;
        EXPECT_GT(load.requests, 0) << load.output;
        EXPECT_EQ(load.output.find("Socket errors"), std::string::npos) << load.output;
        EXPECT_EQ(load.output.find("Non-2xx"), std::string::npos) << load.output;
        auto next = rawHttpGet(port, "/faults/ok");
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200);
        EXPECT_EQ(next->body, "ok\n");
        if (!release) {
            // The development page shows the faulting line among its neighbours.
            EXPECT_NE(faulted->body.find(faultLine(c)), std::string::npos) << faulted->body;
            EXPECT_NE(faulted->body.find("class=\"bad\""), std::string::npos) << faulted->body;
        } else {
            EXPECT_EQ(faulted->body.find("faults"), std::string::npos) << faulted->body;
            EXPECT_EQ(faulted->body.find("crash"), std::string::npos) << faulted->body;
        }
    }
    EXPECT_EQ(server.interrupt(), 0);
    std::string log = server.out();
    for (const FaultCase &c : kCases) {
        SCOPED_TRACE(c.target);
        std::string what = c.status == 503 ? "Request stopped: it ran past the request time"
                                           : "Fault: SIG";
        EXPECT_NE(log.find(std::string("answering GET ") + c.target), std::string::npos) << log;
        if (!release) {
            EXPECT_NE(log.find(faultLine(c)), std::string::npos) << log;
        } else if (c.function) {
            EXPECT_NE(log.find(std::string(" ") + c.function), std::string::npos) << log;
        }
        EXPECT_NE(log.find(what), std::string::npos) << log;
    }
}

}  // namespace

TEST(ServeFaults, EachFaultCostsOneRequestInDevelopment) {
    CrashApp app;
    runFaultTable(app, false);
}

TEST(ServeFaults, EachFaultCostsOneRequestInRelease) {
    CrashApp app;
    QuorResult mode = runQuor(app.path, {"mode", "release"}, app.home.path);
    ASSERT_EQ(mode.status, 0) << mode.out << mode.err;
    runFaultTable(app, true);
}

// Every request faults for two seconds: the workers are replaced with a
// back-off, so the server never holds more than a few processes, and the
// log has a full entry at most once a second, the rest as counts.
TEST(ServeFaults, AFaultStormIsBackedOffAndLoggedOnceASecond) {
    CrashApp app;
    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app.path, app.home.path, app.dir.path,
                        {"--log", "stdout:0", "serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/faults/ok")) << server.out() << server.err();
    std::atomic<bool> storming{true};
    size_t most = 0;
    std::thread counter([&] {
        std::string children = "/proc/" + std::to_string(server.pid) + "/task/" +
                               std::to_string(server.pid) + "/children";
        while (storming) {
            std::string text = ruxReadPathContents(children).value_or("");
            size_t count = std::count(text.begin(), text.end(), ' ');
            most = std::max(most, count);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    Load load = runWrk(port, "/faults/null", 2, 8);
    storming = false;
    counter.join();
    EXPECT_TRUE(load.ran) << load.output;
    EXPECT_GT(load.requests, 2) << load.output;
    EXPECT_LE(most, 16u) << "processes at once during the storm";
    auto next = rawHttpGet(port, "/faults/ok");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(server.interrupt(), 0);
    std::string log = server.out();
    std::regex full("Fault: SIGSEGV");
    long entries = std::distance(std::sregex_iterator(log.begin(), log.end(), full), std::sregex_iterator());
    EXPECT_GE(entries, 1) << log;
    EXPECT_LE(entries, 4) << log;
    EXPECT_NE(log.find("more faults in the last second"), std::string::npos) << log;
}

// An application source whose initialization faults: the worker that ran it
// is replaced, but the replacements do not run it again (they would only
// fault the same way, one after the other) until it is built anew; the
// rest of the application serves meanwhile.
TEST(ServeFaults, AnInitializationThatFaultsIsRunOnceUntilItIsRebuilt) {
    CrashApp app;
    std::string faulting = kAppSource;
    faulting.replace(faulting.find("    return 0;"), 0, "    { volatile int *p = 0; *p = 4; }\n");
    app.dir.write("crash/src/app.c", faulting);
    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app.path, app.home.path, app.dir.path,
                        {"--log", "stdout:0", "serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/faults/ok")) << server.out() << server.err();
    for (int i = 0; i < 20; i++) {
        auto ok = rawHttpGet(port, "/faults/ok");
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Its action answers with the failure in every worker, the faulted
    // one's replacement too (which never ran the initialization).
    for (int i = 0; i < 6; i++) {
        auto failed = rawHttpGet(port, "/appcrash");
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->status, 500) << i << failed->body;
    }
    std::string log = server.out();
    std::regex entry("Fault: SIGSEGV");
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), entry), std::sregex_iterator()), 1)
        << log;
    EXPECT_EQ(log.find("more workers ended"), std::string::npos) << log;
    EXPECT_EQ(log.find("more faults"), std::string::npos) << log;

    // Mended, it is built and run again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a new modification time
    app.dir.write("crash/src/app.c.new", kAppSource);
    std::filesystem::rename(app.dir.join("crash/src/app.c.new"), app.dir.join("crash/src/app.c"));
    auto mended = rawHttpGet(port, "/appcrash");
    ASSERT_TRUE(mended);
    EXPECT_EQ(mended->status, 500);
    EXPECT_NE(server.out().find("app.c:" + std::to_string(markerLine("app"))), std::string::npos)
        << server.out();
    EXPECT_EQ(server.interrupt(), 0);
}

// A constructor that faults runs inside the dynamic loader, whose lock the
// faulting thread then keeps, so that a request of another thread that
// loads a module would wait for it until the drain deadline: the worker
// goes at once instead, without waiting for its idle connections, and the
// controller added next loads in its replacement as if nothing happened.
TEST(ServeFaults, AFaultInAConstructorRetiresItsWorkerAtOnce) {
    TempDir dir, home;
    dir.write("ctor/quor.json",
              "{ name: 'ctor', http: { server: { workers: 1 },\n"
              "  limits: { threads: 2, requestTime: 5, timeout: 10 } } }");
    dir.write("ctor/controllers/ok.c", R"(#include "quor.h"
static void ok_index(QuorRequest *rq) { quorWrite(rq, "ok\n"); }
QUOR_EXPORT int quor_controller_ctor_ok(HttpRoute *route, RuxModule *module) {
    (void) module;
    quorDefineAction(route, "ok/index", ok_index);
    return 0;
}
)");
    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(dir.join("ctor"), home.path, dir.path,
                        {"--log", "stdout:0", "serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/ok/index")) << server.out() << server.err();
    std::string children = "/proc/" + std::to_string(server.pid) + "/task/" +
                           std::to_string(server.pid) + "/children";
    auto workers = [&] {
        std::set<std::string> pids;
        for (const std::string &word : ssplitAll(ruxReadPathContents(children).value_or(""), " \n")) {
            if (!word.empty()) pids.insert(word);
        }
        return pids;
    };
    std::set<std::string> before = workers();
    ASSERT_EQ(before.size(), 1u);
    // An idle keep-alive connection would hold a worker that drains.
    RawHttpConnection kept(port);
    ASSERT_TRUE(kept.send("GET /ok/index HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(kept.read());

    dir.write("ctor/controllers/boom.c", R"(#include "quor.h"
__attribute__((constructor)) static void boom_early(void) { volatile int *p = 0; *p = 1; }
static void boom_index(QuorRequest *rq) { quorWrite(rq, "boom\n"); }
QUOR_EXPORT int quor_controller_ctor_boom(HttpRoute *route, RuxModule *module) {
    (void) module;
    quorDefineAction(route, "boom/index", boom_index);
    return 0;
}
)");
    auto faulted = rawHttpGet(port, "/boom/index");
    ASSERT_TRUE(faulted);
    EXPECT_EQ(faulted->status, 500);
    bool replaced = false;
    for (int i = 0; i < 150 && !replaced; i++) {
        std::set<std::string> now = workers();
        replaced = !now.empty() && !now.count(*before.begin());
        if (!replaced) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(replaced) << "the faulted worker still runs after 3 s";
    EXPECT_FALSE(kept.read()) << "its idle connection ends with it";

    dir.write("ctor/controllers/later.c", R"(#include "quor.h"
static void later_index(QuorRequest *rq) { quorWrite(rq, "later\n"); }
QUOR_EXPORT int quor_controller_ctor_later(HttpRoute *route, RuxModule *module) {
    (void) module;
    quorDefineAction(route, "later/index", later_index);
    return 0;
}
)");
    auto later = rawHttpGet(port, "/later/index");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 200) << later->body;
    EXPECT_EQ(later->body, "later\n");
    auto again = rawHttpGet(port, "/boom/index");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 500);
    EXPECT_EQ(server.interrupt(), 0);
    EXPECT_NE(server.out().find("Fault: SIGSEGV"), std::string::npos) << server.out();
}
