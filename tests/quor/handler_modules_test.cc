// The request handler with real modules: pages built on their first request,
// loaded once and reused; in development every module (page, controller,
// application source) rebuilt and reloaded before the first request after a
// change; compile errors as 500 with the development error page; the
// application's error pages; requests that run while modules are replaced;
// a replaced module closed without holding up the request that replaced it.
// The module provider here compiles with the
// system C compiler through the framework's default command template, as the
// tool's build does.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "http/route.h"
#include "http/stream.h"
#include "quor/command.h"
#include "quor/handler.h"
#include "quor/handler_state.h"
#include "quor/route.h"
#include "quor/page_compiler.h"
#include "quor/stale.h"
#include "rux/files.h"
#include "rux/log.h"
#include "rux/paths.h"
#include "rux/process.h"

namespace {

// The entry function's name must be quor_controller_shop_ plus the file's base name, as provide()
// derives it, so this text is saved as controllers/post.c. Tests edit it by finding "list of %s"
// or the quoted path, so those pieces must stay unique and keep their lengths of 10 and 12
// characters. Without a tag parameter the action writes "list of all".
const char kController[] =
    "#include \"quor.h\"\n"
    "static void list(QuorRequest *rq) { quorWriteFmt(rq, \"list of %s\", quorGetParam(rq, "
    "\"tag\", \"all\")); }\n"
    "QUOR_EXPORT int quor_controller_shop_post(HttpRoute *route, RuxModule *module) {\n"
    "    (void) module;\n"
    "    quorDefineAction(route, \"/post/list\", list);\n"
    "    return 0;\n"
    "}\n";

// The entry name is the fixed one provide() gives for the App kind. The tests request /app/info
// below the route's prefix, as /shop/app/info, and replace the 8 characters of "app info" to make
// an edit visible.
const char kAppSource[] =
    "#include \"quor.h\"\n"
    "static void info(QuorRequest *rq) { quorWrite(rq, \"app info\"); }\n"
    "QUOR_EXPORT int quor_app_shop(HttpRoute *route, RuxModule *module) {\n"
    "    (void) module;\n"
    "    quorDefineAction(route, \"/app/info\", info);\n"
    "    return 0;\n"
    "}\n";

/// An application whose sources the provider below compiles when stale.
class HandlerModulesTest : public testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/quor-serve-XXXXXX";
        // mkdtemp writes the real name over the X's in the array, so root can be taken from it
        // only afterwards.
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        route.home = root;
        route.documents = root + "/dist";
        route.prefix = "/shop";
        route.dirs["CACHE"] = root + "/cache";
        route.dirs["CONTROLLERS"] = root + "/controllers";
        route.dirs["SRC"] = root + "/src";
        route.quorRoute = std::make_shared<QuorRoute>();
        route.quorRoute->appName = "shop";
        for (const char *sub : {"dist", "cache", "controllers", "src"}) {
            ASSERT_EQ(ruxMakeDir(root + "/" + sub, 0755, true), 0);
        }
        // The log goes to a file under root, where tests look for build errors that the responses
        // leave out.
        ASSERT_EQ(ruxStartLogging(Text(root + "/serve.log:0"), 0), 0);
    }
    void TearDown() override {
        // The handler goes first, while the route it points to and the fixture its provider
        // captured still exist. Logging then leaves serve.log before the directory holding it is
        // removed.
        handler.reset();
        ruxStartLogging(std::nullopt, 0);
        ruxRemovePath(root, true);
    }

    // Whole files at once, as editors save them: a build never reads half a page.
    void write(const std::string &rel, std::string_view text) {
        ASSERT_EQ(ruxReplacePathContents(root + "/" + rel, text, 0644), 0);
    }

    // Compiles one C file to a module. On failure `error` holds either the reason the command line
    // could not be made or everything the compiler printed; tests look for compiler messages in it
    // through the log and the error page.
    bool compile(const std::string &source, const std::string &module, std::string *error) {
        Text line = quorExpandCommand(&route, quorDefaultCompileTemplate(), source, module,
                                      QuorCompileMode::Debug, error);
        if (!line) return false;
        std::unique_ptr<RuxCmd> cmd = ruxCreateCmd();
        std::string out, err;
        if (ruxRunCmd(*cmd, *line, nullptr, std::nullopt, &out, &err, -1, 0) == 0) return true;
        *error = out + err;
        return false;
    }

    // Builds a source the way the tool's build names and judges it.
    bool provide(const std::string &source, QuorSourceKind kind, QuorModuleRef *ref,
                 std::string *error) {
        // Counts each time the handler asks for a module, also when the module turns out to be
        // fresh and nothing is compiled. Tests rely on this to tell asking from not asking.
        calls++;
        std::string base = ruxReplacePathExt(ruxGetPathBase(source), "");
        if (kind == QuorSourceKind::Page) {
            // Set before the staleness check below, so the handler learns the page's inputs even
            // when nothing has to be built.
            ref->inputs = extraInputs;
            // The name comes from a hash of the full source path, so a rebuilt page overwrites its
            // own module, and pages with the same file name in different directories get different
            // names. The same name goes to quorBuildScript and into the entry symbol, and these
            // must agree for the module to load.
            std::string cacheName = sfmt("view_%zx", std::hash<std::string>{}(source));
            ref->path = route.dirs["CACHE"] + "/" + cacheName + ".so";
            ref->entry = "quor_" + cacheName;
            // Path and entry are already filled in here, so a fresh module can be loaded without a
            // build.
            if (!quorModuleIsStale(&route, source, ref->path, nullptr)) return true;
            // A template with a syntax error gives no C text and sets `error` itself; the return
            // below then stops before anything is written or compiled.
            Text c = quorBuildScript(&route, ruxReadPathContents(source).value_or(""), source,
                                     cacheName, std::nullopt, error);
            std::string generated = route.dirs["CACHE"] + "/" + cacheName + ".c";
            return c && ruxWritePathContents(generated, *c, 0664) == 0 &&
                   compile(generated, ref->path, error);
        }
        ref->path = route.dirs["CACHE"] + "/" + base + ".so";
        ref->entry = kind == QuorSourceKind::App ? "quor_app_shop" : "quor_controller_shop_" + base;
        if (!quorModuleIsStale(&route, source, ref->path, nullptr)) return true;
        return compile(source, ref->path, error);
    }

    // Makes the handler without loading anything; tests that need controllers call quorLoadModules
    // afterwards. A recheckMs of -1 keeps modules once loaded, as in release, while 0 looks for
    // changes before every request, as in development.
    void start(int recheckMs, bool errorDetails = false, bool liveReload = false) {
        QuorServeSettings settings;
        settings.routes = {&route};
        settings.recheckMs = recheckMs;
        settings.errorDetails = errorDetails;
        settings.liveReload = liveReload;
        settings.provider = [this](HttpRoute *, const std::string &source, QuorSourceKind kind,
                                   QuorModuleRef *ref, std::string *error) {
            return provide(source, kind, ref, error);
        };
        handler = quorCreateHandler(settings);
    }

    // Hands the request straight to the handler on the calling thread, with no server or socket
    // between. The query is passed as separate fields, so `path` must not contain one.
    HttpResponse get(const std::string &path, HttpFields query = {}, HttpFields headers = {}) {
        HttpRequest request;
        request.method = "GET";
        request.path = path;
        request.query = std::move(query);
        request.headers = std::move(headers);
        return quorHandleRequest(*handler, request);
    }

    // Requests `path` until it answers `body` (a rebuild takes a compile).
    bool awaitBody(const std::string &path, const std::string &body) {
        // The sleeps add up to 10 s at most, besides the time the requests themselves take.
        for (int i = 0; i < 200; i++) {
            if (get(path).body == body) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string root;
    // The handler's settings hold this object's address, so it is declared before the handler and
    // outlives it.
    HttpRoute route;
    std::shared_ptr<QuorHandler> handler;
    // Atomic because the provider can run on whichever thread makes a request, and several tests
    // request from many threads at once.
    std::atomic<int> calls{0};
    std::vector<std::string> extraInputs;  // handed over as every page's inputs
};

}  // namespace

