// A served scaffold over plain HTTP: what the browser test cannot force. A
// POST without the form token is refused with 403 and changes nothing,
// values that need escaping or encoding come back exactly, a refused field
// keeps what was typed, a delete needs a POST and a confirmation, and the
// one-record scaffold shows and updates its record.
#include <gtest/gtest.h>

#include "support/generate_app.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

// Encodes form names and values byte by byte. A space becomes %20 and not a plus sign, and the two
// bytes of an e with an acute accent, C3 A9, become %C3%A9.
std::string percentEncode(const std::string &text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned because a plain char may be signed: a byte such as C3 would
    // then be negative, and so would the index into HEX.
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits give the first digit and the low four the second: for C3 they are
            // 12 and 3, so "C" and "3".
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

using Form = std::vector<std::pair<std::string, std::string>>;

/// A served scaffold application and a browser's cookie for it.
struct ServedScaffold {
    // Takes the whole command line of the generate step, so that a test can put an option such as
    // --single in front of it.
    explicit ServedScaffold(const std::vector<std::string> &generate) {
        app.write("quor.json", "{ quor: { database: 'sdb://db/app.sdb' } }");
        QuorResult r = app.quor(generate);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        r = app.quor({"compile"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        port = freeLoopbackPorts(1)[0];
        server = std::make_unique<ServeProcess>(app.path(), app.home.path, app.root.path,
                                                std::vector<std::string>{"serve", "127.0.0.1:" + std::to_string(port)});
    }

    /// Fetches a page and keeps the form token its cookie carries.
    std::optional<RawHttpReply> get(const std::string &target) {
        // Acts as a browser would: the cookie goes along once there is one. A reply that sets no
        // cookie leaves the kept cookie and token as they were.
        auto reply = rawHttpGet(port, target, cookie.empty() ? "" : "Cookie: " + cookie + "\r\n");
        if (reply && reply->headers.count("set-cookie")) {
            std::string set = reply->headers["set-cookie"];
            cookie = set.substr(0, set.find(';'));
            token = cookie.substr(cookie.find('=') + 1);
        }
        return reply;
    }

    // Sends the fields as a form in the order given. The token is not added here: a caller that
    // wants the post accepted must pass it as the _token field, after a get() has filled it in.
    std::optional<RawHttpReply> post(const std::string &target, const Form &fields,
                                     bool withCookie = true) {
        std::string body;
        for (const auto &[name, value] : fields) {
            body += (body.empty() ? "" : "&") + percentEncode(name) + "=" + percentEncode(value);
        }
        RawHttpConnection connection(port);
        std::string head = "POST " + target +
                           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n";
        if (withCookie && !cookie.empty()) head += "Cookie: " + cookie + "\r\n";
        // A request that could not be sent gives no reply, which the tests catch with ASSERT_TRUE
        // before they look into it.
        if (!connection.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                             body)) {
            return std::nullopt;
        }
        return connection.read();
    }

    TableView table(const std::string &name) {
        OpenDatabase db = openDatabase(app.path("db/app.sdb"), "sdb");
        return db ? readTable(db.get(), name) : TableView{};
    }

    GenerateApp app;
    int port = 0;
    std::unique_ptr<ServeProcess> server;
    // Both stay empty until a get() receives a Set-Cookie header, so a test has to fetch a page
    // before it posts.
    std::string cookie, token;
};

using Rows = std::vector<std::vector<std::string>>;

TEST(ScaffoldServe, FormsNeedTheTokenAndKeepEveryByte) {
    ServedScaffold s({"generate", "scaffold", "post", "title:string", "body:text", "views:int"});
    ASSERT_TRUE(s.server->ready(s.port, "/post/list")) << s.server->err();
    auto form = s.get("/post/edit");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
    ASSERT_EQ(s.token.size(), 64u) << form->headers["set-cookie"];
    // The form carries the same token as the cookie, which is the pair the server compares when
    // the form comes back.
    EXPECT_NE(form->body.find("name=\"_token\" value=\"" + s.token + "\""), std::string::npos);

    const std::string title = "\"quoted\" 'single' <script>alert(1)</script> a=b&c=d caf\xc3\xa9 \xe6\x97\xa5";
    std::string body = "\nfirst line\r\n";
    while (body.size() < 10240) body += "x=y&z <b>\xc3\xa9</b> \"q\" 'q'\r\n";
    // This form is complete and is used twice: first without the cookie, where it must fail, and
    // then with it, where it must pass. The cookie is therefore the only difference.
    Form good = {{"_token", s.token}, {"title", title}, {"body", body}, {"views", "7"}};

    // Without the token, with another token, or without the cookie: 403, nothing stored.
    const struct {
        const char *what;
        Form form;
        bool cookie;
    } refused[] = {
        {"no token", {{"title", title}}, true},
        {"another token", {{"_token", std::string(64, 'a')}, {"title", title}}, true},
        {"no cookie", good, false},
    };
    for (const auto &c : refused) {
        auto reply = s.post("/post/edit", c.form, c.cookie);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, 403) << c.what;
        EXPECT_TRUE(s.table("post").rows.empty()) << c.what;
    }

    auto saved = s.post("/post/edit", good);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 303);
    // The address is relative, so from /post/edit it leads to /post/list.
    EXPECT_EQ(saved->headers["location"], "list");
    std::string stored = body;  // line ends of a form arrive as CR LF and are kept as LF
    // Removes the CR of each pair and leaves the LF, so the body begins "\nfirst line\n" in the
    // table.
    for (size_t at; (at = stored.find("\r\n")) != std::string::npos;) stored.erase(at, 1);
    EXPECT_EQ(s.table("post").rows, (Rows{{"1", title, stored, "7"}}));

    // Shown escaped; the form gives the stored text back.
    auto list = s.get("/post/list");
    ASSERT_TRUE(list);
    EXPECT_NE(list->body.find("&quot;quoted&quot; &#39;single&#39; &lt;script&gt;alert(1)&lt;/script&gt; "
                              "a=b&amp;c=d caf\xc3\xa9"),
              std::string::npos)
        << list->body;
    // The title holds a script element, so finding it unescaped would mean that the list page runs
    // what a user typed.
    EXPECT_EQ(list->body.find("<script>alert"), std::string::npos);
    auto edit = s.get("/post/edit?id=1");
    ASSERT_TRUE(edit);
    // An HTML parser drops a line break that directly follows the opening textarea tag. The page
    // therefore writes one extra, and the break the stored text begins with survives: two in the
    // page, one in the field.
    EXPECT_NE(edit->body.find("rows=\"8\">\n\nfirst line\n"), std::string::npos);

    // A refused field: 422, the typed text kept beside its reason, nothing changed.
    auto bad = s.post("/post/edit", {{"_token", s.token}, {"id", "1"}, {"title", "new <i>"},
                                     {"body", "b"}, {"views", "12x"}});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 422);
    EXPECT_NE(bad->body.find("value=\"new &lt;i&gt;\""), std::string::npos) << bad->body;
    EXPECT_NE(bad->body.find("value=\"12x\"> <span class=\"error\" id=\"field-views-error\">must be a "
                             "whole number</span>"),
              std::string::npos)
        << bad->body;
    // The title and body in the refused form were acceptable by themselves, but one bad field
    // keeps the whole record as it was.
    EXPECT_EQ(s.table("post").rows, (Rows{{"1", title, stored, "7"}}));

    // Deleting: never by GET, and a POST asks to confirm first.
    ASSERT_TRUE(s.get("/post/edit?id=1&_delete=1&_confirm=1"));
    EXPECT_EQ(s.table("post").rows.size(), 1u);
    // With _delete but no _confirm the reply is the question, and the record stays. The next
    // request adds _confirm and removes it.
    auto ask = s.post("/post/edit", {{"_token", s.token}, {"id", "1"}, {"_delete", "1"}});
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->status, 200);
    EXPECT_NE(ask->body.find("<h1>Delete post 1?</h1>"), std::string::npos) << ask->body;
    EXPECT_EQ(s.table("post").rows.size(), 1u);
    auto gone = s.post("/post/edit",
                       {{"_token", s.token}, {"id", "1"}, {"_delete", "1"}, {"_confirm", "1"}});
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 303);
    EXPECT_TRUE(s.table("post").rows.empty());
    auto missing = s.get("/post/edit?id=1");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(s.server->interrupt(), 0);
}

