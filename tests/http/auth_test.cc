// Users and roles: the records' operations and reading them from a
// configuration tree, including every wrong-typed member.
#include "http/auth.h"

#include <gtest/gtest.h>

#include "rux/digest.h"
#include "rux/password.h"

namespace {

// The failure is recorded with EXPECT because gtest's ASSERT macros return without a value and
// cannot be used in a function that returns one. The caller gets an empty tree and goes on.
Json parse(const char *text) {
    std::string error;
    std::optional<Json> tree = ruxParseJsonEx(text, &error);
    EXPECT_TRUE(tree) << error << " in " << text;
    return tree.value_or(Json{});
}

}  // namespace

TEST(AuthRecords, UsersAreAddedFoundReplacedAndRemoved) {
    HttpAuth auth;
    ASSERT_NE(httpAddUser(&auth, "alice", "h1", "admin"), nullptr);
    HttpUser *alice = httpLookupUser(&auth, "alice");
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->name, "alice");
    EXPECT_EQ(alice->password, "h1");
    // Adding a name again replaces both password and roles. The checks look the user up afresh and
    // do not rely on the pointer taken before the replacement.
    httpAddUser(&auth, "alice", "h2", "user");
    EXPECT_EQ(httpLookupUser(&auth, "alice")->password, "h2");
    EXPECT_EQ(httpLookupUser(&auth, "alice")->roles, "user");
    EXPECT_EQ(httpLookupUser(&auth, "bob"), nullptr);

    EXPECT_EQ(httpRemoveUser(&auth, "alice"), 0);
    EXPECT_EQ(httpLookupUser(&auth, "alice"), nullptr);
    // Removing a user who is already gone is an error, as is a null record; neither crashes.
    EXPECT_LT(httpRemoveUser(&auth, "alice"), 0);
    EXPECT_LT(httpRemoveUser(nullptr, "alice"), 0);
    EXPECT_EQ(httpAddUser(nullptr, "x", "h", ""), nullptr);
    EXPECT_EQ(httpAddUser(&auth, "", "h", ""), nullptr);
    EXPECT_EQ(httpLookupUser(nullptr, "x"), nullptr);
}

// Blanks and commas both separate names, in runs and at the ends too: " admin  user " is split
// into two names and stored as "admin, user". Empty text stays empty.
TEST(AuthRecords, RolesTextIsNamesSeparatedByCommaAndBlank) {
    const std::pair<const char *, const char *> cases[] = {
        {"admin,user", "admin, user"},
        {"admin, user", "admin, user"},
        {" admin  user ", "admin, user"},
        {"admin", "admin"},
        {"", ""},
    };
    HttpAuth auth;
    // Each round adds the same user again, so one record serves all the cases and the text read
    // back is that of the latest call.
    for (auto [given, stored] : cases) {
        EXPECT_EQ(httpAddUser(&auth, "u", "h", given)->roles, stored) << given;
    }
}

// The second "write" is dropped and the first keeps its place, so four given abilities become
// three in the order of their first appearance.
TEST(AuthRecords, RoleAbilitiesKeepFirstOrderOnce) {
    HttpAuth auth;
    HttpRole *role = httpAddRole(&auth, "editor", {"write", "read", "write", "publish"});
    ASSERT_NE(role, nullptr);
    EXPECT_EQ(httpLookupRole(&auth, "editor"), role);
    EXPECT_EQ(role->abilities, (std::vector<std::string>{"write", "read", "publish"}));
    // Adding the role again with no abilities empties it: the new list replaces the old one and is
    // not merged into it.
    httpAddRole(&auth, "editor", {});
    EXPECT_TRUE(httpLookupRole(&auth, "editor")->abilities.empty());
    EXPECT_EQ(httpLookupRole(&auth, "viewer"), nullptr);
    EXPECT_EQ(httpLookupRole(nullptr, "editor"), nullptr);
}

TEST(AuthConfig, ReadsRealmUsersAndRoles) {
    // The tree uses the relaxed syntax with unquoted keys, single quotes and trailing commas. The
    // roles of a user come as a list, as comma text and not at all, and the first two must be
    // stored in the same ", " form.
    Json config = parse(R"({
        http: { auth: {
            realm: 'example.com',
            users: {
                alice: { password: '$2b$07$abc', roles: [admin, user] },
                bob: { password: 'd41d8cd98f00b204e9800998ecf8427e', roles: 'user,guest' },
                carol: { password: 'x' },
            },
            roles: { admin: [manage, edit], user: [view], guest: [] },
        } } })");
    std::shared_ptr<HttpAuth> auth;
    std::string error;
    ASSERT_EQ(httpReadAuth(config, &auth, &error), 0) << error;
    // The record is checked before its members are read through the pointer; the user count comes
    // next because the lookups below are dereferenced without a null check.
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->realm, Text("example.com"));
    ASSERT_EQ(auth->users.size(), 3u);
    EXPECT_EQ(httpLookupUser(auth.get(), "alice")->password, "$2b$07$abc");
    EXPECT_EQ(httpLookupUser(auth.get(), "alice")->roles, "admin, user");
    EXPECT_EQ(httpLookupUser(auth.get(), "bob")->roles, "user, guest");
    EXPECT_EQ(httpLookupUser(auth.get(), "carol")->roles, "");
    EXPECT_EQ(httpLookupRole(auth.get(), "admin")->abilities,
              (std::vector<std::string>{"manage", "edit"}));
    EXPECT_TRUE(httpLookupRole(auth.get(), "guest")->abilities.empty());
}

