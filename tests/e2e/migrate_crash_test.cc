// `quor migrate` killed at random points, on both providers: after every kill
// the database holds the state before or after some whole migration, never a
// mix, and the next run completes it without duplicating anything.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "support/generate_app.h"

namespace {

// Each round is two whole tool runs; under the sanitizers a run costs ten
// times as much, and the plain build's 200 rounds stand for the behaviour.
#ifdef QUOR_SANITIZED
constexpr int kIterations = 20;
#else
constexpr int kIterations = 200;
#endif
constexpr int kRows = 300;

/// A migration that runs a body of qel calls (enough work that a kill can
/// land part-way through it) and has no reversal.
std::string migration(const std::string &name, const std::string &body) {
    return "#include \"quor.h\"\n"
           "#include <stdio.h>\n"
           "static int up(QelDatabase *db) {\n" +
           body +
           "    return 0;\n}\n"
           "QUOR_EXPORT int quor_migration_" +
           name +
           "(QelDatabase *db, RuxModule *m) {\n"
           "    (void) m; db->forward = up; return 0;\n}\n";
}

std::string inserts(const std::string &table, const std::string &column) {
    return "    for (int i = 0; i < " + std::to_string(kRows) +
           "; i++) {\n"
           "        char text[32]; snprintf(text, sizeof text, \"row %d\", i);\n"
           "        QelRecord *r = qelCreateRec(db, \"" +
           table +
           "\");\n"
           "        qelSetField(r, \"" +
           column +
           "\", text);\n"
           "        int rc = qelUpdateRec(db, r); qelFreeRec(db, r);\n"
           "        if (rc < 0) return -1;\n"
           "    }\n";
}

std::string table(const std::string &name, const std::string &column) {
    return "    if (qelAddTable(db, \"" + name + "\") < 0) return -1;\n" +
           "    qelAddColumn(db, \"" + name +
           "\", \"id\", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY);\n" +
           "    qelAddColumn(db, \"" + name + "\", \"" + column + "\", QEL_TYPE_STRING, 0);\n";
}

/// The database as a comparable text: recorded versions, then each table's
/// columns and rows.
std::string snapshot(const std::string &file, const std::string &provider) {
    if (!std::filesystem::exists(file)) return "<no file>";
    OpenDatabase db = openDatabase(file, provider);
    if (!db) return "<unreadable>";
    std::string out;
    for (const char *name : {"_QuorMigrations", "post", "tag"}) {
        TableView view = readTable(db.get(), name);
        out += std::string(name) + (view.exists ? ":" : " absent") + "\n";
        for (const std::string &column : view.columns) out += " " + column;
        out += "\n";
        for (const auto &row : view.rows) {
            for (size_t i = 0; i < row.size(); i++) {
                // The bookkeeping rows' ids may differ; their versions may not.
                if (std::string(name) == "_QuorMigrations" && i == 0) continue;
                out += row[i] + ",";
            }
            out += "\n";
        }
    }
    return out;
}

/// Starts `quor migrate` in the application, its outputs discarded.
pid_t startMigrate(const GenerateApp &app) {
    std::string binary = quorBinary();
    std::string dir = app.path();
    std::string home = "HOME=" + app.home.path;
    std::string word = "migrate";
    char *argv[] = {binary.data(), word.data(), nullptr};
    char *envp[] = {home.data(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.c_str()) < 0) _exit(126);
        execve(argv[0], argv, envp);
        _exit(127);
    }
    return pid;
}

struct Provider {
    std::string name;
    std::string quorJson;
    std::string file;
};

void PrintTo(const Provider &provider, std::ostream *os) {
    *os << provider.name;
}

class MigrateCrash : public ::testing::TestWithParam<Provider> {};

