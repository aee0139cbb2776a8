// The served application's request handler without compiled modules: static
// files (types, dates, HEAD, 304), paths that try to leave the documents
// directory, route choice by prefix, actions and the error pages.
#include "quor/handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "http/route.h"
#include "quor/handler_files.h"
#include "quor/route.h"
#include "rux/files.h"
#include "rux/paths.h"

namespace {

// Every value goes into one line of text, so a test can check method, path, parameters and header
// with a single comparison. A missing parameter or header shows as "-". quorGetHeader takes no
// fallback here, so its null result is replaced by hand: a null must not reach %s.
extern "C" void echoAction(QuorRequest *rq) {
    quorWriteFmt(rq, "%s %s a=%s b=%s h=%s", quorGetMethod(rq), quorGetPath(rq),
                 quorGetParam(rq, "a", "-"), quorGetParam(rq, "b", "-"),
                 quorGetHeader(rq, "X-Test") ? quorGetHeader(rq, "X-Test") : "-");
}

// The status and both headers are set before the body is written. ActionsAnswerWithTheirResponse
// compares the headers as an exact list, so their order here matters.
extern "C" void createdAction(QuorRequest *rq) {
    quorSetStatus(rq, 201);
    quorSetHeader(rq, "Content-Type", "application/json");
    quorSetHeader(rq, "X-Id", "7");
    quorWrite(rq, "{\"id\":7}");
}

extern "C" void redirectAction(QuorRequest *rq) {
    quorRedirect(rq, 303, "/blog/post/list");
}

// SetUp writes this text to secret.txt in the application home, one level above the documents
// directory. Tests search bodies for it, so it must not occur in a file that may be served.
const char kSecret[] = "the secret next to the documents";

/// An application home with a documents directory, a secret file beside it,
/// and one route served by a handler without a module provider.
class HandlerTest : public testing::Test {
  protected:
    // Prepares the directories and the route but creates no handler. Each test first writes its
    // files, sets a prefix or defines actions, and then calls start().
    void SetUp() override {
        char dir[] = "/tmp/quor-handler-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        route.home = root + "/app";
        route.documents = route.home + "/dist";
        route.quorRoute = std::make_shared<QuorRoute>();
        // The directory is two levels below the temporary one, and root + "/app" does not exist
        // yet, so the missing parent has to be made as well.
        ASSERT_EQ(ruxMakeDir(route.documents, 0755, true), 0);
        write("secret.txt", kSecret);
    }
    void TearDown() override { ruxRemovePath(root, true); }

    // `rel` is relative to the application home, not to the documents directory: "dist/a.txt" is a
    // served file, "secret.txt" is not. A failed ASSERT in this helper ends only the helper, and
    // the test goes on with the failure recorded.
    void write(const std::string &rel, std::string_view text) {
        std::string path = route.home + "/" + rel;
        ASSERT_EQ(ruxMakeDir(ruxGetPathParent(path), 0755, true), 0);
        ASSERT_EQ(ruxWritePathContents(path, text, 0644), 0);
    }

    // An empty list means the fixture's own route. The settings carry plain pointers to the
    // routes. No provider is set, so a .quor page has no module to answer with, which
    // DirectoriesAndWhatIsNotThere relies on.
    void start(std::vector<HttpRoute *> routes = {}) {
        QuorServeSettings settings;
        settings.routes = routes.empty() ? std::vector<HttpRoute *>{&route} : routes;
        handler = quorCreateHandler(settings);
    }

    // Hands the request straight to the handler, with no socket and no HTTP parsing. The path
    // therefore counts as already decoded: "%2e" stays three characters, and a NUL or line break
    // inside it arrives as it is.
    HttpResponse get(const std::string &path, const std::string &method = "GET",
                     HttpFields headers = {}) {
        HttpRequest request;
        request.method = method;
        request.path = path;
        request.headers = std::move(headers);
        return quorHandleRequest(*handler, request);
    }

    // Looks in the response as it would be sent rather than in response.headers, and ignores the
    // case of the name. The first match wins. "(none)" keeps a missing header apart from one with
    // an empty value.
    static std::string header(const HttpResponse &response, const std::string &name) {
        for (const auto &[key, value] : httpSentResponse(response).headers) {
            if (slower(key) == slower(name)) return value;
        }
        return "(none)";
    }

