// Bulk work through the database interface beside each engine's own shell:
// 100k records inserted in one transaction, then all read back, on sdb
// against `sqlite3` and on pdb against `psql` running the same statements
// in one transaction. The pdb pair needs a cluster: bench/qel_bulk.sh starts
// one and names it in QUOR_BENCH_PDB ("pdb:///db?host=/socket/dir&user=...").
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qel/database.h"

namespace {

// Both sides use this one count, and the read-back check compares against it, so changing it keeps
// the pairs comparable.
constexpr int kRows = 100000;

/// A private directory for the benchmark's files, removed at exit.
const std::string &workDir() {
    static const std::string dir = [] {
        std::string pattern = std::filesystem::temp_directory_path() / "quor-bulk-XXXXXX";
        // mkdtemp replaces the six X characters in place, which is why it gets the string's own
        // buffer; pattern then holds the real name.
        std::string made = mkdtemp(pattern.data()) ? pattern : "";
        std::atexit([] { std::filesystem::remove_all(workDir()); });
        return made;
    }();
    return dir;
}

// Titles and bodies depend only on the index, so both sides store identical text: 7 gives "title
// 7". Neither may contain a single quote, because shellScript puts them into SQL literals
// unescaped.
std::string title(int i) {
    return "title " + std::to_string(i);
}
std::string body(int i) {
    return "the body of record " + std::to_string(i) + ", with some words in it";
}

/// The qel side: a table made, kRows records written in one transaction, all read back.
bool qelInsertAndRead(QelDatabase *db) {
    // The chain stops at the first failure, a null database included. qelBegin comes last, so the
    // table is made before the transaction opens, just as the script puts it before BEGIN.
    if (!db || qelAddTable(db, "post") < 0 ||
        qelAddColumn(db, "post", "id", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY) < 0 ||
        qelAddColumn(db, "post", "title", QEL_TYPE_STRING, 0) < 0 ||
        qelAddColumn(db, "post", "body", QEL_TYPE_TEXT, 0) < 0 || qelBegin(db) < 0) {
        return false;
    }
    for (int i = 0; i < kRows; i++) {
        QelRecord *rec = qelCreateRec(db, "post");
        qelSetField(rec, "title", title(i).c_str());
        qelSetField(rec, "body", body(i).c_str());
        int rc = qelUpdateRec(db, rec);
        // The record is freed before rc is tested, so a failed write does not leave it behind.
        // With no id set, each update inserts a new row.
        qelFreeRec(db, rec);
        if (rc < 0) return false;
    }
    if (qelCommit(db) < 0) return false;
    std::shared_ptr<QelGrid> grid = qelReadTable(db, "post");
    // A short read counts as failure, so a run that lost rows gives no timing.
    return grid && grid->rows.size() == kRows;
}

/// The shell side's script: the same table, inserts and read, in SQL.
std::string shellScript(const std::string &table) {
    // The table text must come without its last semicolon, which is added here.
    std::string out = table + ";\nBEGIN;\n";
    for (int i = 0; i < kRows; i++) {
        out += "INSERT INTO post (title, body) VALUES ('" + title(i) + "', '" + body(i) + "');\n";
    }
    return out + "COMMIT;\nSELECT id, title, body FROM post ORDER BY id;\n";
}

std::string writeScript(const std::string &name, const std::string &table) {
    std::string path = workDir() + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a shell reads it.
    std::ofstream(path) << shellScript(table);
    return path;
}

bool shell(const std::string &command, benchmark::State &state) {
    // The rows of the final SELECT are still produced and printed, but discarded; error messages
    // stay visible.
    if (std::system((command + " >/dev/null").c_str()) == 0) return true;
    state.SkipWithError(("failed: " + command).c_str());
    return false;
}

const char *clusterUrl(benchmark::State &state) {
    const char *url = std::getenv("QUOR_BENCH_PDB");
    if (!url || !*url) state.SkipWithError("QUOR_BENCH_PDB names no cluster (run bench/qel_bulk.sh)");
    return url && *url ? url : nullptr;
}

/// A fresh, empty schema in the cluster for one run.
bool freshSchema(const std::string &url, benchmark::State &state) {
    std::string conninfo = "postgresql://" + url.substr(6);
    PGconn *conn = PQconnectdb(conninfo.c_str());
    PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);
    // PQexec returns the result of the last command it ran and stops at an error, so one status
    // covers both commands. A failed connection also ends up as a status other than
    // PGRES_COMMAND_OK.
    PGresult *result = PQexec(conn, "DROP SCHEMA IF EXISTS bulk CASCADE; CREATE SCHEMA bulk");
    bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    PQfinish(conn);
    if (!ok) state.SkipWithError("cannot make the schema");
    return ok;
}

void BM_QelSdb(benchmark::State &state) {
    std::string file = workDir() + "/qel.sdb";
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass needs a missing file, or adding the table would fail because it exists. The
        // removal is not timed, but opening and closing the database are, as they are inside the
        // sqlite3 process.
        std::filesystem::remove(file);
        state.ResumeTiming();
        QelDatabase *db = qelOpen(file, "sdb", QEL_CREATE);
        bool ok = qelInsertAndRead(db);
        qelClose(db);
        if (!ok) state.SkipWithError("qel on sdb failed");
    }
}

void BM_Sqlite3Shell(benchmark::State &state) {
    std::string file = workDir() + "/shell.sdb";
    std::string script = writeScript(
        "sqlite.sql", "CREATE TABLE post (id INTEGER PRIMARY KEY AUTOINCREMENT, title VARCHAR, body TEXT)");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(file);
        state.ResumeTiming();
        if (!shell("sqlite3 " + file + " < " + script, state)) break;
    }
}

void BM_QelPdb(benchmark::State &state) {
    const char *url = clusterUrl(state);
    if (!url) return;
    // %3D is an encoded equals sign, so the session starts with search_path=bulk and finds the
    // fresh schema. The leading & requires the URL to have a query part already.
    std::string target = std::string(url).substr(6) + "&options=-csearch_path%3Dbulk";
    for (auto _ : state) {
        state.PauseTiming();
        if (!freshSchema(url, state)) break;
        state.ResumeTiming();
        QelDatabase *db = qelOpen(target, "pdb", 0);
        bool ok = qelInsertAndRead(db);
        qelClose(db);
        if (!ok) state.SkipWithError("qel on pdb failed");
    }
}

void BM_PsqlShell(benchmark::State &state) {
    const char *url = clusterUrl(state);
    if (!url) return;
    std::string script = writeScript(
        "psql.sql",
        "SET search_path = bulk;\nCREATE TABLE post (id bigint GENERATED BY DEFAULT AS IDENTITY "
        "PRIMARY KEY, title varchar, body text)");
    std::string uri = "postgresql://" + std::string(url).substr(6);
    for (auto _ : state) {
        state.PauseTiming();
        if (!freshSchema(url, state)) break;
        state.ResumeTiming();
        // Without ON_ERROR_STOP psql would carry on after a failed statement and still exit with
        // 0. The quotes keep the shell from acting on the & in the address.
        if (!shell("psql -qAt -v ON_ERROR_STOP=1 '" + uri + "' -f " + script, state)) break;
    }
}

}  // namespace

// Wall-clock time is needed because the work of the shells and the database server happens in
// other processes, whose processor time this one does not count.
BENCHMARK(BM_QelSdb)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sqlite3Shell)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QelPdb)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsqlShell)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
