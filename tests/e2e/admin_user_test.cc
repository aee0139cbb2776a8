// The user and role commands end to end: stored hashes checked against
// digests computed here, roles and abilities, --noupdate and --show, and the
// configurations they refuse to work on.
#include <gtest/gtest.h>

#include "e2e/admin_fixture.h"

namespace {

// Tests that expect no save compare the file with this exact text, so even a save that only
// reformats it would be noticed. The stored password 'a1b2' is no real digest, which is enough for
// the tests that only print or remove it.
const char *const kConfig = R"({
    name: 'blog',
    http: {
        auth: {
            realm: 'example.com',
            users: {
                alice: { password: 'a1b2', roles: [ 'admin', 'user' ] },
            },
            roles: {
                admin: [ 'manage', 'edit', 'view' ],
                user: [ 'view' ],
            },
        },
    },
}
)";

struct AuthApp : AppDir {
    explicit AuthApp(const std::string &config = kConfig) { write("quor.json", config); }
    // Reads the file again on each call, so it sees what the last command saved. The pointer leads
    // into saved and is invalid after the next call. It is null when there is no users object or
    // no such user. Names are compared member by member because a dotted path would split a name
    // such as "x.y" into two keys.
    const Json *user(const std::string &name) const {
        saved = json("quor.json");
        const Json *users = ruxGetJsonObj(saved, "http.auth.users");
        if (!users) return nullptr;
        for (const Json &member : users->children) {
            if (member.name == name) return &member;
        }
        return nullptr;
    }
    // Mutable so that the const lookup can replace it. It owns the tree that the returned pointers
    // lead into, and a test may read it directly after a lookup.
    mutable Json saved;
};

// Keeps the stored order, which the tests compare, and gives an empty list when the user has no
// roles.
std::vector<std::string> roleList(const Json &user) {
    std::vector<std::string> roles;
    if (const Json *list = ruxGetJsonObj(user, "roles")) {
        for (const Json &item : list->children) roles.push_back(item.value);
    }
    return roles;
}

