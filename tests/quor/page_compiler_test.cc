// Page templates to C: literal text as exact C string literals, code placed
// where it belongs, layouts wrapped around pages, errors that point at the
// template's line, and "#line" directives that keep compiler messages on the
// template's lines.
#include "quor/page_compiler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>

#include "http/route.h"
#include "rux/files.h"
#include "rux/paths.h"

namespace {

/// An application directory with documents, layouts and cache below it.
class ScriptTest : public testing::Test {
  protected:
    // The home directory comes first because every other path is built from it. Only the documents
    // and layouts directories are created; the views and cache paths are just compared or printed
    // as text by these tests.
    void SetUp() override {
        char dir[] = "/tmp/quor-script-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        route.home = dir;
        route.documents = route.home + "/dist";
        route.dirs["LAYOUTS"] = route.home + "/layouts";
        route.dirs["VIEWS"] = route.home + "/views";
        route.dirs["CACHE"] = route.home + "/cache";
        ruxMakeDir(route.documents, 0755, true);
        ruxMakeDir(route.dirs["LAYOUTS"], 0755, true);
    }
    void TearDown() override { ruxRemovePath(route.home, true); }

    // Gives a path only. The template's text is passed to quorBuildScript directly, so no page
    // file is written, and the path serves for error messages, #line directives and URLs.
    std::string page(const char *name = "index.quor") { return route.documents + "/" + name; }
    std::string layout(const char *name) { return route.dirs["LAYOUTS"] + "/" + name; }
    // A fatal assertion inside a helper returns from the helper only, so the test that called it
    // goes on after a failed write.
    void writeLayout(const char *name, std::string_view text) {
        ASSERT_EQ(ruxWritePathContents(layout(name), text, 0644), 0);
    }

    // Converts without a default layout; fails the test on an error.
    std::string build(std::string_view text, const Text &defaultLayout = std::nullopt) {
        std::string error;
        Text c = quorBuildScript(&route, text, page(), "view_abc", defaultLayout, &error);
        EXPECT_TRUE(c) << error;
        // After a failure the empty string lets the calling test continue, and its searches then
        // fail as well, instead of an empty optional being dereferenced.
        return c.value_or("");
    }
    // Converts and expects an error; gives its text.
    std::string failure(std::string_view text, const Text &defaultLayout = std::nullopt) {
        std::string error;
        Text c = quorBuildScript(&route, text, page(), "view_abc", defaultLayout, &error);
        EXPECT_FALSE(c) << text;
        return error;
    }

    HttpRoute route;
};

// Where `needle` first occurs in `haystack` at or after `from`.
size_t position(const std::string &haystack, const std::string &needle, size_t from = 0) {
    // A missing text is reported here with the whole generated source, but the test goes on with
    // npos. As npos is the largest size_t, an order check that follows may still pass; the test
    // has failed all the same.
    size_t at = haystack.find(needle, from);
    EXPECT_NE(at, std::string::npos) << needle << "\nin:\n" << haystack;
    return at;
}

// getline removes the line feed, so a final one adds no empty line at the end. Index i of the
// result is line i + 1 of the text.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

// The length passed to quorWriteBlock counts bytes of the text, not characters of the escaped
// literal: "café" is 5 because é takes two bytes. Escapes use three octal digits since C reads no
// more than three, so byte 1 followed by the digit 7 is written \0017 and stays two bytes.
// Question marks are escaped to keep C from seeing trigraphs.
TEST_F(ScriptTest, LiteralTextBecomesExactStringLiterals) {
    struct Case {
        std::string text, call;
    } cases[] = {
        {"say \"hi\"", R"(quorWriteBlock(rq, "say \"hi\"", 8);)"},
        {"a\\b", R"(quorWriteBlock(rq, "a\\b", 3);)"},
        {"?\?=?\?/", R"(quorWriteBlock(rq, "\?\?=\?\?/", 6);)"},
        {"caf\xc3\xa9", R"(quorWriteBlock(rq, "caf\303\251", 5);)"},
        {std::string("x\0y", 3), R"(quorWriteBlock(rq, "x\000y", 3);)"},
        {"\x01"
         "7",
         R"(quorWriteBlock(rq, "\0017", 2);)"},
        {"\ta\r", R"(quorWriteBlock(rq, "\ta\r", 3);)"},
        {"one\ntwo\n", "quorWriteBlock(rq, \"one\\n\"\n\"two\\n\", 8);"},
        {"100% <%% not code %>", R"(quorWriteBlock(rq, "100% <% not code %>", 19);)"},
    };
    // Only the write call is searched for, because the generated source also holds the render and
    // initialization functions around it.
    for (const auto &c : cases) EXPECT_NE(build(c.text).find(c.call), std::string::npos) << c.call;
}

