// Writers of one sdb file in several processes, as the server's workers
// are: they wait in line on the lock beside the database, every change
// lands, a writer that dies holding the line, or a lock file left from
// before a restart, does not stop the others, and the lock's file goes with
// the database's last user.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "qel/last_error.h"
#include "qel/qel_fixture.h"
#include "qel/sdb_write_lock.h"

namespace {

/// Waits for a child; its exit status, or 100 + the signal that ended it.
int finished(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

using SdbWritersTest = QelProviderTest;

TEST_P(SdbWritersTest, ProcessesWritingAtOnceAllLand) {
    constexpr int kProcesses = 4, kInserts = 60;
    makeTable(db, "entry", {"value", "writer"});
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; p++) {
        pid_t pid = fork();
        if (pid == 0) {
            QelDatabase *own = open(0);
            if (!own) _exit(1);
            std::string writer = std::to_string(p);
            for (int i = 0; i < kInserts; i++) {
                // Each change a transaction of its own, half of them through
                // qelBegin/qelCommit, so both ways in line are taken.
                bool explicitly = i % 2 == 1;
                if (explicitly && qelBegin(own) != 0) _exit(2);
                if (insertRow(own, "entry", {{"value", "v"}, {"writer", writer.c_str()}}) != 0) _exit(3);
                if (explicitly && qelCommit(own) != 0) _exit(4);
            }
            qelClose(own);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) EXPECT_EQ(finished(pid), 0);

    QelQuery *q = qelQuery(db, "entry");
    EXPECT_EQ(qelCountQuery(q), kProcesses * kInserts);
    qelEndQuery(q);
    for (int p = 0; p < kProcesses; p++) {
        std::string writer = std::to_string(p);
        q = qelQuery(db, "entry");
        qelWhere(q, "writer", "=", writer.c_str());
        EXPECT_EQ(qelCountQuery(q), kInserts) << "writer " << p;
        qelEndQuery(q);
    }
    // The lock file lives while the database is open, and goes with its
    // last user.
    EXPECT_TRUE(std::filesystem::exists(SdbWriteLock::pathOf(file())));
    qelClose(db);
    db = nullptr;
    EXPECT_FALSE(std::filesystem::exists(SdbWriteLock::pathOf(file())));
}

TEST_P(SdbWritersTest, AWriterThatDiesInLineDoesNotBlockTheOthers) {
    makeTable(db, "entry", {"value"});
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Dies inside its transaction, holding the line and SQLite's lock.
        QelDatabase *own = open(0);
        if (!own || qelBegin(own) != 0) _exit(1);
        if (insertRow(own, "entry", {{"value", "never committed"}}) != 0) _exit(2);
        if (write(pipeEnds[1], "x", 1) != 1) _exit(3);
        pause();
        _exit(4);
    }
    close(pipeEnds[1]);
    char got = 0;
    ASSERT_EQ(read(pipeEnds[0], &got, 1), 1);
    close(pipeEnds[0]);
    kill(pid, SIGKILL);
    EXPECT_EQ(finished(pid), 100 + SIGKILL);

    // Without the lock's hand-over this waits five seconds and fails.
    ASSERT_EQ(insertRow(db, "entry", {{"value", "after"}}), 0) << qelTakeError();
    EXPECT_EQ(cells(db, "entry"), (Cells{{"1", "after"}}));
}

TEST_P(SdbWritersTest, ALockFileFromBeforeARestartIsSetUpAgain) {
    makeTable(db, "entry", {"value"});
    std::string held = dir.join("held.sdb");
    std::string copy = dir.join("db/copy.sdb");
    // A lock file whose holder is recorded but never released: a copy taken
    // while a process held the lock, as a crash before a restart leaves it.
    pid_t pid = fork();
    if (pid == 0) {
        std::unique_ptr<SdbWriteLock> lock = SdbWriteLock::open(held);
        if (!lock || lock->take(std::chrono::milliseconds(100)) != SdbWriteLock::Taken::Yes) _exit(1);
        std::error_code error;
        std::filesystem::copy_file(SdbWriteLock::pathOf(held), SdbWriteLock::pathOf(copy), error);
        _exit(error ? 2 : 0);
    }
    ASSERT_EQ(finished(pid), 0);
    {
        std::fstream file(SdbWriteLock::pathOf(copy), std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), sizeof(SdbWriteLock::Shared));
        SdbWriteLock::Shared shared;
        std::memcpy(&shared, bytes.data(), sizeof shared);
        ASSERT_EQ(shared.magic, SdbWriteLock::kMagic);
        std::strncpy(shared.boot, "an earlier boot", sizeof shared.boot);
        file.seekp(0);
        file.write(reinterpret_cast<const char *>(&shared), sizeof shared);
    }

    QelDatabase *restarted = qelOpen(copy, "sdb", QEL_CREATE);
    ASSERT_NE(restarted, nullptr);
    makeTable(restarted, "entry", {"value"});
    EXPECT_EQ(insertRow(restarted, "entry", {{"value", "after the restart"}}), 0) << qelTakeError();
    EXPECT_EQ(cells(restarted, "entry"), (Cells{{"1", "after the restart"}}));
    qelClose(restarted);
}

INSTANTIATE_TEST_SUITE_P(Providers, SdbWritersTest, testing::Values("sdb"), providerName);

}  // namespace