TEST_F(HandlerModulesTest, PageIsBuiltOnFirstRequestAndReused) {
    write("dist/index.quor", "<p>home of <%= quorGetParam(rq, \"who\", \"all\") %></p>");
    start(-1);
    EXPECT_EQ(calls, 0);
    // The parameter holds markup to show that <%= %> escapes what it writes.
    HttpResponse first = get("/shop/", {{"who", "<Ada>"}});
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "<p>home of &lt;Ada&gt;</p>");
    ASSERT_EQ(first.headers.size(), 1u);
    EXPECT_EQ(first.headers[0].second, "text/html; charset=utf-8");
    // All these spellings name the same page. The count checked after the loop is still 1, so they
    // share one loaded module rather than each getting its own.
    for (const char *path : {"/shop", "/shop/index", "/shop/index.quor", "/shop//index"}) {
        EXPECT_EQ(get(path).body, "<p>home of all</p>") << path;
    }
    EXPECT_EQ(calls, 1);
    // Without rechecks a changed page keeps its loaded module until restart.
    write("dist/index.quor", "<p>changed</p>");
    EXPECT_EQ(get("/shop/").body, "<p>home of all</p>");
    EXPECT_EQ(calls, 1);
}

TEST_F(HandlerModulesTest, ChangedPageIsReloadedUnderTheSameModuleName) {
    write("dist/about.quor", "<p>version 1</p>");
    start(0);
    EXPECT_EQ(get("/shop/about").body, "<p>version 1</p>");
    for (int version = 2; version <= 3; version++) {
        write("dist/about.quor", sfmt("<p>version %d</p>", version));
        EXPECT_EQ(get("/shop/about").body, sfmt("<p>version %d</p>", version));
        // The second spelling must not be left with the earlier version after the first one
        // triggered the reload.
        EXPECT_EQ(get("/shop/about.quor").body, sfmt("<p>version %d</p>", version));
    }
    // One module file in the cache; the private copies are gone.
    std::vector<std::string> modules;
    // Hidden files are listed too, because a leftover private copy would have a name starting with
    // a dot. The generated .c file is skipped, which leaves only modules to count.
    for (const std::string &file : ruxGetPathFiles(route.dirs["CACHE"], RUX_FILES_HIDDEN)) {
        if (ruxGetPathExt(file) != "c") modules.push_back(ruxGetPathBase(file));
    }
    EXPECT_EQ(modules.size(), 1u) << sjoinList(modules, " ");
    EXPECT_NE(modules[0][0], '.');
}