// 10000 bytes are split into pieces of 4000, 4000 and 2000. The last check looks for a run of 4001
// characters, so it would catch any piece above the limit.
TEST_F(ScriptTest, LongLiteralIsWrittenInPieces) {
    std::string text(10000, 'x');
    std::string c = build(text);
    EXPECT_NE(c.find("\", 4000);"), std::string::npos);
    EXPECT_NE(c.find("\", 2000);"), std::string::npos);
    EXPECT_EQ(c.find(std::string(4001, 'x')), std::string::npos);
}

TEST_F(ScriptTest, CodeGoesWhereItBelongs) {
    std::string c = build(
        "<%! #include <string.h>\nstatic int twice(int n) { return 2 * n; } %>\n"
        "<ul>\n"
        "<% for (int i = 0; i < 2; i++) { %>\n"
        "<li><%= quorGetParam(rq, \"name\", \"-\") %></li>\n"
        "<% } %>\n"
        "</ul>\n");
    // Declarations at file scope, before the render function.
    size_t declaration = position(c, "#include <string.h>\nstatic int twice");
    size_t render = position(c, "static void view_abc_render(QuorRequest *rq) {");
    EXPECT_LT(declaration, render);
    // Statements verbatim; expressions through the HTML-escaping writer; the
    // line break after a statement tag is dropped, after an expression kept.
    size_t loop = position(c, " for (int i = 0; i < 2; i++) { \n");
    size_t item = position(c, "quorWriteBlock(rq, \"<li>\", 4);");
    // The expression is put in parentheses, and a line break stands before the closing ones. A //
    // comment at the end of an expression therefore cannot swallow them.
    size_t value = position(c, "quorWriteSafe(rq, ( quorGetParam(rq, \"name\", \"-\") \n));");
    size_t end = position(c, "quorWriteBlock(rq, \"</li>\\n\", 6);");
    // The search starts at the render function because the declaration block also ends in a brace,
    // a space and a line break, and would be found first.
    size_t close = position(c, " } \n", render);
    EXPECT_TRUE(render < loop && loop < item && item < value && value < end && end < close);
    // The literal begins with <ul> and not with a line break, so the break after the declaration
    // tag is dropped just as after a statement tag.
    EXPECT_NE(c.find("quorWriteBlock(rq, \"<ul>\\n\", 5);"), std::string::npos);
    EXPECT_NE(c.find("quorWriteBlock(rq, \"</ul>\\n\", 6);"), std::string::npos);
}

TEST_F(ScriptTest, InitializationFunctionRegistersThePage) {
    // No error string is wanted here, so null is passed for it. If the conversion failed, value()
    // would throw and fail the test.
    std::string c =
        quorBuildScript(&route, "x", page("blog/index.quor"), "view_0f", std::nullopt, nullptr)
            .value();
    size_t init =
        position(c, "QUOR_EXPORT int quor_view_0f(HttpRoute *route, RuxModule *module) {");
    // The render function has to stand before the initialization function, which names it when it
    // registers the page.
    EXPECT_LT(position(c, "static void view_0f_render(QuorRequest *rq)"), init);
    EXPECT_LT(init, position(c, "quorDefineAction(route, \"/blog/index.quor\", view_0f_render);"));
    position(c, "quorDefineAction(route, \"/blog/index\", view_0f_render);");
    position(c, "quorDefineAction(route, \"/blog/\", view_0f_render);");
    // The first and last occurrence being the same place means that the header is not included
    // twice.
    EXPECT_EQ(c.find("#include \"quor.h\""), c.rfind("#include \"quor.h\""));
}

// A page below the documents directory answers with and without its extension, and an index page
// also for its directory. A view gets one URL, relative to the views directory, and any other file
// one relative to home. The vectors are compared whole, so the order of the URLs counts too.
TEST_F(ScriptTest, PageUrls) {
    struct Case {
        std::string path;
        std::vector<std::string> urls;
    } cases[] = {
        {route.documents + "/index.quor", {"/index.quor", "/index", "/"}},
        {route.documents + "/docs/index.quor", {"/docs/index.quor", "/docs/index", "/docs/"}},
        {route.documents + "/about.quor", {"/about.quor", "/about"}},
        {route.documents + "/a b/\"q\".quor", {"/a b/\"q\".quor", "/a b/\"q\""}},
        {route.dirs["VIEWS"] + "/post/list.quor", {"/post/list.quor"}},
        {route.home + "/other/x.quor", {"/other/x.quor"}},
    };
    for (const auto &c : cases) EXPECT_EQ(quorGetPageUrls(&route, c.path), c.urls) << c.path;
    // A URL is written as a C string, whatever the file is called.
    std::string c =
        quorBuildScript(&route, "x", cases[3].path, "view_q", std::nullopt, nullptr).value();
    position(c, R"(quorDefineAction(route, "/a b/\"q\"", view_q_render);)");
}

