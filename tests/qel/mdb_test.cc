// The mdb file: its exact shape, the files it refuses, and what a failed or
// interrupted write leaves behind (the old database, whole).
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "qel/qel_fixture.h"

namespace {

// Opens no database itself: the tests open and close their own, several times or two at once.
// GoogleTest builds a new fixture for each test, so each starts with a directory of its own.
class MdbTest : public testing::Test {
  protected:
    std::string file() const { return dir.join("app.mdb"); }
    TempDir dir;
};

TEST_F(MdbTest, FileHoldsTheDocumentedShape) {
    QelDatabase *db = qelOpen(file(), "mdb", QEL_CREATE);
    ASSERT_NE(db, nullptr);
    // Creating the database already writes a complete, empty document, before any table is added.
    EXPECT_EQ(dir.read("app.mdb"), "{\n    \"tables\": {}\n}\n");
    makeTable(db, "post", {"title"});
    ASSERT_EQ(qelAddColumn(db, "post", "score", QEL_TYPE_FLOAT, QEL_INDEX), 0);
    // The two rows show how values are written: 2.5 in the float column becomes a bare number,
    // while "n/a" in the same column stays a string. "12" stays quoted because its column holds
    // strings.
    ASSERT_EQ(insertRow(db, "post", {{"title", "say \"hi\""}, {"score", "2.5"}}), 0);
    ASSERT_EQ(insertRow(db, "post", {{"title", "12"}, {"score", "n/a"}}), 0);
    qelClose(db);
    EXPECT_EQ(dir.read("app.mdb"), R"({
    "tables": {
        "post": {
            "columns": [
                {
                    "name": "id",
                    "type": "int",
                    "flags": 7
                },
                {
                    "name": "title",
                    "type": "string",
                    "flags": 0
                },
                {
                    "name": "score",
                    "type": "float",
                    "flags": 2
                }
            ],
            "nextId": 3,
            "rows": [
                {
                    "id": 1,
                    "title": "say \"hi\"",
                    "score": 2.5
                },
                {
                    "id": 2,
                    "title": "12",
                    "score": "n/a"
                }
            ]
        }
    }
}
)");
}

TEST_F(MdbTest, OpensHandWrittenRelaxedFiles) {
    // Comments, unquoted keys, type names in any case, no nextId: numbering
    // goes on after the highest number present.
    dir.write("app.mdb", R"({
        // written by hand
        tables: {
            post: {
                columns: [{name: 'id', type: 'INT', flags: 7}, {name: 'title', type: 'String'}],
                rows: [{id: 5, title: 'five'}, {id: 2}],
            },
        },
    })");
    QelDatabase *db = qelOpen(file(), "mdb", 0);
    ASSERT_NE(db, nullptr);
    // Rows keep the order of the file, 5 before 2, and a field missing from a row reads as null.
    EXPECT_EQ(cells(db, "post"), (Cells{{"5", "five"}, {"2", "(null)"}}));
    std::string id;
    // The highest number present is 5, so the new row gets 6, although the last row in the file
    // has id 2.
    ASSERT_EQ(insertRow(db, "post", {{"title", "six"}}, &id), 0);
    EXPECT_EQ(id, "6");
    qelClose(db);
}

TEST_F(MdbTest, RefusesFilesNotShapedAsADatabase) {
    // Each text departs from the expected shape in its own way, among them a flags value of 8
    // where 7 is the highest used, names that differ only in case, a row field without a column
    // and a list as a value.
    const char *texts[] = {
        "",
        "[]",
        "{}",
        "{\"tables\": []}",
        "{tables: {post: {}}}",
        "{tables: {post: {columns: {}}}}",
        "{tables: {post: {columns: [{type: 'int'}]}}}",
        "{tables: {post: {columns: [{name: 'id', type: 'integer'}]}}}",
        "{tables: {post: {columns: [{name: 'id', type: 9}]}}}",
        "{tables: {post: {columns: [{name: 'id', type: 'int', flags: 8}]}}}",
        "{tables: {post: {columns: [{name: 'id', type: 'int'}, {name: 'ID', type: 'int'}]}}}",
        "{tables: {post: {columns: []}, POST: {columns: []}}}",
        "{tables: {post: {columns: [{name: 'id', type: 'int'}], rows: [{other: 1}]}}}",
        "{tables: {post: {columns: [{name: 'id', type: 'int'}], rows: [{id: [1]}]}}}",
        "{tables: {post: {columns: [{name: 'id', type: 'int'}], rows: [1]}}}",
        "{tables: {post: {columns: [], nextId: 0}}}",
        "{tables: {post: {columns: []}}",  // cut short
    };
    for (const char *text : texts) {
        dir.write("app.mdb", text);
        // QEL_CREATE is passed to show that it creates missing files only. It must not replace a
        // file that exists but cannot be read, not even an empty one.
        QelDatabase *db = qelOpen(file(), "mdb", QEL_CREATE);
        EXPECT_EQ(db, nullptr) << text;
        qelClose(db);
        EXPECT_EQ(dir.read("app.mdb"), text);  // never overwritten
    }
}