    // Asks until the body is `text` (a change is seen once the static
    // files' watch has woken).
    bool awaitContent(const std::string &path, const std::string &text) {
        // 400 tries with 5 ms between them give the watch about two seconds before the test fails.
        // The loop ends at the first match, so a quick change costs little.
        for (int i = 0; i < 400; i++) {
            if (content(get(path)) == text) return true;
            usleep(5000);
        }
        return false;
    }

    // What the client would receive as the body.
    static std::string content(const HttpResponse &response) {
        // A response that names a file is read from the disk; the others have their bytes in
        // memory. "(unreadable)" makes a failed read differ from an empty file in the comparisons.
        return response.file ? ruxReadPathContents(*response.file).value_or("(unreadable)")
                             : httpSentResponse(response).body;
    }

    std::string root;
    HttpRoute route;
    // Declared after `route`, so it is destroyed first, while the route it was given by pointer
    // still exists.
    std::shared_ptr<QuorHandler> handler;
};

}  // namespace

TEST_F(HandlerTest, StaticFilesAreSentWithTheirContentType) {
    struct Case {
        const char *file;
        const char *type;
    };
    // The last entries are the edge cases. "SHOUT.HTML" shows that the extension is matched
    // without regard to case, "archive.tar.gz" is judged by an ending with no type of its own
    // here, and "LICENSE" has no extension; the latter two fall back to application/octet-stream.
    const Case cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"css/site.css", "text/css; charset=utf-8"},
        {"js/app.js", "text/javascript; charset=utf-8"},
        {"data.json", "application/json"},
        {"img/logo.png", "image/png"},
        {"img/photo.jpg", "image/jpeg"},
        {"img/anim.gif", "image/gif"},
        {"img/icon.svg", "image/svg+xml"},
        {"favicon.ico", "image/x-icon"},
        {"notes.txt", "text/plain; charset=utf-8"},
        {"fonts/body.woff2", "font/woff2"},
        {"wasm/calc.wasm", "application/wasm"},
        {"SHOUT.HTML", "text/html; charset=utf-8"},
        {"archive.tar.gz", "application/octet-stream"},
        {"LICENSE", "application/octet-stream"},
    };
    for (const Case &c : cases)
        write(std::string("dist/") + c.file, std::string("body of ") + c.file);
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        HttpResponse response = get(std::string("/") + c.file);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(header(response, "Content-Type"), c.type);
        EXPECT_EQ(content(response), std::string("body of ") + c.file);
    }
}

TEST_F(HandlerTest, PathsThatLeaveTheDocumentsDirectoryAreNotFound) {
    write("dist/public.txt", "public");
    write("dist/sub/inner.txt", "inner");
    // Links that point out of the documents directory, and one that stays in.
    ASSERT_EQ(
        symlink((route.home + "/secret.txt").c_str(), (route.documents + "/leak.txt").c_str()), 0);
    // This link makes the whole application home appear below the documents directory, so
    // "/up/secret.txt" contains no ".." and only resolving the link shows where it leads.
    ASSERT_EQ(symlink(route.home.c_str(), (route.documents + "/up").c_str()), 0);
    ASSERT_EQ(symlink("/etc", (route.documents + "/etc").c_str()), 0);
    // A relative link is resolved from the directory that holds it, so this one ends at
    // dist/sub/inner.txt, inside the documents directory, and must still be served.
    ASSERT_EQ(symlink("sub/inner.txt", (route.documents + "/alias.txt").c_str()), 0);
    start();
    // The path with a NUL needs its length given, or the string would end at "/public.txt", a file
    // that exists. The count is 11 characters, the NUL, and 17 for "/../../secret.txt", 29 in all.
    const std::string attacks[] = {
        "/../secret.txt",
        "/../../../../../../etc/passwd",
        "/sub/../../secret.txt",
        "/./../secret.txt",
        "/..",
        "/../",
        "/sub/..",
        "/leak.txt",
        "/up/secret.txt",
        "/etc/passwd",
        std::string("/public.txt\0/../../secret.txt", 29),
        "/%2e%2e/secret.txt",  // arrives decoded as "/../"; encoded it names no file
    };
    for (const std::string &path : attacks) {
        SCOPED_TRACE(path);
        HttpResponse response = get(path);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(content(response).find(kSecret), std::string::npos);
        // "root:" is how /etc/passwd usually begins, so this catches that file's text in a body
        // whatever the status was.
        EXPECT_EQ(content(response).find("root:"), std::string::npos);
    }
    EXPECT_EQ(content(get("/alias.txt")), "inner");
    EXPECT_EQ(content(get("/sub/inner.txt")), "inner");
}

