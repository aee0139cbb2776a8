// A served scaffold over plain HTTP as programs see it: records read and
// written as typed JSON with the form's checks, refusals with a reason per
// field, the token rule that tells a browser's request (it carries the
// cookie) from a client that sends none, and the list a page at a time.
#include <gtest/gtest.h>

#include "quor.h"
#include "support/generate_app.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

/// A scaffold of posts, compiled and served.
struct JsonScaffold {
    // Builds the app in the order the steps depend on: settings, generated pages, compile, then a
    // server on a free port. The checks here are EXPECT because gtest's ASSERT macros return from
    // the function, which a constructor does not allow. After a failed step the constructor runs
    // on, and the test stops at its own ready() check.
    JsonScaffold() {
        // The server takes bodies larger than the page's JSON limit, so
        // that the page's own refusal shows.
        app.write("quor.json",
                  "{ http: { limits: { body: 2097152 } }, quor: { database: 'sdb://db/app.sdb' } }");
        // The fields are stored in this order after the id, and the row and JSON comparisons in
        // the tests rely on it: id, title, views, draft.
        QuorResult r = app.quor({"generate", "scaffold", "post", "title:string", "views:int",
                                 "draft:bool"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        r = app.quor({"compile"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        port = freeLoopbackPorts(1)[0];
        // The server is made through a pointer because its arguments, the port among them, are
        // known only once the steps above have run.
        server = std::make_unique<ServeProcess>(
            app.path(), app.home.path, app.root.path,
            std::vector<std::string>{"serve", "127.0.0.1:" + std::to_string(port)});
    }

    // Sends one request on a connection of its own. Each line in `headers` must end with CR LF,
    // since the blank line that closes the head is added straight after them.
    std::optional<RawHttpReply> send(const std::string &method, const std::string &target,
                                     const std::string &body, const std::string &headers = "") {
        std::string head = method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                           headers;
        // A POST has its length stated even when the body is empty, so the "empty body" case goes
        // out as a complete request with Content-Length: 0. The length counts bytes, not letters.
        if (method == "POST") {
            head += "Content-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
        }
        return rawHttpExchange(port, head + "\r\n" + body);
    }
    // Asks for JSON through the Accept header. To ask by the .json suffix alone, call send()
    // without headers.
    std::optional<RawHttpReply> getJson(const std::string &target) {
        return send("GET", target, "", "Accept: application/json\r\n");
    }

    // Adds `count` posts straight into the database, titled "post 1" on.
    void addPosts(int count) {
        // This is a connection beside the running server's own, closed when the function returns.
        // A failed ASSERT below leaves only this function, not the test that called it.
        OpenDatabase db = openDatabase(app.path("db/app.sdb"), "sdb");
        ASSERT_TRUE(db);
        for (int i = 1; i <= count; i++) {
            // The id is left for the database to give, so ids 1 to `count` need a table that was
            // empty before. The draft field is left unset too, and the JSON list later shows it as
            // null.
            QelRecord *rec = qelCreateRec(db.get(), "post");
            qelSetField(rec, "title", ("post " + std::to_string(i)).c_str());
            qelSetField(rec, "views", std::to_string(i).c_str());
            ASSERT_GE(qelUpdateRec(db.get(), rec), 0);
            qelFreeRec(db.get(), rec);
        }
    }

    // Opens the database anew on each call, so the rows are what the server has stored by then and
    // not what its reply claims. If the database does not open, the result is an empty list.
    Rows rows() {
        OpenDatabase db = openDatabase(app.path("db/app.sdb"), "sdb");
        return db ? readTable(db.get(), "post").rows : Rows{};
    }

    // Members are destroyed in reverse order, so the server goes before the app whose directories
    // it was started with.
    GenerateApp app;
    int port = 0;
    std::unique_ptr<ServeProcess> server;
};

// The steps share one record and build on each other: it is created as id 1, read, updated in part
// and cleared, and then must survive each refusal that follows.
TEST(ScaffoldJson, RecordsAreCreatedReadAndUpdatedWithTheFormsChecks) {
    JsonScaffold s;
    ASSERT_TRUE(s.server->ready(s.port, "/post/list")) << s.server->err();

    auto created = s.send("POST", "/post/edit",
                          R"({"title": "Caf\u00e9 \"one\" <b>", "views": 7, "draft": true})");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201) << created->body;
    EXPECT_EQ(created->headers["content-type"], "application/json");
    EXPECT_EQ(created->body, R"({"id":1,"title":"Café \"one\" <b>","views":7,"draft":true})");

    // Asked for by the Accept header, or by the suffix without one.
    for (auto read : {s.getJson("/post/edit?id=1"), s.send("GET", "/post/edit.json?id=1", "")}) {
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, 200);
        EXPECT_EQ(read->headers["content-type"], "application/json");
        // Comparing with the reply to the create shows that a write and a later read give a record
        // in the same bytes, types and field order included.
        EXPECT_EQ(read->body, created->body);
    }

    // Fields left out keep what is stored; text numbers and 0 for a flag are taken.
    auto updated = s.send("POST", "/post/edit", R"({"id": 1, "views": "8", "draft": 0})");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->status, 200) << updated->body;
    EXPECT_EQ(updated->body, R"({"id":1,"title":"Café \"one\" <b>","views":8,"draft":false})");
    // Here the id comes in the query instead of the body. A null empties the number, while an
    // empty string is a value of its own for the title.
    auto cleared = s.send("POST", "/post/edit?id=1", R"({"views": null, "title": ""})");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->body, R"({"id":1,"title":"","views":null,"draft":false})");
    // The stored row keeps the two apart: the title is empty text, the views are a database null,
    // which readTable writes as <null>, and the false flag is "0".
    EXPECT_EQ(s.rows(), (Rows{{"1", "", "<null>", "0"}}));

    // Each refused field has its reason; nothing is stored.
    auto refused = s.send("POST", "/post/edit",
                          R"({"title": ["a"], "views": "many", "draft": "maybe", "colour": "red"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422);
    // The whole body is compared, so the order counts too: the unknown field comes first, then the
    // form's own fields in the order they were generated.
    EXPECT_EQ(refused->body,
              R"({"error":"the post was not saved: see the reason for each field","errors":)"
              R"({"colour":"no such field","title":"must be a single value",)"
              R"("views":"must be a whole number","draft":"must be true or false"}})");
    // The refused request had no id and would have added a second record, so a count of one shows
    // that nothing was inserted.
    EXPECT_EQ(s.rows().size(), 1u);

    // None of these requests may change the table, so their order does not matter. The last one
    // has a body of 1048589 bytes: 1024 * 1024 letters and 13 characters of JSON around them. That
    // is above 1 MiB but below the server's own limit of 2097152, so the 413 comes from the page.
    const struct {
        const char *what;
        std::string method, target, body;
        int status;
    } answers[] = {
        {"no such record", "GET", "/post/edit?id=9", "", 404},
        {"no such record, by the suffix", "GET", "/post/edit.json?id=9", "", 404},
        {"no id", "GET", "/post/edit", "", 400},
        {"an update by the suffix", "POST", "/post/edit.json", R"({"id": 1, "views": "many"})", 422},
        {"update of no record", "POST", "/post/edit", R"({"id": 9, "title": "x"})", 404},
        {"bad JSON", "POST", "/post/edit", R"({"title": )", 400},
        {"not an object", "POST", "/post/edit", R"(["title"])", 400},
        {"empty body", "POST", "/post/edit", "", 400},
        {"over the limit", "POST", "/post/edit",
         R"({"title": ")" + std::string(1024 * 1024, 'x') + R"("})", 413},
    };
    for (const auto &c : answers) {
        // The GET cases go out with the Accept header, so the two with the .json suffix ask for
        // JSON in both ways at once.
        auto reply = c.method == "GET" ? s.getJson(c.target) : s.send(c.method, c.target, c.body);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what << ": " << reply->body;
        EXPECT_EQ(reply->headers["content-type"], "application/json") << c.what;
        // rfind with position 0 can match only at the start, so this tests a prefix: each refusal
        // is an object that opens with its error text.
        EXPECT_EQ(reply->body.rfind(R"({"error":")", 0), 0u) << c.what << ": " << reply->body;
    }
    EXPECT_EQ(s.rows().size(), 1u);

    // A browser's request still gets the page.
    auto page = s.send("GET", "/post/edit?id=1", "", "Accept: text/html,*/*;q=0.8\r\n");
    ASSERT_TRUE(page);
    // The address is the one that gave JSON above. Only the Accept header differs, and it alone
    // turns the answer into HTML.
    EXPECT_EQ(page->headers["content-type"], "text/html; charset=utf-8");
}

TEST(ScaffoldJson, RequestsWithTheBrowsersCookieRepeatTheToken) {
    JsonScaffold s;
    ASSERT_TRUE(s.server->ready(s.port, "/post/list")) << s.server->err();
    // This first request carries no cookie, so the reply has to set one, and the token is taken
    // from it.
    auto form = rawHttpGet(s.port, "/post/edit");
    ASSERT_TRUE(form);
    std::string set = form->headers["set-cookie"];
    // The cookie is the part before the first semicolon, without its attributes, and the token is
    // what follows the equals sign. With no Set-Cookie header both are empty, and the length check
    // below stops the test.
    std::string cookie = set.substr(0, set.find(';'));
    std::string token = cookie.substr(cookie.find('=') + 1);
    ASSERT_EQ(token.size(), 64u) << set;

    const std::string body = R"({"title": "t"})";
    // The first three cases carry a cookie of the application but not the matching token. The
    // session cookie is enough to demand one, though its value here is made up, while a cookie of
    // some other name is treated like none.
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
    // Counts the accepted requests, so that after each case the table must hold exactly that many
    // rows: 0, 0, 0, then 1, 2, 3, 4. A refused request that still stored its post would show at
    // once.
    size_t stored = 0;
    for (const auto &c : cases) {
        auto reply = s.send("POST", "/post/edit", body, c.headers);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what << ": " << reply->body;
        if (c.status == 201) stored++;
        EXPECT_EQ(s.rows().size(), stored) << c.what;
    }
}

// The ids of the rows a list page shows, in order.
std::vector<int> shownIds(const std::string &page) {
    std::vector<int> ids;
    // Each search starts behind the last match, and the loop ends when no row is left. A page
    // without rows, such as a refusal, gives an empty list.
    for (size_t at = 0; (at = page.find("<tr data-id=\"", at)) != std::string::npos;) {
        // The text searched for is 13 characters long, so `at` now stands on the first digit of
        // the id, and atoi stops at the quote that closes it.
        at += 13;
        ids.push_back(atoi(page.c_str() + at));
    }
    return ids;
}

// Both ends are included: range(26, 50) holds 25 ids, a full page.
std::vector<int> range(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; id++) ids.push_back(id);
    return ids;
}

