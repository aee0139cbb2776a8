// String helpers: the null rules and the tokenizers that the version matcher
// and configuration code depend on.
#include "rux/strings.h"

#include <gtest/gtest.h>

// Checks the string helpers with literal inputs and the results expected of them. A null Text and
// an empty string are kept apart throughout: they do not compare equal, and a null, not an empty
// token, ends a token walk. The tokenizers give the remainder back through a pointer, so a caller
// passes the same variable as input and output until the result is null.
TEST(Strings, SmatchNullRule) {
    EXPECT_TRUE(smatch(static_cast<const char *>(nullptr), nullptr));
    EXPECT_FALSE(smatch("a", nullptr));
    EXPECT_FALSE(smatch(nullptr, ""));
    EXPECT_TRUE(smatch(Text(), Text()));
    EXPECT_FALSE(smatch(Text(""), Text()));
    EXPECT_TRUE(smatch(Text("x"), "x"));
}

TEST(Strings, SsplitGivesHeadAndRest) {
    std::string rest = "unchanged";
    EXPECT_EQ(ssplit("name#1.2.3", "#", &rest), "name");
    EXPECT_EQ(rest, "1.2.3");
    // Without a separator the whole text is the head; rest, still "1.2.3" from the call before,
    // must be overwritten with the empty string.
    EXPECT_EQ(ssplit("name", "#", &rest), "name");
    EXPECT_EQ(rest, "");
}

TEST(Strings, StokWalksTokensAndEndsWithNull) {
    Text rest;
    std::vector<std::string> tokens;
    // The separator at the end of the input adds no empty third token.
    for (Text tok = stok(Text("1.2.3 || 2.x||"), "||", &rest); tok; tok = stok(rest, "||", &rest)) {
        tokens.push_back(*tok);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"1.2.3 ", " 2.x"}));
}

TEST(Strings, SptokSplitsAtWholeSeparator) {
    Text rest;
    EXPECT_EQ(sptok(Text(">=1 && <2"), "&&", &rest), Text(">=1 "));
    EXPECT_EQ(rest, Text(" <2"));
    EXPECT_EQ(sptok(rest, "&&", &rest), Text(" <2"));
    EXPECT_EQ(rest, std::nullopt);
    EXPECT_EQ(sptok(rest, "&&", &rest), std::nullopt);
}

TEST(Strings, TrimTitleReplaceTemplate) {
    // The second argument is a set of characters, not a prefix.
    EXPECT_EQ(strim(" v=1.2 ", " \tv=", STRIM_BOTH), "1.2");
    EXPECT_EQ(strim("   ", " ", STRIM_BOTH), "");
    EXPECT_EQ(strim("xxaxx", "x", STRIM_END), "xxa");
    EXPECT_EQ(stitle("blog"), "Blog");
    EXPECT_EQ(stitle(""), "");
    EXPECT_EQ(sreplace("1.X.X", "X", "x"), "1.x.x");
    EXPECT_EQ(stemplate("${a}-${b}-${c", {{"a", "1"}, {"b", "2"}}), "1-2-${c");
    EXPECT_EQ(stemplate("${missing}", {}), "${missing}");
}

TEST(Strings, StoiReadsLeadingNumber) {
    struct Case { const char *text; int64_t value; } cases[] = {
        {"3beta", 3}, {"", 0}, {"x1", 0}, {"-12", -12}, {"65535", 65535}, {"4294967296", 4294967296LL},
    };
    for (const auto &c : cases) EXPECT_EQ(sinteger(c.text), c.value) << c.text;
    EXPECT_TRUE(snumber("-1"));
    EXPECT_FALSE(snumber("-"));
    EXPECT_FALSE(snumber("-beta"));
}