TEST_F(HandlerTest, ContainmentChecksTheResolvedPath) {
    write("dist/a.txt", "a");
    ASSERT_EQ(symlink(route.home.c_str(), (route.documents + "/up").c_str()), 0);
    write("dist/sub/inner.txt", "inner");
    ASSERT_EQ(symlink("sub", (route.documents + "/inside").c_str()), 0);
    // The expected values are built from the resolved directory, because quorContainedPath returns
    // resolved paths and the temporary directory may itself be reached through a link.
    std::string docs = std::filesystem::canonical(route.documents).string();
    EXPECT_EQ(quorContainedPath(docs, "/"), Text(docs));
    EXPECT_EQ(quorContainedPath(docs, "/sub/./inner.txt"), Text(docs + "/sub/inner.txt"));
    EXPECT_EQ(quorContainedPath(docs, "/sub//inner.txt"), Text(docs + "/sub/inner.txt"));
    EXPECT_EQ(quorContainedPath(docs, "/inside/inner.txt"), Text(docs + "/sub/inner.txt"));
    // a.txt is a regular file, so nothing can lie below it and the path does not resolve.
    EXPECT_EQ(quorContainedPath(docs, "/a.txt/inner.txt"), std::nullopt);
    EXPECT_EQ(quorContainedPath(docs, "/a.txt"), Text(docs + "/a.txt"));
    EXPECT_EQ(quorContainedPath(docs, "a.txt"), Text(docs + "/a.txt"));
    EXPECT_EQ(quorContainedPath(docs, "/up/secret.txt"), std::nullopt);
    EXPECT_EQ(quorContainedPath(docs, "/up/dist/a.txt"), Text(docs + "/a.txt"));  // ends inside
    EXPECT_EQ(quorContainedPath(docs, "/missing.txt"), std::nullopt);
    EXPECT_EQ(quorContainedPath(docs, "/a..txt"), std::nullopt);  // no such file, but not refused
    write("dist/a..txt", "dots");
    EXPECT_EQ(quorContainedPath(docs, "/a..txt"), Text(docs + "/a..txt"));
    // A sibling whose name starts with the documents directory's is outside.
    write("dist2/x.txt", "x");
    // The target resolves to ".../dist2/x.txt", which begins with the text ".../dist". A plain
    // comparison of leading characters would accept it; the match has to end at a path separator.
    ASSERT_EQ(symlink((route.home + "/dist2/x.txt").c_str(), (route.documents + "/x.txt").c_str()),
              0);
    EXPECT_EQ(quorContainedPath(docs, "/x.txt"), std::nullopt);
}

TEST_F(HandlerTest, ConditionalGetAndHead) {
    write("dist/page.html", "<p>hello</p>");
    // A fixed modification time: Sun, 06 Nov 1994 08:49:37 GMT.
    struct timespec times[2] = {{784111777, 0}, {784111777, 0}};
    // The second entry of `times` is the modification time, the one Last-Modified reports. It is
    // set before start(), so no request can see the time of the write.
    ASSERT_EQ(utimensat(AT_FDCWD, (route.documents + "/page.html").c_str(), times, 0), 0);
    start();

    HttpResponse full = get("/page.html");
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(header(full, "Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");

    struct Case {
        const char *since;
        int status;
    };
    // A date equal to or after the file's time gives 304. An earlier date, or one that does not
    // parse, gives the full 200 answer, so a bad header costs a transfer but never hides the
    // content.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 304},  // the same time
        {"Mon, 07 Nov 1994 00:00:00 GMT", 304},  // later
        {"Sun, 06 Nov 1994 08:49:36 GMT", 200},  // one second earlier
        {"not a date", 200},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 200},  // other forms are not relied on
        {"Sun, 32 Nov 1994 08:49:37 GMT", 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.since);
        HttpResponse response = get("/page.html", "GET", {{"if-modified-since", c.since}});
        EXPECT_EQ(response.status, c.status);
        if (c.status == 304) {
            EXPECT_FALSE(response.file);
            EXPECT_EQ(response.body, "");
        } else {
            EXPECT_EQ(content(response), "<p>hello</p>");
        }
    }

    HttpResponse head = get("/page.html", "HEAD");
    EXPECT_EQ(head.status, 200);
    // HEAD must announce the same headers as GET, so the two lists are compared whole.
    EXPECT_EQ(httpSentResponse(head).headers, httpSentResponse(full).headers);
    EXPECT_EQ(head.file, full.file);  // the endpoint sends its length, not its body

    for (const char *method : {"POST", "PUT", "DELETE"}) {
        HttpResponse refused = get("/page.html", method);
        EXPECT_EQ(refused.status, 405) << method;
        EXPECT_EQ(header(refused, "Allow"), "GET, HEAD, OPTIONS");
    }
    HttpResponse options = get("/page.html", "OPTIONS");
    EXPECT_EQ(options.status, 204);
    EXPECT_EQ(header(options, "Allow"), "GET, HEAD, OPTIONS");
    EXPECT_FALSE(options.file);
}

