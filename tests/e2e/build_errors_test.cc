// What a failed build reports and leaves behind: compiler errors, template
// errors, a missing compiler or compile template. A failure never leaves a
// module that a later run takes as up to date.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "rux/paths.h"
#include "rux/strings.h"
#include "support/blog_app.h"

namespace {

// Each test breaks one input of the build, be it a C source, a page or the compile setting, and
// expects status 1. It then checks the error text and, in most cases, the cache, since a module
// left there decides what the next run considers stale. Some tests run the build again with --why
// to see that decision directly.
const char *const kBroken = "int broken( {\n";

TEST(CompileErrors, CompilerMessageAndNoModule) {
    BlogApp blog;
    // One job: the serial build, where no later source starts after a failure.
    blog.env["QUOR_JOBS"] = "1";
    blog.dir.write("controllers/user.c", kBroken);
    QuorResult r = blog.quor({"compile"});
    EXPECT_EQ(r.status, 1);
    // The controller before the broken one is built, the broken one is announced, and nothing
    // after it starts.
    EXPECT_EQ(r.out,
              sfmt("%12s controllers/post.c\n%12s controllers/user.c\n", "[Compile]", "[Compile]"));
    // The report has a fixed shape: the command on a line of its own, then the "Error: " marker,
    // then the compiler's output.
    ASSERT_TRUE(r.err.starts_with("Cannot run command: \ncc ")) << r.err;
    EXPECT_NE(r.err.find("\nError: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("controllers/user.c:1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("error"), std::string::npos) << r.err;
    // Later sources are skipped; nothing partial is left in the cache.
    EXPECT_EQ(blog.cacheEntries(),
              std::vector<std::string>{ruxGetPathBase(blog.module("controllers/post.c"))});

    // The failed source has no module, so the next run reports it as missing and tries again.
    r = blog.quor({"--why", "compile", "controllers/user.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with(blog.dir.join("controllers/user.c") + ": " +
                                  blog.module("controllers/user.c") + " is missing\n"))
        << r.out;
}

TEST(CompileErrors, AFailedRebuildLeavesTheSourceStale) {
    BlogApp blog;
    ASSERT_EQ(blog.quor({"compile"}).status, 0);
    std::string before = blog.dir.read(blog.moduleRel("controllers/post.c"));
    blog.touch("controllers/post.c");
    blog.dir.write("controllers/post.c", kBroken);
    EXPECT_EQ(blog.quor({"compile"}).status, 1);
    // The module from the earlier good build is kept byte for byte; a failed compile must not
    // replace or truncate it.
    EXPECT_EQ(blog.dir.read(blog.moduleRel("controllers/post.c")), before);

    QuorResult r = blog.quor({"--why", "compile", "controllers/post.c"});
    EXPECT_EQ(r.status, 1);
    // The old module still exists, so the reason is the newer source and not a missing file.
    EXPECT_TRUE(r.out.starts_with(blog.dir.join("controllers/post.c") + ": has been modified\n"))
        << r.out;
    EXPECT_EQ(blog.cacheEntries().size(), kBlogSources.size());
}

// Thousands of compiler lines bury the first error: the first 20 are shown
// and the rest counted.
TEST(CompileErrors, CompilerOutputIsCutToItsFirstLines) {
    BlogApp blog;
    std::string page;
    for (int i = 0; i < 300; i++) page += sfmt("<%% int x%d = missing%d; %%>\n", i, i);
    blog.dir.write("dist/many.quor", page);
    QuorResult r = blog.quor({"compile", "dist/many.quor"});
    EXPECT_EQ(r.status, 1);
    size_t at = r.err.find("\nError: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    std::string output = r.err.substr(at + std::string("\nError: ").size());
    EXPECT_NE(output.find("many.quor:1:"), std::string::npos) << output;
    std::smatch rest;
    ASSERT_TRUE(std::regex_search(output, rest, std::regex("\\n\\(([0-9]+) more lines\\)\\n"))) << output;
    // The match starts at the newline that ends the last line shown. Adding one includes that
    // newline, which makes the count exactly 20.
    EXPECT_EQ(std::count(output.begin(), output.begin() + rest.position(0) + 1, '\n'), 20) << output;
    // The compiler prints several lines for an error, so the hidden remainder exceeds the number
    // of faulty page lines.
    EXPECT_GT(std::stoi(rest[1].str()), 300);
    EXPECT_EQ(output.find("missing299"), std::string::npos) << "the last errors are not shown";
}

TEST(CompileErrors, TemplatesThatCannotBeConverted) {
    // The error field is the rest of the first line after "error ", with the page's line number.
    // The marked field is the excerpt, where ">" points at the faulty line.
    struct Case {
        std::string page;
        std::string error;
        std::string marked;
    } cases[] = {
        {"<p>\n<% if (1) {\n</p>\n", "dist/bad.quor:2: unclosed <%",
         "\n     1 | <p>\n>    2 | <% if (1) {\n     3 | </p>\n"},
        {"<%@ lyout \"wide.quor\" %>\n", "dist/bad.quor:1: unknown directive \"lyout\"",
         "\n>    1 | <%@ lyout \"wide.quor\" %>\n"},
        {"<%@ layout \"none.quor\" %>\n",
         "dist/bad.quor:1: cannot read layout \"none.quor\" (layouts/none.quor)",
         "\n>    1 | <%@ layout \"none.quor\" %>\n"},
    };
    for (const auto &c : cases) {
        BlogApp blog;
        blog.dir.write("dist/bad.quor", c.page);
        QuorResult r = blog.quor({"compile", "dist/bad.quor"});
        EXPECT_EQ(r.status, 1);
        // The one line, then the page's lines around the fault.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  "Cannot build " + blog.dir.join("dist/bad.quor") + ", error " + c.error + "\n");
        EXPECT_NE(r.err.find(c.marked), std::string::npos) << r.err;
        // Conversion fails before any progress is printed, and no generated C is left either.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(blog.cacheEntries(), std::vector<std::string>{});
    }
}

TEST(CompileErrors, PageWithBadCodeKeepsItsGeneratedSource) {
    BlogApp blog;
    blog.dir.write("dist/bad.quor", "<h1>Bad</h1>\n<% int x = ; %>\n");
    QuorResult r = blog.quor({"compile", "dist/bad.quor"});
    EXPECT_EQ(r.status, 1);
    // The compiler's message points into the template.
    EXPECT_NE(r.err.find("bad.quor:2:"), std::string::npos) << r.err;
    std::string generated = ruxGetPathBase(ruxReplacePathExt(blog.module("dist/bad.quor"), "c"));
    // Here the page converts and only the compiler fails, so the generated C stays for inspection,
    // without a module beside it.
    EXPECT_EQ(blog.cacheEntries(), std::vector<std::string>{generated});
}

TEST(CompileErrors, CompilerOrTemplateMissing) {
    struct Case {
        std::string compile;
        std::string errorStart;
    } cases[] = {
        {"no-such-cc -o ${MOD} ${SRC}", "Cannot run command: \nno-such-cc -o "},
        {"", "Missing QuorCompile directive for "},
        {"   ", "Missing QuorCompile directive for "},
        {"cc ${NOPE}", "Cannot expand command for "},
    };
    for (const auto &c : cases) {
        BlogApp blog;
        // The template is pasted into a single-quoted string, so a case must not contain a single
        // quote.
        blog.dir.write("quor.json", "{ name: 'blog', quor: { compile: '" + c.compile + "' } }\n");
        QuorResult r = blog.quor({"compile", "controllers/post.c"});
        EXPECT_EQ(r.status, 1) << c.compile;
        EXPECT_TRUE(r.err.starts_with(c.errorStart)) << r.err;
        EXPECT_NE(r.err.find(blog.dir.join("controllers/post.c")), std::string::npos) << r.err;
        if (c.errorStart.starts_with("Cannot run")) {
            // The runner's reason follows: the program cannot be found.
            size_t at = r.err.find("\nError: ");
            ASSERT_NE(at, std::string::npos) << r.err;
            // The size must exceed the marker plus a final newline, so an empty reason fails.
            EXPECT_GT(r.err.size(), at + std::string("\nError: \n").size()) << r.err;
        }
        EXPECT_EQ(blog.cacheEntries(), std::vector<std::string>{}) << c.compile;
    }
}

}  // namespace
