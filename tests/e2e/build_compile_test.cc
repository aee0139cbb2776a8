// quor compile in discrete mode with the real compiler: what is built, in
// which order, what a second run does, and why each source is or is not
// rebuilt.
#include <gtest/gtest.h>

#include "rux/paths.h"
#include "rux/strings.h"
#include "support/blog_app.h"

namespace {

// These tests predict the exact progress output of a build and compare it with what the tool
// prints. The line function formats one tagged notice, and buildLines joins the notices for one
// source; the tests append them in build order. Each test or case starts from a new application,
// but runs within a test share its cache, so the order of the runs matters: a first build fills
// the cache, a touched or removed file makes something stale, and the next run shows what is
// rebuilt.
std::string line(const char *tag, const std::string &text) {
    return sfmt("%12s %s\n", sfmt("[%s]", tag).c_str(), text.c_str());
}

// The lines a discrete build of one source prints.
std::string buildLines(const BlogApp &blog, const std::string &source) {
    // A plain C source has one step. A page has two: "dist/index.quor" gives a Parse line for
    // itself, then a Compile line for its generated C, which has the module's path with the
    // extension changed to "c".
    if (!source.ends_with(".quor")) return line("Compile", source);
    return line("Parse", source) + line("Compile", ruxReplacePathExt(blog.moduleRel(source), "c"));
}

TEST(CompileEndToEnd, BuildsEverySourceOnceAndThenNothing) {
    BlogApp blog;
    QuorResult r = blog.quor({"compile"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const auto &source : kBlogSources) expected += buildLines(blog, source);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");

    // One module per source, no generated C left, nothing for the layouts.
    std::vector<std::string> modules;
    for (const auto &source : kBlogSources) modules.push_back(ruxGetPathBase(blog.module(source)));
    // The comparison depends on order, and kBlogSources is in build order, not in order of module
    // names. Equality also rules out extra cache entries.
    std::sort(modules.begin(), modules.end());
    EXPECT_EQ(blog.cacheEntries(), modules);

    r = blog.quor({"compile"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without --why, a source that is up to date prints nothing.
    EXPECT_EQ(r.out, "");
}

TEST(CompileEndToEnd, WhyExplainsEveryDecision) {
    BlogApp blog;
    ASSERT_EQ(blog.quor({"compile"}).status, 0);
    // One newer source and one missing module give two different reasons to rebuild in the same
    // run, while the other sources must be left alone.
    blog.touch("controllers/post.c");
    ASSERT_EQ(ruxRemovePath(blog.module("src/app.c")), 0);

    QuorResult r = blog.quor({"--why", "compile"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const auto &source : kBlogSources) {
        std::string path = blog.dir.join(source);
        if (source == "controllers/post.c") {
            // The reason comes first, untagged and with the full path, followed by that source's
            // own build lines before the next source is reported.
            expected += path + ": has been modified\n" + buildLines(blog, source);
        } else if (source == "src/app.c") {
            expected +=
                path + ": " + blog.module(source) + " is missing\n" + buildLines(blog, source);
        } else {
            expected += path + ": is up to date\n";
        }
    }
    EXPECT_EQ(r.out, expected);

    // With the log at level 0 the reason is a tagged line.
    r = blog.quor({"--why", "--log", "stdout:0", "compile", "controllers/user.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The tag is padded to 14 columns here, not the 12 used by line, so that helper does not fit.
    EXPECT_EQ(r.out, sfmt("%14s %s %s\n", "[Why]", blog.dir.join("controllers/user.c").c_str(),
                          "is up to date"));
}

TEST(CompileEndToEnd, ANewerLayoutRebuildsThePagesThatUseIt) {
    BlogApp blog;
    ASSERT_EQ(blog.quor({"compile"}).status, 0);

    // index.quor names no layout and uses default.quor; about.quor asks for
    // none; the view names wide.quor.
    blog.touch("layouts/default.quor");
    // The filter limits the report to the two pages in dist, which differ in whether they use the
    // touched layout.
    QuorResult r = blog.quor({"--why", "compile", "dist"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, blog.dir.join("dist/about.quor") + ": is up to date\n" +
                         blog.dir.join("dist/index.quor") + ": its layout " +
                         blog.dir.join("layouts/default.quor") + " has been modified\n" +
                         buildLines(blog, "dist/index.quor"));

    blog.touch("layouts/wide.quor");
    r = blog.quor({"compile"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the view appears. The index page was already rebuilt against the newer default layout
    // by the previous run, so it is up to date again.
    EXPECT_EQ(r.out, buildLines(blog, "views/post/list.quor"));
}

TEST(CompileEndToEnd, RebuildKeepAndShow) {
    BlogApp blog;
    ASSERT_EQ(blog.quor({"compile"}).status, 0);

    // The module already exists and is current, so without --rebuild this run would build nothing
    // and the reason would differ.
    QuorResult r = blog.quor({"--rebuild", "--keep", "--why", "compile", "dist/index.quor"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, blog.dir.join("dist/index.quor") + ": due to requested rebuild\n" +
                         buildLines(blog, "dist/index.quor"));
    // --keep leaves the generated C beside the module.
    std::string generated = ruxReplacePathExt(blog.module("dist/index.quor"), "c");
    ASSERT_TRUE(ruxPathExists(generated, RUX_PATH_READABLE));
    EXPECT_NE(blog.dir.read(ruxGetRelPath(generated, blog.dir.path)).find("quor_view_"),
              std::string::npos);

    // The first run already built this controller; without -r there would be no command to show.
    r = blog.quor({"-r", "--show", "compile", "controllers/post.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string prefix = line("Compile", "controllers/post.c") + sfmt("%12s cc ", "[Run]");
    ASSERT_TRUE(r.out.starts_with(prefix)) << r.out;
    EXPECT_NE(r.out.find(" -shared -fPIC "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(blog.dir.join("controllers/post.c")), std::string::npos) << r.out;
    // Two newlines mean the notice and the command take one line each and the compiler adds no
    // output.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    // The spaces around the option keep the search from matching a longer option or part of a
    // path.
    EXPECT_NE(r.out.find(" -g "), std::string::npos) << r.out;

    // Optimized builds drop the symbols.
    r = blog.quor({"--optimize", "-r", "--show", "compile", "controllers/post.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" -O2 "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" -g "), std::string::npos) << r.out;
}

TEST(CompileEndToEnd, TheKeepSettingKeepsGeneratedSources) {
    BlogApp blog;
    blog.dir.write("quor.json", "{ name: 'blog', quor: { keep: true } }\n");
    ASSERT_EQ(blog.quor({"compile", "dist/index.quor", "controllers/post.c"}).status, 0);
    // Two sources leave three files: the controller is compiled from its own source, so only the
    // page has generated C to keep.
    std::vector<std::string> expected = {
        ruxGetPathBase(blog.module("controllers/post.c")),
        ruxGetPathBase(ruxReplacePathExt(blog.module("dist/index.quor"), "c")),
        ruxGetPathBase(blog.module("dist/index.quor")),
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(blog.cacheEntries(), expected);
}

TEST(CompileEndToEnd, TargetFiltersNameFilesOrDirectories) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> built;
    } cases[] = {
        {{"views"}, {"views/post/list.quor"}},
        {{"controllers/user.c", "dist/index.quor"}, {"controllers/user.c", "dist/index.quor"}},
        {{"dist"}, {"dist/about.quor", "dist/index.quor"}},
        {{"src/app.c"}, {"src/app.c"}},
    };
    for (const auto &c : cases) {
        // A new application per case starts with an empty cache, so the entry count below reflects
        // this filter alone.
        BlogApp blog;
        std::vector<std::string> args = {"compile"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        QuorResult r = blog.quor(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected;
        for (const auto &source : c.built) expected += buildLines(blog, source);
        EXPECT_EQ(r.out, expected) << c.words[0];
        EXPECT_EQ(blog.cacheEntries().size(), c.built.size()) << c.words[0];
    }
}

TEST(CompileEndToEnd, ADirectoryThatIsTheHomeIsNotWalked) {
    BlogApp blog;
    blog.dir.write("quor.json", "{ name: 'blog', directories: { controllers: '.' } }\n");
    QuorResult r = blog.quor({"compile"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const auto &source : kBlogSources) {
        // With the controllers directory set to the application's home, nothing is gathered
        // through it. The controllers drop out of the expected output, and the other sources build
        // as usual.
        if (!source.starts_with("controllers/")) expected += buildLines(blog, source);
    }
    EXPECT_EQ(r.out, expected);
}

TEST(CompileEndToEnd, NoFilesToCompileOnlyWhenTheRouteHoldsNone) {
    TempDir home;
    TempDir empty;
    empty.write("package.json", "{ name: 'blank', version: '1.0.0' }\n");
    empty.write("quor.json", "{ name: 'blank', http: {}, quor: {} }\n");
    empty.write("dist/.keep", "");
    QuorResult r = runQuor(empty.path, {"compile"}, home.path);
    EXPECT_EQ(r.status, 0) << r.err;
    // The directory exists and holds only .keep, which does not count as a file for this notice.
    EXPECT_EQ(r.out, line("Info", "No files to compile for route \"default\""));

    // A file that is not built still counts.
    empty.write("dist/style.css", "h1 {}\n");
    r = runQuor(empty.path, {"compile"}, home.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(empty.exists("cache/style.so"));
}

TEST(CompileEndToEnd, QuietHidesProgress) {
    BlogApp blog;
    QuorResult r = blog.quor({"--quiet", "compile", "controllers/post.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The module proves that the silent run really built something.
    EXPECT_TRUE(ruxPathExists(blog.module("controllers/post.c"), RUX_PATH_READABLE));
}

TEST(CompileEndToEnd, SourcePathsWithShellCharactersCompileAsThemselves) {
    BlogApp blog;
    // Unquoted in a shell command, the semicolon or the $( ) part of this name would run touch and
    // create a file. The quote characters would also end simple quoting early.
    std::string name = "controllers/it's \"odd\"; touch pwned $(touch pwned2).c";
    blog.dir.write(name, "int odd_value = 1;\n");
    QuorResult r = blog.quor({"compile", name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, line("Compile", name));
    EXPECT_TRUE(ruxPathExists(blog.module(name), RUX_PATH_READABLE));
    // The files are looked for in the application directory and, for the second name, beside the
    // source.
    EXPECT_FALSE(blog.dir.exists("pwned"));
    EXPECT_FALSE(blog.dir.exists("pwned2"));
    EXPECT_FALSE(blog.dir.exists("controllers/pwned2"));
}

}  // namespace

namespace {

TEST(CompileEndToEnd, SeparateCompileAndLinkSteps) {
    BlogApp blog;
    // The compile template stops at an object file and the link template turns that object into
    // the module, so both must name the same ${OUT}${OBJ}.
    blog.dir.write("quor.json",
                   "{ name: 'blog', quor: {\n"
                   "  compile: 'cc -c -fPIC -I${INC} -o ${OUT}${OBJ} ${SRC}',\n"
                   "  link: 'cc -shared -o ${MOD} ${OUT}${OBJ}' } }\n");
    QuorResult r = blog.quor({"--verbose", "compile", "controllers/post.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string module = blog.moduleRel("controllers/post.c");
    // The Link notice names the module without its extension and must directly follow Compile. A
    // search is used because verbose output may hold other lines.
    EXPECT_NE(r.out.find(line("Compile", "controllers/post.c") +
                         line("Link", ruxReplacePathExt(module, ""))),
              std::string::npos)
        << r.out;
    // The object file goes once the module is linked.
    EXPECT_EQ(blog.cacheEntries(), std::vector<std::string>{ruxGetPathBase(module)});

    r = blog.quor({"--combine", "compile"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The combined module takes the application's name, so there is one Compile and one Link at
    // the end. Earlier lines are not checked here.
    EXPECT_TRUE(r.out.ends_with(line("Compile", "blog") + line("Link", "cache/blog"))) << r.out;
    EXPECT_TRUE(blog.dir.exists("cache/blog.so"));
}

TEST(CompileEndToEnd, ASourceSharedByTwoRoutesIsBuiltOnce) {
    BlogApp blog;
    // The api route has documents of its own and the default route's controllers.
    blog.dir.write("quor.json",
                   "{ name: 'blog', http: { routes: [ { name: 'api', documents: 'api' } ] } }\n");
    blog.dir.write("api/ping.quor", "pong\n");
    QuorResult r = blog.quor({"--why", "compile", "controllers"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    // Both routes reach these two files, yet each is expected once. Because of --why, a second
    // visit would show up as an extra line even if it built nothing.
    for (const char *source : {"controllers/post.c", "controllers/user.c"}) {
        std::string path = blog.dir.join(source);
        expected += path + ": " + blog.module(source) + " is missing\n" + buildLines(blog, source);
    }
    EXPECT_EQ(r.out, expected);
}

}  // namespace
