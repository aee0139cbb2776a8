// Builds with the real compiler on several jobs, and what makes a module
// stale without its source changing: the layout a page was built with, and
// the sources of a combined module.
#include <gtest/gtest.h>

#include <functional>

#include "rux/paths.h"
#include "rux/strings.h"
#include "support/blog_app.h"

namespace {

std::string line(const char *tag, const std::string &text) {
    return sfmt("%12s %s\n", sfmt("[%s]", tag).c_str(), text.c_str());
}

/// The blog with 20 more controllers, so that jobs overlap.
struct WideBlog : BlogApp {
    WideBlog() {
        for (int i = 0; i < 20; i++) {
            dir.write(sfmt("controllers/extra%02d.c", i), source(i, false));
        }
    }
    static std::string source(int i, bool broken) {
        return sfmt(
            "#include \"quor.h\"\n\nstatic void extra%d(QuorRequest *rq) { quorWrite(rq, \"%d\"); }\n"
            "%s\nQUOR_EXPORT int quor_controller_blog_extra%02d(HttpRoute *route, RuxModule *m) {\n"
            "    (void)m;\n    quorDefineAction(route, \"/extra/%d\", extra%d);\n    return 0;\n}\n",
            i, i, broken ? "int broken( {\n" : "", i, i, i);
    }
    /// Cache entries that are left-overs of a build: temporary modules and
    /// object files.
    std::vector<std::string> partial() const {
        std::vector<std::string> found;
        for (const std::string &entry : cacheEntries()) {
            if (entry.find(".tmp-") != std::string::npos || entry.ends_with(".o")) found.push_back(entry);
        }
        return found;
    }
};

TEST(ParallelBuild, FourJobsGiveWhatOneJobGives) {
    WideBlog serial, parallel;
    serial.env["QUOR_JOBS"] = "1";
    parallel.env["QUOR_JOBS"] = "4";
    QuorResult one = serial.quor({"--why", "compile"});
    QuorResult four = parallel.quor({"--why", "compile"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(four.status, 0) << four.err;
    // Lines name the sources relative to each application's own directory.
    EXPECT_EQ(sreplace(four.out, parallel.dir.path, "APP"), sreplace(one.out, serial.dir.path, "APP"));
    EXPECT_EQ(four.err, one.err);
    EXPECT_EQ(parallel.cacheEntries(), serial.cacheEntries());
    EXPECT_EQ(parallel.cacheEntries().size(), kBlogSources.size() + 20);
    // And nothing to do afterwards, with as many jobs.
    QuorResult again = parallel.quor({"compile"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
}

TEST(ParallelBuild, AFailureLeavesNoPartialModuleAndIsReportedOnce) {
    WideBlog blog;
    blog.env["QUOR_JOBS"] = "4";
    blog.dir.write("controllers/extra07.c", WideBlog::source(7, true));
    QuorResult r = blog.quor({"compile"});
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(r.err.starts_with("Cannot run command: \ncc ")) << r.err;
    EXPECT_NE(r.err.find("controllers/extra07.c:4"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Cannot run command", 1), std::string::npos) << r.err;
    EXPECT_EQ(blog.partial(), std::vector<std::string>{});
    EXPECT_FALSE(blog.dir.exists(blog.moduleRel("controllers/extra07.c")));
    // Sources after the failed one that never started are still to build;
    // the failed one's module is missing.
    QuorResult why = blog.quor({"--why", "compile", "controllers/extra07.c"});
    EXPECT_TRUE(why.out.starts_with(blog.dir.join("controllers/extra07.c") + ": " +
                                    blog.module("controllers/extra07.c") + " is missing\n"))
        << why.out;
}

TEST(LayoutRecords, APageIsRebuiltWhenTheLayoutItWasBuiltWithChanges) {
    BlogApp blog;
    ASSERT_EQ(blog.quor({"compile"}).status, 0);
    // The layouts each page uses are recorded, so a no-op build reads no page.
    std::string deps = blog.dir.read("cache/quor.deps");
    EXPECT_NE(deps.find(blog.dir.join("layouts/wide.quor")), std::string::npos) << deps;
    EXPECT_NE(deps.find(blog.dir.join("layouts/default.quor")), std::string::npos) << deps;

    struct Case {
        const char *layout;
        std::vector<std::string> rebuilt;  // the generated sources compiled
    } cases[] = {
        {"layouts/wide.quor", {"views/post/list.quor"}},
        {"layouts/default.quor", {"dist/index.quor"}},
    };
    for (const Case &c : cases) {
        blog.touch(c.layout);
        QuorResult r = blog.quor({"compile"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected;
        for (const std::string &page : c.rebuilt) {
            expected += line("Parse", page) +
                        line("Compile", ruxReplacePathExt(blog.moduleRel(page), "c"));
        }
        EXPECT_EQ(r.out, expected) << c.layout;
        EXPECT_EQ(blog.quor({"compile"}).out, "") << c.layout;
    }
    // A page that changes its layout is rebuilt for its own change, and then
    // follows the new layout.
    blog.dir.write("dist/about.quor", "<%@ layout \"wide.quor\" %>\n<p>About</p>\n");
    ASSERT_EQ(blog.quor({"compile"}).status, 0);
    blog.touch("layouts/wide.quor");
    QuorResult r = blog.quor({"compile"});
    EXPECT_NE(r.out.find(line("Parse", "dist/about.quor")), std::string::npos) << r.out;
}

TEST(CombinedNoOp, NothingIsRecompiledUntilASourceOrTheSetOfSourcesChanges) {
    BlogApp blog;
    ASSERT_EQ(blog.quor({"--combine", "compile"}).status, 0);
    std::string module = blog.dir.join("cache/blog.so");
    int64_t built = ruxGetPathModified(module);
    QuorResult r = blog.quor({"--combine", "--why", "compile"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("[Compile]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(blog.dir.join("controllers/post.c") + ": is up to date"), std::string::npos)
        << r.out;
    EXPECT_EQ(ruxGetPathModified(module), built);
    EXPECT_TRUE(blog.dir.exists("cache/blog.c"));

    struct Case {
        const char *name;
        std::function<void()> change;
    } cases[] = {
        {"a source changed", [&] { blog.touch("controllers/post.c"); }},
        {"a layout changed", [&] { blog.touch("layouts/default.quor"); }},
        {"a source added",
         [&] { blog.dir.write("controllers/tag.c", "#include \"quor.h\"\nint quor_controller_blog_tag(HttpRoute *r, RuxModule *m) { (void)r; (void)m; return 0; }\n"); }},
        {"a source removed", [&] { ruxRemovePath(blog.dir.join("controllers/tag.c")); }},
    };
    for (const Case &c : cases) {
        c.change();
        r = blog.quor({"--combine", "compile"});
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_NE(r.out.find(line("Compile", "blog")), std::string::npos) << c.name << r.out;
        EXPECT_EQ(blog.quor({"--combine", "compile"}).out, "") << c.name;
    }
}

}  // namespace
