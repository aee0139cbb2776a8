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
#include <thread>

#include "rux/files.h"
#include "rux/process.h"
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

int markerLine(const std::string &marker) {
    std::string text = kController;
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
    const char *marker;    // the line the development backtrace names
    const char *function;  // the function the release backtrace names
};

const FaultCase kCases[] = {
    {"/faults/null", 500, "null", "faults_null"},
    {"/faults/readonly", 500, "readonly", "faults_readonly"},
    {"/faults/divide", 500, "divide", "faults_divide"},
    {"/faults/abort", 500, "abort", "faults_abort"},
    {"/faults/recurse", 500, "recurse", "depth"},
    {"/faults/loop", 503, "loop", "faults_loop"},
    {"/crash", 500, nullptr, nullptr},
};

void runFaultTable(const CrashApp &app, bool release) {
    int port = freeLoopbackPorts(1)[0];
    // At level 0 the log holds the faults and not the load's requests.
    ServeProcess server(app.path, app.home.path, app.dir.path,
                        {"--log", "stdout:0", "serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/faults/ok")) << server.out() << server.err();
    for (const FaultCase &c : kCases) {
        SCOPED_TRACE(c.target);
        Load load;
        std::thread loader([&] { load = runWrk(port, "/faults/ok", 2); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto faulted = rawHttpGet(port, c.target);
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
            std::string line = c.marker ? "faults.c:" + std::to_string(markerLine(c.marker)) : "crash.quor:2";
            EXPECT_NE(faulted->body.find(line), std::string::npos) << faulted->body;
            EXPECT_NE(faulted->body.find("class=\"bad\""), std::string::npos) << faulted->body;
        } else {
            EXPECT_EQ(faulted->body.find("faults"), std::string::npos) << faulted->body;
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
            std::string line = c.marker ? "faults.c:" + std::to_string(markerLine(c.marker)) : "crash.quor:2";
            EXPECT_NE(log.find(line), std::string::npos) << log;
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
