// What an application answers at, end to end: every route of the host,
// whichever one route selection would pick for a command, and the views
// below their folder; and the commands that keep users, roles and the
// database work on the application's own quor.json and database, never on
// a route's home.
#include <gtest/gtest.h>

#include "support/quor_run.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

const char kController[] =
    "#include \"quor.h\"\n"
    "static void show(QuorRequest *rq) { quorWrite(rq, \"note\"); }\n"
    "QUOR_EXPORT int quor_controller_routes_note(HttpRoute *route, RuxModule *module) {\n"
    "    (void) module;\n"
    "    quorDefineAction(route, \"/note/show\", show);\n"
    "    return 0;\n"
    "}\n";

struct RoutesApp {
    explicit RoutesApp(const std::string &routes) {
        dir.write("routes/quor.json",
                  "{ name: 'routes', quor: { database: 'sdb://db/app.sdb' },\n"
                  "  http: { routes: [ " + routes + " ] } }\n");
        dir.write("routes/controllers/note.c", kController);
        dir.write("routes/dist/page.quor", "<p>page</p>");
        path = dir.join("routes");
    }
    QuorResult run(const std::vector<std::string> &args) const { return runQuor(path, args, home.path); }
    TempDir dir, home;
    std::string path;
};

}  // namespace

// The later route is similar to the default one (same folders), so route
// selection picks it alone; the default route must still answer, and so
// must the further route, from its own folders when it has a home.
TEST(ServeRoutes, EveryRouteOfTheHostIsServed) {
    struct Case {
        const char *route;
        std::vector<std::string> answering;
    };
    const Case cases[] = {
        {"{ name: 'admin', prefix: '/admin' }", {"/note/show", "/page", "/admin/note/show", "/admin/page"}},
        {"{ name: 'admin', prefix: '/admin', home: 'admin' }", {"/note/show", "/page", "/admin/inside"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.route);
        RoutesApp app(c.route);
        app.dir.write("routes/admin/dist/inside.quor", "<p>inside</p>");
        int port = freeLoopbackPorts(1)[0];
        ServeProcess server(app.path, app.home.path, app.dir.path,
                            {"serve", "127.0.0.1:" + std::to_string(port)});
        ASSERT_TRUE(server.ready(port, "/page")) << server.out() << server.err();
        for (const std::string &target : c.answering) {
            auto reply = rawHttpGet(port, target);
            ASSERT_TRUE(reply) << target;
            EXPECT_EQ(reply->status, 200) << target << "\n" << reply->body;
        }
        EXPECT_EQ(rawHttpGet(port, "/note/show")->body, "note");
        EXPECT_EQ(server.interrupt(), 0);
    }
}

TEST(ServeRoutes, CommandsKeepToTheApplicationsOwnFiles) {
    RoutesApp app("{ name: 'admin', prefix: '/admin', home: 'admin', auth: { require: ['edit'] } }");
    app.dir.write("routes/migrations/202601010000000_create_note.c",
                  "#include \"quor.h\"\n"
                  "static int up(QelDatabase *db) { return qelAddTable(db, \"note\"); }\n"
                  "static int down(QelDatabase *db) { return qelRemoveTable(db, \"note\"); }\n"
                  "QUOR_EXPORT int quor_migration_create_note(QelDatabase *db, RuxModule *m) {\n"
                  "    (void) m; db->forward = up; db->backward = down; return 0;\n}\n");

    QuorResult status = app.run({"migrate", "status"});
    ASSERT_EQ(status.status, 0) << status.out << status.err;
    EXPECT_EQ(status.out, "pending  202601010000000 202601010000000_create_note.c\n");
    EXPECT_FALSE(app.dir.exists("routes/db/app.sdb")) << "status makes no database";
    EXPECT_FALSE(app.dir.exists("routes/admin/db"));

    QuorResult migrated = app.run({"migrate"});
    ASSERT_EQ(migrated.status, 0) << migrated.out << migrated.err;
    EXPECT_TRUE(app.dir.exists("routes/db/app.sdb"));
    EXPECT_FALSE(app.dir.exists("routes/admin/db"));
    status = app.run({"migrate", "status"});
    EXPECT_EQ(status.out, "applied  202601010000000 202601010000000_create_note.c\n") << status.err;

    QuorResult role = app.run({"role", "add", "editor", "edit"});
    ASSERT_EQ(role.status, 0) << role.out << role.err;
    QuorResult edit = app.run({"edit", "quor.keep=true"});
    ASSERT_EQ(edit.status, 0) << edit.out << edit.err;
    EXPECT_FALSE(app.dir.exists("routes/admin/quor.json"));
    std::string config = app.dir.read("routes/quor.json");
    EXPECT_NE(config.find("\"editor\""), std::string::npos) << config;
    EXPECT_NE(config.find("\"keep\": true"), std::string::npos) << config;
    EXPECT_NE(config.find("\"admin\""), std::string::npos) << "the routes stay: " << config;
}

// A view answers at its path below the views folder, extension included;
// a page of the documents of the same path comes first, and layouts are
// never answered on their own.
TEST(ServeRoutes, ViewsAnswerAtTheirPath) {
    RoutesApp app("{ name: 'admin', prefix: '/admin' }");
    app.dir.write("routes/views/post/list.quor", "<p>view <%= \"two\" %></p>");
    app.dir.write("routes/views/both.quor", "<p>view</p>");
    app.dir.write("routes/dist/both.quor", "<p>page</p>");
    app.dir.write("routes/views/layouts/wrap.quor", "<main><%@ content %></main>");
    app.dir.write("routes/quor.json",
                  "{ name: 'routes', directories: { layouts: 'views/layouts' },\n"
                  "  http: { routes: [ { name: 'admin', prefix: '/admin' } ] } }\n");
    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app.path, app.home.path, app.dir.path, {"serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/page")) << server.out() << server.err();
    struct Case {
        const char *target;
        int status;
        const char *body;
    };
    const Case cases[] = {
        {"/post/list.quor", 200, "<p>view two</p>"},
        {"/admin/post/list.quor", 200, "<p>view two</p>"},
        {"/both.quor", 200, "<p>page</p>"},
        {"/layouts/wrap.quor", 404, nullptr},
        {"/post/missing.quor", 404, nullptr},
    };
    for (const Case &c : cases) {
        auto reply = rawHttpGet(port, c.target);
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->status, c.status) << c.target << "\n" << reply->body;
        if (c.body) {
            EXPECT_EQ(reply->body, c.body) << c.target;
        }
    }
    EXPECT_EQ(server.interrupt(), 0);
}
