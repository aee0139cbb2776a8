// A running quor serve follows changes without a restart, end to end with
// curl and wrk against the built tool: in development a user added with
// `quor user add` logs in on the next request, an action added to a loaded
// controller (or to one that had none) answers, and `quor --rebuild
// migrate` leaves the server on the new database file; a quor.json that
// does not parse or check keeps the running configuration until a good one
// comes. In release mode SIGHUP applies the changes and SIGUSR2 starts the
// executable anew over the same sockets, with no request lost under load.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "rux/files.h"
#include "rux/process.h"
#include "rux/strings.h"
#include "support/login_app.h"
#include "support/quor_run.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

// The controller "c": /c/who says who logged in, 401 without a login (the
// credentials of an unknown user are none); /c/ok answers anyone.
std::string controller(const std::string &extra = "", const std::string &define = "") {
    return "#include \"quor.h\"\n"
           "static void c_who(QuorRequest *rq) {\n"
           "    const char *user = quorGetUser(rq);\n"
           "    if (!user) quorSetStatus(rq, 401);\n"
           "    quorWriteFmt(rq, \"user=%s\", user ? user : \"-\");\n"
           "}\n"
           "static void c_ok(QuorRequest *rq) { quorWrite(rq, \"ok\"); }\n" +
           extra +
           "QUOR_EXPORT int quor_controller_live_c(HttpRoute *route, RuxModule *module) {\n"
           "    (void) module;\n"
           "    quorDefineAction(route, \"c/who\", c_who);\n"
           "    quorDefineAction(route, \"c/ok\", c_ok);\n" +
           define +
           "    return 0;\n"
           "}\n";
}

const char *kEmptyController =
    "#include \"quor.h\"\n"
    "QUOR_EXPORT int quor_controller_live_empty(HttpRoute *route, RuxModule *module) {\n"
    "    (void) module; (void) route;\n"
    "    return 0;\n"
    "}\n";

std::string config(const std::string &extra = "", const std::string &provider = "sdb") {
    return "{ name: 'live', quor: { database: '" + provider + "://db/app." + provider + "' },\n"
           "  http: { server: { workers: 2 }, auth: { realm: 'live' }" +
           extra + " } }\n";
}

/// The application "live": the controllers above and a scaffold of posts
/// in a database of `provider` (SQLite unless told), migrated.
struct LiveApp {
    explicit LiveApp(const std::string &provider = "sdb") {
        dir.write("live/quor.json", config("", provider));
        dir.write("live/controllers/c.c", controller());
        path = dir.join("live");
        QuorResult scaffold = quor({"generate", "scaffold", "post", "title:string"});
        EXPECT_EQ(scaffold.status, 0) << scaffold.out << scaffold.err;
    }
    QuorResult quor(const std::vector<std::string> &args) const { return runQuor(path, args, home.path); }
    // Saved whole, through a rename, as editors do.
    void save(const std::string &relative, const std::string &text) const {
        dir.write("live/" + relative + ".new", text);
        std::filesystem::rename(dir.join("live/" + relative + ".new"), dir.join("live/" + relative));
    }
    TempDir dir, home;
    std::string path;
};

std::string url(int port, const std::string &target) {
    return "http://127.0.0.1:" + std::to_string(port) + target;
}

