// The init command end to end: the files of a new application, what it never
// overwrites, the names it refuses, and a directory it cannot write.
#include <gtest/gtest.h>

#include "e2e/admin_fixture.h"
#include "support/quor_as_user.h"

namespace {

// The tests run the tool in a temporary application directory with its own home, then judge it by
// exit status, output streams and the files left on disk. The expected quor.json is held in two
// forms: kHeader pins the literal opening text, while expectedConfig gives the parsed values for
// both the fresh and the half-filled directory. Progress output is compared whole, so an extra,
// missing or reordered line fails a test.
const char *const kHeader =
    "/*\n"
    "   quor.json - QUOR Application configuration file\n"
    "\n";

// The parse result is dereferenced unchecked, so this literal must stay parseable. Comparing trees
// keeps the generated file's comments and spacing out of the comparison.
Json expectedConfig() {
    return *ruxParseJson(R"({
        "quor": {"app": true},
        "http": {
            "pipeline": {"handlers": "quorHandler"},
            "server": {"listen": ["http://127.0.0.1:4000"]},
            "ssl": {"certificate": "", "key": ""}
        }
    })");
}

TEST(AdminInit, FreshDirectory) {
    AppDir app;
    QuorResult r = app.run({"init"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, tagLine("Create", "quor.json") + tagLine("Create", "package.json"));
    EXPECT_EQ(r.err, "");

    std::string config = app.read("quor.json");
    EXPECT_TRUE(config.starts_with(kHeader)) << config;
    // The opening brace must follow the comment's end directly, so this pins where the header
    // stops, as kHeader pins where it starts.
    EXPECT_NE(config.find(" for a commented sample.\n */\n{"), std::string::npos) << config;
    EXPECT_EQ(app.json("quor.json"), expectedConfig());

    Json package = app.json("package.json");
    // The one-line form also fixes the member order. With no name given, the directory "blog"
    // supplies the name, the capitalized title and the description.
    EXPECT_EQ(
        ruxJsonToString(package, 0),
        R"({"name":"blog","title":"Blog","description":"Blog Application","version":"0.1.0","dependencies":{}})");
    // What other tools read: strict JSON.
    EXPECT_TRUE(app.read("package.json").starts_with("{\n    \"name\": \"blog\","));

    EXPECT_TRUE(std::filesystem::is_directory(app.file("dist")));
    // fileMode gives -1 for a missing path, so these checks also fail when an entry was not
    // created.
    EXPECT_EQ(fileMode(app.file("quor.json")), 0644);
    EXPECT_EQ(fileMode(app.file("package.json")), 0644);
    EXPECT_EQ(fileMode(app.file("dist")), 0755);
    // Nothing but the three is left behind (no temporary files).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app.path),
                            std::filesystem::directory_iterator()),
              3);
}

TEST(AdminInit, NameAndVersionWords) {
    AppDir app;
    QuorResult r = app.run({"init", "shop", "1.2.3"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json package = app.json("package.json");
    EXPECT_EQ(ruxGetJson(package, "name"), Text("shop"));
    EXPECT_EQ(ruxGetJson(package, "title"), Text("Shop"));
    EXPECT_EQ(ruxGetJson(package, "description"), Text("Shop Application"));
    EXPECT_EQ(ruxGetJson(package, "version"), Text("1.2.3"));
}

TEST(AdminInit, TheNewApplicationWorks) {
    AppDir app;
    ASSERT_EQ(app.run({"init"}).status, 0);
    for (const auto &words :
         std::vector<std::vector<std::string>>{{"config"}, {"compile"}, {"mode"}}) {
        QuorResult r = app.run(words);
        EXPECT_EQ(r.status, 0) << words[0] << ": " << r.err;
        EXPECT_EQ(r.err, "") << words[0];
    }
    // The generated configuration sets no mode, hence the literal word "undefined".
    EXPECT_EQ(app.run({"mode"}).out, "undefined\n");
}

TEST(AdminInit, ExistingFilesAreNeverOverwritten) {
    AppDir app;
    // Comments, bare keys and single quotes would not survive parsing and saving again, so the
    // byte comparison below catches a rewrite as well as a replacement.
    const std::string config =
        "// mine\n{ http: { server: { listen: ['http://127.0.0.1:5000'] } } }\n";
    const std::string package = "{ name: 'blog', version: '9.9.9' }\n";
    app.write("quor.json", config);
    app.write("package.json", package);
    QuorResult r = app.run({"--force", "init"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Neither kept file gets a Create line, and making dist prints nothing.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(app.read("quor.json"), config);
    EXPECT_EQ(app.read("package.json"), package);
    EXPECT_TRUE(std::filesystem::is_directory(app.file("dist")));

    // Only the missing one is made.
    AppDir half;
    half.write("package.json", package);
    r = half.run({"init"});
    EXPECT_EQ(r.out, tagLine("Create", "quor.json"));
    EXPECT_EQ(half.read("package.json"), package);
    EXPECT_EQ(half.json("quor.json"), expectedConfig());
}

TEST(AdminInit, InvalidNames) {
    struct Case {
        const char *directory;
        std::vector<std::string> words;
        const char *message;
    };
    const Case cases[] = {
        {"my-app",
         {"init"},
         "Directory name is used as application name and must be a valid C identifier\n"},
        {"blog", {"init", "my-app"}, "Application name must be a valid C identifier\n"},
        {"blog", {"init", "2app"}, "Application name must be a valid C identifier\n"},
        {"blog", {"init", "my_app"}, "Application name must be a valid C identifier\n"},
    };
    // AppDir always names its directory "blog", so the cases build their own to vary that name.
    for (const Case &c : cases) {
        TempDir root, home;
        std::string dir = root.join(c.directory);
        std::filesystem::create_directory(dir);
        QuorResult r = runQuor(dir, c.words, home.path);
        EXPECT_EQ(r.status, 1) << c.directory;
        EXPECT_EQ(r.err, c.message) << c.directory;
        // The name has to be checked before anything is written, dist included.
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << c.directory;
    }
    // A digit is refused only in front: "2app" fails above, "myapp2" passes.
    AppDir app;
    EXPECT_EQ(app.run({"init", "myapp2"}).status, 0);
}

TEST(AdminInit, UnwritableDirectory) {
    AppDir app;
    // Opening the two outer directories lets the other user reach the application, so the 0555
    // mode is what stops the writes. A privileged user would bypass that mode.
    std::filesystem::permissions(app.root.path, std::filesystem::perms::all);
    std::filesystem::permissions(app.home.path, std::filesystem::perms::all);
    std::filesystem::permissions(app.path, std::filesystem::perms(0555));
    QuorResult r = runQuorUnprivileged(app.path, {"init"}, app.home.path);
    EXPECT_EQ(r.status, 1);
    // Both messages are expected: failing to save the first file does not stop the attempt at the
    // second.
    EXPECT_EQ(r.err, "Cannot save " + app.file("quor.json") + ": Permission denied\nCannot save " +
                         app.file("package.json") + ": Permission denied\n");
    EXPECT_EQ(r.out, "") << "no Create line for a file that was not made";
    std::filesystem::permissions(app.path, std::filesystem::perms(0755));
    EXPECT_TRUE(std::filesystem::is_empty(app.path));
}

}  // namespace
