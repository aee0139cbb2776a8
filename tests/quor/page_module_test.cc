// Pages and controllers as real modules: converted, compiled with the system
// C compiler through the default command template, loaded into this process
// (which exports the C interface like the quor executable does), initialized
// with a route through the runtime's module loader, and run with a request.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "http/route.h"
#include "quor/command.h"
#include "quor/request.h"
#include "quor/route.h"
#include "quor/page_compiler.h"
#include "rux/files.h"
#include "rux/module.h"
#include "rux/paths.h"
#include "rux/process.h"

namespace {

/// An application directory, and the modules loaded from it (closed at the end).
class PageModuleTest : public testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/quor-module-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        // A blank in the path shows that every file name stays one argument.
        route.home = std::string(dir) + "/my app";
        route.documents = route.home + "/dist";
        route.prefix = "/blog";
        route.dirs["CACHE"] = route.home + "/cache";
        route.dirs["LAYOUTS"] = route.home + "/layouts";
        route.quorRoute = std::make_shared<QuorRoute>();
        // The generated C must be clean C99 even under strict warnings.
        route.quorRoute->environment["CFLAGS"] = "-std=c99 -Wextra -pedantic -Werror";
        for (const char *sub : {"dist", "cache", "layouts", "controllers"}) {
            ASSERT_EQ(ruxMakeDir(route.home + "/" + sub, 0755, true), 0);
        }
        root = dir;
    }
    void TearDown() override {
        route.quorRoute->actions.clear();
        for (auto &module : modules) ruxUnloadModule(*module);
        ruxRemovePath(root, true);
    }

    void write(const std::string &rel, std::string_view text) {
        ASSERT_EQ(ruxWritePathContents(route.home + "/" + rel, text, 0644), 0);
    }

    // Compiles a C source into a module with the default template; false and
    // the compiler's output in `output` when it fails.
    bool compile(const std::string &source, const std::string &module, std::string *output) {
        std::string error;
        Text line = quorExpandCommand(&route, quorDefaultCompileTemplate(), source, module,
                                      QuorCompileMode::Debug, &error);
        if (!line) {
            *output = error;
            return false;
        }
        std::unique_ptr<RuxCmd> cmd = ruxCreateCmd();
        std::string out, err;
        int status = ruxRunCmd(*cmd, *line, nullptr, std::nullopt, &out, &err, -1, 0);
        *output = out + err;
        return status == 0;
    }

    // Loads a module the way the tool does: its initialization function is
    // the entry, called with the route as data.
    void load(const std::string &path, const std::string &init) {
        modules.push_back(ruxCreateModule(ruxGetPathBase(path), path, init, &route));
        std::string error;
        ASSERT_EQ(ruxLoadModule(*modules.back(), &error), 0) << error;
    }

    // Converts, compiles and loads a page of the documents directory.
    void loadPage(const std::string &rel, const std::string &cacheName) {
        std::string page = route.documents + "/" + rel;
        std::string error;
        Text c = quorBuildScript(&route, ruxReadPathContents(page).value_or(""), page, cacheName,
                                 route.dirs["LAYOUTS"] + "/default.quor", &error);
        ASSERT_TRUE(c) << error;
        std::string source = route.dirs["CACHE"] + "/" + cacheName + ".c";
        std::string module = route.dirs["CACHE"] + "/" + cacheName + ".so";
        ASSERT_EQ(ruxWritePathContents(source, *c, 0664), 0);
        std::string output;
        ASSERT_TRUE(compile(source, module, &output)) << output << "\n" << *c;
        load(module, "quor_" + cacheName);
    }

    // Runs the action registered at a URL path with the given parameters.
    QuorRequest run(const std::string &url, std::map<std::string, std::string> params = {}) {
        QuorRequest rq;
        rq.path = url;
        rq.params = std::move(params);
        QuorAction action = quorLookupAction(&route, url);
        EXPECT_NE(action, nullptr) << url;
        if (action) action(&rq);
        return rq;
    }

    HttpRoute route;
    std::string root;
    std::vector<std::unique_ptr<RuxModule>> modules;
};

}  // namespace

