// bcrypt password hashes: the format and cost, fresh salt every time, checks
// that accept only the right password, and the inputs bcrypt cannot take.
#include "rux/password.h"

#include <gtest/gtest.h>

TEST(Password, HashFormatAndCost) {
    struct Case {
        int rounds;
        const char *prefix;
    } cases[] = {
        {128, "$2b$07$"}, {100, "$2b$07$"}, {16, "$2b$04$"}, {1, "$2b$04$"}, {1024, "$2b$10$"}};
    for (const auto &c : cases) {
        Text hash = ruxMakePassword("alice:example.com:secret", 16, c.rounds);
        ASSERT_TRUE(hash) << c.rounds;
        EXPECT_TRUE(hash->starts_with(c.prefix)) << *hash;
        EXPECT_EQ(hash->size(), 60u) << *hash;  // "$2b$NN$" + 22 salt + 31 hash characters
        EXPECT_EQ(hash->find("secret"), std::string::npos);
    }
}

TEST(Password, SaltIsFreshAndChecksMatchOnlyTheRightPassword) {
    Text first = ruxMakePassword("alice:realm:pw", 16, 16);
    Text second = ruxMakePassword("alice:realm:pw", 16, 16);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_NE(first->substr(0, 29), second->substr(0, 29));  // different salt

    EXPECT_TRUE(ruxCheckPassword("alice:realm:pw", *first));
    EXPECT_TRUE(ruxCheckPassword("alice:realm:pw", *second));
    for (const char *wrong : {"alice:realm:pW", "alice:realm:pw ", "alice:realm:p", ""}) {
        EXPECT_FALSE(ruxCheckPassword(wrong, *first)) << wrong;
    }
    std::string damaged = *first;
    damaged.back() = damaged.back() == 'a' ? 'b' : 'a';
    EXPECT_FALSE(ruxCheckPassword("alice:realm:pw", damaged));
}

TEST(Password, KnownHashFromAnotherImplementation) {
    // A standard bcrypt test vector: password "U*U", cost 5.
    EXPECT_TRUE(
        ruxCheckPassword("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
    EXPECT_FALSE(
        ruxCheckPassword("U*V", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
}

TEST(Password, RefusesWhatBcryptWouldCutOrMisread) {
    // bcrypt reads 72 bytes at most: a longer text would match any password
    // that shares its first 72 bytes, so it gets no hash at all.
    std::string longest(RUX_PASSWORD_MAX, 'u');
    Text hash = ruxMakePassword(longest, 16, 16);
    ASSERT_TRUE(hash);
    EXPECT_TRUE(ruxCheckPassword(longest, *hash));
    EXPECT_FALSE(ruxMakePassword(longest + "x", 16, 16));
    EXPECT_FALSE(ruxCheckPassword(longest + "x", *hash));
    EXPECT_FALSE(ruxMakePassword(std::string("pw\0tail", 7), 16, 16));
    EXPECT_FALSE(ruxCheckPassword(std::string("u\0", 2), *ruxMakePassword("u", 16, 16)));

    // Only bcrypt hashes are accepted as the stored hash: an MD5 text or a
    // DES crypt hash never checks out, whatever the password.
    for (const char *stored :
         {"", "*0", "5f4dcc3b5aa765d61d8327deb882cf99", "abJnggxhB/yWI", "$1$saltsalt$"}) {
        EXPECT_FALSE(ruxCheckPassword("password", stored)) << stored;
    }
}