TEST(AdminUser, AddWithMd5StoresTheDigestOfUserRealmAndPassword) {
    AuthApp app;
    QuorResult r =
        app.run({"--cipher", "md5", "user", "add", "bob", "Open-Sesame!", "admin", "user"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, tagLine("Update", "User bob"));
    const Json *bob = app.user("bob");
    ASSERT_TRUE(bob);
    // The digest covers name, realm and password joined by colons. Both checks through bob come
    // before the lookup of alice, which reloads the file and would leave the pointer dangling.
    EXPECT_EQ(ruxGetJson(*bob, "password"), Text(md5Hex("bob:example.com:Open-Sesame!")));
    EXPECT_EQ(roleList(*bob), (std::vector<std::string>{"admin", "user"}));
    EXPECT_TRUE(app.user("alice"));  // other users are kept
    // The plain password must not appear anywhere in the file, not just be absent from bob's
    // entry.
    EXPECT_EQ(app.read("quor.json").find("Open-Sesame!"), std::string::npos);
}

TEST(AdminUser, AddWithBlowfishStoresAVerifiableHash) {
    AuthApp app;
    // A comma inside a word separates roles just as a new word does, so these two words give three
    // roles.
    QuorResult r = app.run({"user", "add", "bob", "Open-Sesame!", "admin,user", "editor"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json *bob = app.user("bob");
    ASSERT_TRUE(bob);
    std::string hash = ruxGetJson(*bob, "password").value_or("");
    // The prefix names bcrypt with cost 7, which is 2^7 = 128 rounds. The salt differs from run to
    // run, so the hash is verified rather than compared with a fixed text.
    EXPECT_TRUE(hash.starts_with("$2b$07$")) << hash;
    EXPECT_TRUE(cryptVerifies("bob:example.com:Open-Sesame!", hash));
    // A password that differs only in case must fail, which shows that the verification really
    // tells passwords apart.
    EXPECT_FALSE(cryptVerifies("bob:example.com:open-sesame!", hash));
    EXPECT_EQ(roleList(*bob), (std::vector<std::string>{"admin", "user", "editor"}));

    // Replacing a user keeps one entry, with the new hash.
    r = app.run({"user", "add", "bob", "other", "user"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string second = ruxGetJson(*app.user("bob"), "password").value_or("");
    EXPECT_TRUE(cryptVerifies("bob:example.com:other", second));
    // The first hash must be gone from the whole file, so the old entry was replaced and not kept
    // beside the new one.
    EXPECT_EQ(app.read("quor.json").find(hash), std::string::npos);
}

TEST(AdminUser, ComputeOnlyPrints) {
    AuthApp app;
    QuorResult r = app.run({"--cipher", "md5", "user", "compute", "carol", "pw"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The space after the digest is printed even when no roles follow it.
    EXPECT_EQ(r.out, tagLine("Info", "carol " + md5Hex("carol:example.com:pw") + " "));
    EXPECT_EQ(app.read("quor.json"), kConfig);

    r = app.run({"user", "compute", "carol", "pw", "admin", "user"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string prefix = "      [Info] carol ";
    ASSERT_TRUE(r.out.starts_with(prefix)) << r.out;
    ASSERT_TRUE(r.out.ends_with(" admin user\n")) << r.out;
    // The 12 is the length of " admin user" with its newline: 1 + 5 + 1 + 4 + 1. Cutting it and
    // the prefix off leaves the hash alone, which cannot be predicted because of its salt.
    std::string hash = r.out.substr(prefix.size(), r.out.size() - prefix.size() - 12);
    EXPECT_TRUE(cryptVerifies("carol:example.com:pw", hash)) << hash;
    EXPECT_EQ(app.read("quor.json"), kConfig);
}

TEST(AdminUser, ShowAndNoUpdate) {
    AuthApp app;
    QuorResult r = app.run({"--show", "--cipher", "md5", "user", "add", "dan", "pw", "user"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With --show the stored entry is printed after the usual notice, so the digest can be read
    // without opening the file.
    EXPECT_EQ(r.out, tagLine("Update", "User dan") +
                         tagLine("Info", "dan " + md5Hex("dan:example.com:pw") + " user"));

    AuthApp untouched;
    r = untouched.run({"--noupdate", "user", "add", "dan", "pw", "admin", "user"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(untouched.read("quor.json"), kConfig);
    // Alice exists, so this removal would change the file if --noupdate were ignored. The option
    // silences the notice as well as the save.
    r = untouched.run({"--noupdate", "user", "remove", "alice"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(untouched.read("quor.json"), kConfig);
}

TEST(AdminUser, ShowAndRemove) {
    AuthApp app;
    QuorResult r = app.run({"user", "show", "alice"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The stored password is printed as it stands, without any check that it looks like a hash.
    EXPECT_EQ(r.out, tagLine("Info", "alice a1b2 admin user"));

    r = app.run({"user", "remove", "alice"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, tagLine("Remove", "User alice"));
    EXPECT_FALSE(app.user("alice"));
    // This reads the tree that the lookup on the line above has just reloaded. Removing a user
    // must leave the role definitions alone.
    EXPECT_TRUE(ruxGetJsonObj(app.saved, "http.auth.roles.admin"));

    r = app.run({"user", "show", "alice"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot find user alice\n");
    const std::string before = app.read("quor.json");
    // A second removal is an error and leaves the file as it was. Removing a role that does not
    // exist succeeds instead, as the role test shows.
    r = app.run({"user", "remove", "alice"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot remove user alice\n");
    EXPECT_EQ(app.read("quor.json"), before);
}

TEST(AdminUser, PasswordFromStandardInput) {
    AuthApp app;
    // Standard input is not a terminal here, so the password and its confirmation are read as two
    // lines. The prompts are still printed, each followed by a newline, but no stars are.
    QuorResult r = app.run({"--cipher", "md5", "user", "add", "erin", "-", "user"},
                           "Open-Sesame!\nOpen-Sesame!\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "New user password: \nConfirm user password: \n" + tagLine("Update", "User erin"));
    EXPECT_EQ(ruxGetJson(*app.user("erin"), "password"),
              Text(md5Hex("erin:example.com:Open-Sesame!")));

    AuthApp mismatch;
    r = mismatch.run({"user", "add", "erin", "-", "user"}, "Open-Sesame!\nopen-sesame!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Password not confirmed\n");
    // Leaving out the first letter makes one search cover both spellings that were entered,
    // "Sesame" and "sesame".
    EXPECT_EQ(r.out.find("esame"), std::string::npos);
    EXPECT_EQ(mismatch.read("quor.json"), kConfig);
}

TEST(AdminUser, RefusedInput) {
    struct Case {
        std::vector<std::string> words;
        std::string input;
        std::string error;
    };
    // Two empty lines and an input that ends at once both count as an empty password. As an
    // argument, 64 characters make 16 + 64 = 80 with "bob:example.com:", over the limit of 72. The
    // same password on standard input is refused earlier, by the limit of 63 on one entry.
    const Case cases[] = {
        {{"user", "add", "bob", ""}, "", "Password of user bob must not be empty\n"},
        {{"user", "add", "bob", "-"}, "\n\n", "Password of user bob must not be empty\n"},
        {{"user", "add", "bob", "-"}, "", "Password of user bob must not be empty\n"},
        {{"user", "add", "", "pw"}, "", "User name must not be empty\n"},
        {{"user", "add", "bo:b", "pw"}, "", "User name \"bo:b\" must not hold a colon\n"},
        {{"user", "add", "bob", std::string(64, 'p')},
         "",
         "User name, realm and password of bob are longer than 72 characters together\n"},
        {{"user", "add", "bob", "-"},
         std::string(64, 'p') + "\n",
         "Password is longer than 63 characters\n"},
        {{"user", "rename", "alice", "bob"}, "", "Unknown user command \"rename\"\n"},
        {{"role", "rename", "admin", "boss"}, "", "Unknown role command \"rename\"\n"},
        {{"role", "add", "", "view"}, "", "Role name must not be empty\n"},
    };
    for (const Case &c : cases) {
        // A fresh application for each case ties an unwanted save to the case that made it.
        AuthApp app;
        QuorResult r = app.run(c.words, c.input);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(app.read("quor.json"), kConfig) << c.error;
    }
}

TEST(AdminUser, TooFewWordsShowUsage) {
    // Each line stops before a required word: the command, the name, or for users the password. A
    // role without abilities is not among them, because that is allowed.
    const std::vector<std::vector<std::string>> lines = {
        {"user"}, {"user", "add"}, {"user", "add", "bob"}, {"user", "compute", "bob"},
        {"role"}, {"role", "add"},
    };
    for (const auto &words : lines) {
        AuthApp app;
        QuorResult r = app.run(words);
        EXPECT_EQ(r.status, 1) << words.size();
        EXPECT_NE(r.err.find("quor user [add|compute] username password roles..."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(app.read("quor.json"), kConfig);
    }
}

TEST(AdminUser, RouteWithoutAuthenticationOrRealm) {
    // With no auth object at all, both commands stop with the same message, before they look at
    // the words that follow.
    AuthApp none("{ name: 'blog', http: {} }\n");
    for (const char *command : {"user", "role"}) {
        QuorResult r = none.run({command, "add", "bob", "pw"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Authentication not configured in quor.json\n");
    }

    AuthApp noRealm("{ name: 'blog', http: { auth: { users: {} } } }\n");
    const std::string before = noRealm.read("quor.json");
    for (std::string input : {"", "pw\npw\n"}) {
        // The first round gives the password as an argument, the second reads it twice from
        // standard input. The missing realm must be reported the same way in both, with nothing
        // saved.
        QuorResult r = noRealm.run({"user", "add", "bob", input.empty() ? "pw" : "-"}, input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(
            r.err,
            "An authentication realm has not been defined. Define a \"http.auth.realm\" value.\n");
        EXPECT_EQ(noRealm.read("quor.json"), before);
    }
}

TEST(AdminRole, AddShowRemove) {
    AuthApp app;
    QuorResult r = app.run({"--show", "role", "add", "editor", "read", "write"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The line printed by --show has no space at its end, unlike the one that role show prints
    // below.
    EXPECT_EQ(r.out, tagLine("Update", "Role editor") + tagLine("Info", "editor read write"));
    Json saved = app.json("quor.json");
    // Reading an array as a value gives its compact JSON text, so one comparison covers both the
    // abilities and their order.
    EXPECT_EQ(ruxGetJson(saved, "http.auth.roles.editor"), Text("[\"read\",\"write\"]"));

    r = app.run({"role", "show", "editor"});
    // Here a space follows the name and every ability, so a role without abilities is printed as
    // its name and one space.
    EXPECT_EQ(r.out, tagLine("Info", "editor read write "));
    r = app.run({"role", "add", "guest"});
    EXPECT_EQ(r.out, tagLine("Update", "Role guest"));
    // A role without abilities is stored as an empty array, so it exists and role show finds it.
    EXPECT_EQ(ruxGetJson(app.json("quor.json"), "http.auth.roles.guest"), Text("[]"));
    EXPECT_EQ(app.run({"role", "show", "guest"}).out, tagLine("Info", "guest "));

    r = app.run({"role", "remove", "editor"});
    EXPECT_EQ(r.out, tagLine("Remove", "Role editor"));
    EXPECT_FALSE(ruxGetJsonObj(app.json("quor.json"), "http.auth.roles.editor"));
    r = app.run({"role", "show", "editor"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot find role editor\n");

    // Removing a role that is not there still reports and saves.
    r = app.run({"role", "remove", "nosuchrole"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, tagLine("Remove", "Role nosuchrole"));
    EXPECT_NE(app.read("quor.json"), kConfig);
}

TEST(AdminRole, NoUpdate) {
    AuthApp app;
    QuorResult r = app.run({"--noupdate", "role", "add", "editor", "read"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The admin role is in the configuration, so there is something to remove and the unchanged
    // file means that nothing was saved.
    r = app.run({"--noupdate", "role", "remove", "admin"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(app.read("quor.json"), kConfig);
}

// Names holding the characters of the relaxed-JSON text (quotes, commas,
// braces, dots) are stored as given and read back by the HTTP layer.
TEST(AdminAuth, AwkwardNamesAreStoredExactly) {
    AuthApp app;
    // The name mixes a single quote, double quotes, spaces, braces and a dot. Wrong quoting would
    // break the saved text, and a dot taken as a path would nest the user.
    const std::string user = "o'brien \"jr\" {x}.y";
    QuorResult r =
        app.run({"--cipher", "md5", "user", "add", user, "pw", "ad'min", "{ops}", "a.b"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json *stored = app.user(user);
    // The pointer stays valid for the next check because no other lookup comes between them.
    ASSERT_TRUE(stored) << app.read("quor.json");
    EXPECT_EQ(roleList(*stored), (std::vector<std::string>{"ad'min", "{ops}", "a.b"}));
    // The output shows the name and roles without the escapes that the file needs.
    r = app.run({"user", "show", user});
    EXPECT_EQ(r.out,
              tagLine("Info", user + " " + md5Hex(user + ":example.com:pw") + " ad'min {ops} a.b"));

    // Spaces and quotes inside a word belong to the ability, while a comma still splits. The three
    // words therefore give four abilities.
    r = app.run({"role", "add", "a.b", "say \"x\"", "read,write", "{y}"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = app.run({"role", "show", "a.b"});
    EXPECT_EQ(r.out, tagLine("Info", "a.b say \"x\" read write {y} "));
    EXPECT_FALSE(ruxGetJsonObj(app.json("quor.json"), "http.auth.roles.a"));  // not a nested key

    r = app.run({"user", "remove", user});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(app.user(user));
    r = app.run({"role", "remove", "a.b"});
    // A role that cannot be found makes role show end with 1, so this confirms that the dotted
    // name was removed as one key.
    EXPECT_EQ(app.run({"role", "show", "a.b"}).status, 1);
}

}  // namespace
