// The edit and mode commands end to end: showing and setting keys of
// quor.json, --noupdate, files that cannot be saved, and the mode of
// package.json with the cleaning that follows it.
#include <gtest/gtest.h>

#include "e2e/admin_fixture.h"
#include "support/quor_as_user.h"

namespace {

// Tests that expect no save compare the file with this text byte for byte, so a rewrite that only
// dropped the comment or changed the quoting would show.
const char *const kConfig = R"(// An application's configuration.
{
    name: 'blog',
    http: {
        server: { listen: [ 'http://127.0.0.1:4000' ] },
    },
    quor: { app: true },
}
)";

// Tests that need an application without this quor.json use AppDir directly.
struct EditApp : AppDir {
    EditApp() {
        write("quor.json", kConfig);
        write("package.json", "{ name: 'blog', version: '1.0.0' }\n");
    }
};

// Key and value go in unescaped, so a value of say "hi" is expected with its inner quotes bare.
std::string setLine(const std::string &key, const std::string &value) {
    return tagLine("Set", "Key \"" + key + "\" to \"" + value + "\"");
}

TEST(AdminEdit, ShowsValues) {
    EditApp app;
    QuorResult r =
        app.run({"edit", "http.server.listen", "name=", "no.such.key", "quor.app", "name"});
    // A key that does not exist prints undefined and is no error. "name=" with nothing after the
    // sign shows the value, just as "name" does, and does not set it to empty.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[\"http://127.0.0.1:4000\"]\nblog\nundefined\ntrue\nblog\n");
    EXPECT_EQ(app.read("quor.json"), kConfig);  // showing never saves
}

