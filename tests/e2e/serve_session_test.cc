// Sessions and form login end to end: the built quor serves an application
// whose login pages come from `quor generate auth`, over raw HTTP. The
// session cookie's flags, a new id at login (a planted id is worthless), the
// way to the login page and back, the JSON 401, the form token tied to the
// session, the flash shown once, logout, the failed-login limit through the
// form, forged, expired, repeated and malformed cookies, the 403 page, and
// no session id in the log. Then two instances on one PostgreSQL database
// share a login.
#include <gtest/gtest.h>

#include "qel/database.h"
#include "quor/session_hash.h"
#include "rux/strings.h"
#include "support/form_client.h"
#include "support/login_app.h"
#include "support/pdb_cluster.h"
#include "support/quor_run.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

const char kController[] =
    "#include \"quor.h\"\n"
    "#include <string.h>\n"
    "\n"
    "/* Who is logged in, the visits counted in the session, and the flash. */\n"
    "static void who(QuorRequest *rq) {\n"
    "    const char *user = quorGetUser(rq);\n"
    "    const char *seen = quorGetSession(rq, \"visits\");\n"
    "    char next[16];\n"
    "    snprintf(next, sizeof next, \"%d\", seen ? atoi(seen) + 1 : 1);\n"
    "    quorSetSession(rq, \"visits\", next);\n"
    "    quorSetHeader(rq, \"Content-Type\", \"text/plain\");\n"
    "    quorWriteFmt(rq, \"user=%s visits=%s can-edit=%d\\n\", user ? user : \"-\", next,\n"
    "                 quorCan(rq, \"edit\"));\n"
    "    quorWriteFlash(rq);\n"
    "}\n"
    "\n"
    "static void token(QuorRequest *rq) {\n"
    "    quorSetHeader(rq, \"Content-Type\", \"text/plain\");\n"
    "    quorWrite(rq, quorGetFormToken(rq));\n"
    "}\n"
    "\n"
    "static void save(QuorRequest *rq) {\n"
    "    if (!quorCheckFormToken(rq)) {\n"
    "        quorSetStatus(rq, 403);\n"
    "        quorWrite(rq, \"bad token\");\n"
    "        return;\n"
    "    }\n"
    "    quorFlash(rq, \"notice\", \"Post saved.\");\n"
    "    quorRedirect(rq, 303, \"/post/who\");\n"
    "}\n"
    "\n"
    "QUOR_EXPORT int quor_controller_shop_post(HttpRoute *route, RuxModule *module) {\n"
    "    (void) module;\n"
    "    quorDefineAction(route, \"/post/who\", who);\n"
    "    quorDefineAction(route, \"/post/token\", token);\n"
    "    quorDefineAction(route, \"/post/save\", save);\n"
    "    return 0;\n"
    "}\n";

// alice (md5 hash) may edit, bob (Blowfish) may not; /admin asks for "edit".
std::string formConfig(const std::string &database) {
    return sfmt("{ name: 'shop', quor: { database: '%s' },\n"
                "  http: { auth: { type: 'form', realm: 'shop', require: true,\n"
                "      limits: { failures: 4, period: 60, block: 60 },\n"
                "      users: { alice: { password: '%s', roles: ['editor'] },\n"
                "               bob: { password: '%s', roles: [] } },\n"
                "      roles: { editor: ['edit'] } },\n"
                "    routes: [ { name: 'admin', prefix: '/admin', auth: { require: ['edit'] } } ] } }\n",
                database.c_str(), md5Hash("alice", "shop", "alice-pw").c_str(),
                blowfishHash("bob", "shop", "bob-pw").c_str());
}

/// The shop application with the generated login pages.
struct SessionApp {
    explicit SessionApp(const std::string &database) {
        dir.write("shop/controllers/post.c", kController);
        dir.write("shop/quor.json", formConfig(database));
        path = dir.join("shop");
        QuorResult generated = runQuor(path, {"generate", "auth"}, home.path);
        EXPECT_EQ(generated.status, 0) << generated.out << generated.err;
    }
    TempDir dir, home;
    std::string path;
};