CurlResult asJoe(int port, const std::string &target, const std::vector<std::string> &more = {}) {
    std::vector<std::string> args = {"-u", "joe:joe-pw"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(url(port, target));
    return runCurl(args);
}

// A new post, stored through the scaffold's JSON interface: its id.
std::string newPost(int port, const std::string &title) {
    CurlResult made = asJoe(port, "/post/edit",
                            {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                             "{\"title\":\"" + title + "\"}"});
    EXPECT_EQ(made.status, 201) << made.body << made.err;
    std::smatch match;
    return std::regex_search(made.body, match, std::regex("\"id\":([0-9]+)")) ? match[1].str() : "";
}

std::string postTitles(int port) {
    CurlResult list = asJoe(port, "/post/list", {"-H", "Accept: application/json"});
    EXPECT_EQ(list.status, 200) << list.body;
    std::string titles;
    std::regex title("\"title\":\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(list.body.begin(), list.body.end(), title);
         it != std::sregex_iterator(); ++it) {
        titles += (titles.empty() ? "" : ",") + (*it)[1].str();
    }
    return titles;
}

/// What wrk reported of a load.
struct Load {
    bool ran = false;
    std::string output;
    long requests = 0;
};

Load runWrk(int port, const std::string &target, int seconds) {
    RuxCmd cmd;
    std::string out, err;
    std::string line = "wrk -t2 -c32 --timeout 5s -d" + std::to_string(seconds) + "s " + url(port, target);
    Load load;
    load.ran = ruxRunCmd(cmd, line, nullptr, std::nullopt, &out, &err, 60000, 0) == 0;
    load.output = out + err;
    std::smatch match;
    if (std::regex_search(load.output, match, std::regex("([0-9]+) requests in"))) {
        load.requests = std::stol(match[1].str());
    }
    return load;
}

void expectClean(const Load &load) {
    EXPECT_TRUE(load.ran) << load.output;
    EXPECT_GT(load.requests, 0) << load.output;
    EXPECT_EQ(load.output.find("Socket errors"), std::string::npos) << load.output;
    EXPECT_EQ(load.output.find("Non-2xx"), std::string::npos) << load.output;
}

std::set<std::string> workersOf(pid_t server) {
    std::string text = ruxReadPathContents("/proc/" + std::to_string(server) + "/task/" +
                                           std::to_string(server) + "/children")
                           .value_or("");
    std::set<std::string> pids;
    for (const std::string &word : ssplitAll(strim(text, " \n", STRIM_BOTH), " ")) {
        if (!word.empty()) pids.insert(word);
    }
    return pids;
}

}  // namespace

class ServeLiveProviders : public ::testing::TestWithParam<std::string> {};

// mdb keeps the database in the worker's memory and replaces its file on
// each save: only a removal of the file is a new database.
INSTANTIATE_TEST_SUITE_P(Providers, ServeLiveProviders, ::testing::Values("sdb", "mdb"),
                         [](const auto &info) { return info.param; });

TEST_P(ServeLiveProviders, DevelopmentFollowsUsersActionsAndTheDatabaseWithoutARestart) {
    LiveApp app(GetParam());
    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app.path, app.home.path, app.dir.path,
                        {"--log", "stdout:1", "serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/c/who")) << server.out() << server.err();

    // No retries anywhere below: the first request after each change sees it.
    EXPECT_EQ(asJoe(port, "/c/who").status, 401);
    QuorResult added = app.quor({"user", "add", "joe", "joe-pw"});
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    // quor.json is followed through a file watch: once the server has seen
    // the change, every connection made after it meets the new users.
    auto seen = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.out().find("A configuration file changed: restarting") == std::string::npos &&
           std::chrono::steady_clock::now() < seen) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    CurlResult joe = asJoe(port, "/c/who");
    EXPECT_EQ(joe.status, 200) << joe.body << server.out();
    EXPECT_EQ(joe.body, "user=joe");

    // A new action in the controller that is loaded.
    app.save("controllers/c.c",
             controller("static void c_fresh(QuorRequest *rq) { quorWrite(rq, \"fresh\"); }\n",
                        "    quorDefineAction(route, \"c/fresh\", c_fresh);\n"));
    CurlResult fresh = asJoe(port, "/c/fresh");
    EXPECT_EQ(fresh.status, 200) << fresh.body;
    EXPECT_EQ(fresh.body, "fresh");

    // A controller with no action yet (as the scaffold writes it) gets one,
    // built by `quor compile` in another terminal.
    app.save("controllers/empty.c", kEmptyController);
    EXPECT_EQ(asJoe(port, "/empty/now").status, 404);
    std::string withAction = kEmptyController;
    withAction.replace(withAction.find("(void) route;"), 13,
                       "quorDefineAction(route, \"empty/now\", now);");
    withAction.insert(withAction.find("QUOR_EXPORT"),
                      "static void now(QuorRequest *rq) { quorWrite(rq, \"now\"); }\n");
    app.save("controllers/empty.c", withAction);
    QuorResult compiled = app.quor({"compile"});
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    CurlResult now = asJoe(port, "/empty/now");
    EXPECT_EQ(now.status, 200) << now.body;
    EXPECT_EQ(now.body, "now");

    // The database file is made anew: the server stores into the new one.
    EXPECT_EQ(newPost(port, "first"), "1");
    EXPECT_EQ(newPost(port, "second"), "2");
    QuorResult rebuilt = app.quor({"--rebuild", "migrate"});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
    EXPECT_EQ(newPost(port, "after"), "1") << server.out();
    EXPECT_EQ(postTitles(port), "after");

    EXPECT_EQ(server.interrupt(), 0);
}