TEST_F(ScriptTest, LayoutWrapsThePage) {
    writeLayout("main.quor", "<html><% int depth = 1; %><%@ content %></html>\n");
    // The default layout exists and holds a word found nowhere else, so the search for "default"
    // at the end proves that a layout named by the page replaces the default one and is not
    // wrapped around it.
    writeLayout("default.quor", "<default><%@ content %></default>");
    std::string c = build("<%@ layout \"main.quor\" %>\n<p>page</p>", layout("default.quor"));
    size_t before = position(c, "quorWriteBlock(rq, \"<html>\", 6);");
    size_t code = position(c, " int depth = 1; ");
    // The page's code gets a block of its own inside the layout's function. A page can thus
    // declare its own depth without clashing with the variable that the layout declared before the
    // content marker.
    size_t open = position(c, "\n{\n");
    size_t body = position(c, "quorWriteBlock(rq, \"<p>page</p>\", 11);");
    size_t close = position(c, "\n}\n");
    size_t after = position(c, "quorWriteBlock(rq, \"</html>\\n\", 8);");
    EXPECT_TRUE(before < code && code < open && open < body && body < close && close < after);
    EXPECT_EQ(c.find("default"), std::string::npos);
    // The layout's own lines carry its own file name.
    position(c, "#line 1 \"" + layout("main.quor") + "\"");
}

TEST_F(ScriptTest, DefaultLayoutAppliesWhenThePageNamesNone) {
    writeLayout("default.quor", "<default><%@ content %></default>");
    std::string c = build("<p>page</p>", layout("default.quor"));
    EXPECT_LT(position(c, "\"<default>\""), position(c, "\"<p>page</p>\""));
    // An empty name asks for no layout; a default that does not exist is none.
    EXPECT_EQ(build("<%@ layout \"\" %><p>page</p>", layout("default.quor")).find("<default>"),
              std::string::npos);
    // A missing default layout is passed over silently, while a missing layout that the page names
    // itself is an error. build() would report a failed conversion here.
    EXPECT_EQ(build("<p>page</p>", layout("missing.quor")).find("missing"), std::string::npos);
}

TEST_F(ScriptTest, ErrorsNameTheFileAndLine) {
    struct Case {
        std::string text, error;
    } cases[] = {
        {"a\n\n<% if (x) {", "dist/index.quor:3: unclosed <%"},
        {"a\n<%= value", "dist/index.quor:2: unclosed <%"},
        {"<%@ lyout \"main.quor\" %>", "dist/index.quor:1: unknown directive \"lyout\""},
        {"<%@ %>", "dist/index.quor:1: directive without a name"},
        {"x\n<% a(); %>\n<%@ content %>", "dist/index.quor:3: content marker outside a layout"},
        {"\n\n\n<%= %>", "dist/index.quor:4: empty expression"},
        {"<%@ layout main.quor %>",
         "dist/index.quor:1: layout name must be one text in double quotes"},
        {"<%@ layout \"a\" \"b\" %>",
         "dist/index.quor:1: layout name must be one text in double quotes"},
        {"<%@ layout \"\" %>\n<%@ layout \"\" %>", "dist/index.quor:2: second layout directive"},
        {"<%@ layout \"main\n.quor\" %>",
         "dist/index.quor:1: layout name holds a control character"},
        {"<%@ layout \"main\t.quor\" %>",
         "dist/index.quor:1: layout name holds a control character"},
        {"\n<%@ layout \"none.quor\" %>",
         "dist/index.quor:2: cannot read layout \"none.quor\" (layouts/none.quor)"},
    };
    // The first line says what and where; the source lines follow it.
    auto firstLine = [](const std::string &error) { return error.substr(0, error.find('\n')); };
    for (const auto &c : cases) EXPECT_EQ(firstLine(failure(c.text)), c.error) << c.text;
    std::string error;
    // The name becomes part of C function names such as view_abc_render, so a hyphen is refused.
    // This error is compared whole: it comes without source lines.
    EXPECT_FALSE(quorBuildScript(&route, "x", page(), "view-1", std::nullopt, &error));
    EXPECT_EQ(error, "dist/index.quor:1: cache name \"view-1\" is not a C identifier");
}

