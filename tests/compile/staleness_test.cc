// Which modules an incremental build rebuilds, with the real compiler: one
// table of edits (a header, quor.h, the command, the compiler, optimization
// by option or by the release mode, a removed layout, view or header, a save
// while the compile runs) and the exact set of modules each must rebuild, run
// through `quor compile` and through a running `quor serve`. After each row
// a second build has nothing left to do, and a row whose rebuild fails fails
// as a clean build does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "quor/command.h"
#include "rux/digest.h"
#include "rux/files.h"
#include "rux/paths.h"
#include "rux/strings.h"
#include "support/quor_run.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

std::string controller(const std::string &name, const std::string &include, const std::string &body) {
    return "#include \"quor.h\"\n" + include +
           "static void show(QuorRequest *rq) { " + body + " }\n"
           "QUOR_EXPORT int quor_controller_stale_" + name +
           "(HttpRoute *route, RuxModule *module) {\n"
           "    (void) module;\n"
           "    quorDefineAction(route, \"/" + name + "/show\", show);\n"
           "    return 0;\n"
           "}\n";
}

std::string c2(const std::string &text) {
    return controller("c2", "", "quorWrite(rq, \"" + text + "\");");
}

/// The sources of the application by short name.
const std::map<std::string, std::string> kSources = {
    {"c1", "controllers/c1.c"}, {"c2", "controllers/c2.c"}, {"pa", "dist/pa.quor"},
    {"pd", "dist/pd.quor"},     {"pn", "dist/pn.quor"},     {"v1", "views/v1.quor"},
};

/// A module file as last seen: its inode and time, or missing.
struct ModuleStamp {
    ino_t ino = 0;
    int64_t modified = -1;
    bool operator==(const ModuleStamp &) const = default;
};

/// An application "stale": c1 includes a header of its own, c2 only
/// quor.h; page pa names a layout and includes a header, pd uses the
/// default layout, pn none; one view. quor.h is the application's own copy
/// (so the test can change it without touching the tool's), and `cc` a
/// wrapper of the real one that can save a source while the compile runs.
struct StaleApp {
    StaleApp() {
        std::string include = quorGetIncludeDir();
        for (const char *header : {"quor.h", "quorversion.h"}) {
            dir.write(std::string("include/") + header,
                      *ruxReadPathContents(ruxJoinPath(include, header)));
        }
        dir.write("bin/cc",
                  "#!/bin/sh\n/usr/bin/cc \"$@\" || exit $?\n"
                  "if [ -f \"$SAVE_DURING\" ]; then sh \"$SAVE_DURING\"; rm -f \"$SAVE_DURING\"; fi\n");
        chmod(dir.join("bin/cc").c_str(), 0755);
        writePackage("");
        writeConfig("");
        dir.write("inc/mine.h", "#define MINE 1\n");
        dir.write("inc/ph.h", "#define PH \"ph1\"\n");
        dir.write("controllers/c1.c",
                  controller("c1", "#include \"../inc/mine.h\"\n", "quorWriteFmt(rq, \"c1 v%d\", MINE);"));
        dir.write("controllers/c2.c", c2("c2 old"));
        dir.write("dist/pa.quor", "<%@ layout \"alt.quor\" %>\n<%! #include \"../inc/ph.h\" %>\n<p><%= PH %></p>\n");
        dir.write("dist/pd.quor", "<p>pd</p>\n");
        dir.write("dist/pn.quor", "<%@ layout \"\" %>\n<p>pn</p>\n");
        dir.write("views/v1.quor", "<p>v1</p>\n");
        dir.write("layouts/alt.quor", "<div class=\"alt\"><%@ content %></div>\n");
        dir.write("layouts/default.quor", "<main><%@ content %></main>\n");
        pristine = snapshotFiles();
    }

    /// quor.json with `quor` members added to the fixed ones.
    void writeConfig(const std::string &extra) const {
        dir.write("quor.json",
                  "{ name: 'stale', quor: {\n"
                  "  compile: '${CC} -shared -fPIC ${CFLAGS} -Wall -I${HOME}/include -o ${MOD} ${SRC}',\n"
                  "  search: '" + dir.join("bin") + ":/usr/bin:/bin',\n"
                  "  env: { SAVE_DURING: '" + dir.join("save-during.sh") + "'" +
                  (extra.find("CFLAGS") != std::string::npos ? ", CFLAGS: '-DEXTRA=1'" : "") + " },\n" +
                  (extra.find("compiler") != std::string::npos ? "  compiler: 'tcc',\n" : "") +
                  "} }\n");
    }