TEST_F(HandlerModulesTest, CompileErrorIsA500WithTheErrorLogged) {
    write("dist/broken.quor", "<p><% int x = no_such_name; %></p>");
    start(0);
    HttpResponse broken = get("/shop/broken");
    EXPECT_EQ(broken.status, 500);
    // Error details are off by default in start(), so the compiler's text may appear in the log
    // but not in the answer.
    EXPECT_EQ(broken.body.find("no_such_name"), std::string::npos);
    std::string log = ruxReadPathContents(root + "/serve.log").value_or("");
    EXPECT_NE(log.find("Cannot build page " + route.documents + "/broken.quor"), std::string::npos)
        << log;
    EXPECT_NE(log.find("no_such_name"), std::string::npos) << log;

    write("dist/broken.quor", "<p>mended</p>");
    // A failed build must not be remembered past the next change of the source.
    EXPECT_EQ(get("/shop/broken").body, "<p>mended</p>");
    write("dist/broken.quor", "<p><% broken again %></p>");
    EXPECT_EQ(get("/shop/broken").status, 500);  // not the old module
}

TEST_F(HandlerModulesTest, RemovedPageIsNotFound) {
    write("dist/gone.quor", "<p>here</p>");
    start(0);
    EXPECT_EQ(get("/shop/gone").status, 200);
    ASSERT_EQ(ruxRemovePath(route.documents + "/gone.quor"), 0);
    // The compiled module is still in the cache at this point; the missing source alone must
    // decide the answer.
    EXPECT_EQ(get("/shop/gone").status, 404);
    write("dist/gone.quor", "<p>back</p>");
    EXPECT_EQ(get("/shop/gone").body, "<p>back</p>");
}

TEST_F(HandlerModulesTest, StartLoadsControllersAndTheApplicationSource) {
    write("controllers/post.c", kController);
    write("controllers/broken.c", "this is not C\n");
    write("controllers/notes.txt", "not a controller");
    write("src/app.c", kAppSource);
    start(-1);
    // The result is the number of modules that failed, here broken.c. One failure does not keep
    // the other modules from loading.
    EXPECT_EQ(quorLoadModules(*handler), 1);
    // Asked for post.c, broken.c and app.c; notes.txt is not taken for a controller.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(get("/shop/post/list", {{"tag", "c"}}).body, "list of c");
    EXPECT_EQ(get("/shop/app/info").body, "app info");
    // Actions are reachable only below the route's prefix, although the controller defines them
    // without it.
    EXPECT_EQ(get("/post/list").status, 404);
    std::string log = ruxReadPathContents(root + "/serve.log").value_or("");
    EXPECT_NE(log.find("Cannot build controller " + root + "/controllers/broken.c"),
              std::string::npos)
        << log;
    // Its URLs answer its error rather than 404; the details stay in the log.
    HttpResponse broken = get("/shop/broken/anything");
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body.find("not C"), std::string::npos);
    // A failed controller answers for /broken as a whole path segment, so a longer name that
    // merely starts with the same letters is still not found.
    EXPECT_EQ(get("/shop/brokenly").status, 404);
}

