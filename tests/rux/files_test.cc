// Whole-file reads and writes, above all that an atomic replace that fails
// leaves the old content and no temporary file behind.
#include "rux/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

TEST(Files, ReplaceWritesWholeFileWithItsMode) {
    TempDir tmp;
    std::string file = tmp.join("quor.json");
    EXPECT_EQ(ruxReplacePathContents(file, "{\"a\":1}", 0664), 0);
    EXPECT_EQ(ruxReadPathContents(file), "{\"a\":1}");
    EXPECT_EQ(modeOf(file), 0664);
    EXPECT_EQ(ruxReplacePathContents(file, "{}", 0600), 0);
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