    /// package.json with `members` added.
    void writePackage(const std::string &members) const {
        dir.write("package.json", "{ name: 'stale', version: '1.0.0'" + members + " }\n");
    }

    /// Every file of the application's sources, to put back after a row.
    std::map<std::string, std::string> snapshotFiles() const {
        std::map<std::string, std::string> files;
        for (const char *top : {"inc", "controllers", "dist", "views", "layouts", "include"}) {
            for (const std::string &rel : ruxGetPathFiles(dir.join(top), RUX_FILES_DESCEND | RUX_FILES_NO_DIRS)) {
                files[ruxGetRelPath(rel, dir.path)] = *ruxReadPathContents(rel);
            }
        }
        return files;
    }

    /// Puts back every source file as it was, with a time later than any
    /// module, and the configuration.
    void restore() const {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::map<std::string, std::string> now = snapshotFiles();
        for (const auto &[rel, text] : now) {
            if (!pristine.count(rel)) ruxRemovePath(dir.join(rel));
        }
        for (const auto &[rel, text] : pristine) {
            auto found = now.find(rel);
            if (found == now.end() || found->second != text) dir.write(rel, text);
        }
        writeConfig("");
        writePackage("");
        ruxRemovePath(dir.join("save-during.sh"));
    }

    /// Rewrites a file with its own text: a newer time, the same content.
    void touch(const std::string &rel) const {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        dir.write(rel, dir.read(rel));
    }

    std::string module(const std::string &name) const {
        const std::string &source = kSources.at(name);
        std::string prefix = source.starts_with("controllers/") ? "controller_" : "view_";
        return dir.join("cache/" + ruxGetMD5WithPrefix("stale:" + source, prefix) + ".so");
    }

    /// The sources that --why says are stale.
    std::set<std::string> staleByWhy(const std::string &out) const {
        std::set<std::string> names;
        for (const auto &[name, source] : kSources) {
            std::string line = dir.join(source) + ": ";
            size_t at = out.find(line);
            if (at != std::string::npos && out.compare(at + line.size(), 14, "is up to date\n") != 0)
                names.insert(name);
        }
        return names;
    }

    std::map<std::string, ModuleStamp> modules() const {
        std::map<std::string, ModuleStamp> stamps;
        for (const auto &[name, source] : kSources) {
            struct stat info {};
            if (stat(module(name).c_str(), &info) == 0) {
                stamps[name] = {info.st_ino, static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                                 info.st_mtim.tv_nsec};
            } else {
                stamps[name] = {};
            }
        }
        return stamps;
    }

    QuorResult quor(std::vector<std::string> args) const {
        return runQuor(dir.path, args, home.path, {{"QUOR_JOBS", "8"}});
    }

    TempDir dir, home;
    std::map<std::string, std::string> pristine;
};

/// The modules whose file was replaced between two snapshots.
std::set<std::string> rebuilt(const std::map<std::string, ModuleStamp> &before,
                              const std::map<std::string, ModuleStamp> &after) {
    std::set<std::string> names;
    for (const auto &[name, stamp] : after) {
        if (before.at(name) != stamp) names.insert(name);
    }
    return names;
}

/// A failed build's message without what differs from run to run (the
/// temporary module's name).
std::string normalized(const std::string &text) {
    return std::regex_replace(text, std::regex(R"(\.tmp-[0-9]+-[0-9]+)"), ".tmp");
}

/// One edit and what it must rebuild.
struct Row {
    const char *name;
    std::function<void(StaleApp &)> edit;
    std::set<std::string> rebuilds;
    bool fails = false;                  // the rebuild fails, as a clean build would
    std::vector<std::string> options;    // options of the build after the edit
    bool config = false;                 // the edit changes the configuration
    std::set<std::string> rebuildsAgain;  // what the next build rebuilds
};

const std::set<std::string> kAll = {"c1", "c2", "pa", "pd", "pn", "v1"};

Row row(const char *name, std::function<void(StaleApp &)> edit, std::set<std::string> rebuilds) {
    Row made;
    made.name = name;
    made.edit = std::move(edit);
    made.rebuilds = std::move(rebuilds);
    return made;
}

Row failing(Row made) {
    made.fails = true;
    return made;
}