TEST(ServeLive, AConfigurationThatDoesNotParseOrCheckKeepsTheRunningOne) {
    LiveApp app;
    QuorResult added = app.quor({"user", "add", "joe", "joe-pw"});
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    std::string good = app.dir.read("live/quor.json");
    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app.path, app.home.path, app.dir.path,
                        {"--log", "stdout:1", "serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/c/who")) << server.out() << server.err();
    ASSERT_EQ(asJoe(port, "/c/who").status, 200);

    struct Case {
        const char *what;
        std::string text;
        const char *logged;  // what the log says of it
    } cases[] = {
        {"does not parse", "{ name: 'live',\n  http: { auth: \n", "quor.json: error line 3"},
        {"fails its checks", config(", limits: { requestTime: 'soon' }"), "requestTime"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t logged = server.out().size() + server.err().size();
        app.save("quor.json", c.text);
        // Seen, refused and logged; the running configuration answers meanwhile.
        std::string log;
        for (int i = 0; i < 200 && log.find("the running one stays") == std::string::npos; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            log = (server.out() + server.err()).substr(std::min(logged, (server.out() + server.err()).size()));
        }
        EXPECT_NE(log.find("the running one stays"), std::string::npos) << log;
        EXPECT_NE((server.out() + server.err()).find(c.logged), std::string::npos) << log;
        CurlResult joe = asJoe(port, "/c/who");
        EXPECT_EQ(joe.status, 200) << joe.body;
        EXPECT_EQ(joe.body, "user=joe");
    }

    // The next good version applies: joe is gone, ann logs in.
    app.save("quor.json", good);
    QuorResult swapped = app.quor({"user", "remove", "joe"});
    ASSERT_EQ(swapped.status, 0) << swapped.out << swapped.err;
    swapped = app.quor({"user", "add", "ann", "ann-pw"});
    ASSERT_EQ(swapped.status, 0) << swapped.out << swapped.err;
    EXPECT_EQ(asJoe(port, "/c/who").status, 401);
    CurlResult ann = runCurl({"-u", "ann:ann-pw", url(port, "/c/who")});
    EXPECT_EQ(ann.status, 200) << ann.body << server.out();
    EXPECT_EQ(server.interrupt(), 0);
}

TEST(ServeLive, ReleaseReloadsOnHangupAndStartsAnewOnUsr2WithoutLosingARequest) {
    LiveApp app;
    QuorResult mode = app.quor({"mode", "release"});
    ASSERT_EQ(mode.status, 0) << mode.out << mode.err;
    QuorResult added = app.quor({"user", "add", "joe", "joe-pw"});
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app.path, app.home.path, app.dir.path,
                        {"--log", "stdout:1", "serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/c/who")) << server.out() << server.err();
    EXPECT_EQ(newPost(port, "old"), "1");

    // Release mode waits for the signal: the change is not seen before it.
    added = app.quor({"user", "add", "ann", "ann-pw"});
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    QuorResult rebuilt = app.quor({"--rebuild", "migrate"});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runCurl({"-u", "ann:ann-pw", url(port, "/c/who")}).status, 401);

    for (int signal : {SIGHUP, SIGUSR2}) {
        SCOPED_TRACE(signal == SIGHUP ? "SIGHUP" : "SIGUSR2");
        std::set<std::string> before = workersOf(server.pid);
        ASSERT_FALSE(before.empty());
        Load load;
        std::thread loader([&] { load = runWrk(port, "/c/ok", 2); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(kill(server.pid, signal), 0);
        loader.join();
        expectClean(load);
        // Every worker is new (the old ones end once their connections
        // have); the server process is the same.
        std::set<std::string> after = workersOf(server.pid);
        auto old = [&] {
            for (const std::string &pid : after) {
                if (before.count(pid)) return true;
            }
            return false;
        };
        for (int i = 0; i < 100 && old(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            after = workersOf(server.pid);
        }
        EXPECT_FALSE(old()) << "a worker from before the signal still serves";
        EXPECT_FALSE(after.empty());
        CurlResult ann = runCurl({"-u", "ann:ann-pw", url(port, "/c/who")});
        EXPECT_EQ(ann.status, 200) << ann.body << server.out();
        EXPECT_EQ(ann.body, "user=ann");
    }
    // The database file made anew is the one the server stores into.
    EXPECT_EQ(newPost(port, "new"), "1") << server.out();
    EXPECT_EQ(postTitles(port), "new");
    EXPECT_EQ(server.interrupt(), 0);
}