class ServeSession : public testing::Test {
  protected:
    void start(const std::string &database = "sdb://db/shop.sdb") {
        app = std::make_unique<SessionApp>(database);
        port = freeLoopbackPorts(1)[0];
        std::string log = app->dir.join("serve.log");
        server = std::make_unique<ServeProcess>(
            app->path, app->home.path, app->dir.path,
            std::vector<std::string>{"--log", log + ":9", "--trace", log + ":9", "serve",
                                     "127.0.0.1:" + std::to_string(port)});
        ASSERT_TRUE(server->ready(port, "/login")) << server->out() << server->err();
    }
    std::string log() const { return app->dir.read("serve.log") + server->out() + server->err(); }

    std::unique_ptr<SessionApp> app;
    int port = 0;
    std::unique_ptr<ServeProcess> server;
};

TEST_F(ServeSession, LoginRenewsTheIdSetsSafeCookiesAndReturnsToTheWantedPage) {
    start();
    // Without a session: to the login page with the wanted URL, or 401 for JSON.
    auto away = httpSend(port, "GET", "/post/who?tag=c%20code&page=2");
    ASSERT_TRUE(away);
    EXPECT_EQ(away->status, 303);
    EXPECT_EQ(away->headers["location"], "/login?next=%2Fpost%2Fwho%3Fpage%3D2%26tag%3Dc%2520code");
    auto json = httpSend(port, "GET", "/post/who", "", "", "Accept: application/json\r\n");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, 401);
    EXPECT_EQ(json->body, "{\"error\":\"login required\"}");
    EXPECT_EQ(json->headers.count("www-authenticate"), 0u);

    // bob's own session id, planted in alice's browser: her login gets a new
    // id, and the planted one is over.
    Visitor bob;
    auto bobIn = logIn(port, bob, "bob", "bob-pw");
    ASSERT_TRUE(bobIn);
    ASSERT_EQ(bobIn->status, 303);
    std::string planted = bob.session;
    ASSERT_EQ(planted.size(), 64u);
    Visitor visitor;
    visitor.cookie = "quor_session=" + planted;

    auto wrong = logIn(port, visitor, "alice", "nope");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_NE(wrong->body.find("Wrong user name or password."), std::string::npos) << wrong->body;
    EXPECT_EQ(cookieSet(*wrong, "quor_session"), "(none)");

    auto right = logIn(port, visitor, "alice", "alice-pw", "%2Fpost%2Fwho%3Fpage%3D2");
    ASSERT_TRUE(right);
    ASSERT_EQ(right->status, 303) << right->body;
    EXPECT_EQ(right->headers["location"], "/post/who?page=2");
    EXPECT_EQ(visitor.session.size(), 64u);
    EXPECT_NE(visitor.session, planted) << "the session id was not renewed at login";
    EXPECT_EQ(right->headers["set-cookie"],
              "quor_session=" + visitor.session + "; Path=/; HttpOnly; SameSite=Lax");

    // The new id is logged in and keeps values; the planted one is gone.
    for (int visit = 1; visit <= 2; visit++) {
        auto who = httpSend(port, "GET", "/post/who", visitor.cookie);
        ASSERT_TRUE(who);
        EXPECT_EQ(who->status, 200);
        EXPECT_EQ(who->body, sfmt("user=alice visits=%d can-edit=1\n", visit));
    }
    auto old = httpSend(port, "GET", "/post/who", "quor_session=" + planted);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 303);

    // Only paths of this site are followed after a login.
    for (const char *next : {"%2F%2Fevil.example%2F", "https%3A%2F%2Fevil.example%2F", "%2F%5Cevil"}) {
        Visitor other;
        auto reply = logIn(port, other, "alice", "alice-pw", next);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->headers["location"], "/") << next;
    }

    // The session id reaches no log line, even traced at level 9.
    std::string logged = log();
    EXPECT_NE(logged.find("/post/who"), std::string::npos) << "the trace is off";
    EXPECT_EQ(logged.find(visitor.session), std::string::npos);
    EXPECT_EQ(logged.find(planted), std::string::npos);
    EXPECT_EQ(logged.find("alice-pw"), std::string::npos);
    EXPECT_EQ(server->interrupt(), 0) << log();
}