TEST_F(MdbTest, InterruptedWritesLeaveTheOldFileWhole) {
    QelDatabase *db = qelOpen(file(), "mdb", QEL_CREATE);
    ASSERT_NE(db, nullptr);
    makeTable(db, "post", {"title"});
    ASSERT_EQ(insertRow(db, "post", {{"title", "old"}}), 0);
    // Closed before the fork, so the child works on a database it opened itself and parent and
    // child share none.
    qelClose(db);
    std::string before = dir.read("app.mdb");

    // The child may not write more than the old file's size: every write of
    // a larger database breaks off part way.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default the signal for exceeding the file size limit ends the process. Ignored, it
        // lets the write fail with an error that the code under test has to handle.
        signal(SIGXFSZ, SIG_IGN);
        QelDatabase *db = qelOpen(file(), "mdb", 0);
        struct rlimit limit = {before.size(), before.size()};
        // The limit holds for the whole process and its hard part cannot be raised again without
        // privileges, which is why this runs in a child. _exit skips destructors and exit handlers
        // there, and each code names the step that failed.
        if (!db || setrlimit(RLIMIT_FSIZE, &limit) < 0) _exit(10);
        std::string big(4 * before.size(), 'x');
        if (insertRow(db, "post", {{"title", big.c_str()}}) != QEL_ERR_FAILED) _exit(11);
        if (qelCountRecs(db, "post") != 1) _exit(12);  // the failed change is undone in memory
        db->flags |= QEL_BATCH;
        // In a batch the same insert succeeds because nothing is written yet; the limit is met
        // only in qelSave.
        if (insertRow(db, "post", {{"title", big.c_str()}}) != 0) _exit(13);
        if (qelSave(db) != QEL_ERR_FAILED) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.read("app.mdb"), before);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"app.mdb"});  // no temporary file stays
}

TEST_F(MdbTest, NeverOverwritesAFileAnotherWriterReplaced) {
    QelDatabase *first = qelOpen(file(), "mdb", QEL_CREATE);
    // Both handles load the same empty database. Once the first has written "post", a write from
    // the second would drop that table, so it must fail instead.
    QelDatabase *second = qelOpen(file(), "mdb", 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(qelAddTable(first, "post"), 0);
    EXPECT_EQ(qelAddTable(second, "tag"), QEL_ERR_FAILED);  // its copy is out of date
    qelClose(second);
    qelClose(first);
    QelDatabase *db = qelOpen(file(), "mdb", 0);
    ASSERT_NE(db, nullptr);
    EXPECT_NE(qelReadTable(db, "post"), nullptr);
    EXPECT_EQ(qelReadTable(db, "tag"), nullptr);
    qelClose(db);
}

TEST_F(MdbTest, RewritesKeepTheFilePermissions) {
    QelDatabase *db = qelOpen(file(), "mdb", QEL_CREATE);
    ASSERT_NE(db, nullptr);
    qelClose(db);
    ASSERT_EQ(chmod(file().c_str(), 0600), 0);
    db = qelOpen(file(), "mdb", 0);
    ASSERT_NE(db, nullptr);
    // Outside a batch this rewrites the file at once. A file put in its place would get default
    // permissions unless the old ones are carried over.
    EXPECT_EQ(qelAddTable(db, "post"), 0);
    qelClose(db);
    struct stat info {};
    ASSERT_EQ(stat(file().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions, so a regular file with mode
    // 0100600 compares as 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