TEST_F(HandlerTest, SmallFilesComeFromMemoryUntilTheyChange) {
    write("dist/note.txt", "first");
    // One byte over the limit is the smallest size that must not be kept in memory.
    write("dist/big.bin", std::string(QuorFileCache::kLargest + 1, 'b'));
    start();
    HttpResponse first = get("/note.txt");
    EXPECT_FALSE(first.file) << "sent from memory, in one write with the head";
    EXPECT_TRUE(first.prepared) << "its head is built once";
    EXPECT_EQ(content(first), "first");
    EXPECT_EQ(get("/note.txt").prepared, first.prepared) << "one reply for every request";
    // The same size, a new modification time: read again, once the watch
    // of the directory has seen the change.
    write("dist/note.txt", "again");
    // "first" and "again" are both five bytes long, so the size cannot reveal the change. The time
    // set here is far older than that of the first version, so a change has to count when the time
    // differs, not only when it is newer.
    struct timespec times[2] = {{784111777, 0}, {784111777, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (route.documents + "/note.txt").c_str(), times, 0), 0);
    EXPECT_TRUE(awaitContent("/note.txt", "again"));
    write("dist/note.txt", "a longer text");
    EXPECT_TRUE(awaitContent("/note.txt", "a longer text"));
    HttpResponse big = get("/big.bin");
    EXPECT_TRUE(big.file) << "large files are sent from the file";
    EXPECT_EQ(content(big).size(), static_cast<size_t>(QuorFileCache::kLargest + 1));
}