// A template's own syntax error is found before any C is made, and comes
// with the lines around it (two on either side, the one in error marked).
TEST_F(ScriptTest, SyntaxErrorsShowTheLinesAround) {
    struct Case {
        std::string text, error;
    } cases[] = {
        {"one\ntwo\n<% if (x) {\nfour\nfive\nsix\n",
         "dist/index.quor:3: unclosed <%\n"
         "     1 | one\n     2 | two\n>    3 | <% if (x) {\n     4 | four\n     5 | five"},
        // Many opened and one closed at the end: one error, not a C flood.
        {"<p>\n<% a();\n<% b();\n<% c(); %>\n",
         "dist/index.quor:2: unclosed <% (another <% opens on line 3 before a %> closes it)\n"
         "     1 | <p>\n>    2 | <% a();\n     3 | <% b();\n     4 | <% c(); %>"},
        {"\n\n\n\n\n\n<%= %>\n", "dist/index.quor:7: empty expression\n     5 | \n     6 | \n>    7 | <%= %>"},
    };
    for (const auto &c : cases) EXPECT_EQ(failure(c.text), c.error) << c.text;
    std::string many;
    for (int i = 0; i < 10000; i++) many += "<%\n";
    many += "%>\n";
    std::string error = failure(many);
    EXPECT_TRUE(error.starts_with("dist/index.quor:1: unclosed <% (another <% opens on line 2")) << error;
    EXPECT_LE(std::count(error.begin(), error.end(), '\n'), 4) << error;
}

TEST_F(ScriptTest, LayoutErrorsNameTheLayout) {
    struct Case {
        std::string layout, error;
    } cases[] = {
        {"<html>\n</html>", "layouts/bad.quor:1: layout has no <%@ content %> marker"},
        {"<%@ content %>\n<%@ content %>", "layouts/bad.quor:2: second content marker"},
        {"\n<%@ layout \"x.quor\" %><%@ content %>",
         "layouts/bad.quor:2: layout directive inside a layout"},
        {"<%@ content %>\n\n\n<%= x", "layouts/bad.quor:4: unclosed <%"},
        {"<%@ content now %>", "layouts/bad.quor:1: content marker takes no arguments"},
    };
    auto firstLine = [](const std::string &error) { return error.substr(0, error.find('\n')); };
    for (const auto &c : cases) {
        writeLayout("bad.quor", c.layout);
        // Each faulty layout is tried twice, once named by the page and once as the default. Both
        // ways must blame the layout's file and line, not the page that uses it.
        EXPECT_EQ(firstLine(failure("<%@ layout \"bad.quor\" %>")), c.error) << c.layout;
        EXPECT_EQ(firstLine(failure("page", layout("bad.quor"))), c.error) << c.layout;
    }
    // This route has a home but no LAYOUTS entry. Naming a layout is then an error of the page,
    // raised before any file could be looked for.
    HttpRoute bare;
    bare.home = route.home;
    std::string error;
    EXPECT_FALSE(quorBuildScript(&bare, "<%@ layout \"main.quor\" %>", page(), "view_abc",
                                 std::nullopt, &error));
    EXPECT_EQ(
        error,
        "dist/index.quor:1: layout \"main.quor\" named but the route has no layouts directory\n"
        ">    1 | <%@ layout \"main.quor\" %>");
}

TEST_F(ScriptTest, LineDirectivesFollowTheTemplate) {
    std::string c =
        build("<h1>\n\n<% first(); %>\n<p>\n<%= second() %>\n<% third();\nfourth(); %>\r\nend");
    std::vector<std::string> out = lines(c);
    std::string file = "\"" + page() + "\"";
    std::string generated = "\"" + route.dirs["CACHE"] + "/view_abc.c\"";
    // Replays the directives and checks which template line each code line
    // is taken for.
    std::map<std::string, int> lineOf;
    std::string current;
    int line = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i].rfind("#line ", 0) == 0) {
            std::istringstream directive(out[i].substr(6));
            // Extraction stops at white space and keeps the quotes, so both names compared with
            // current are built with quotes. This relies on paths without spaces.
            directive >> line >> current;
            if (current == generated) {
                // A directive numbers the line after it. One at index i is on line i + 1 of the
                // generated file and must therefore say i + 2: at index 9, the tenth line, it says
                // 11.
                EXPECT_EQ(line, static_cast<int>(i) + 2) << out[i];
            }
            continue;
        }
        for (const char *code : {"first()", "second()", "third()", "fourth()", "\"end\""}) {
            // Code found while the generated file is current is recorded as -1, which matches no
            // expected line, so code attributed to the wrong file fails the comparison at the end.
            if (out[i].find(code) != std::string::npos) lineOf[code] = current == file ? line : -1;
        }
        // The initialization function has no counterpart in the template, so compiler messages
        // about it must point at the generated file.
        if (out[i].find("QUOR_EXPORT") != std::string::npos) {
            EXPECT_EQ(current, generated);
        }
        // Only ordinary lines advance the count; a directive has set it for the line that follows
        // and skips this step.
        ++line;
    }
    // Comparing whole maps also catches a piece of code that never appeared, because its key would
    // be absent.
    EXPECT_EQ(
        lineOf,
        (std::map<std::string, int>{
            {"first()", 3}, {"second()", 5}, {"third()", 6}, {"fourth()", 7}, {"\"end\"", 8}}));
}
