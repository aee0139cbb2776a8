// Controllers and single kinds end to end: the file a template gives, the
// rules for files that exist, templates from the application's own packages
// and from the starter package, and the refusals.
#include <gtest/gtest.h>

#include "support/generate_app.h"

namespace {

// Runs the generate command against a temporary application and checks the exit status, the
// printed lines and the files left behind. Each test starts from its own GenerateApp, so what an
// earlier run wrote matters only where one test runs the tool more than once. Templates come from
// the starter package unless quor.json names one under quor.generate, in which case the tests put
// the template below dorvs/. The text checks rely on exact spacing, so a change to the starter
// templates or to the progress lines shows up here.
const char *const kActions =
    "static void post_list(QuorRequest *rq) {\n    (void) rq;\n}\n\n"
    "static void post_edit(QuorRequest *rq) {\n    (void) rq;\n}\n\n"
    "QUOR_EXPORT int quor_controller_blog_post(HttpRoute *route, RuxModule *module)\n"
    "{\n"
    "    (void) module;\n"
    "    quorDefineAction(route, \"post/list\", post_list);\n"
    "    quorDefineAction(route, \"post/edit\", post_edit);\n"
    "    return 0;\n"
    "}\n";

TEST(GenerateController, WritesActionsAndTheirBindings) {
    GenerateApp app;
    QuorResult r = app.quor({"generate", "controller", "post", "list", "edit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "    [Create] Directory: controllers\n"
              "    [Create] controllers/post.c\n"
              "  [Generate] Complete\n");
    std::string source = app.read("controllers/post.c");
    // kActions is searched for as one block, so the functions, the entry point and the bindings
    // must follow each other exactly, in the order the actions had on the command line.
    EXPECT_NE(source.find(kActions), std::string::npos) << source;
    EXPECT_NE(source.find("#include \"quor.h\""), std::string::npos);
}

TEST(GenerateController, WithoutActionsRegistersNothing) {
    GenerateApp app;
    ASSERT_EQ(app.quor({"generate", "controller", "post"}).status, 0);
    std::string source = app.read("controllers/post.c");
    EXPECT_EQ(source.find("quorDefineAction"), std::string::npos) << source;
    // With no actions the template's placeholder has to be replaced by nothing, not left in the
    // source.
    EXPECT_EQ(source.find("${"), std::string::npos) << source;
}

TEST(GenerateController, KeepsAnExistingFileUnlessForced) {
    GenerateApp app;
    app.write("controllers/post.c", "/* mine */\n");
    std::string file = app.path("controllers/post.c");

    QuorResult r = app.quor({"generate", "controller", "post", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A file that is kept still counts as success: status 0 and the Complete line. This line
    // prints the full path, while the Create line for a new controller prints a relative one.
    EXPECT_EQ(r.out, "    [Exists] " + file + "\n  [Generate] Complete\n");
    EXPECT_EQ(app.read("controllers/post.c"), "/* mine */\n");

    r = app.quor({"--force", "generate", "controller", "post", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " [Overwrite] " + file + "\n  [Generate] Complete\n");
    EXPECT_NE(app.read("controllers/post.c").find("quorDefineAction(route, \"post/list\", post_list);"),
              std::string::npos);
}

TEST(GenerateController, QuietAndVerboseLines) {
    GenerateApp app;
    QuorResult r = app.quor({"-q", "generate", "controller", "post"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Quiet drops the Create lines but keeps the closing one.
    EXPECT_EQ(r.out, "  [Generate] Complete\n");

    r = app.quor({"--verbose", "--force", "generate", "controller", "post"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the start and the end of the template line are compared, because the directory of the
    // starter package depends on where it is installed.
    EXPECT_NE(r.out.find("[Info] Using template "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/controller/controller.c\n"), std::string::npos) << r.out;
}

struct Refusal {
    std::vector<std::string> args;
    int status;
    // Compared as a prefix, since the usage text goes on after its first words.
    std::string errorStart;
};

// An unknown kind ends with status 2, the other refusals with 1. Kinds are case-sensitive, so
// "Controller" is unknown. Names become C identifiers and part of a file name, which is why
// "my-post" and "../escape" are refused.
TEST(GenerateController, RefusesBadCommandLines) {
    const Refusal cases[] = {
        {{"generate"}, 1, "\nQUOR Usage:"},
        {{"generate", "controller"}, 1, "\nQUOR Usage:"},
        {{"generate", "Controller", "post"}, 2, "Unknown generation kind \"Controller\"\n"},
        {{"generate", "views", "post"}, 2, "Unknown generation kind \"views\"\n"},
        {{"generate", "controller", "my-post"},
         1,
         "Cannot generate controller. Controller name must be a valid C identifier\n"},
        {{"generate", "controller", "../escape"},
         1,
         "Cannot generate controller. Controller name must be a valid C identifier\n"},
        {{"generate", "controller", "post", "list", "x(){}int y"},
         1,
         "Cannot generate controller. Action name \"x(){}int y\" must be a valid C identifier\n"},
    };
    // A new application for each case keeps the check for the controllers directory independent.
    // In the last case the controller name and the first action are good, yet the bad second
    // action must stop the run before anything is created.
    for (const Refusal &c : cases) {
        GenerateApp app;
        QuorResult r = app.quor(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_TRUE(r.err.starts_with(c.errorStart)) << c.args.back() << ": " << r.err;
        EXPECT_EQ(r.out.find("Complete"), std::string::npos) << r.out;
        EXPECT_FALSE(app.exists("controllers")) << c.args.back();
    }
}

TEST(GenerateController, TemplateFromTheApplicationsPackage) {
    GenerateApp app;
    app.write("quor.json", "{ quor: { generate: { controller: 'mine/templates/controller.c' } } }");
    app.write("dorvs/mine/templates/controller.c",
              "// ${CONTROLLER} ${UCONTROLLER} ${FILENAME} ${LIST}|${TABLE}|\n${DEFINE_ACTIONS}");
    QuorResult r = app.quor({"generate", "controller", "post", "show"});
    ASSERT_EQ(r.status, 0) << r.err;
    // LIST and TABLE are empty for a controller, which leaves "||". FILENAME is the name of the
    // template, controller.c, not that of the generated post.c. DEFINE_ACTIONS brings its own
    // indentation and line end.
    EXPECT_EQ(app.read("controllers/post.c"),
              "// post Post controller.c ||\n    quorDefineAction(route, \"post/show\", post_show);\n");
}

TEST(GenerateController, PackageThatProvidesNothing) {
    // A key whose value is empty turns the kind off, starter package included.
    GenerateApp app;
    app.write("quor.json", "{ quor: { generate: { controller: '' } } }");
    QuorResult r = app.quor({"generate", "controller", "post"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No suitable package installed to generate controllers\n");

    // A key naming a package directory that is missing writes nothing and says nothing.
    app.write("quor.json", "{ quor: { generate: { controller: 'gone/templates/controller.c' } } }");
    r = app.quor({"generate", "controller", "post"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "  [Generate] Complete\n");
    EXPECT_FALSE(app.exists("controllers/post.c"));

    // A missing template file of a package that is present is an error.
    app.write("dorvs/.keep", "");
    r = app.quor({"generate", "controller", "post"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open template file \"dorvs/gone/templates/controller.c\"\n");
}

TEST(GenerateKinds, StarterTarnixAndModule) {
    GenerateApp app;
    QuorResult r = app.quor({"generate", "tarnix.conf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "    [Create] tarnix.conf\n  [Generate] Complete\n");
    std::string conf = app.read("tarnix.conf");
    EXPECT_NE(conf.find("name        blog\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("upstream    4000\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("documents   " + app.path("dist") + "\n"), std::string::npos) << conf;

    // "tarnix" and "tarnix.conf" name the same kind, so this run finds the file of the first one
    // and keeps it.
    r = app.quor({"generate", "tarnix"});
    EXPECT_EQ(r.out, "    [Exists] tarnix.conf\n  [Generate] Complete\n");

    r = app.quor({"generate", "module"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "    [Create] Directory: src\n    [Create] src/app.c\n  [Generate] Complete\n");
    EXPECT_NE(app.read("src/app.c").find("QUOR_EXPORT int quor_app_blog(HttpRoute *route"),
              std::string::npos);
}

// The first two parts of the template path are dropped and the rest, with its variables replaced,
// is the destination: pkg/t/conf/${NAME}.txt gives conf/blog.txt.
TEST(GenerateKinds, DestinationFromTheTemplatePath) {
    GenerateApp app;
    app.write(
        "quor.json",
        "{ quor: { generate: { module: 'pkg/t/conf/${NAME}.txt', tarnix: 'pkg/t/../up.txt' } } }");
    // The file on disk really has ${NAME} in its name: the template is opened by the path as
    // configured, and only the destination is expanded.
    app.write("dorvs/pkg/t/conf/${NAME}.txt", "${TITLE} at ${LISTEN}\n");
    app.write("dorvs/pkg/up.txt", "never\n");

    QuorResult r = app.quor({"--listen", "8080", "generate", "module"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "    [Create] Directory: conf\n    [Create] conf/blog.txt\n  [Generate] Complete\n");
    EXPECT_EQ(app.read("conf/blog.txt"), "Blog at 8080\n");

    // Dropping pkg/t from pkg/t/../up.txt leaves ../up.txt. The template itself exists as
    // dorvs/pkg/up.txt, so the refusal comes from the destination and not from a missing file.
    r = app.quor({"generate", "tarnix"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot generate tarnix: ../up.txt is outside the application directory\n");
    EXPECT_FALSE(app.root.exists("up.txt"));
}

TEST(GenerateKinds, NoPackageForTheKind) {
    GenerateApp app;
    // The value false turns a kind off just as an empty string does for controllers.
    app.write("quor.json", "{ quor: { generate: { tarnix: false } } }");
    QuorResult r = app.quor({"generate", "tarnix"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No suitable package installed to generate tarnix\n");
    EXPECT_FALSE(app.exists("tarnix.conf"));
}

TEST(GenerateKinds, TemplateWithAZeroByteIsCopiedWhole) {
    GenerateApp app;
    app.write("quor.json", "{ quor: { generate: { module: 'pkg/t/logo.bin' } } }");
    // The length is needed because a plain C string would end at the zero byte: 7 + 1 + 8 + 1 = 17
    // bytes.
    std::string binary("${NAME}\0${TITLE}\n", 17);
    app.write("dorvs/pkg/t/logo.bin", binary);
    QuorResult r = app.quor({"--verbose", "generate", "module"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Even with --verbose no template line appears, and the variables on both sides of the zero
    // byte stay as they are.
    EXPECT_EQ(r.out.find("Using template"), std::string::npos) << r.out;
    EXPECT_EQ(app.read("logo.bin"), binary);
}

}  // namespace