TEST(ScaffoldPaging, TheListShowsAPageAtATimeInTheOrderOfIds) {
    JsonScaffold s;
    ASSERT_TRUE(s.server->ready(s.port, "/post/list")) << s.server->err();
    // The empty list has to be read before addPosts fills the table. It shows its notice and no
    // page links.
    auto empty = rawHttpGet(s.port, "/post/list");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_NE(empty->body.find("No posts yet."), std::string::npos);
    EXPECT_EQ(empty->body.find("<nav class=\"pages\">"), std::string::npos);

    // With 25 posts to a page, 60 posts make pages of 25, 25 and 10.
    s.addPosts(60);
    // `where` is the page position on a good page and the reason on a refused one. Page 4 is a
    // proper number past the end and gives 404, while text that is no usable page number gives
    // 400. That includes zero, an empty value and 99999999999, which is too large for 32 bits.
    // Leaving the parameter out means page 1.
    const struct {
        const char *target;
        int status;
        std::vector<int> ids;
        bool previous, next;
        const char *where;
    } pages[] = {
        {"/post/list", 200, range(1, 25), false, true, "Page 1 of 3"},
        {"/post/list?page=1", 200, range(1, 25), false, true, "Page 1 of 3"},
        {"/post/list?page=2", 200, range(26, 50), true, true, "Page 2 of 3"},
        {"/post/list?page=3", 200, range(51, 60), true, false, "Page 3 of 3"},
        {"/post/list?page=4", 404, {}, false, false, "There is no such page."},
        {"/post/list?page=99999999999", 400, {}, false, false, "must be a whole number"},
        {"/post/list?page=x", 400, {}, false, false, "must be a whole number"},
        {"/post/list?page=0", 400, {}, false, false, "must be a whole number"},
        {"/post/list?page=-1", 400, {}, false, false, "must be a whole number"},
        {"/post/list?page=2.5", 400, {}, false, false, "must be a whole number"},
        {"/post/list?page=", 400, {}, false, false, "must be a whole number"},
    };
    for (const auto &c : pages) {
        auto reply = rawHttpGet(s.port, c.target);
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->status, c.status) << c.target;
        EXPECT_EQ(shownIds(reply->body), c.ids) << c.target;
        EXPECT_NE(reply->body.find(c.where), std::string::npos) << c.target;
        // The links are compared as present or absent, so a link too many on the first or last
        // page fails just like a missing one.
        EXPECT_EQ(reply->body.find("rel=\"prev\"") != std::string::npos, c.previous) << c.target;
        EXPECT_EQ(reply->body.find("rel=\"next\"") != std::string::npos, c.next) << c.target;
    }
    auto middle = rawHttpGet(s.port, "/post/list?page=2");
    ASSERT_TRUE(middle);
    EXPECT_NE(middle->body.find("<a href=\"list?page=1\" rel=\"prev\">Previous</a>"), std::string::npos);
    EXPECT_NE(middle->body.find("<a href=\"list?page=3\" rel=\"next\">Next</a>"), std::string::npos);
    // A page past the end still leads back: its link names page 3, the last one for 60 posts.
    auto past = rawHttpGet(s.port, "/post/list?page=4");
    ASSERT_TRUE(past);
    EXPECT_NE(past->body.find("<a href=\"list?page=3\">Go to the last page</a>"), std::string::npos);

    // The same pages as JSON.
    auto json = s.getJson("/post/list?page=3");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, 200);
    EXPECT_EQ(json->headers["content-type"], "application/json");
    std::string records;
    for (int id = 51; id <= 60; id++) {
        // Builds the ten records of page 3 as the server should write them, the first being
        // {"id":51,"title":"post 51","views":51,"draft":null}. A comma goes before each record but
        // the first.
        records += (records.empty() ? "" : ",") + std::string("{\"id\":") + std::to_string(id) +
                   ",\"title\":\"post " + std::to_string(id) + "\",\"views\":" +
                   std::to_string(id) + ",\"draft\":null}";
    }
    // The size is the length of a full page, so it stays 25 although this page holds ten records.
    EXPECT_EQ(json->body,
              R"({"page":3,"pages":3,"size":25,"total":60,"records":[)" + records + "]}");
    // No Accept header is sent here, so the suffix alone has to choose JSON.
    auto suffixed = s.send("GET", "/post/list.json?page=3", "");
    ASSERT_TRUE(suffixed);
    EXPECT_EQ(suffixed->headers["content-type"], "application/json");
    EXPECT_EQ(suffixed->body, json->body);
    auto first = s.getJson("/post/list");
    ASSERT_TRUE(first);
    // Without a page number the JSON list starts at page 1, as the HTML list does. Only the
    // beginning of the body is compared, up to the first id.
    EXPECT_EQ(first->body.rfind(R"({"page":1,"pages":3,"size":25,"total":60,"records":[{"id":1,)", 0), 0u);
    const struct {
        const char *target;
        int status;
    } refused[] = {{"/post/list?page=4", 404}, {"/post/list?page=x", 400}};
    for (const auto &c : refused) {
        auto reply = s.getJson(c.target);
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->status, c.status) << c.target;
        EXPECT_EQ(reply->body.rfind(R"({"error":")", 0), 0u) << reply->body;
    }
    // A file of that name is served as it is; a name nothing answers,
    // with or without the suffix, is not found.
    s.app.write("dist/post/list.json", "{\"from\": \"the file\"}\n");
    // The file now answers at the address that gave the JSON list a moment ago, so it must not be
    // written before the suffixed request above. The server picks it up while running.
    auto file = rawHttpGet(s.port, "/post/list.json");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, "{\"from\": \"the file\"}\n");
    auto nothing = rawHttpGet(s.port, "/post/nothing.json");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->status, 404);
}

}  // namespace