TEST_P(MigrateCrash, KilledRunsLeaveWholeMigrationsAndRerunsNeverDuplicate) {
    const Provider &provider = GetParam();
    GenerateApp app;
    if (!provider.quorJson.empty()) app.write("quor.json", provider.quorJson);
    app.write("migrations/201501010000000_create_post.c",
              migration("create_post", table("post", "title") + inserts("post", "title")));
    app.write("migrations/201502010000000_create_tag.c",
              migration("create_tag", table("tag", "name") + inserts("tag", "name") +
                                          "    if (qelAddColumn(db, \"post\", \"note\", "
                                          "QEL_TYPE_STRING, 0) < 0) return -1;\n"));
    app.write("migrations/201503010000000_more_posts.c",
              migration("more_posts", inserts("post", "title") +
                                          "    if (qelRemoveTable(db, \"tag\") < 0) return -1;\n"));
    std::string file = app.path(provider.file);
    std::string dbDir = std::filesystem::path(file).parent_path();
    auto reset = [&] {
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            std::filesystem::remove(file + suffix);
    };

    // The states a run may leave: none applied, then each migration applied
    // in turn. Stepping forward also builds every module, so that the killed
    // runs below only load them.
    std::vector<std::string> states;
    for (int step = 0; step < 3; step++) {
        QuorResult r = app.quor({"migrate", "forward"});
        ASSERT_EQ(r.status, 0) << r.err;
        states.push_back(snapshot(file, provider.name));
    }
    reset();
    ASSERT_EQ(app.quor({"migrate"}).status, 0);
    ASSERT_EQ(snapshot(file, provider.name), states[2]);
    reset();
    ASSERT_EQ(app.quor({"migrate"}).status, 0);
    reset();

    // Kill points spread over a whole run's time.
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(app.quor({"migrate"}).status, 0);
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count();
    reset();

    std::random_device device;
    unsigned seed = device();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay(0, whole * 6 / 5);
    std::map<std::string, int> seen;
    for (int i = 0; i < kIterations; i++) {
        pid_t pid = startMigrate(app);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        std::string state = snapshot(file, provider.name);
        auto known = std::find(states.begin(), states.end(), state);
        std::string label;
        if (known != states.end()) {
            label = std::to_string(known - states.begin() + 1) + " applied";
        } else if (state == "<no file>") {
            label = "no database";
        } else if (state == "_QuorMigrations absent\n\npost absent\n\ntag absent\n\n") {
            label = "empty database";
        } else if (state.starts_with("_QuorMigrations:\n id version\n") &&
                   state.ends_with("post absent\n\n" "tag absent\n\n")) {
            label = "none applied";
        } else {
            FAIL() << "iteration " << i << " (seed " << seed << ") left a mixed state:\n"
                   << state;
        }
        seen[WIFSIGNALED(status) ? label : label + " (run finished)"]++;

        QuorResult again = app.quor({"migrate"});
        ASSERT_EQ(again.status, 0) << "iteration " << i << ": " << again.err;
        ASSERT_EQ(snapshot(file, provider.name), states[2])
            << "iteration " << i << " (seed " << seed << ")";
        // No temporary file outlives the run that completed the work.
        for (const auto &entry : std::filesystem::directory_iterator(dbDir)) {
            std::string name = entry.path().filename();
            ASSERT_TRUE(name == std::filesystem::path(file).filename())
                << "left behind: " << name << " (iteration " << i << ")";
        }
        reset();
    }
    std::string figures;
    for (const auto &[label, count] : seen) figures += " " + label + ": " + std::to_string(count) + ";";
    RecordProperty("states", figures);
    std::cout << provider.name << ", " << kIterations << " kills over " << whole << " us:" << figures
              << "\n";
    // The kills must reach the work itself, not only the start-up.
    int partWay = 0;
    for (const auto &[label, count] : seen) {
        if (label.find("applied") != std::string::npos && label.find("finished") == std::string::npos)
            partWay += count;
    }
    EXPECT_GT(partWay, 0) << figures;
}

INSTANTIATE_TEST_SUITE_P(Providers, MigrateCrash,
                         ::testing::Values(Provider{"mdb", "", "db/app.mdb"},
                                           Provider{"sdb",
                                                    "{ quor: { database: 'sdb://data/blog.sdb' } }",
                                                    "data/blog.sdb"}),
                         [](const auto &info) { return info.param.name; });

}  // namespace
