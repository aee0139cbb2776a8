// The request API that actions and pages call through quor.h, and the filing
// of actions under their route's prefix.
#include "quor/request.h"

#include <gtest/gtest.h>

#include "http/route.h"
#include "qel/database.h"
#include "quor/route.h"
#include "support/quor_run.h"

namespace {

// Exercises the request API on QuorRequest and HttpRoute objects built on the stack, with no
// server running. Writers append to the body, getters read params and headers, and setters change
// status, headers and redirect, so the tests call them and compare fields. Actions are filed in
// the route by quorDefineAction and fetched by quorLookupAction; the two actions here write
// different words, so a body tells which one ran. The database test needs a home directory as
// well, because the handle is opened below it and shared through the route.
void firstAction(QuorRequest *rq) {
    quorWrite(rq, "first");
}
void secondAction(QuorRequest *rq) {
    quorWrite(rq, "second");
}

}  // namespace

TEST(Request, WritesAppendToTheBody) {
    QuorRequest rq;
    quorWrite(&rq, "a<b ");
    // The block has a NUL in the middle and no terminator, so sizeof gives 3 and the length
    // argument alone decides how much is written.
    const char block[] = {'x', '\0', 'y'};
    quorWriteBlock(&rq, block, sizeof block);
    quorWriteFmt(&rq, " %d-%s ", 42, "<i>");
    quorWriteSafe(&rq, "Tom & \"Jerry\" <b>'s</b>");
    // The length 15 keeps the NUL in the expected text: 4 bytes, then the 3 of the block, then the
    // 8 of " 42-<i> ". Without it the string would end after "x". The <i> stays raw because only
    // quorWriteSafe escapes.
    EXPECT_EQ(rq.body, std::string("a<b x\0y 42-<i> ", 15) +
                           "Tom &amp; &quot;Jerry&quot; &lt;b&gt;&#39;s&lt;/b&gt;");
}

TEST(Request, NullArgumentsAreIgnored) {
    QuorRequest rq;
    quorWrite(&rq, nullptr);
    quorWriteBlock(&rq, nullptr, 4);
    quorWriteFmt(&rq, nullptr);
    quorWriteSafe(&rq, nullptr);
    quorWrite(nullptr, "x");
    quorSetHeader(&rq, "X-A", nullptr);
    quorRedirect(&rq, 302, nullptr);
    EXPECT_EQ(rq.body, "");
    EXPECT_TRUE(rq.responseHeaders.empty());
    EXPECT_EQ(rq.status, 200);
    EXPECT_EQ(quorGetParam(nullptr, "a", "dflt"), std::string("dflt"));
    EXPECT_EQ(quorGetMethod(nullptr), nullptr);
}

TEST(Request, ParamsAndHeadersStayValidForTheRequest) {
    QuorRequest rq;
    rq.method = "POST";
    rq.path = "/post/edit";
    rq.params = {{"id", "7"}, {"title", ""}};
    rq.headers = {{"content-type", "text/plain"}};
    const char *id = quorGetParam(&rq, "id", nullptr);
    const char *fallback = "none";
    // Both sides are plain pointers, so this compares addresses: the caller's own fallback comes
    // back, not a copy. A param that is present but empty does not fall back.
    EXPECT_EQ(quorGetParam(&rq, "missing", fallback), fallback);
    EXPECT_STREQ(quorGetParam(&rq, "title", fallback), "");
    // Inserting into a std::map leaves existing nodes in place, so the pointer taken before these
    // 100 additions must still be the one returned after them.
    for (int i = 0; i < 100; ++i) rq.params["p" + std::to_string(i)] = "v";
    EXPECT_EQ(quorGetParam(&rq, "id", nullptr), id);
    EXPECT_STREQ(id, "7");
    EXPECT_STREQ(quorGetHeader(&rq, "Content-Type"), "text/plain");
    EXPECT_EQ(quorGetHeader(&rq, "Accept"), nullptr);
    EXPECT_STREQ(quorGetMethod(&rq), "POST");
    EXPECT_STREQ(quorGetPath(&rq), "/post/edit");
}

TEST(Request, HeadersReplaceByNameAndKeepOrder) {
    QuorRequest rq;
    quorSetHeader(&rq, "X-One", "1");
    quorSetHeader(&rq, "Content-Type", "text/html");
    // Names match without regard to case, so this replaces the text/html entry, and the later
    // spelling is the one kept.
    quorSetHeader(&rq, "content-type", "application/json");
    // A line break would let a value add headers of its own: refused.
    quorSetHeader(&rq, "X-Evil", "a\r\nSet-Cookie: b");
    quorSetHeader(&rq, "X-Evil\n", "a");
    // A colon ends the name in a header line, so a name that contains one is refused too.
    quorSetHeader(&rq, "X-Evil: a", "b");
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(rq.responseHeaders, (Headers{{"X-One", "1"}, {"content-type", "application/json"}}));
}

