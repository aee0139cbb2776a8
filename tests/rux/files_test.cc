// Whole-file reads and writes, above all that an atomic replace that fails
// leaves the old content and no temporary file behind.
#include "rux/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rux/paths.h"
#include "support/quor_run.h"

namespace {

int modeOf(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

/// Holds the process's file size limit at `bytes` (writes past it fail with
/// EFBIG instead of raising SIGXFSZ), and puts both back afterwards. Works
/// for root too, unlike permissions.
struct FileSizeLimit {
    struct rlimit saved {};
    struct sigaction savedAction {};
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &savedAction);
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit limit = saved;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &savedAction, nullptr);
    }
};

}  // namespace

TEST(Files, ReadWriteAppend) {
    TempDir tmp;
    std::string file = tmp.join("data.bin");
    std::string binary("a\0b\r\n\xff", 6);
    EXPECT_EQ(ruxWritePathContents(file, binary, 0644), 0);
    EXPECT_EQ(ruxReadPathContents(file), binary);
    EXPECT_EQ(ruxWritePathContents(file, "short", 0644), 0);  // truncates the longer content
    EXPECT_EQ(ruxReadPathContents(file), "short");
    EXPECT_EQ(ruxAppendPathContents(file, "+more", 0644), 0);
    EXPECT_EQ(ruxAppendPathContents(tmp.join("new.log"), "line\n", 0644), 0);
    EXPECT_EQ(ruxReadPathContents(file), "short+more");
    EXPECT_EQ(ruxReadPathContents(tmp.join("new.log")), "line\n");
    EXPECT_EQ(ruxWritePathContents(tmp.join("empty"), "", 0644), 0);
    EXPECT_EQ(ruxReadPathContents(tmp.join("empty")), "");

    EXPECT_EQ(ruxReadPathContents(tmp.join("missing")), std::nullopt);
    EXPECT_EQ(ruxReadPathContents(tmp.path), std::nullopt);  // a directory
    EXPECT_LT(ruxWritePathContents(tmp.join("missing/file"), "x", 0644), 0);
    EXPECT_LT(ruxAppendPathContents(tmp.path, "x", 0644), 0);
}

TEST(Files, ReplaceWritesWholeFileAndKeepsItsMode) {
    TempDir tmp;
    std::string file = tmp.join("quor.json");
    EXPECT_EQ(ruxReplacePathContents(file, "{\"a\":1}", 0664), 0);  // new: the mode given
    EXPECT_EQ(ruxReadPathContents(file), "{\"a\":1}");
    EXPECT_EQ(modeOf(file), 0664);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(ruxReplacePathContents(file, "{}", 0644), 0);  // existing: its own mode
    EXPECT_EQ(ruxReadPathContents(file), "{}");
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(ruxGetPathFiles(tmp.path, RUX_FILES_RELATIVE | RUX_FILES_HIDDEN),
              std::vector<std::string>{"quor.json"});

    std::string previous = ruxGetCurrentPath();
    ASSERT_EQ(chdir(tmp.path.c_str()), 0);
    EXPECT_EQ(ruxReplacePathContents("bare-name", "here", 0644), 0);  // parent is "."
    ASSERT_EQ(chdir(previous.c_str()), 0);
    EXPECT_EQ(ruxReadPathContents(tmp.join("bare-name")), "here");
}

TEST(Files, ReplaceKeepsTheOwnerWhereItMay) {
    if (geteuid() != 0) GTEST_SKIP() << "only a privileged process can keep another's ownership";
    TempDir tmp;
    std::string file = tmp.join("quor.json");
    ASSERT_EQ(ruxReplacePathContents(file, "{}", 0640), 0);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(ruxReplacePathContents(file, "{\"b\":2}", 0644), 0);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(Files, NextSaveRemovesTemporariesOfEndedProcessesOnly) {
    TempDir tmp;
    std::string file = tmp.join("users.json");
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    std::string stale = ".users.json.quortmp." + std::to_string(ended) + ".0";
    std::string live = ".users.json.quortmp." + std::to_string(getppid()) + ".3";
    std::string other = ".other.json.quortmp." + std::to_string(ended) + ".0";
    for (const std::string &name : {stale, live, other}) tmp.write(name, "left behind");

    ASSERT_EQ(ruxReplacePathContents(file, "{}", 0600), 0);
    EXPECT_FALSE(tmp.exists(stale));
    EXPECT_TRUE(tmp.exists(live));   // its process may still rename it
    EXPECT_TRUE(tmp.exists(other));  // another file's, for its own saves
    tmp.write(stale, "left behind");
    ASSERT_EQ(ruxCreatePathContents(tmp.join("users.json.new"), "{}", 0600), 0);
    EXPECT_TRUE(tmp.exists(stale));  // a different name
    ASSERT_LT(ruxCreatePathContents(file, "{}", 0600), 0);  // exists already
    EXPECT_FALSE(tmp.exists(stale));
}

TEST(Files, FailedReplaceKeepsTheOldContent) {
    TempDir tmp;
    std::string file = tmp.join("app.mdb");
    ASSERT_EQ(ruxReplacePathContents(file, "old content", 0644), 0);
    {
        // The new content cannot be written in full.
        FileSizeLimit limit(64);
        EXPECT_LT(ruxReplacePathContents(file, std::string(4096, 'n'), 0644), 0);
    }
    EXPECT_EQ(ruxReadPathContents(file), "old content");

    // The target is a directory: the rename fails.
    ASSERT_EQ(ruxMakeDir(tmp.join("dir"), 0755, false), 0);
    EXPECT_LT(ruxReplacePathContents(tmp.join("dir"), "x", 0644), 0);
    EXPECT_TRUE(ruxIsDir(tmp.join("dir")));

    // The parent is a regular file: not even a temporary file can be made.
    EXPECT_LT(ruxReplacePathContents(file + "/inner", "x", 0644), 0);
    EXPECT_EQ(ruxReadPathContents(file), "old content");

    // No temporary file is left behind by any of these.
    EXPECT_EQ(ruxGetPathFiles(tmp.path, RUX_FILES_RELATIVE | RUX_FILES_HIDDEN),
              (std::vector<std::string>{"app.mdb", "dir"}));
}