TEST(AuthConfig, AbsentAuthGivesNoRecordAndEmptyAuthGivesAnEmptyOne) {
    // It starts out holding a record, so the null check below proves that a configuration without
    // auth clears the pointer and does not merely leave it alone. Both calls also pass no error
    // text to fill.
    std::shared_ptr<HttpAuth> auth = std::make_shared<HttpAuth>();
    EXPECT_EQ(httpReadAuth(parse("{ http: {} }"), &auth, nullptr), 0);
    EXPECT_EQ(auth, nullptr);
    ASSERT_EQ(httpReadAuth(parse("{ http: { auth: {} } }"), &auth, nullptr), 0);
    ASSERT_NE(auth, nullptr);
    // A missing realm is kept apart from an empty one: the value is absent, not "".
    EXPECT_EQ(auth->realm, std::nullopt);
    EXPECT_TRUE(auth->users.empty());
}

// The message is the dotted path to the offending member, then what is wrong with it. List items
// are named by their index from zero, so in [a, {}] the second item is reported as "roles.1".
TEST(AuthConfig, WrongTypedMembersNameTheirKey) {
    const std::pair<const char *, const char *> cases[] = {
        {"{ http: { auth: [] } }", "http.auth: must be an object"},
        {"{ http: { auth: { realm: 3 } } }", "http.auth.realm: must be a string"},
        {"{ http: { auth: { users: [] } } }", "http.auth.users: must be an object"},
        {"{ http: { auth: { users: { bob: 'pw' } } } }", "http.auth.users.bob: must be an object"},
        {"{ http: { auth: { users: { bob: {} } } } }", "http.auth.users.bob.password: is missing"},
        {"{ http: { auth: { users: { bob: { password: 12 } } } } }",
         "http.auth.users.bob.password: must be a string"},
        {"{ http: { auth: { users: { bob: { password: 'h', roles: 5 } } } } }",
         "http.auth.users.bob.roles: must be a list or a text of names"},
        {"{ http: { auth: { users: { bob: { password: 'h', roles: [a, {}] } } } } }",
         "http.auth.users.bob.roles.1: must be a name"},
        {"{ http: { auth: { roles: 'admin' } } }", "http.auth.roles: must be an object"},
        {"{ http: { auth: { roles: { admin: {} } } } }",
         "http.auth.roles.admin: must be a list or a text of names"},
    };
    for (auto [text, message] : cases) {
        std::shared_ptr<HttpAuth> auth;
        std::string error;
        EXPECT_LT(httpReadAuth(parse(text), &auth, &error), 0) << text;
        EXPECT_EQ(error, message) << text;
        // A failed read hands out no half-filled record, even when the fault lies deep in the
        // tree.
        EXPECT_EQ(auth, nullptr) << text;
    }
}

TEST(AuthRecords, PasswordCheckTakesBothHashKinds) {
    HttpAuth auth;
    auth.realm = "example";
    // Every hash here covers "user:realm:password", so the realm set above must be the one used in
    // these texts or no password would match.
    Text bcrypt = ruxMakePassword("alice:example:secret", 16, 128);
    ASSERT_TRUE(bcrypt);
    httpAddUser(&auth, "alice", *bcrypt, "");
    httpAddUser(&auth, "bob", ruxGetMD5("bob:example:hunter2"), "");
    // The stored digest is changed by supper first, and the check must still accept the password.
    httpAddUser(&auth, "carl", supper(ruxGetMD5("carl:example:pw")), "");
    // A user stored with an empty password cannot log in with an empty password; an unset hash
    // matches nothing.
    httpAddUser(&auth, "dora", "", "");
    struct Case {
        const char *user, *password;
        bool ok;
    };
    const Case cases[] = {
        {"alice", "secret", true}, {"alice", "Secret", false},  {"alice", "", false},
        {"bob", "hunter2", true},  {"bob", "hunter3", false},   {"carl", "pw", true},
        {"dora", "", false},       {"nobody", "secret", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(httpCheckPassword(&auth, c.user, c.password), c.ok)
            << c.user << " " << c.password;
    }
    // Only the realm changes. The stored digest still covers "bob:example:hunter2" while the check
    // now works with "other", so the password that passed above is refused.
    auth.realm = "other";
    EXPECT_FALSE(httpCheckPassword(&auth, "bob", "hunter2")) << "the realm is part of the hash";
    EXPECT_FALSE(httpCheckPassword(nullptr, "bob", "hunter2"));
}