TEST_F(ServeSession, FormTokenFlashLogoutAndTheForbiddenPage) {
    start();
    Visitor alice;
    auto in = logIn(port, alice, "alice", "alice-pw");
    ASSERT_TRUE(in);
    ASSERT_EQ(in->status, 303);

    // The form token belongs to the session: none, or another's, is refused.
    auto token = httpSend(port, "GET", "/post/token", alice.cookie);
    ASSERT_TRUE(token);
    ASSERT_EQ(token->body.size(), 64u);
    EXPECT_EQ(cookieSet(*token, "quor_token"), "(none)");
    auto forged = httpSend(port, "POST", "/post/save", alice.cookie, "_token=" + std::string(64, 'a'));
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 403);
    auto saved = httpSend(port, "POST", "/post/save", alice.cookie, "_token=" + token->body);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 303);

    // The flash shows on the next page, once.
    auto first = httpSend(port, "GET", "/post/who", alice.cookie);
    ASSERT_TRUE(first);
    EXPECT_NE(first->body.find("<p class=\"flash flash-notice\" role=\"status\">Post saved.</p>"),
              std::string::npos)
        << first->body;
    auto second = httpSend(port, "GET", "/post/who", alice.cookie);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body.find("Post saved."), std::string::npos) << second->body;

    // bob may log in but not open /admin: the application's 403 page.
    Visitor bob;
    auto bobIn = logIn(port, bob, "bob", "bob-pw");
    ASSERT_TRUE(bobIn);
    ASSERT_EQ(bobIn->status, 303);
    auto admin = httpSend(port, "GET", "/admin/post/who", bob.cookie);
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->status, 403);
    EXPECT_NE(admin->body.find("You are logged in as bob"), std::string::npos) << admin->body;
    auto adminAlice = httpSend(port, "GET", "/admin/post/who", alice.cookie);
    ASSERT_TRUE(adminAlice);
    EXPECT_EQ(adminAlice->status, 200);

    // Logout is a POST with the token; afterwards the old id gets the login page.
    auto page = httpSend(port, "GET", "/logout", alice.cookie);
    ASSERT_TRUE(page);
    auto refused = httpSend(port, "POST", "/logout", alice.cookie, "");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    auto out = httpSend(port, "POST", "/logout", alice.cookie, "_token=" + formToken(page->body));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 303);
    EXPECT_EQ(out->headers["location"], "login");
    std::string after = cookieSet(*out, "quor_session");
    EXPECT_NE(after, alice.session);
    auto gone = httpSend(port, "GET", "/post/who", alice.cookie);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 303);
    auto shown = httpSend(port, "GET", "/login", "quor_session=" + after);
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->body.find("You are logged out."), std::string::npos) << shown->body;
    EXPECT_EQ(server->interrupt(), 0) << log();
}