TEST_F(HandlerModulesTest, EditedControllerAndApplicationSourceAnswerAtOnce) {
    write("controllers/post.c", kController);
    write("src/app.c", kAppSource);
    start(0);
    ASSERT_EQ(quorLoadModules(*handler), 0);
    EXPECT_EQ(get("/shop/post/list").body, "list of all");
    std::string edited = kController;
    // Both texts are 10 characters long and keep the %s, so with the default tag "all" the edited
    // action writes "all the all".
    edited.replace(edited.find("list of %s"), 10, "all the %s");
    write("controllers/post.c", edited);
    EXPECT_EQ(get("/shop/post/list").body, "all the all") << "the first request after the edit";
    std::string app = kAppSource;
    app.replace(app.find("app info"), 8, "new info");
    write("src/app.c", app);
    EXPECT_EQ(get("/shop/app/info").body, "new info");

    // A module that another build (quor compile) replaced is loaded as well.
    edited.replace(edited.find("all the %s"), 10, "elsewhere");
    write("controllers/post.c", edited);
    std::string error;
    // This compile goes around the provider, so `calls` does not move. Afterwards source and
    // module agree with each other, but both are newer than what the handler has loaded.
    ASSERT_TRUE(compile(root + "/controllers/post.c", route.dirs["CACHE"] + "/post.so", &error))
        << error;
    int before = calls;
    EXPECT_EQ(get("/shop/post/list").body, "elsewhere");
    EXPECT_EQ(calls, before + 1) << "asked once, and nothing left to build";
    EXPECT_EQ(get("/shop/post/list").body, "elsewhere");
    // The handler compares files by itself before asking, so a request with nothing changed costs
    // no provider call.
    EXPECT_EQ(calls, before + 1) << "unchanged files ask for nothing";
}

TEST_F(HandlerModulesTest, InputsInDirectoriesMadeLaterAreWatched) {
    write("dist/page.quor", "<p>page</p>");
    std::string layout = root + "/layouts/default.quor";
    extraInputs = {layout};  // the provider names a layout that is not there yet
    start(0);
    EXPECT_EQ(get("/shop/page").body, "<p>page</p>");
    int before = calls;
    EXPECT_EQ(get("/shop/page").body, "<p>page</p>");
    EXPECT_EQ(calls, before) << "nothing changed";
    ASSERT_EQ(ruxMakeDir(root + "/layouts", 0755, true), 0);
    EXPECT_EQ(get("/shop/page").body, "<p>page</p>");
    // Making the directory is a change in itself, but as long as the input file does not exist the
    // page is not stale and the provider is not asked.
    EXPECT_EQ(calls, before) << "the layout is still missing";
    write("layouts/default.quor", "<div><%@ content %></div>");
    get("/shop/page");
    // Only the count is checked, because this provider merely names the layout as an input.
    EXPECT_EQ(calls, before + 1) << "the new layout makes the page stale";
}

TEST_F(HandlerModulesTest, ControllerAddedWhileServingIsLoaded) {
    start(0);
    ASSERT_EQ(quorLoadModules(*handler), 0);
    EXPECT_EQ(get("/shop/post/list").status, 404);
    write("controllers/post.c", kController);
    // The request alone finds the new controller; quorLoadModules is not called a second time.
    EXPECT_EQ(get("/shop/post/list").body, "list of all");
}

TEST_F(HandlerModulesTest, ReleaseModeLoadsModulesOnce) {
    write("controllers/post.c", kController);
    start(-1);
    ASSERT_EQ(quorLoadModules(*handler), 0);
    int before = calls;
    // Text that cannot compile is used on purpose: if the handler looked at the source again, the
    // request below would fail instead of giving the old answer.
    write("controllers/post.c", "this is not C\n");
    EXPECT_EQ(get("/shop/post/list").body, "list of all");
    EXPECT_EQ(calls, before);
    EXPECT_FALSE(handler->closer.started()) << "a server that never reloads needs no closer";
}