TEST(AdminEdit, SetsAndSavesEachKey) {
    EditApp app;
    QuorResult r =
        app.run({"edit", "http.server.listen.0=http://0.0.0.0:8080", "db.name=posts", "key=a=b"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each word is split at its first equals sign, so "key=a=b" sets key to "a=b". The 0 in
    // http.server.listen.0 picks the first array element.
    EXPECT_EQ(r.out, setLine("http.server.listen.0", "http://0.0.0.0:8080") +
                         setLine("db.name", "posts") + setLine("key", "a=b"));
    Json saved = app.json("quor.json");
    EXPECT_EQ(ruxGetJson(saved, "http.server.listen.0"), Text("http://0.0.0.0:8080"));
    EXPECT_EQ(ruxGetJson(saved, "db.name"), Text("posts"));
    EXPECT_EQ(ruxGetJson(saved, "key"), Text("a=b"));
    EXPECT_EQ(ruxGetJson(saved, "quor.app"), Text("true"));  // the rest is kept
    EXPECT_EQ(fileMode(app.file("quor.json")), 0644);
    // A second run has only the saved file to read the value from.
    EXPECT_EQ(app.run({"edit", "db.name"}).out, "posts\n");
}

TEST(AdminEdit, KeysAndValuesComeBackExactly) {
    // The percent signs would be altered if a text were ever used as a printf format, and the
    // unfinished JSON has to stay a plain string. The last two keys contain a dot, so they are
    // paths: "100%.%s" is member "%s" inside "100%".
    const std::pair<std::string, std::string> cases[] = {
        {"odd.key", "say \"hi\" to 'them'"},
        {"odd.key", "100% %s %n"},
        {"odd.key", "a=b=c"},
        {"odd.key", "back\\slash"},
        {"odd.key", "{not json"},
        {"odd.key", "[1, 2"},
        {"it's.\"quoted\"", "x"},
        {"100%.%s", "y"},
    };
    for (const auto &[key, value] : cases) {
        // Several cases share odd.key, so each gets a new application and cannot pass on a value
        // left by the one before.
        EditApp app;
        QuorResult r = app.run({"edit", key + "=" + value});
        EXPECT_EQ(r.status, 0) << key << "=" << value << ": " << r.err;
        EXPECT_EQ(r.out, setLine(key, value));
        EXPECT_EQ(app.run({"edit", key}).out, value + "\n");
    }
}

TEST(AdminEdit, KeysAreDottedPaths) {
    EditApp app;
    // A member that is not an object cannot hold a key: reported, and the
    // file is saved all the same.
    QuorResult r = app.run({"edit", "name.first=x", "after=1"});
    // One key that cannot be set is enough for status 1, even though the other was set and saved.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot update name.first with x\n");
    EXPECT_EQ(r.out, setLine("after", "1")) << "a key that was not set gets no Set line";
    EXPECT_EQ(ruxGetJson(app.json("quor.json"), "after"), Text("1"));
    // The string stays; it is not replaced by an object to make room for "first".
    EXPECT_EQ(ruxGetJson(app.json("quor.json"), "name"), Text("blog"));
}

TEST(AdminEdit, NoUpdateChangesNothing) {
    EditApp app;
    QuorResult r = app.run({"--noupdate", "edit", "a=1", "b=2", "a"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The last word reads back 1, so edits apply in memory and later words of the same run see
    // them, though nothing is written.
    EXPECT_EQ(r.out, setLine("a", "1") + setLine("b", "2") + "1\n");
    EXPECT_EQ(app.read("quor.json"), kConfig);
}

TEST(AdminEdit, WithoutWordsShowsUsage) {
    EditApp app;
    QuorResult r = app.run({"edit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quor edit key[=value]"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(AdminEdit, WithoutQuorJsonStartsFromTheDefault) {
    AppDir app;
    QuorResult r = app.run({"edit", "http.auth.realm=example.com"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json saved = app.json("quor.json");
    // The command gives only the realm, so the name has to come from the default.
    EXPECT_EQ(ruxGetJson(saved, "name"), Text("blog"));
    EXPECT_EQ(ruxGetJson(saved, "http.auth.realm"), Text("example.com"));
}

// Runs as an unprivileged user: the superuser may write read-only files.
TEST(AdminEdit, SavesThatFailLeaveTheFile) {
    EditApp app;
    // The other user must be able to reach the application and use the home, or the run could fail
    // for a reason other than the file's mode.
    std::filesystem::permissions(app.root.path, std::filesystem::perms::all);
    std::filesystem::permissions(app.home.path, std::filesystem::perms::all);
    std::filesystem::permissions(app.path,
                                 std::filesystem::perms::all);  // the directory is writable
    // In a writable directory a read-only file could still be replaced by renaming another over
    // it, so this checks that the file's own mode is respected.
    std::filesystem::permissions(app.file("quor.json"), std::filesystem::perms(0444));
    QuorResult r = runQuorUnprivileged(app.path, {"edit", "a=1"}, app.home.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot save " + app.file("quor.json") + ": Permission denied\n");
    EXPECT_EQ(r.out, "") << "no Set line for a change that was not saved";
    EXPECT_EQ(app.read("quor.json"), kConfig);

    // A writable file in a directory that is not.
    std::filesystem::permissions(app.file("quor.json"), std::filesystem::perms(0666));
    // This mode forbids creating or renaming entries but not writing into the existing file, and
    // the save must still be refused with the file intact.
    std::filesystem::permissions(app.path, std::filesystem::perms(0555));
    r = runQuorUnprivileged(app.path, {"edit", "a=1"}, app.home.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot save " + app.file("quor.json") + ": Permission denied\n");
    EXPECT_EQ(r.out, "") << "no Set line for a change that was not saved";
    EXPECT_EQ(app.read("quor.json"), kConfig);
    // Entries cannot be removed from a directory without write permission, so it is given back
    // before the fixture is destroyed.
    std::filesystem::permissions(app.path, std::filesystem::perms(0755));
}

TEST(AdminMode, SetsTheModeAndCleans) {
    EditApp app;
    app.write("cache/controller_post.so", "module");
    QuorResult r = app.run({"mode", "release"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the start is compared, which leaves room for output from the cleaning after the Set
    // line.
    EXPECT_TRUE(r.out.starts_with(setLine("dorv.mode", "release"))) << r.out;
    Json package = app.json("package.json");
    EXPECT_EQ(ruxGetJson(package, "dorv.mode"), Text("release"));
    EXPECT_EQ(ruxGetJson(package, "version"), Text("1.0.0"));
    EXPECT_FALSE(app.exists("cache/controller_post.so"));
    EXPECT_EQ(app.run({"mode"}).out, "release\n");
}

// Here --noupdate holds back the change to package.json only; it is no dry run, and the cached
// module is still deleted.
TEST(AdminMode, NoUpdateStillCleans) {
    EditApp app;
    app.write("cache/controller_post.so", "module");
    const std::string before = app.read("package.json");
    QuorResult r = app.run({"--noupdate", "mode", "debug"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(setLine("dorv.mode", "debug"))) << r.out;
    EXPECT_EQ(app.read("package.json"), before);
    EXPECT_FALSE(app.exists("cache/controller_post.so"));
}

}  // namespace
