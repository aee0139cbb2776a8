// Path helpers: the text operations as tables, containment (which guards
// what a target filter or a request may reach), directory listings with
// their flags, and directory creation.
#include "rux/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "rux/files.h"
#include "support/quor_run.h"

namespace {

using Names = std::vector<std::string>;

/// Changes the working directory for one test and back.
struct InDir {
    // This initializer runs before the constructor body, so the old directory is read before
    // chdir() leaves it. The destructor goes back even when a failed ASSERT returns from the test
    // early.
    std::string previous = ruxGetCurrentPath();
    explicit InDir(const std::string &dir) { EXPECT_EQ(chdir(dir.c_str()), 0); }
    ~InDir() { EXPECT_EQ(chdir(previous.c_str()), 0); }
};

}  // namespace

// A dot starts an extension only inside the base and not as its first character: "dir.d/file" and
// ".hidden" have none, while "dir/.hidden.c" has "c". A trailing slash is dropped first, so "a/b/"
// has the base "b" and the parent "a".
TEST(Paths, NameParts) {
    struct Case {
        const char *path, *base, *parent, *ext;
    } cases[] = {
        {"controllers/post.c", "post.c", "controllers", "c"},
        {"/a/b/page.quor", "page.quor", "/a/b", "quor"},
        {"archive.tar.gz", "archive.tar.gz", ".", "gz"},
        {"dir.d/file", "file", "dir.d", ""},
        {".hidden", ".hidden", ".", ""},
        {"dir/.hidden.c", ".hidden.c", "dir", "c"},
        {"file.", "file.", ".", ""},
        {"a/b/", "b", "a", ""},
        {"/top", "top", "/", ""},
        {"", "", ".", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ruxGetPathBase(c.path), c.base) << c.path;
        EXPECT_EQ(ruxGetPathParent(c.path), c.parent) << c.path;
        EXPECT_EQ(ruxGetPathExt(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(ruxReplacePathExt("cache/view_1.so", "c"), "cache/view_1.c");
    EXPECT_EQ(ruxReplacePathExt("dir.d/file", "c"), "dir.d/file.c");
    EXPECT_EQ(ruxReplacePathExt("a/post.c", ""), "a/post");
}

// Surplus ".." parts depend on the root: "../a/" keeps its own, while "/a/../../b" loses one
// because nothing lies above "/". A relative path that cancels out, as "a/..", becomes ".", but an
// empty one stays empty.
TEST(Paths, NormalizeAndJoin) {
    struct Case {
        const char *path, *normal;
    } cases[] = {
        {"a/./b", "a/b"},
        {"a//b", "a/b"},
        {"a/b/", "a/b"},
        {"a/b/../c", "a/c"},
        {"a/..", "."},
        {"./", "."},
        {"../a/", "../a"},
        {"/a/../../b", "/b"},
        {"/", "/"},
        {"", ""},
        {"cache//x.so", "cache/x.so"},
    };
    for (const auto &c : cases) EXPECT_EQ(ruxNormalizePath(c.path), c.normal) << c.path;
    EXPECT_EQ(ruxJoinPath("a", "b"), "a/b");
    EXPECT_EQ(ruxJoinPath("a/", "b"), "a/b");
    EXPECT_EQ(ruxJoinPath("a", "/abs"), "/abs");
    EXPECT_EQ(ruxJoinPath("", "b"), "b");
    // An absolute part discards what was joined before it: "a/b", then "/c", then "/c/d".
    EXPECT_EQ(ruxJoinPaths({"a", "b", "/c", "d"}), "/c/d");
}

// The count is of names, not slashes. From "pkg//folder//etc/passwd" two names go with the
// separators around them, which leaves "etc/passwd". A count of 0 changes nothing, so "/abs/x"
// keeps its leading slash.
TEST(Paths, TrimComponents) {
    struct Case {
        const char *path;
        int count;
        const char *rest;
    } cases[] = {
        {"pkg/folder/rest/file.c", 2, "rest/file.c"},
        {"pkg/folder/file.c", 0, "pkg/folder/file.c"},
        {"pkg/folder", 2, ""},
        {"pkg/folder/", 2, ""},
        {"pkg", 1, ""},
        // Doubled or leading separators never leave an absolute path behind.
        {"pkg//folder//etc/passwd", 2, "etc/passwd"},
        {"/pkg/folder/x", 2, "x"},
        {"/abs/x", 0, "/abs/x"},
    };
    for (const auto &c : cases) EXPECT_EQ(ruxTrimPathComponents(c.path, c.count), c.rest) << c.path;
}

// The answer is as if both paths were made absolute from the working directory, normalized, and
// compared by whole names: "/a/b/../c" is "/a/c" and so outside "/a/b", and "/a/bc" merely shares
// letters with it. An empty text on either side gives false.
TEST(Paths, Containment) {
    TempDir tmp;
    ASSERT_EQ(ruxMakeDir(tmp.join("app/sub"), 0755, true), 0);
    // Declared after tmp and so destroyed before it: the working directory is left while tmp still
    // exists.
    InDir in(tmp.join("app"));
    std::string app = tmp.join("app");
    struct Case {
        std::string path, dir;
        bool contained;
    } cases[] = {
        {"/a/b", "/a/b", true},
        {"/a/b/c/d.c", "/a/b", true},
        {"/a/bc", "/a/b", false},  // common prefix, sibling directory
        {"/a/b", "/a/bc", false},
        {"/a", "/a/b", false},
        {"/a/b/", "/a/b", true},
        {"/a/b", "/a/b/", true},
        {"/a/b/../c", "/a/b", false},
        {"/a/b/c/..", "/a/b", true},
        {"/a/b/../b/x", "/a/b", true},
        {"/anything", "/", true},
        {"sub/x.c", app, true},  // relative to the working directory
        {"sub", "sub", true},
        {"sub/../..", app, false},
        {"../app/sub", "sub", true},
        {app + "/sub/x", "sub", true},
        {"", "/a", false},
        {"/a", "", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ruxIsPathContained(c.path, c.dir), c.contained) << c.path << " in " << c.dir;
    }
}

TEST(Paths, MakeDir) {
    TempDir tmp;
    EXPECT_LT(ruxMakeDir(tmp.join("a/b/c"), 0755, false), 0);  // missing parents
    EXPECT_EQ(ruxMakeDir(tmp.join("a/b/c"), 0755, true), 0);
    EXPECT_TRUE(ruxIsDir(tmp.join("a/b/c")));
    EXPECT_EQ(ruxMakeDir(tmp.join("a/b/c"), 0755, true), 0);  // exists already
    EXPECT_EQ(ruxMakeDir(tmp.join("a/b/d/"), 0755, true), 0);
    EXPECT_TRUE(ruxIsDir(tmp.join("a/b/d")));
    ASSERT_EQ(ruxWritePathContents(tmp.join("file"), "x", 0644), 0);
    // An existing name counts as success only if it is a directory. A plain file fails, both as
    // the last part and in the middle of the path.
    EXPECT_LT(ruxMakeDir(tmp.join("file"), 0755, true), 0);
    EXPECT_LT(ruxMakeDir(tmp.join("file/sub/dir"), 0755, true), 0);
    EXPECT_LT(ruxMakeDir("", 0755, true), 0);
    {
        InDir in(tmp.path);
        EXPECT_EQ(ruxMakeDir("rel/one/two", 0755, true), 0);
    }
    EXPECT_TRUE(ruxIsDir(tmp.join("rel/one/two")));
}

// Lists one tree under several flag sets and compares names and order. Entries are sorted by name
// with files and directories mixed; a directory comes before its contents, or after them with
// RUX_FILES_DIRS_LAST. Without RUX_FILES_HIDDEN a dotted directory is left out with all it holds,
// so ".git/config" appears only in the last row.
TEST(Paths, ListFiles) {
    TempDir tmp;
    for (const char *dir : {"d/sub", "d/.git", "d/a"})
        ASSERT_EQ(ruxMakeDir(tmp.join(dir), 0755, true), 0);
    for (const char *file :
         {"d/z.c", "d/b.c", "d/.env", "d/sub/x.quor", "d/.git/config", "d/a/y.c"}) {
        ASSERT_EQ(ruxWritePathContents(tmp.join(file), "", 0644), 0);
    }
    std::string d = tmp.join("d");
    struct Case {
        int flags;
        Names names;
    } cases[] = {
        {0, {d + "/a", d + "/b.c", d + "/sub", d + "/z.c"}},
        {RUX_FILES_RELATIVE, {"a", "b.c", "sub", "z.c"}},
        {RUX_FILES_DESCEND,
         {d + "/a", d + "/a/y.c", d + "/b.c", d + "/sub", d + "/sub/x.quor", d + "/z.c"}},
        {RUX_FILES_DESCEND | RUX_FILES_RELATIVE | RUX_FILES_NO_DIRS,
         {"a/y.c", "b.c", "sub/x.quor", "z.c"}},
        {RUX_FILES_DESCEND | RUX_FILES_RELATIVE | RUX_FILES_DIRS_LAST,
         {"a/y.c", "a", "b.c", "sub/x.quor", "sub", "z.c"}},
        {RUX_FILES_NO_DIRS | RUX_FILES_RELATIVE | RUX_FILES_HIDDEN, {".env", "b.c", "z.c"}},
        {RUX_FILES_DESCEND | RUX_FILES_RELATIVE | RUX_FILES_HIDDEN,
         {".env", ".git", ".git/config", "a", "a/y.c", "b.c", "sub", "sub/x.quor", "z.c"}},
    };
    for (const auto &c : cases) EXPECT_EQ(ruxGetPathFiles(d, c.flags), c.names) << c.flags;
    // A missing directory and a plain file both give an empty list, so callers cannot tell them
    // from an empty directory.
    EXPECT_EQ(ruxGetPathFiles(tmp.join("missing"), RUX_FILES_DESCEND), Names{});
    EXPECT_EQ(ruxGetPathFiles(tmp.join("d/b.c"), RUX_FILES_DESCEND), Names{});
}

TEST(Paths, ListingSurvivesSymlinkLoops) {
    TempDir tmp;
    ASSERT_EQ(ruxMakeDir(tmp.join("d/sub"), 0755, true), 0);
    ASSERT_EQ(ruxWritePathContents(tmp.join("d/sub/x.c"), "", 0644), 0);
    // Seen from d/sub, ".." is d itself: following this link would list sub, sub/up and sub again
    // without end.
    ASSERT_EQ(symlink("..", (tmp.join("d/sub/up")).c_str()), 0);
    ASSERT_EQ(ruxMakeDir(tmp.join("other"), 0755, true), 0);
    ASSERT_EQ(ruxWritePathContents(tmp.join("other/o.c"), "", 0644), 0);
    ASSERT_EQ(symlink((tmp.join("other")).c_str(), (tmp.join("d/linked")).c_str()), 0);
    // A linked directory is walked; a link back up is listed but not walked again.
    EXPECT_EQ(ruxGetPathFiles(tmp.join("d"), RUX_FILES_DESCEND | RUX_FILES_RELATIVE),
              (Names{"linked", "linked/o.c", "sub", "sub/up", "sub/x.c"}));
}