// A server thread remembers where it found a settled action; a handler made
// later on the same thread (the next serve run, a test's next handler) must
// answer from its own modules, never from what an earlier one had loaded.
TEST_F(HandlerModulesTest, EachHandlerAnswersFromItsOwnModules) {
    // The middle round defines its action under another path, so a 200 there could only come from
    // the first round's module. The third round shows that the 404 is not remembered either.
    struct Round {
        const char *text;  // what the list action writes; null: the controller has none
        int status;
    } rounds[] = {{"first", 200}, {nullptr, 404}, {"third", 200}};
    for (const Round &round : rounds) {
        handler.reset();
        std::string controller = kController;
        if (round.text) {
            // Only the 7 characters of "list of" are replaced and " %s" stays, so the first round
            // answers "first all".
            controller.replace(controller.find("list of %s"), 7, round.text);
        } else {
            controller.replace(controller.find("\"/post/list\""), 12, "\"/post/other\"");
        }
        write("controllers/post.c", controller);
        // An emptied cache forces every round to compile its own controller instead of finding the
        // previous round's module.
        ruxRemovePath(route.dirs["CACHE"], true);
        ASSERT_EQ(ruxMakeDir(route.dirs["CACHE"], 0755, true), 0);
        start(-1);
        ASSERT_EQ(quorLoadModules(*handler), 0);
        // Repeated because a later request on this thread may use the place remembered by an
        // earlier one, which is a different way to the action than the first lookup.
        for (int i = 0; i < 3; i++) {
            HttpResponse answer = get("/shop/post/list");
            EXPECT_EQ(answer.status, round.status) << i;
            if (round.text) {
                EXPECT_EQ(answer.body, std::string(round.text) + " all") << i;
            }
        }
    }
}

// Requests that come while a page's first build runs wait for it, in both
// modes: none finds the page without a module.
TEST_F(HandlerModulesTest, RequestsDuringAFirstBuildWaitForIt) {
    for (int recheck : {-1, 0}) {
        handler.reset();
        write("dist/index.quor", recheck < 0 ? "<p>release</p>" : "<p>development</p>");
        ruxRemovePath(route.dirs["CACHE"], true);
        ASSERT_EQ(ruxMakeDir(route.dirs["CACHE"], 0755, true), 0);
        start(recheck);
        // Holds all eight clients back until they have been started, so they arrive in a known
        // spread of 0 to 35 ms and not as each thread happens to start.
        std::promise<void> go;
        std::shared_future<void> ready = go.get_future().share();
        std::vector<std::future<HttpResponse>> answers;
        for (int i = 0; i < 8; i++) {
            // The async policy gives every request a thread of its own; a deferred one would run
            // only at get(), after the build. The counter is captured by value because the loop
            // goes on changing it.
            answers.push_back(std::async(std::launch::async, [&, i] {
                ready.wait();
                // Spread over the build, which takes a compile.
                std::this_thread::sleep_for(std::chrono::milliseconds(5 * i));
                return get("/shop/index");
            }));
        }
        go.set_value();
        for (auto &answer : answers) {
            HttpResponse page = answer.get();
            EXPECT_EQ(page.status, 200) << "recheck " << recheck << ": " << page.body;
        }
    }
}

// The first reload is waited for by a request: the closing thread it hands
// the old module to is already there, made when the first module loaded,
// whether that was at start (a controller) or on a first request (a page).
TEST_F(HandlerModulesTest, DevelopmentStartsTheCloserWithTheFirstModule) {
    start(0);
    ASSERT_EQ(quorLoadModules(*handler), 0);
    EXPECT_FALSE(handler->closer.started()) << "nothing loaded yet";
    write("dist/index.quor", "<p>one</p>");
    ASSERT_EQ(get("/shop/index").body, "<p>one</p>");
    EXPECT_TRUE(handler->closer.started());

    // A new handler starts with an idle closer. The page from the first half is not requested
    // again, so only the controller loaded below can start the thread.
    handler.reset();
    write("controllers/post.c", kController);
    start(0);
    ASSERT_EQ(quorLoadModules(*handler), 0);
    EXPECT_TRUE(handler->closer.started());
}

