// quor compile in combined mode: one C file with every source of the first
// route and an entry function that starts them all, compiled once.
#include <gtest/gtest.h>

#include "rux/digest.h"
#include "rux/paths.h"
#include "rux/strings.h"
#include "support/blog_app.h"

namespace {

// The tag is put in brackets before it is padded, so the brackets count towards the 12 columns:
// "[Compile]" has 9 characters and gets 3 spaces in front.
std::string line(const char *tag, const std::string &text) {
    return sfmt("%12s %s\n", sfmt("[%s]", tag).c_str(), text.c_str());
}

// Sources in the order a combined build gathers them: the application
// source, the controllers, the pages of the documents directory. Views are
// not part of a combined build.
const std::vector<std::string> kCombined = {"src/app.c", "controllers/post.c", "controllers/user.c",
                                            "dist/about.quor", "dist/index.quor"};

// A path cannot serve as a C function name, so a page's function is named after the digest of the
// application name and the path, for example "blog:dist/about.quor". The path is relative, so the
// name does not depend on where the test directory lies.
std::string viewInit(const std::string &source) {
    return "quor_" + ruxGetMD5WithPrefix("blog:" + source, "view_");
}

TEST(CombineEndToEnd, OneFileWithEverySourceAndItsEntryFunction) {
    BlogApp blog;
    QuorResult r = blog.quor({"--combine", "compile"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    // Each source is reported when it is added, in gathering order, and the single Compile line
    // comes after them all.
    for (const auto &source : kCombined) expected += line("Catenate", source);
    expected += line("Compile", "blog");
    EXPECT_EQ(r.out, expected);
    // The list is exact, so no C file or module of a single source may be left beside the combined
    // pair.
    EXPECT_EQ(blog.cacheEntries(), (std::vector<std::string>{"blog.c", "blog.so"}));

    std::string text = blog.dir.read("cache/blog.c");
    std::string head = "/*\n    Combined compilation of blog\n */\n\n#include \"quor.h\"\n\n";
    for (const auto &source : {"src/app.c", "controllers/post.c", "controllers/user.c"}) {
        // C sources are copied unchanged, each below a banner with its full path and followed by a
        // blank line.
        head += "/*\n    Source from " + blog.dir.join(source) + "\n */\n" + blog.dir.read(source) +
                "\n\n";
    }
    // For a page only the banner is compared, since what follows is C generated from the page and
    // not its own text.
    head += "/*\n    Source from " + blog.dir.join("dist/about.quor") + "\n */\n";
    EXPECT_TRUE(text.starts_with(head)) << text;

    // The entry function calls the sources' functions in the order in which the sources were
    // added.
    std::string tail =
        "\nQUOR_EXPORT int quor_app_blog_combine(HttpRoute *route, RuxModule *module) {\n"
        "    quor_app_blog(route, module);\n"
        "    quor_controller_blog_post(route, module);\n"
        "    quor_controller_blog_user(route, module);\n"
        "    " +
        viewInit("dist/about.quor") +
        "(route, module);\n"
        "    " +
        viewInit("dist/index.quor") +
        "(route, module);\n"
        "    return 0;\n}\n";
    EXPECT_TRUE(text.ends_with(tail)) << text;
    size_t index = text.find("/*\n    Source from " + blog.dir.join("dist/index.quor") + "\n */\n");
    ASSERT_NE(index, std::string::npos);
    // The search starts at the banner of the second page and includes the parameter type, so it
    // finds the definition there and not the call in the entry function.
    EXPECT_NE(text.find(viewInit("dist/index.quor") + "(HttpRoute *route", index),
              std::string::npos);
}

TEST(CombineEndToEnd, EverySourceIsRebuiltWhateverTheFiltersAndOptions) {
    BlogApp blog;
    ASSERT_EQ(blog.quor({"--combine", "compile"}).status, 0);
    // Nothing has changed since the first build and the filter names one page, yet all five
    // sources must be added again, each with its reason.
    QuorResult r = blog.quor({"--combine", "--rebuild", "--why", "compile", "dist/index.quor"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const auto &source : kCombined) {
        expected += blog.dir.join(source) + ": \"combine\" mode requires complete rebuild\n" +
                    line("Catenate", source);
    }
    EXPECT_EQ(r.out, expected + line("Compile", "blog"));
}

TEST(CombineEndToEnd, TheRouteSettingAsksForCombinedMode) {
    BlogApp blog;
    // Combined mode is asked for here only by the configuration, as the command line has no
    // --combine.
    blog.dir.write("quor.json", "{ name: 'blog', quor: { combine: true } }\n");
    QuorResult r = blog.quor({"--verbose", "compile"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(line("Info", "Compiling in combine mode")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line("Compile", "blog")), std::string::npos) << r.out;
    EXPECT_TRUE(blog.dir.exists("cache/blog.so"));

    blog.dir.write("quor.json", "{ name: 'blog', quor: { combine: false } }\n");
    r = blog.quor({"--verbose", "compile", "controllers/post.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(line("Info", "Compiling in discrete mode")), std::string::npos) << r.out;
}

TEST(CombineEndToEnd, AFailedSourceCompletesTheFileButBuildsNoModule) {
    BlogApp blog;
    // The code block is never closed with %>, so the page cannot be turned into C.
    blog.dir.write("dist/bad.quor", "<% if (1) {\n");
    QuorResult r = blog.quor({"--combine", "compile"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Cannot build " + blog.dir.join("dist/bad.quor"))) << r.err;
    EXPECT_EQ(blog.cacheEntries(), std::vector<std::string>{"blog.c"});
    std::string text = blog.dir.read("cache/blog.c");
    // The entry function is still written after the failure, so the file ends as a complete one
    // does.
    EXPECT_TRUE(text.ends_with("(route, module);\n    return 0;\n}\n")) << text;
    // The index page sorts after the bad one, so its absence shows that gathering stopped at the
    // first failure.
    EXPECT_EQ(text.find("Source from " + blog.dir.join("dist/index.quor")), std::string::npos);
}

}  // namespace
