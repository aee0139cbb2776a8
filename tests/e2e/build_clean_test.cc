// quor clean: every entry directly in the selected routes' caches goes, one
// notice per entry.
#include <gtest/gtest.h>

#include "rux/paths.h"
#include "rux/strings.h"
#include "support/blog_app.h"

namespace {

std::string clean(const std::string &text) {
    return sfmt("%12s %s\n", "[Clean]", text.c_str());
}

TEST(CleanEndToEnd, RemovesEveryCacheEntry) {
    BlogApp blog;
    ASSERT_EQ(blog.quor({"--keep", "compile"}).status, 0);
    blog.dir.write("cache/sub/left.txt", "x");
    // Every entry, the build's own records included.
    std::vector<std::string> entries = ruxGetPathFiles(blog.dir.join("cache"), RUX_FILES_RELATIVE);
    ASSERT_GT(entries.size(), kBlogSources.size());

    QuorResult r = blog.quor({"clean"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = clean("cache");
    for (const auto &entry : entries) expected += clean("cache/" + entry);
    EXPECT_EQ(r.out, expected + clean("Complete"));
    // A directory that is not empty is not descended into and stays.
    EXPECT_EQ(ruxGetPathFiles(blog.dir.join("cache"), RUX_FILES_RELATIVE),
              std::vector<std::string>{"sub"});

    // Nothing to remove: only the closing notice.
    ASSERT_EQ(ruxRemovePath(blog.dir.join("cache"), true), 0);
    r = blog.quor({"clean"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, clean("Complete"));
}

TEST(CleanEndToEnd, SilentHidesTheNotices) {
    BlogApp blog;
    ASSERT_EQ(blog.quor({"compile", "controllers/post.c"}).status, 0);
    QuorResult r = blog.quor({"--silent", "clean"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(blog.cacheEntries(), std::vector<std::string>{});
}

}  // namespace