TEST_F(ServeSession, BadExpiredAndForgedCookiesAreNoSession) {
    start();
    Visitor alice;
    auto in = logIn(port, alice, "alice", "alice-pw");
    ASSERT_TRUE(in);
    ASSERT_EQ(in->status, 303);
    std::string id = alice.session;
    const std::string cookies[] = {
        "quor_session=" + std::string(64, '0'),                      // forged
        "quor_session=" + id + "; quor_session=" + id,               // repeated
        "quor_session=" + id + "0",                                  // too long by one
        "quor_session=" + std::string(3000, 'a'),                    // far too long
        "quor_session=" + id.substr(0, 63) + "G",                    // not hexadecimal
        "quor_session=" + sreplace(id, "a", "A"),                    // another spelling
        "quor_session=",                                             // empty
        "quor_session",                                              // no value
        "quor_session=%00" + id.substr(3),                           // control bytes
    };
    for (const std::string &cookie : cookies) {
        auto reply = httpSend(port, "GET", "/post/who", cookie);
        ASSERT_TRUE(reply) << cookie;
        EXPECT_EQ(reply->status, 303) << cookie;
    }
    auto still = httpSend(port, "GET", "/post/who", "theme=dark; " + alice.cookie + "; x=y");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, 200) << "the cookies above spoilt the session";

    // Its row made old, as the clock would: it is over.
    {
        QelDatabase *db = qelOpen(app->dir.join("shop/db/shop.sdb"), "sdb", 0);
        ASSERT_NE(db, nullptr);
        QelQuery *q = qelQuery(db, "_QuorSessions");
        qelWhere(q, "token_hash", "=", quorSha256Hex(id).c_str());
        QelRecord *rec = qelNext(q);
        ASSERT_NE(rec, nullptr);
        std::string rowId = qelGetField(rec, "id");
        qelEndQuery(q);
        QelRecord *row = qelReadRec(db, "_QuorSessions", rowId.c_str());
        ASSERT_NE(row, nullptr);
        qelSetField(row, "seen", "1000");
        EXPECT_EQ(qelUpdateRec(db, row), 0);
        qelFreeRec(db, row);
        qelClose(db);
    }
    auto expired = httpSend(port, "GET", "/post/who", alice.cookie);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 303);
    EXPECT_EQ(server->interrupt(), 0) << log();
}

TEST_F(ServeSession, FailedLoginsThroughTheFormGet429) {
    start();
    const char *from = "127.0.0.9";
    for (int i = 0; i < 4; i++) {
        Visitor guess;
        auto reply = logIn(port, guess, "alice", "guess" + std::to_string(i), "", from);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 401) << i;
    }
    Visitor blocked;
    auto reply = logIn(port, blocked, "alice", "alice-pw", "", from);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 429);
    EXPECT_FALSE(reply->headers["retry-after"].empty());
    EXPECT_EQ(cookieSet(*reply, "quor_session"), "(none)");
    // Another address still logs in.
    Visitor other;
    auto fine = logIn(port, other, "alice", "alice-pw", "", "127.0.0.10");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 303);
    EXPECT_EQ(server->interrupt(), 0) << log();
}

TEST(ServeSessionPdb, TwoInstancesOnOneDatabaseShareTheLogin) {
    std::string cluster;
    PDB_REQUIRE_CLUSTER(cluster);
    PdbSchema schema(cluster);
    ASSERT_TRUE(schema.ok());
    SessionApp app(schema.url);
    std::vector<int> ports = freeLoopbackPorts(2);
    app.dir.write("first/.log", "");
    app.dir.write("second/.log", "");
    ServeProcess first(app.path, app.home.path, app.dir.join("first"),
                       {"serve", "127.0.0.1:" + std::to_string(ports[0])});
    ServeProcess second(app.path, app.home.path, app.dir.join("second"),
                        {"serve", "127.0.0.1:" + std::to_string(ports[1])});
    ASSERT_TRUE(first.ready(ports[0], "/login")) << first.out() << first.err();
    ASSERT_TRUE(second.ready(ports[1], "/login")) << second.out() << second.err();

    Visitor alice;
    auto in = logIn(ports[0], alice, "alice", "alice-pw");
    ASSERT_TRUE(in);
    ASSERT_EQ(in->status, 303) << in->body;
    // The other instance knows the session: its token, the save and the flash.
    auto token = httpSend(ports[1], "GET", "/post/token", alice.cookie);
    ASSERT_TRUE(token);
    ASSERT_EQ(token->status, 200);
    auto saved = httpSend(ports[1], "POST", "/post/save", alice.cookie, "_token=" + token->body);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 303);
    auto who = httpSend(ports[0], "GET", "/post/who", alice.cookie);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->status, 200);
    EXPECT_NE(who->body.find("user=alice"), std::string::npos) << who->body;
    EXPECT_NE(who->body.find("Post saved."), std::string::npos) << who->body;
    EXPECT_EQ(first.interrupt(), 0) << first.err();
    EXPECT_EQ(second.interrupt(), 0) << second.err();
}

}  // namespace