TEST_F(HandlerModulesTest, DevelopmentErrorPageShowsTheMessageAndTheLines) {
    write("dist/broken.quor", "<p>one</p>\n<p>two</p>\n<% int x = no_such_name; %> <b>\n<p>four</p>\n");
    start(0, true);
    HttpResponse page = get("/shop/broken");
    EXPECT_EQ(page.status, 500);
    std::string file = route.documents + "/broken.quor";
    EXPECT_NE(page.body.find("<h1>Cannot build " + file + "</h1>"), std::string::npos) << page.body;
    // The place shown is the template and its own line number, not a line of the generated C file.
    EXPECT_NE(page.body.find(file + ", line 3"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("no_such_name"), std::string::npos);
    EXPECT_NE(page.body.find("    2 | &lt;p&gt;two&lt;/p&gt;"), std::string::npos) << page.body;
    // The failing line is marked by its class, and its number is padded like those of the other
    // lines so the columns align.
    EXPECT_NE(page.body.find("class=\"bad\">    3 | &lt;% int x = no_such_name; %&gt; &lt;b&gt;"),
              std::string::npos)
        << page.body;
    EXPECT_EQ(page.body.find("<b>"), std::string::npos) << "the template's text is escaped";
}

// A template's own syntax error, found before compiling, shows its place and
// lines as a compiler's does; the lines are single-spaced (each is a block).
TEST_F(HandlerModulesTest, DevelopmentErrorPageShowsTemplateErrorsWithTheirLines) {
    write("dist/unclosed.quor", "<p>one</p>\n<% if (1) {\n<p>three</p>\n");
    start(0, true);
    HttpResponse page = get("/shop/unclosed");
    EXPECT_EQ(page.status, 500);
    EXPECT_NE(page.body.find("unclosed &lt;%"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find(", line 2</p>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<span class=\"ctx\">    1 | &lt;p&gt;one&lt;/p&gt;</span>"
                             "<span class=\"bad\">    2 | &lt;% if (1) {</span>"
                             "<span class=\"ctx\">    3 | &lt;p&gt;three&lt;/p&gt;</span>"),
              std::string::npos)
        << page.body;
}

TEST_F(HandlerModulesTest, ApplicationErrorPagesAreUsed) {
    write("dist/404.quor", "<p>no page at <%= quorGetPath(rq) %></p>");
    write("dist/500.quor", "<p>sorry</p>");
    write("dist/broken.quor", "<% broken %>");
    start(0);
    HttpResponse missing = get("/shop/nothing/here");
    EXPECT_EQ(missing.status, 404);
    // quorGetPath gives the requested path with the prefix, and an error page can read the request
    // that failed.
    EXPECT_EQ(missing.body, "<p>no page at /shop/nothing/here</p>");
    HttpResponse failed = get("/shop/broken");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "<p>sorry</p>");
    write("dist/404.quor", "<% broken too %>");
    HttpResponse plain = get("/shop/nothing");
    // When the application's 404 page itself fails to build, the built-in page takes over and the
    // status stays 404 instead of turning into a 500.
    EXPECT_EQ(plain.status, 404);
    EXPECT_NE(plain.body.find("<h1>Not Found</h1>"), std::string::npos);
}

TEST_F(HandlerModulesTest, PagesAnswerGetHeadAndPostOnly) {
    write("dist/form.quor", "<p><%= quorGetMethod(rq) %></p>");
    start(0);
    HttpRequest request;
    request.path = "/shop/form";
    for (const char *method : {"GET", "HEAD", "POST"}) {
        request.method = method;
        // HEAD carries the body at this level too; the handler does not drop it.
        EXPECT_EQ(quorHandleRequest(*handler, request).body, sfmt("<p>%s</p>", method));
    }
    for (const char *method : {"PUT", "DELETE", "PATCH", "OPTIONS"}) {
        request.method = method;
        HttpResponse refused = quorHandleRequest(*handler, request);
        // OPTIONS is a successful question about the methods, answered with 204, while the others
        // are refused with 405. Both name the allowed methods.
        EXPECT_EQ(refused.status, std::string(method) == "OPTIONS" ? 204 : 405) << method;
        // Must stop the test when there are no headers, since back() on an empty list is
        // undefined.
        ASSERT_FALSE(refused.headers.empty());
        EXPECT_EQ(refused.headers.back(), std::make_pair(std::string("Allow"),
                                                         std::string("GET, HEAD, POST, OPTIONS")));
    }
}

TEST_F(HandlerModulesTest, RequestsRunWhileAPageIsReplaced) {
    write("controllers/post.c", kController);
    write("dist/index.quor", "<p>version 1</p>");
    start(0);
    ASSERT_EQ(quorLoadModules(*handler), 0);
    ASSERT_EQ(get("/shop/").body, "<p>version 1</p>");

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, served{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; i++) {
        clients.emplace_back([&, i] {
            while (!stop) {
                HttpResponse page = get(i % 2 ? "/shop/" : "/shop/index");
                bool known = false;
                // A client cannot know which version is current while files change under it, so
                // each of the four is accepted. Anything else, such as an error page or a mixed
                // answer, counts as wrong.
                for (int v = 1; v <= 4; v++) known |= page.body == sfmt("<p>version %d</p>", v);
                if (page.status != 200 || !known) wrong++;
                std::string list = get("/shop/post/list").body;
                if (list != "list of all" && list != "version of all") wrong++;
                served++;
            }
        });
    }
    for (int version = 2; version <= 4; version++) {
        write("dist/index.quor", sfmt("<p>version %d</p>", version));
        // EXPECT and not ASSERT inside this loop: leaving the test early would destroy running
        // threads that were not joined, which ends the whole process.
        EXPECT_TRUE(awaitBody("/shop/", sfmt("<p>version %d</p>", version))) << version;
        std::string controller = kController;
        // Even versions write "version of all" and odd ones "list of all", so every round changes
        // the controller's answer and awaitBody cannot be satisfied by the module before it.
        if (version % 2 == 0) controller.replace(controller.find("list of %s"), 10, "version of %s");
        write("controllers/post.c", controller);
        EXPECT_TRUE(awaitBody("/shop/post/list", version % 2 ? "list of all" : "version of all"));
    }
    stop = true;
    // The clients use the handler and the counters, so they must be finished before the results
    // are read and the fixture is taken down.
    for (auto &client : clients) client.join();
    EXPECT_EQ(wrong, 0);
    // Keeps the test from passing merely because no client completed a round.
    EXPECT_GT(served, 0);
}

TEST_F(HandlerModulesTest, ReplacedModuleClosesWithoutHoldingUpTheReload) {
    // Version 1 cannot finish closing until the test lets it: its destructor
    // waits for `release` to exist (20 s at most), then leaves `closed`.
    std::string release = root + "/release", closed = root + "/closed";
    // The two %s are filled with the paths of `release` and `closed`. The destructor runs when the
    // module is unloaded, and the 2000 waits of 10 ms make up the 20 s limit, which lets the
    // module close even if the test never releases it.
    std::string slow = sfmt(
        "#include \"quor.h\"\n"
        "#include <stdio.h>\n"
        "#include <unistd.h>\n"
        "static void show(QuorRequest *rq) { quorWrite(rq, \"version 1\"); }\n"
        "__attribute__((destructor)) static void closing(void) {\n"
        "    for (int i = 0; i < 2000 && access(\"%s\", F_OK) != 0; i++) usleep(10000);\n"
        "    FILE *f = fopen(\"%s\", \"w\");\n"
        "    if (f) fclose(f);\n"
        "}\n"
        "QUOR_EXPORT int quor_controller_shop_slow(HttpRoute *route, RuxModule *module) {\n"
        "    (void) module;\n"
        "    quorDefineAction(route, \"/slow/show\", show);\n"
        "    return 0;\n"
        "}\n",
        release.c_str(), closed.c_str());
    write("controllers/slow.c", slow);
    start(0);
    ASSERT_EQ(quorLoadModules(*handler), 0);
    ASSERT_EQ(get("/shop/slow/show").body, "version 1");

    std::string fast = slow;
    // Version 2 keeps the same destructor. It closes at once later on, because `release` exists by
    // then.
    fast.replace(fast.find("version 1"), 9, "version 2");
    write("controllers/slow.c", fast);
    // Runs on another thread so that this one can stop waiting and release the old module even if
    // the reload is stuck on it.
    auto reload = std::async(std::launch::async, [&] { return get("/shop/slow/show").body; });
    // The limit is half of the destructor's 20 s, so a reload that waited for the old module could
    // not be ready in time.
    bool answered = reload.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Must be read before `release` is written below; after that the old module may finish closing
    // at any moment.
    bool stillClosing = !ruxPathExists(closed, RUX_PATH_EXISTS);
    ASSERT_EQ(ruxWritePathContents(release, "", 0644), 0);
    EXPECT_TRUE(answered) << "the reload waited for the old module to close";
    EXPECT_EQ(reload.get(), "version 2");
    EXPECT_TRUE(stillClosing);
    // Destroying the handler waits for modules still being closed, so the file is certain to exist
    // on the next line.
    handler.reset();
    EXPECT_TRUE(ruxPathExists(closed, RUX_PATH_EXISTS)) << "closed by the time the handler goes";
}

namespace {

// Asks the stream for more until it ends or `tries` ticks have passed;
// gives what it sent.
std::string drainStream(HttpStream &stream, int tries, bool *ended) {
    std::string sent;
    *ended = false;
    // Text sent by the call that ends the stream is kept, since the end is checked only after
    // produce() has run. The sleeps come to tries × 10 ms, and a build inside produce() adds to
    // that.
    for (int i = 0; i < tries && !*ended; i++) {
        *ended = !stream.produce(sent);
        if (!*ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sent;
}

}  // namespace

TEST_F(HandlerModulesTest, LiveReloadTellsAnOpenPageOnceItsSourcesAreRebuilt) {
    write("dist/about.quor", "<html><body><p>version 1</p></body></html>");
    write("dist/notes.quor", "<p>notes</p>");
    write("dist/site.css", "p { color: red }");
    write("controllers/post.c", kController);
    start(0, true, true);
    ASSERT_EQ(quorLoadModules(*handler), 0);

    // HTML answers to a browser's page load carry the script, before
    // </body> or at the end; fetches and other clients get the page as it is.
    const HttpFields browser = {{"accept", "text/html,application/xhtml+xml,*/*;q=0.8"}};
    EXPECT_EQ(get("/shop/about", {}, {{"accept", "*/*"}}).body,
              "<html><body><p>version 1</p></body></html>");
    EXPECT_EQ(get("/shop/about").body, "<html><body><p>version 1</p></body></html>");
    HttpResponse about = get("/shop/about", {}, browser);
    size_t script = about.body.find("<script>");
    ASSERT_NE(script, std::string::npos) << about.body;
    EXPECT_NE(about.body.find("new EventSource('/_quor/reload?path="), std::string::npos);
    // "</script>" is 9 characters and a line break follows it, so offset 10 puts the page's last
    // </body> right behind the script.
    EXPECT_EQ(about.body.rfind("</body>"), about.body.find("</script>") + 10);
    // The action's answer has no </body>, so the script goes at its very end.
    EXPECT_TRUE(sends(get("/shop/post/list", {}, browser).body, "</script>\n"));
    HttpResponse css = get("/shop/site.css");
    // Static files come as prepared content and are left without the script.
    ASSERT_TRUE(css.prepared);
    EXPECT_EQ(css.prepared->content.body, "p { color: red }");

    struct Case {
        const char *page;
        const char *change;  // the file written
        const char *text;
        // Whether the open page should be told: its own source, its controller and a static file
        // count, but another page's source does not.
        bool reloads;
    };
    // The order matters: the cases share one handler and its files, and the last one leaves
    // about.quor broken for the check after the loop.
    const Case cases[] = {
        {"/shop/about", "dist/about.quor", "<p>version 2</p>", true},
        {"/shop/about", "dist/notes.quor", "<p>other page</p>", false},
        {"/shop/about", "dist/site.css", "p { color: blue }", true},
        {"/shop/post/list", "controllers/post.c", nullptr, true},
        {"/shop/about", "dist/about.quor", "<p><% int x = no_such_name; %></p>", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.page) + " after " + c.change);
        // A new stream for each case, opened before the file is written, so that the change falls
        // within its watch.
        HttpResponse opened = get("/_quor/reload", {{"path", c.page}});
        ASSERT_TRUE(opened.stream);
        bool ended = false;
        // Three ticks are enough for the greeting and show that the stream then stays open while
        // nothing changes.
        std::string sent = drainStream(*opened.stream, 3, &ended);
        EXPECT_TRUE(sstarts(sent, "retry: 1000\n\nevent: hello\ndata: ")) << sent;
        EXPECT_FALSE(ended);
        int before = calls;
        // A null text means the controller with a comment added: the file changes, though its
        // answer does not.
        std::string text = c.text ? c.text : std::string(kController) + "\n// edited\n";
        write(c.change, text);
        // An expected reload gets 500 ticks, at least 5 s, because it includes a compile. Where
        // silence is expected the full wait is always spent, so it is kept to 20 ticks, about 200
        // ms.
        sent = drainStream(*opened.stream, c.reloads ? 500 : 20, &ended);
        EXPECT_EQ(ended, c.reloads) << sent;
        // The stream sends one reload event and ends; an unrelated change sends nothing at all.
        EXPECT_EQ(sent, c.reloads ? "event: reload\ndata: changed\n\n" : "");
        // The page was built by the stream, before the browser asks again.
        if (c.reloads && c.change != std::string("dist/site.css")) {
            EXPECT_GT(calls, before);
        }
    }
    // A source that fails to build also triggers the reload, so the browser comes to show the
    // error page.
    EXPECT_EQ(get("/shop/about").status, 500);
}

TEST_F(HandlerModulesTest, WithoutLiveReloadPagesAreLeftAsTheyAre) {
    write("dist/about.quor", "<html><body><p>version 1</p></body></html>");
    for (int recheck : {0, -1}) {
        // Covers development with error details but live reload off, and release mode. In both, a
        // browser's Accept header must not bring in the script, and the reload address must not
        // exist.
        start(recheck, recheck == 0, false);
        EXPECT_EQ(get("/shop/about", {}, {{"accept", "text/html"}}).body,
                  "<html><body><p>version 1</p></body></html>");
        EXPECT_EQ(get("/_quor/reload", {{"path", "/shop/about"}}).status, 404);
    }
}