Row configured(Row made, std::vector<std::string> options = {}) {
    made.config = true;
    made.options = std::move(options);
    return made;
}

std::vector<Row> rows() {
    Row saved = row(
        "a save while the compile runs",
        [](StaleApp &a) {
            // The wrapper saves c2 (truncate, then write) once the compiler
            // has read the old text.
            a.dir.write("c2.next", c2("c2 new"));
            a.dir.write("save-during.sh",
                        "cat '" + a.dir.join("c2.next") + "' > '" + a.dir.join("controllers/c2.c") + "'\n");
            a.touch("controllers/c2.c");
        },
        {"c2"});
    saved.rebuildsAgain = {"c2"};
    return {
        row("a controller's header", [](StaleApp &a) { a.dir.write("inc/mine.h", "#define MINE 2\n"); }, {"c1"}),
        row("a page's header", [](StaleApp &a) { a.dir.write("inc/ph.h", "#define PH \"ph2\"\n"); }, {"pa"}),
        row("quor.h", [](StaleApp &a) { a.touch("include/quor.h"); }, kAll),
        row("the page's layout", [](StaleApp &a) { a.touch("layouts/alt.quor"); }, {"pa"}),
        configured(row("the flags", [](StaleApp &a) { a.writeConfig("CFLAGS"); }, kAll)),
        configured(row("the compiler", [](StaleApp &a) { a.writeConfig("compiler"); }, kAll)),
        configured(row("--optimized", [](StaleApp &) {}, kAll), {"--optimized"}),
        configured(row("the release mode", [](StaleApp &a) { a.writePackage(", dorv: { mode: 'release' }"); }, kAll)),
        failing(row("a removed layout", [](StaleApp &a) { ruxRemovePath(a.dir.join("layouts/alt.quor")); }, {"pa"})),
        // The view uses the default layout too.
        row("the removed default layout", [](StaleApp &a) { ruxRemovePath(a.dir.join("layouts/default.quor")); },
            {"pd", "v1"}),
        row("a removed view", [](StaleApp &a) { ruxRemovePath(a.dir.join("views/v1.quor")); }, {}),
        failing(row("a removed header", [](StaleApp &a) { ruxRemovePath(a.dir.join("inc/mine.h")); }, {"c1"})),
        saved,
    };
}

