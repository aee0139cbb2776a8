// Several `quor serve` instances of one application on one PostgreSQL
// database: migrated once, served by two processes on two loopback ports,
// 8 × 250 concurrent POSTs spread over both, and every row there exactly
// once as psql sees it. An unreachable database stops the start.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>

#include "support/pdb_cluster.h"
#include "support/quor_run.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

// Writes a small notes application as C source, runs it under load and compares what the clients
// were told with what the database holds. The fixture puts the controller and migration strings
// into files and points the configuration at its own schema; the tests then run the quor command
// on that directory. The load test has to migrate and compile before it starts the servers, and
// wait for both servers before it starts clients. Its threads share an atomic counter and have one
// failure slot each, which are checked after the join.
const char kController[] =
    "#include \"quor.h\"\n"
    "#include <string.h>\n"
    "\n"
    "static void add(QuorRequest *rq) {\n"
    "    QelDatabase *db = quorGetDatabase(rq);\n"
    "    QelRecord *rec = db ? qelCreateRec(db, \"note\") : NULL;\n"
    "    int rc = rec ? qelSetField(rec, \"body\", quorGetParam(rq, \"body\", \"\")) : -1;\n"
    "    if (rc >= 0) rc = qelUpdateRec(db, rec);\n"
    "    quorSetHeader(rq, \"Content-Type\", \"text/plain\");\n"
    "    if (rc < 0) {\n"
    "        quorSetStatus(rq, 500);\n"
    "        quorWriteFmt(rq, \"failed %d\", rc);\n"
    "    } else {\n"
    "        quorWriteFmt(rq, \"%s\", qelGetField(rec, \"id\"));\n"
    "    }\n"
    "    if (rec) qelFreeRec(db, rec);\n"
    "}\n"
    "\n"
    "static void count(QuorRequest *rq) {\n"
    "    quorWriteFmt(rq, \"%d\", qelCountRecs(quorGetDatabase(rq), \"note\"));\n"
    "}\n"
    "\n"
    "QUOR_EXPORT int quor_controller_notes_note(HttpRoute *route, RuxModule *module) {\n"
    "    (void) module;\n"
    "    quorDefineAction(route, \"/note/add\", add);\n"
    "    quorDefineAction(route, \"/note/count\", count);\n"
    "    return 0;\n"
    "}\n";

// The auto-increment key gives each note the id that the add action returns, and the load test
// later counts distinct ids in this column.
const char kMigration[] =
    "#include \"quor.h\"\n"
    "static int up(QelDatabase *db) {\n"
    "    if (qelAddTable(db, \"note\") < 0) return -1;\n"
    "    if (qelAddColumn(db, \"note\", \"id\", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY) < 0)\n"
    "        return -1;\n"
    "    return qelAddColumn(db, \"note\", \"body\", QEL_TYPE_TEXT, 0);\n"
    "}\n"
    "static int down(QelDatabase *db) { return qelRemoveTable(db, \"note\"); }\n"
    "QUOR_EXPORT int quor_migration_create_note(QelDatabase *db, RuxModule *module) {\n"
    "    (void) module;\n"
    "    db->forward = up;\n"
    "    db->backward = down;\n"
    "    return 0;\n"
    "}\n";

// The form goes out as given, without percent-encoding, so callers may pass only characters that
// are plain in a form, such as "body=c3-17".
std::optional<RawHttpReply> post(int port, const std::string &target, const std::string &form) {
    return rawHttpExchange(port,
                           "POST " + target +
                               " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               "Content-Length: " +
                               std::to_string(form.size()) + "\r\n\r\n" + form,
                           20);
}