TEST_F(HandlerTest, HttpDatesRoundTrip) {
    // The values include the epoch itself, a leap day in a century year, and 4102444799, the last
    // second of 2099, which is beyond what a signed 32-bit time can hold.
    for (time_t when : {time_t(0), time_t(784111777), time_t(951782400), time_t(4102444799)}) {
        // None of the cases is -1, so a parser that returns true without storing a result fails
        // the comparison.
        time_t back = -1;
        ASSERT_TRUE(quorParseHttpDate(quorHttpDate(when), &back)) << quorHttpDate(when);
        EXPECT_EQ(back, when);
    }
    EXPECT_EQ(quorHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST_F(HandlerTest, DirectoriesAndWhatIsNotThere) {
    write("dist/docs/index.html", "docs index");
    // The file only makes the directory exist; having no index.html, "/empty/" is answered 404
    // rather than with a listing.
    write("dist/empty/.keep", "");
    write("dist/page.quor", "<h1>source with <% secret(); %></h1>");
    start();
    EXPECT_EQ(content(get("/docs/")), "docs index");
    HttpResponse redirect = get("/docs");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(header(redirect, "Location"), "/docs/");
    // The path as sent would make "//docs/", a redirection to the host "docs".
    for (const char *path : {"//docs", "///docs"}) {
        HttpResponse cleaned = get(path);
        EXPECT_EQ(cleaned.status, 301) << path;
        EXPECT_EQ(header(cleaned, "Location"), "/docs/") << path;
    }
    write("dist/a dir\r\nX: 1/index.html", "odd");
    // Copied raw, the CR and LF in this directory's name would end the Location header and begin a
    // new one, "X: 1". They must come out as %0D%0A, the spaces as %20 and the colon as %3A, while
    // the slashes stay.
    EXPECT_EQ(header(get("/a dir\r\nX: 1"), "Location"), "/a%20dir%0D%0AX%3A%201/");

    for (const char *path : {"/missing.html", "/empty/", "/nothing/", "/docs/index.html/"}) {
        SCOPED_TRACE(path);
        HttpResponse response = get(path);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(header(response, "Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(response.body.find("<h1>Not Found</h1>"), std::string::npos);
    }
    // A page source is never sent as it is: without a module it is an error.
    for (const char *path : {"/page.quor", "/page"}) {
        SCOPED_TRACE(path);
        HttpResponse response = get(path);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(content(response).find("secret"), std::string::npos);
    }
}

TEST_F(HandlerTest, LongestPrefixPicksTheRoute) {
    HttpRoute blog;
    blog.name = "blog";
    blog.prefix = "/blog";
    blog.home = route.home;
    blog.documents = route.home + "/blogdocs";
    blog.quorRoute = std::make_shared<QuorRoute>();
    HttpRoute bare;  // no framework record: not served
    bare.prefix = "/bare";
    bare.documents = route.home + "/baredocs";
    write("dist/where.txt", "root");
    write("dist/blogger/where.txt", "root blogger");
    write("blogdocs/where.txt", "blog");
    write("blogdocs/index.html", "blog index");
    write("baredocs/where.txt", "bare");
    start({&route, &blog, &bare});
    EXPECT_EQ(content(get("/where.txt")), "root");
    EXPECT_EQ(content(get("/blog/where.txt")), "blog");
    // "/blogger" begins with the characters "/blog", but the prefix has to end at a slash or at
    // the end of the path, so the root route answers.
    EXPECT_EQ(content(get("/blogger/where.txt")), "root blogger");
    // The bare prefix is answered with the index directly, unlike a directory such as "/docs",
    // which is redirected to its name with a slash.
    EXPECT_EQ(content(get("/blog")), "blog index");
    EXPECT_EQ(content(get("/blog/")), "blog index");
    EXPECT_EQ(get("/bare/where.txt").status, 404);
    write("blogdocs/css/site.css", "body {}");
    // The doubled slash after the prefix is dropped, and the prefix is put back in front: the
    // route sees "/css", but the client needs "/blog/css/".
    EXPECT_EQ(header(get("/blog//css"), "Location"), "/blog/css/");
}

TEST_F(HandlerTest, ActionsAnswerWithTheirResponse) {
    route.prefix = "/blog";
    quorDefineAction(&route, "/post/echo", echoAction);
    quorDefineAction(&route, "/post/create", createdAction);
    quorDefineAction(&route, "/post/save", redirectAction);
    write("dist/post/echo", "a static file that the action hides");
    start();

    // Built by hand because get() has no way to pass query or form fields.
    HttpRequest request;
    request.method = "POST";
    request.path = "/blog/post/echo";
    request.query = {{"a", "query"}, {"b", "query"}};
    // "b" is in both the query and the form, and the form's value is expected to win; "a" is only
    // in the query and is still found.
    request.form = {{"b", "form"}};
    request.headers = {{"x-test", "yes"}};
    HttpResponse echo = quorHandleRequest(*handler, request);
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(echo.body, "POST /blog/post/echo a=query b=form h=yes");
    EXPECT_EQ(header(echo, "Content-Type"), "text/html; charset=utf-8");
    // The doubled slash does not keep the action from being found, but quorGetPath still reports
    // the path as it was sent.
    EXPECT_EQ(get("/blog//post/echo").body, "GET /blog//post/echo a=- b=- h=-");
    // Actions see every method but OPTIONS, which lists what they may get.
    EXPECT_EQ(get("/blog/post/echo", "DELETE").body, "DELETE /blog/post/echo a=- b=- h=-");
    HttpResponse options = get("/blog/post/echo", "OPTIONS");
    EXPECT_EQ(options.status, 204);
    EXPECT_EQ(header(options, "Allow"), "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS");

    HttpResponse created = get("/blog/post/create");
    EXPECT_EQ(created.status, 201);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The list is exact: the action's own Content-Type stands alone, without the text/html that
    // echoAction, which sets none, is given.
    EXPECT_EQ(created.headers, (Headers{{"Content-Type", "application/json"}, {"X-Id", "7"}}));
    EXPECT_EQ(created.body, "{\"id\":7}");

    HttpResponse saved = get("/blog/post/save");
    EXPECT_EQ(saved.status, 303);
    EXPECT_EQ(header(saved, "Location"), "/blog/post/list");

    // Actions live under the route's prefix only.
    EXPECT_EQ(get("/post/echo").status, 404);
    // An action's path must match as a whole; a longer path does not fall back to the action at
    // its beginning.
    EXPECT_EQ(get("/blog/post/echo/more").status, 404);
}