TEST(Staleness, CompileRebuildsExactlyWhatEachEditMakesStale) {
    StaleApp app;
    QuorResult first = app.quor({"compile"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        auto before = app.modules();
        row.edit(app);
        std::vector<std::string> args = row.options;
        args.push_back("compile");
        std::vector<std::string> why = args;
        why.insert(why.begin(), "--why");
        QuorResult r = app.quor(why);
        EXPECT_EQ(app.staleByWhy(r.out), row.rebuilds) << r.out << r.err;
        // A module is replaced only by a build that succeeded.
        EXPECT_EQ(rebuilt(before, app.modules()), row.fails ? std::set<std::string>{} : row.rebuilds);
        if (row.fails) {
            EXPECT_EQ(r.status, 1) << r.out;
            // The clean build of the same sources fails the same way.
            ASSERT_EQ(app.quor({"clean"}).status, 0);
            QuorResult clean = app.quor(args);
            EXPECT_EQ(clean.status, r.status);
            EXPECT_EQ(normalized(clean.err), normalized(r.err));
        } else {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            auto settled = app.modules();
            QuorResult again = app.quor(args);
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(rebuilt(settled, app.modules()), row.rebuildsAgain) << again.out;
            // What was saved during the compile is what the module holds now.
            if (!row.rebuildsAgain.empty()) {
                EXPECT_NE(ruxReadPathContents(app.module("c2"))->find("c2 new"), std::string::npos);
            }
        }
        app.restore();
        QuorResult back = app.quor({"compile"});
        ASSERT_EQ(back.status, 0) << back.out << back.err;
    }
}

/// A running server of the application, and the answers to its URLs.
struct Server {
    Server(StaleApp &app, const std::vector<std::string> &options) : port(freeLoopbackPorts(1)[0]) {
        std::vector<std::string> args = options;
        args.push_back("serve");
        args.push_back("127.0.0.1:" + std::to_string(port));
        process = std::make_unique<ServeProcess>(app.dir.path, app.home.path, logs.path, args);
        ready = process->ready(port, "/c2/show");
    }
    /// Requests every served module (views are not served), giving the answers.
    std::map<std::string, RawHttpReply> requestAll() const {
        std::map<std::string, RawHttpReply> replies;
        for (const char *target : {"/c1/show", "/c2/show", "/pa", "/pd", "/pn"}) {
            auto reply = rawHttpGet(port, target);
            replies[target] = reply ? *reply : RawHttpReply{};
        }
        return replies;
    }
    int port;
    TempDir logs;
    std::unique_ptr<ServeProcess> process;
    bool ready = false;
};

TEST(Staleness, ARunningServerRebuildsExactlyWhatEachEditMakesStale) {
    StaleApp app;
    auto server = std::make_unique<Server>(app, std::vector<std::string>{});
    ASSERT_TRUE(server->ready) << server->process->err();
    server->requestAll();
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        std::set<std::string> served = row.rebuilds;
        served.erase("v1");  // views are not served, so never built by the server
        auto before = app.modules();
        row.edit(app);
        // A new configuration or option takes a new server.
        if (row.config) server = std::make_unique<Server>(app, row.options);
        ASSERT_TRUE(server->ready) << server->process->err();
        auto replies = server->requestAll();
        if (row.fails) {
            // The failed build answers with its message; no module is replaced.
            std::set<std::string> failed;
            for (const auto &[target, reply] : replies) {
                if (reply.status == 500) failed.insert(target.substr(1, 2));
            }
            EXPECT_EQ(failed, served);
            EXPECT_EQ(rebuilt(before, app.modules()), std::set<std::string>{});
        } else {
            EXPECT_EQ(rebuilt(before, app.modules()), served);
            for (const auto &[target, reply] : replies) EXPECT_EQ(reply.status, 200) << target << reply.body;
            auto settled = app.modules();
            // The save during the compile is served once it is built: the
            // request after the build that read the old text.
            replies = server->requestAll();
            EXPECT_EQ(rebuilt(settled, app.modules()), row.rebuildsAgain);
        }
        // What the edits change is what is served.
        std::string name = row.name;
        if (name == "a controller's header") {
            EXPECT_EQ(replies["/c1/show"].body, "c1 v2");
        } else if (name == "a page's header") {
            EXPECT_NE(replies["/pa"].body.find("ph2"), std::string::npos) << replies["/pa"].body;
        } else if (name == "the removed default layout") {
            EXPECT_EQ(replies["/pd"].body, "<p>pd</p>\n");
        } else if (name == "a save while the compile runs") {
            EXPECT_EQ(replies["/c2/show"].body, "c2 new");
        }
        app.restore();
        if (row.config) server = std::make_unique<Server>(app, std::vector<std::string>{});
        ASSERT_TRUE(server->ready) << server->process->err();
        for (const auto &[target, reply] : server->requestAll()) ASSERT_EQ(reply.status, 200) << target;
    }
    EXPECT_EQ(server->process->interrupt(), 0);
}

}  // namespace

namespace {

// Saves a file in place, as many editors do: truncated first, then written,
// with a pause between in which a build may read it empty.
void saveInPlace(const std::string &path, const std::string &text, int pauseMs) {
    FILE *file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fflush(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    fputs(text.c_str(), file);
    fclose(file);
}

TEST(Staleness, APageSavedInPlaceWhileRequestedEndsServedWithTheNewText) {
    TempDir app, home, logs;
    app.write("quor.json", "{ name: 'inplace' }\n");
    app.write("package.json", "{ name: 'inplace', version: '1.0.0' }\n");
    app.write("dist/page.quor", "<p>edit 0</p>\n");
    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app.path, home.path, logs.path, {"serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/page")) << server.err();
    // Two clients ask for the page all the time.
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; i++) {
        clients.emplace_back([&] {
            while (!stop) rawHttpGet(port, "/page");
        });
    }
    int edit = 0;
    for (int round = 0; round < 3; round++) {
        for (int pause : {0, 1, 3, 10}) {
            std::string text = sfmt("<p>edit %d</p>\n", ++edit);
            saveInPlace(app.join("dist/page.quor"), text, pause);
            // The new text is served within a short time, and stays.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            std::string body;
            while (std::chrono::steady_clock::now() < deadline) {
                auto reply = rawHttpGet(port, "/page");
                body = reply ? reply->body : "";
                if (body == text) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(body, text) << "edit " << edit << " with a pause of " << pause << " ms";
        }
    }
    stop = true;
    for (std::thread &client : clients) client.join();
    EXPECT_EQ(server.interrupt(), 0);
}

}  // namespace