/// What psql prints for a query (in a file of `dir`) against the cluster database.
std::string psql(const TempDir &dir, const std::string &cluster, const std::string &query) {
    // The query goes through a file because it holds both single and double quotes, which would
    // otherwise need escaping for the shell. Each call overwrites the same file, so calls must not
    // overlap.
    dir.write("query.sql", query);
    // The cluster's URL as psql takes it: the same libpq URI.
    std::string uri = "postgresql://" + cluster.substr(6);
    // With -qAt psql prints bare rows with "|" between columns, as in "2000|2000|2000". Standard
    // error is merged in, so a failed query shows its message in the comparison that fails.
    std::string command =
        "psql -qAt -v ON_ERROR_STOP=1 '" + uri + "' -f '" + dir.join("query.sql") + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer;
    size_t n;
    while (pipe && (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    // Trailing newlines are then stripped, so callers compare with the bare value.
    if (pipe) pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

/// The notes application in a temporary directory, its database a schema
/// of its own in the test cluster.
class PdbServe : public testing::Test {
  protected:
    void SetUp() override {
        // Has to come first, since the schema is created from the cluster URL.
        PDB_REQUIRE_CLUSTER(cluster);
        schema = std::make_unique<PdbSchema>(cluster);
        // A fatal failure in SetUp keeps googletest from running the test body, so no test starts
        // without its schema.
        ASSERT_TRUE(schema->ok()) << "cannot reach the PostgreSQL cluster at " << cluster;
        dir.write("notes/controllers/note.c", kController);
        dir.write("notes/migrations/20250101000000_create_note.c", kMigration);
        dir.write("notes/quor.json", "{ name: 'notes', quor: { database: '" + schema->url + "' } }");
        app = dir.join("notes");
    }

    std::string cluster;
    // The servers are locals of the test body, so they are destroyed before the schema and
    // directories held here.
    std::unique_ptr<PdbSchema> schema;
    TempDir dir, home;
    std::string app;
};

TEST_F(PdbServe, TwoInstancesStoreEveryPostExactlyOnce) {
    // Run once, before either server exists, so both find the note table in place.
    QuorResult migrated = runQuor(app, {"migrate"}, home.path);
    ASSERT_EQ(migrated.status, 0) << migrated.out << migrated.err;
    QuorResult compiled = runQuor(app, {"compile"}, home.path);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;

    std::vector<int> ports = freeLoopbackPorts(2);
    dir.write("first/.log", "");
    dir.write("second/.log", "");
    ServeProcess first(app, home.path, dir.join("first"), {"serve", "127.0.0.1:" + std::to_string(ports[0])});
    ServeProcess second(app, home.path, dir.join("second"),
                        {"serve", "127.0.0.1:" + std::to_string(ports[1])});
    // The readiness path runs a query on the note table, so it exercises the database as well as
    // the port.
    ASSERT_TRUE(first.ready(ports[0], "/note/count")) << first.out() << first.err();
    ASSERT_TRUE(second.ready(ports[1], "/note/count")) << second.out() << second.err();

    constexpr int kClients = 8, kPosts = 250;
    std::atomic<int> stored{0};
    // One slot per client, and the vector is not resized while threads run, so each thread writes
    // its own string without a lock. The counter is shared by all of them and is therefore atomic.
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; client++) {
        // The client number is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        clients.emplace_back([&, client] {
            for (int i = 0; i < kPosts; i++) {
                // Even and odd clients start on different ports and then alternate, so each sends
                // 125 posts to either server, 1000 per server in total.
                int port = ports[static_cast<size_t>((client + i) % 2)];
                std::string body = "c" + std::to_string(client) + "-" + std::to_string(i);
                auto reply = post(port, "/note/add", "body=" + body);
                if (reply && reply->status == 200) {
                    stored++;
                } else if (failures[static_cast<size_t>(client)].empty()) {
                    // Only the first failure of a client is kept, since an empty slot means none
                    // so far. A record that could not be created would read "c3-17: 500 failed
                    // -1".
                    failures[static_cast<size_t>(client)] =
                        body + ": " + (reply ? std::to_string(reply->status) + " " + reply->body
                                             : "no reply");
                }
            }
        });
    }
    for (std::thread &client : clients) client.join();
    for (const std::string &failure : failures) EXPECT_EQ(failure, "");
    EXPECT_EQ(stored, kClients * kPosts);

    // Every body once, every id once, nothing else.
    std::string table = "\"" + schema->name + "\".note";
    // A body stored twice would lift the first count above the second, and a lost one would leave
    // the counts below 2000.
    EXPECT_EQ(psql(dir, cluster, "SELECT count(*), count(DISTINCT body), count(DISTINCT id) FROM " +
                                table),
              "2000|2000|2000");
    // Looks for bodies outside c0-0 to c7-249. With 2000 distinct bodies already shown, a result
    // of 0 means the stored set is exactly the sent one. A NULL body would escape this query but
    // lower the distinct count above.
    EXPECT_EQ(psql(dir, cluster, "SELECT count(*) FROM " + table +
                                " WHERE body NOT IN (SELECT format('c%s-%s', c, i) FROM "
                                "generate_series(0, 7) c, generate_series(0, 249) i)"),
              "0");
    // Asked of the second server alone, which must also count the rows stored through the first.
    auto counted = rawHttpGet(ports[1], "/note/count");
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->body, "2000");
    EXPECT_EQ(first.interrupt(), 0) << first.err();
    EXPECT_EQ(second.interrupt(), 0) << second.err();
}

// The host is a socket directory that does not exist, so the connection fails without any network.
// The start is expected to end by itself, which is why it uses runQuor and not ServeProcess.
TEST_F(PdbServe, AnUnreachableDatabaseStopsTheStartWithoutThePassword) {
    dir.write("notes/quor.json",
              "{ name: 'notes', quor: { database: "
              "'pdb://quor_pass:wrong-secret-9@/quor_test?host=/nonexistent/socket/dir' } }");
    int port = freeLoopbackPorts(1)[0];
    QuorResult r = runQuor(app, {"serve", "127.0.0.1:" + std::to_string(port)}, home.path);
    EXPECT_EQ(r.status, 1);
    // The user name stays in the reported URL while the colon and password are gone. Only the
    // start is compared, because the reason for the failure follows it.
    EXPECT_TRUE(r.err.starts_with("Cannot open database pdb://quor_pass@/quor_test?host=/nonexistent/"
                                  "socket/dir: "))
        << r.err;
    // Searches both streams in full, so the reason after the URL is covered too.
    EXPECT_EQ((r.out + r.err).find("wrong-secret-9"), std::string::npos) << r.out << r.err;
}

}  // namespace
