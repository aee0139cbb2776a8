// The development loop's change notification: a change in a watched
// directory moves the generation on before the next question returns, and
// nothing else does.
#include "quor/file_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "rux/files.h"
#include "rux/paths.h"

TEST(FileWatch, ChangesInWatchedDirectoriesMoveTheGenerationAtOnce) {
    char pattern[] = "/tmp/quor-watch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    std::string file = dir + "/page.quor";
    ASSERT_EQ(ruxWritePathContents(file, "one", 0644), 0);
    ruxMakeDir(dir + "/other", 0755, true);

    QuorFileWatch watch;
    ASSERT_GE(watch.fd, 0) << "inotify is available on Linux";
    ASSERT_TRUE(quorWatchParent(watch, file));
    uint64_t start = quorWatchGeneration(watch);
    EXPECT_NE(start, 0u);
    EXPECT_EQ(quorWatchGeneration(watch), start) << "nothing changed";

    // Each kind of change is seen by the very next call, with no wait.
    ASSERT_EQ(ruxWritePathContents(file, "two", 0644), 0);
    uint64_t written = quorWatchGeneration(watch);
    EXPECT_GT(written, start);
    ASSERT_EQ(ruxReplacePathContents(file, "three", 0644), 0);  // through a rename
    uint64_t renamed = quorWatchGeneration(watch);
    EXPECT_GT(renamed, written);
    ASSERT_EQ(ruxRemovePath(file), 0);
    EXPECT_GT(quorWatchGeneration(watch), renamed);

    uint64_t settled = quorWatchGeneration(watch);
    ASSERT_EQ(ruxWritePathContents(dir + "/other/x", "elsewhere", 0644), 0);
    EXPECT_EQ(quorWatchGeneration(watch), settled) << "an unwatched directory";

    // A file in a directory not made yet: its making is seen.
    ASSERT_TRUE(quorWatchParent(watch, dir + "/layouts/default.quor"));
    uint64_t before = quorWatchGeneration(watch);
    ASSERT_EQ(ruxMakeDir(dir + "/layouts", 0755, true), 0);
    EXPECT_GT(quorWatchGeneration(watch), before);
    ruxRemovePath(dir, true);
}
