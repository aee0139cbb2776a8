// Saves by the administration commands keep the saved file's permissions, a
// new file that holds password hashes is private to its owner, and no
// temporary file is left beside what was saved.
#include "e2e/admin_fixture.h"

namespace {

// The names are sorted because a directory iterator gives its entries in no fixed order, while the
// caller compares them with a fixed list. Hidden files are listed too.
std::vector<std::string> listing(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AdminSaves, KeepTheFileMode) {
    struct Case {
        std::vector<std::string> args;
        const char *file;
        int mode;
    } cases[] = {
        {{"user", "add", "bob", "secret", "user"}, "quor.json", 0600},
        {{"user", "remove", "alice"}, "quor.json", 0640},
        {{"role", "add", "editor", "edit"}, "quor.json", 0660},
        {{"edit", "http.auth.realm=example.org"}, "quor.json", 0600},
        {{"mode", "release"}, "package.json", 0640},
    };
    for (const Case &c : cases) {
        // Every case gets its own directory, so a mode or a saved change from one case cannot
        // reach the next.
        AppDir app;
        app.write("quor.json",
                  "{ name: 'blog', http: { auth: { realm: 'r', users: { alice: { password: "
                  "'x', roles: [] } }, roles: {} } } }\n");
        app.write("package.json", "{ \"name\": \"blog\" }\n");
        // The mode is set after the write, and chmod ignores the umask, so 0660 is exactly what
        // the command finds.
        ASSERT_EQ(chmod(app.file(c.file).c_str(), static_cast<mode_t>(c.mode)), 0);
        std::string before = app.read(c.file);
        QuorResult r = app.run(c.args);
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        // The text must have changed, since a command that saved nothing would keep the mode
        // trivially.
        EXPECT_NE(app.read(c.file), before) << c.args[0];
        EXPECT_EQ(fileMode(app.file(c.file)), c.mode) << c.args[0];
        EXPECT_EQ(listing(app.path), (std::vector<std::string>{"package.json", "quor.json"}))
            << c.args[0];
    }
}

TEST(AdminSaves, ANewFileHoldingHashesIsPrivate) {
    AppDir app;
    app.write("package.json", "{ \"name\": \"blog\" }\n");
    // The hash arrives through edit rather than user add, so the private mode cannot depend on the
    // user command alone. The second half runs edit with a plain realm and expects 0644.
    QuorResult r = app.run({"edit", "http.auth.users.bob.password=$2y$10$abcdefghijklmnopqrstuv"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(app.exists("quor.json"));
    EXPECT_EQ(fileMode(app.file("quor.json")), 0600);
    // A file without hashes is made as before.
    AppDir other;
    other.write("package.json", "{ \"name\": \"blog\" }\n");
    ASSERT_EQ(other.run({"edit", "http.auth.realm=example.org"}).status, 0);
    EXPECT_EQ(fileMode(other.file("quor.json")), 0644);
}

}  // namespace
