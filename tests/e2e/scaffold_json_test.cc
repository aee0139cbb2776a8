// A served scaffold answering programs in JSON over plain HTTP: records read
// and written as typed JSON with the form's checks, refusals with a reason
// per field, and the token rule that tells a browser's request (it carries
// the cookie) from a client that sends none.
#include <gtest/gtest.h>

#include "support/generate_app.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

/// A scaffold of posts, compiled and served.
struct JsonScaffold {
    // Prepares everything a test needs, each step relying on the one before. A failed command is
    // only recorded here, because gtest's ASSERT macros cannot be used in a constructor.
    JsonScaffold() {
        // The server takes bodies larger than the page's JSON limit, so
        // that the page's own refusal shows.
        app.write("quor.json",
                  "{ http: { limits: { body: 2097152 } }, quor: { database: 'sdb://db/app.sdb' } }");
        QuorResult r = app.quor({"generate", "scaffold", "post", "title:string", "views:int",
                                 "draft:bool"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        r = app.quor({"compile"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // The port is chosen first and then named on the server's command line, so the tests know
        // where to connect without reading the server's output.
        port = freeLoopbackPorts(1)[0];
        server = std::make_unique<ServeProcess>(
            app.path(), app.home.path, app.root.path,
            std::vector<std::string>{"serve", "127.0.0.1:" + std::to_string(port)});
    }

    // Writes the request by hand so that a test controls each header. Extra headers must bring
    // their own CR LF, and Connection: close asks the server to end the connection after its one
    // reply.
    std::optional<RawHttpReply> send(const std::string &method, const std::string &target,
                                     const std::string &body, const std::string &headers = "") {
        std::string head = method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                           headers;
        if (method == "POST") {
            // The length is taken from the body as sent, in bytes, and is written for an empty
            // body as well.
            head += "Content-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
        }
        return rawHttpExchange(port, head + "\r\n" + body);
    }
    std::optional<RawHttpReply> getJson(const std::string &target) {
        return send("GET", target, "", "Accept: application/json\r\n");
    }

    // Reads the table from the database file itself, apart from the server, so a test can tell
    // what was stored from what was answered.
    Rows rows() {
        OpenDatabase db = openDatabase(app.path("db/app.sdb"), "sdb");
        return db ? readTable(db.get(), "post").rows : Rows{};
    }

    GenerateApp app;
    int port = 0;
    // Declared after the app, so it is destroyed before the app and its directories.
    std::unique_ptr<ServeProcess> server;
};

// One record is carried through the whole test, so the steps must keep their order: the later
// bodies and the row counts rest on what the earlier requests stored.
TEST(ScaffoldJson, RecordsAreCreatedReadAndUpdatedWithTheFormsChecks) {
    JsonScaffold s;
    ASSERT_TRUE(s.server->ready(s.port, "/post/list")) << s.server->err();

    auto created = s.send("POST", "/post/edit",
                          R"({"title": "Caf\u00e9 \"one\" <b>", "views": 7, "draft": true})");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201) << created->body;
    EXPECT_EQ(created->headers["content-type"], "application/json");
    EXPECT_EQ(created->body, R"({"id":1,"title":"Café \"one\" <b>","views":7,"draft":true})");

    auto read = s.getJson("/post/edit?id=1");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 200);
    // The read must repeat the create's reply byte for byte, with 7 still a number and true still
    // a flag.
    EXPECT_EQ(read->body, created->body);

    // Fields left out keep what is stored; text numbers and 0 for a flag are taken.
    auto updated = s.send("POST", "/post/edit", R"({"id": 1, "views": "8", "draft": 0})");
    // The request sends views as the text "8" and draft as 0, and the reply gives them back typed,
    // as 8 and false. The title was not sent and is unchanged.
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->status, 200) << updated->body;
    EXPECT_EQ(updated->body, R"({"id":1,"title":"Café \"one\" <b>","views":8,"draft":false})");
    auto cleared = s.send("POST", "/post/edit?id=1", R"({"views": null, "title": ""})");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->body, R"({"id":1,"title":"","views":null,"draft":false})");
    // The null given for views is stored as a database null, shown as <null>, and not as 0 or as
    // the empty text that the title now holds.
    EXPECT_EQ(s.rows(), (Rows{{"1", "", "<null>", "0"}}));

    // Each refused field has its reason; nothing is stored.
    auto refused = s.send("POST", "/post/edit",
                          R"({"title": ["a"], "views": "many", "draft": "maybe", "colour": "red"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422);
    // All four faults are reported in one reply, so the checks do not stop at the first bad field.
    EXPECT_EQ(refused->body,
              R"({"error":"the post was not saved: see the reason for each field","errors":)"
              R"({"colour":"no such field","title":"must be a single value",)"
              R"("views":"must be a whole number","draft":"must be true or false"}})");
    EXPECT_EQ(s.rows().size(), 1u);

    // Each case is a request that must fail without touching the stored record. The long title
    // makes a body just over 1 MiB, which the server's limit of 2 MiB lets through to the page.
    const struct {
        const char *what;
        std::string method, target, body;
        int status;
    } answers[] = {
        {"no such record", "GET", "/post/edit?id=9", "", 404},
        {"no id", "GET", "/post/edit", "", 400},
        {"update of no record", "POST", "/post/edit", R"({"id": 9, "title": "x"})", 404},
        {"bad JSON", "POST", "/post/edit", R"({"title": )", 400},
        {"not an object", "POST", "/post/edit", R"(["title"])", 400},
        {"empty body", "POST", "/post/edit", "", 400},
        {"over the limit", "POST", "/post/edit",
         R"({"title": ")" + std::string(1024 * 1024, 'x') + R"("})", 413},
    };
    for (const auto &c : answers) {
        auto reply = c.method == "GET" ? s.getJson(c.target) : s.send(c.method, c.target, c.body);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what << ": " << reply->body;
        EXPECT_EQ(reply->headers["content-type"], "application/json") << c.what;
        // A match at position 0 means that the body starts with the error member, whichever status
        // was given.
        EXPECT_EQ(reply->body.rfind(R"({"error":")", 0), 0u) << c.what << ": " << reply->body;
    }
    EXPECT_EQ(s.rows().size(), 1u);

    // A browser's request still gets the page.
    auto page = s.send("GET", "/post/edit?id=1", "", "Accept: text/html,*/*;q=0.8\r\n");
    ASSERT_TRUE(page);
    // The same record asked for with a browser's Accept header comes back as an HTML page.
    EXPECT_EQ(page->headers["content-type"], "text/html; charset=utf-8");
}

TEST(ScaffoldJson, RequestsWithTheBrowsersCookieRepeatTheToken) {
    JsonScaffold s;
    ASSERT_TRUE(s.server->ready(s.port, "/post/list")) << s.server->err();
    auto form = rawHttpGet(s.port, "/post/edit");
    ASSERT_TRUE(form);
    std::string set = form->headers["set-cookie"];
    // From a header of the form name=value; attributes, this keeps name=value to send back, and
    // the next line keeps the value as the token.
    std::string cookie = set.substr(0, set.find(';'));
    std::string token = cookie.substr(cookie.find('=') + 1);
    // A missing or differently shaped cookie ends the test here, before the cases below are built
    // from it.
    ASSERT_EQ(token.size(), 64u) << set;

    const std::string body = R"({"title": "t"})";
    // The same body is posted each time, so the headers alone decide. A cookie of the application
    // calls for the token in X-Quor-Token, and the cookie's own token is the one that fits.
    const struct {
        const char *what;
        std::string headers;
        int status;
    } cases[] = {
        {"cookie without the header", "Cookie: " + cookie + "\r\n", 403},
        {"cookie with another token", "Cookie: " + cookie + "\r\nX-Quor-Token: " +
                                          std::string(64, 'a') + "\r\n", 403},
        {"session cookie without the header", "Cookie: quor_session=abc\r\n", 403},
        {"cookie with its token", "Cookie: " + cookie + "\r\nX-Quor-Token: " + token + "\r\n",
         201},
        // No cookie: a client that logs in on each request, or needs no login.
        {"no cookie", "", 201},
        {"no cookie, a login header", "Authorization: Basic YWRhOnNlY3JldA==\r\n", 201},
        {"another site's cookie only", "Cookie: theme=dark\r\n", 201},
    };
    size_t stored = 0;
    for (const auto &c : cases) {
        auto reply = s.send("POST", "/post/edit", body, c.headers);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what << ": " << reply->body;
        if (c.status == 201) stored++;
        // Checked after each case and not once at the end, so a row stored by a refused request is
        // reported under that case's name.
        EXPECT_EQ(s.rows().size(), stored) << c.what;
    }
}

}  // namespace