TEST(Request, StatusAndRedirect) {
    struct Case {
        // Codes such as 301, 303 and 308 are kept; 200, 0 and 399 are not accepted for a redirect
        // and become 302.
        int given, status;
    } cases[] = {{301, 301}, {303, 303}, {308, 308}, {200, 302}, {0, 302}, {399, 302}};
    for (const auto &c : cases) {
        QuorRequest rq;
        quorRedirect(&rq, c.given, "/post/list?x=1");
        EXPECT_EQ(rq.status, c.status) << c.given;
        EXPECT_EQ(rq.redirect, Text("/post/list?x=1"));
        ASSERT_EQ(rq.responseHeaders.size(), 1u);
        EXPECT_EQ(rq.responseHeaders[0].second, "/post/list?x=1");
    }
    QuorRequest rq;
    // A refused target leaves the request as it was: no redirect, and the status still 200.
    quorRedirect(&rq, 302, "/a\r\nX: y");
    EXPECT_EQ(rq.redirect, std::nullopt);
    EXPECT_EQ(rq.status, 200);
    quorSetStatus(&rq, 404);
    // Neither 7 nor 1000 is accepted as a status, so the 404 set before them stays.
    quorSetStatus(&rq, 7);
    quorSetStatus(&rq, 1000);
    EXPECT_EQ(rq.status, 404);
}

// The key is the prefix and the path joined with one slash and starting with one: "blog" and
// "post" give "/blog/post", while the prefix "/" adds nothing.
TEST(Request, ActionsAreFiledUnderTheRoutePrefix) {
    struct Case {
        Text prefix;
        const char *path, *key;
    } cases[] = {
        {std::nullopt, "/post/list", "/post/list"},
        {std::nullopt, "post/list", "/post/list"},
        {Text("/blog"), "/post/list", "/blog/post/list"},
        {Text("/blog/"), "/post/list", "/blog/post/list"},
        {Text("blog"), "post", "/blog/post"},
        {Text("/"), "/index", "/index"},
    };
    for (const auto &c : cases) {
        HttpRoute route;
        route.prefix = c.prefix;
        quorDefineAction(&route, c.path, firstAction);
        // The route started without a record, so quorDefineAction had to create it.
        ASSERT_NE(route.quorRoute, nullptr);
        EXPECT_EQ(route.quorRoute->actions.size(), 1u);
        EXPECT_EQ(quorLookupAction(&route, c.key), firstAction) << c.key;
    }
}

TEST(Request, LaterDefinitionReplacesAndExistingRecordIsKept) {
    HttpRoute route;
    route.quorRoute = std::make_shared<QuorRoute>();
    route.quorRoute->appName = "blog";
    quorDefineAction(&route, "/post/list", firstAction);
    quorDefineAction(&route, "/post/list", secondAction);
    quorDefineAction(&route, "/post/x", nullptr);
    quorDefineAction(nullptr, "/post/y", firstAction);
    EXPECT_EQ(route.quorRoute->appName, "blog");
    EXPECT_EQ(route.quorRoute->actions.size(), 1u);
    QuorRequest rq;
    quorLookupAction(&route, "/post/list")(&rq);
    EXPECT_EQ(rq.body, "second");
    EXPECT_EQ(quorLookupAction(&route, "/post/x"), nullptr);
}

// quorGetDatabase opens the route's configured database once, below the
// application's home; a route that configures none has none.
TEST(Request, DatabaseOfTheRouteIsOpenedOnceAndShared) {
    TempDir home;
    for (const std::string file : {"data/blog.sdb", "db/app.mdb"}) {
        SCOPED_TRACE(file);
        std::string provider = file.substr(file.size() - 3);
        HttpRoute route;
        route.home = home.path;
        route.quorRoute = std::make_shared<QuorRoute>();
        route.quorRoute->databaseUrl = provider + "://" + file;
        QuorRequest first, second;
        first.route = second.route = &route;
        QelDatabase *db = quorGetDatabase(&first);
        ASSERT_NE(db, nullptr);
        // The handle hangs on the route, so a second request of the same route gets the same
        // pointer.
        EXPECT_EQ(quorGetDatabase(&second), db);
        EXPECT_EQ(std::string(db->provider), provider);
        EXPECT_TRUE(home.exists(file));
        // What one request writes, the next one reads.
        ASSERT_EQ(qelAddTable(db, "post"), 0);
        EXPECT_EQ(qelCountRecs(quorGetDatabase(&second), "post"), 0);
    }

    // Configured nowhere: null, and no file appears.
    HttpRoute unset;
    unset.home = home.path + "/unset";
    unset.quorRoute = std::make_shared<QuorRoute>();
    QuorRequest plain;
    plain.route = &unset;
    EXPECT_EQ(quorGetDatabase(&plain), nullptr);
    EXPECT_FALSE(home.exists("unset"));

    // No route, no framework record, or a URL that names no provider: no database.
    QuorRequest outside;
    EXPECT_EQ(quorGetDatabase(&outside), nullptr);
    EXPECT_EQ(quorGetDatabase(nullptr), nullptr);
    // The same request now meets a route without a record, then one whose URL lacks a provider;
    // both must give null.
    HttpRoute bare;
    outside.route = &bare;
    EXPECT_EQ(quorGetDatabase(&outside), nullptr);
    bare.home = home.path;
    bare.quorRoute = std::make_shared<QuorRoute>();
    bare.quorRoute->databaseUrl = "nowhere";
    EXPECT_EQ(quorGetDatabase(&outside), nullptr);
}
