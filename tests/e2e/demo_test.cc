// The blog example end to end: a copy of examples/blog gets its login pages
// (generate auth), is migrated, compiled without warnings, given a user as
// run-demo.sh gives it one, and served by the built quor; its page and its
// list of seeded posts are open to everyone, its form works against the
// SQLite database only for the user who logged in through the login page,
// the form's text comes back escaped with the flash message, an empty title
// is refused, and an interrupt ends the run with status 0.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/form_client.h"
#include "support/login_app.h"
#include "support/quor_run.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

size_t occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

}  // namespace

TEST(DemoEndToEnd, BlogExampleMigratesCompilesAndServesItsPosts) {
    TempDir dir, home;
    std::string app = dir.join("blog");
    std::filesystem::copy(std::string(QUOR_SOURCE_DIR) + "/examples/blog", app,
                          std::filesystem::copy_options::recursive);

    QuorResult generated = runQuor(app, {"generate", "auth"}, home.path);
    ASSERT_EQ(generated.status, 0) << generated.out << generated.err;
    QuorResult migrated = runQuor(app, {"migrate"}, home.path);
    ASSERT_EQ(migrated.status, 0) << migrated.out << migrated.err;
    EXPECT_TRUE(dir.exists("blog/db/blog.sdb"));
    // As run-demo.sh does: the password on standard input, twice.
    QuorResult user = runQuor(app, {"user", "add", "demo", "-", "author"},
                              home.path, {}, "demo-pw\ndemo-pw\n");
    ASSERT_EQ(user.status, 0) << user.out << user.err;
    QuorResult reader = runQuor(app, {"--cipher", "md5", "user", "add", "reader", "reader-pw"},
                                home.path);
    ASSERT_EQ(reader.status, 0) << reader.out << reader.err;
    QuorResult compiled = runQuor(app, {"compile"}, home.path);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    EXPECT_EQ((compiled.out + compiled.err).find("warning"), std::string::npos)
        << compiled.out << compiled.err;

    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app, home.path, dir.path, {"serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/style.css")) << server.out() << server.err();

    // The home page in its layout, counting the seeded posts through the database.
    auto index = rawHttpGet(port, "/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_NE(index->body.find("<nav><a href=\"/\">Home</a>"), std::string::npos) << index->body;
    EXPECT_NE(index->body.find("<span id=\"post-count\">2</span> posts so far"), std::string::npos) << index->body;
    EXPECT_NE(index->body.find("<a href=\"/login\">Log in</a>"), std::string::npos) << index->body;

    auto seeded = rawHttpGet(port, "/post/list");
    ASSERT_TRUE(seeded);
    EXPECT_EQ(seeded->status, 200);
    EXPECT_NE(seeded->body.find("<h2>Hello, world</h2>"), std::string::npos) << seeded->body;
    EXPECT_NE(seeded->body.find("<h2>Pages and actions</h2>"), std::string::npos);
    EXPECT_EQ(occurrences(seeded->body, "<li>"), 2u);

    // Writing needs the login: without one, to the login page and back.
    std::string form = "title=%3Cscript%3Ealert(1)%3C%2Fscript%3E+%26+more&body=Tom%27s+post";
    auto anonymous = httpSend(port, "GET", "/post/create");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 303);
    EXPECT_EQ(anonymous->headers["location"], "/login?next=%2Fpost%2Fcreate");
    auto posted = httpSend(port, "POST", "/post/create", "", form);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 303);
    EXPECT_EQ(posted->headers["location"], "/login?next=%2F");
    Visitor readerVisitor;
    auto readerIn = logIn(port, readerVisitor, "reader", "reader-pw");
    ASSERT_TRUE(readerIn);
    ASSERT_EQ(readerIn->status, 303);
    auto other = httpSend(port, "GET", "/post/create", readerVisitor.cookie);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 403) << "a user without the ability \"post\" may write";
    Visitor demo;
    auto wrong = logIn(port, demo, "demo", "wrong");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    auto in = logIn(port, demo, "demo", "demo-pw", "%2Fpost%2Fcreate");
    ASSERT_TRUE(in);
    ASSERT_EQ(in->status, 303);
    EXPECT_EQ(in->headers["location"], "/post/create");

    auto page = httpSend(port, "GET", "/post/create", demo.cookie);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Logged in as demo"), std::string::npos) << page->body;
    std::string token = formToken(page->body);
    auto forged = httpSend(port, "POST", "/post/create", demo.cookie, form);
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 403) << "a post without the form token was taken";
    auto created = httpSend(port, "POST", "/post/create", demo.cookie, form + "&_token=" + token);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 303);
    EXPECT_EQ(created->headers["location"], "/post/list");

    auto listed = httpSend(port, "GET", "/post/list", demo.cookie);
    ASSERT_TRUE(listed);
    EXPECT_EQ(occurrences(listed->body, "<li>"), 3u);
    EXPECT_NE(listed->body.find("<p class=\"flash flash-notice\" role=\"status\">Post published.</p>"),
              std::string::npos)
        << listed->body;
    EXPECT_NE(listed->body.find("<h2>&lt;script&gt;alert(1)&lt;/script&gt; &amp; more</h2>"
                                "<p>Tom&#39;s post</p>"),
              std::string::npos)
        << listed->body;
    EXPECT_LT(listed->body.find("&lt;script&gt;"), listed->body.find("<h2>Hello, world</h2>"))
        << "the newest post comes first";
    EXPECT_EQ(listed->body.find("<script>"), std::string::npos);

    // The event stream the home page listens to: the posts after the one
    // named, oldest first, each its title, then its text; a page that names
    // none, or names nonsense, gets them all. (curl stops the stream.)
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    struct StreamCase {
        const char *after;
        std::vector<std::string> ids;
    };
    for (const StreamCase &c : {StreamCase{"2", {"3"}}, StreamCase{"1", {"2", "3"}},
                                StreamCase{"x%0Aid:%209", {"1", "2", "3"}}, StreamCase{"3", {}}}) {
        SCOPED_TRACE(c.after);
        CurlResult events = runCurl({"-N", "--max-time", "1", url + "/post/events?after=" + c.after});
        EXPECT_EQ(events.exit, 28) << "the stream stays open: " << events.err;
        std::vector<std::string> ids;
        for (size_t at = events.body.find("\nid: "); at != std::string::npos;
             at = events.body.find("\nid: ", at + 1)) {
            ids.push_back(events.body.substr(at + 5, events.body.find('\n', at + 1) - at - 5));
        }
        EXPECT_EQ(ids, c.ids) << events.body;
        if (!c.ids.empty() && c.ids.back() == "3") {
            EXPECT_NE(events.body.find("event: post\nid: 3\n"
                                       "data: <script>alert(1)</script> & more\ndata: Tom's post\n\n"),
                      std::string::npos)
                << events.body;
        }
    }

    // Refused: no title, a blank one, and a method that is not a form's.
    for (const char *bad : {"title=&body=x", "body=x", "title=+++&body=x"}) {
        SCOPED_TRACE(bad);
        auto refused = httpSend(port, "POST", "/post/create", demo.cookie,
                                std::string(bad) + "&_token=" + token);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
    }
    auto put = httpSend(port, "PUT", "/post/create", demo.cookie);
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 405);
    auto after = rawHttpGet(port, "/post/list");
    ASSERT_TRUE(after);
    EXPECT_EQ(occurrences(after->body, "<li>"), 3u) << "a refused post was stored";

    auto style = rawHttpGet(port, "/style.css");
    ASSERT_TRUE(style);
    EXPECT_EQ(style->headers["content-type"], "text/css; charset=utf-8");

    EXPECT_EQ(server.interrupt(), 0) << server.out() << server.err();
}