TEST_F(PageModuleTest, PageInLayoutWritesItsOutput) {
    write("layouts/default.quor",
          "<html><title><%= quorGetParam(rq, \"title\", \"Blog\") %></title>\n"
          "<%@ content %>\n"
          "</html>\n");
    write("dist/index.quor",
          "<%! #include <string.h>\n"
          "static const char *shout(const char *s) { return strlen(s) > 3 ? \"long\" : \"short\"; "
          "} %>\n"
          "<p>\"quotes\" \\ back?\?=slash \xc3\xa9\t100% <%% literal %></p>\n"
          "<% for (int i = 1; i <= 3; i++) { %>\n"
          "<i><% quorWriteFmt(rq, \"%d\", i); %></i>\n"
          "<% } %>\n"
          "<b><%= quorGetParam(rq, \"name\", \"nobody\") %></b> <%= shout(quorGetParam(rq, "
          "\"name\", \"\")) %>\n");
    loadPage("index.quor", "view_0a1b");
    const std::string expected =
        "<html><title>A &amp; B</title>\n"
        "<p>\"quotes\" \\ back?\?=slash \xc3\xa9\t100% <% literal %></p>\n"
        "<i>1</i>\n<i>2</i>\n<i>3</i>\n"
        "<b>&lt;script&gt;&quot;x&#39;s&quot;</b> long\n"
        "</html>\n";
    QuorRequest rq = run("/blog/index", {{"name", "<script>\"x's\""}, {"title", "A & B"}});
    EXPECT_EQ(rq.body, expected);
    EXPECT_EQ(rq.status, 200);
    // The same page answers at its file name and at its directory.
    EXPECT_EQ(run("/blog/index.quor", {{"name", "<script>\"x's\""}, {"title", "A & B"}}).body,
              expected);
    EXPECT_NE(quorLookupAction(&route, "/blog/"), nullptr);
}

TEST_F(PageModuleTest, PageWithoutLayoutAndWithNullText) {
    write("dist/a b.quor", "<%@ layout \"\" %>[<%= quorGetParam(rq, \"missing\", NULL) %>]");
    loadPage("a b.quor", "view_ff");
    EXPECT_EQ(run("/blog/a b").body, "[]");
}

TEST_F(PageModuleTest, CompilerErrorsPointAtTheTemplateLine) {
    std::string page = route.documents + "/broken.quor";
    write("dist/broken.quor", "<h1>\n</h1>\n\n<% int x = undefined_name; %>\n");
    std::string error;
    Text c =
        quorBuildScript(&route, *ruxReadPathContents(page), page, "view_bad", std::nullopt, &error);
    ASSERT_TRUE(c) << error;
    std::string source = route.dirs["CACHE"] + "/view_bad.c";
    ASSERT_EQ(ruxWritePathContents(source, *c, 0664), 0);
    std::string output;
    EXPECT_FALSE(compile(source, route.dirs["CACHE"] + "/view_bad.so", &output));
    EXPECT_NE(output.find(page + ":4:"), std::string::npos) << output;
    EXPECT_NE(output.find("undefined_name"), std::string::npos) << output;
}

TEST_F(PageModuleTest, ControllerRegistersActions) {
    write(
        "controllers/post.c",
        "#include <stdlib.h>\n"
        "#include \"quor.h\"\n"
        "\n"
        "static void list(QuorRequest *rq) {\n"
        "    int page = atoi(quorGetParam(rq, \"page\", \"1\"));\n"
        "    quorSetHeader(rq, \"Content-Type\", \"text/plain\");\n"
        "    quorWriteFmt(rq, \"%s %s page %d of %s\", quorGetMethod(rq), quorGetPath(rq), page,\n"
        "                 quorGetParam(rq, \"sort\", \"date\"));\n"
        "}\n"
        "\n"
        "static void save(QuorRequest *rq) {\n"
        "    quorRedirect(rq, 303, \"/blog/post/list\");\n"
        "}\n"
        "\n"
        "QUOR_EXPORT int quor_controller_blog_post(HttpRoute *route, RuxModule *module) {\n"
        "    (void) module;\n"
        "    quorDefineAction(route, \"/post/list\", list);\n"
        "    quorDefineAction(route, \"/post/save\", save);\n"
        "    return 0;\n"
        "}\n");
    std::string module = route.dirs["CACHE"] + "/controller_1.so";
    std::string output;
    ASSERT_TRUE(compile(route.home + "/controllers/post.c", module, &output)) << output;
    load(module, "quor_controller_blog_post");

    QuorRequest list = run("/blog/post/list", {{"page", "3"}});
    EXPECT_EQ(list.body, "GET /blog/post/list page 3 of date");
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(list.responseHeaders, (Headers{{"Content-Type", "text/plain"}}));

    QuorRequest save = run("/blog/post/save");
    EXPECT_EQ(save.status, 303);
    EXPECT_EQ(save.redirect, Text("/blog/post/list"));
    EXPECT_EQ(save.body, "");
}