TEST(ScaffoldServe, SingleRecordIsShownAndUpdated) {
    ServedScaffold s({"--single", "generate", "scaffold", "site", "name:string", "open:bool"});
    ASSERT_TRUE(s.server->ready(s.port, "/site/show")) << s.server->err();
    auto show = s.get("/site/show");
    ASSERT_TRUE(show);
    EXPECT_EQ(show->status, 200);
    // No record is stored yet, as the empty table below shows, so this is the form with its
    // defaults. The match ends right after the value, so a checked attribute following it would
    // fail the test.
    EXPECT_NE(show->body.find("name=\"open\" data-type=\"bool\" value=\"1\">"), std::string::npos)
        << show->body;

    // The cookie from the page above goes along, but the form has no _token field, and the cookie
    // alone is not enough.
    auto refused = s.post("/site/update", {{"name", "x"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    auto byGet = s.get("/site/update?name=x");
    ASSERT_TRUE(byGet);
    EXPECT_EQ(byGet->status, 405);
    EXPECT_TRUE(s.table("site").rows.empty());

    // The first round makes the record and the second changes it. Both must leave a single row
    // with id 1, so an update never adds another.
    for (const auto &[name, open] : {std::pair<std::string, std::string>{"Caf\xc3\xa9 & co", "1"},
                                     {"Renamed <b>", ""}}) {
        Form form = {{"_token", s.token}, {"name", name}};
        // A browser sends nothing for an unticked box, so the second round leaves the field out,
        // and the stored flag must go from "1" to "0" instead of keeping its old value.
        if (!open.empty()) form.push_back({"open", open});
        auto updated = s.post("/site/update", form);
        ASSERT_TRUE(updated);
        EXPECT_EQ(updated->status, 303);
        EXPECT_EQ(updated->headers["location"], "show");
        EXPECT_EQ(s.table("site").rows, (Rows{{"1", name, open.empty() ? "0" : "1"}}));
    }
    show = s.get("/site/show");
    ASSERT_TRUE(show);
    EXPECT_NE(show->body.find("value=\"Renamed &lt;b&gt;\""), std::string::npos) << show->body;
    // The list and edit pages of one record lead to its show page.
    for (const char *page : {"/site/list", "/site/edit", "/site/edit?id=1"}) {
        auto led = s.get(page);
        ASSERT_TRUE(led) << page;
        // The redirect itself is checked, not the page it leads to. The address with an id is sent
        // on in the same way as those without.
        EXPECT_EQ(led->status, 302) << page << led->body;
        EXPECT_EQ(led->headers["location"], "show") << page;
    }
    EXPECT_EQ(s.server->interrupt(), 0);
}

}  // namespace
