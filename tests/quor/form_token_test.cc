// The form token: issued once per browser in a cookie, repeated in forms,
// and a POST accepted only when the two agree.
#include <gtest/gtest.h>

#include "quor/request.h"

namespace {

std::string setCookie(const QuorRequest &rq) {
    for (const auto &[name, value] : rq.responseHeaders) {
        if (name == "Set-Cookie") return value;
    }
    return "";
}

TEST(FormToken, IssuedOnceAndRepeatedInTheForm) {
    QuorRequest first;
    std::string token = quorGetFormToken(&first);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(setCookie(first), "quor_token=" + token + "; Path=/; HttpOnly; SameSite=Lax");
    EXPECT_EQ(quorGetFormToken(&first), token);  // one token for the whole request
    quorWriteFormToken(&first);
    EXPECT_EQ(first.body, "<input type=\"hidden\" name=\"_token\" value=\"" + token + "\">");

    // The browser sends the cookie back: the same token, and no new cookie.
    QuorRequest next;
    next.headers["cookie"] = "theme=dark; quor_token=" + token + "; x=y";
    EXPECT_EQ(quorGetFormToken(&next), token);
    EXPECT_EQ(setCookie(next), "");

    // Another browser gets another token; a malformed cookie is replaced.
    QuorRequest other;
    other.headers["cookie"] = "quor_token=<script>";
    EXPECT_NE(std::string(quorGetFormToken(&other)), token);
    EXPECT_NE(setCookie(other), "");
}

TEST(FormToken, PostIsAcceptedOnlyWithTheCookiesToken) {
    QuorRequest issue;
    std::string token = quorGetFormToken(&issue);
    std::string cookie = "quor_token=" + token;
    std::string otherToken(64, 'a');
    const struct {
        const char *what;
        std::string cookie;
        std::optional<std::string> field;
        bool accepted;
    } cases[] = {
        {"cookie and field agree", cookie, token, true},
        {"no field", cookie, std::nullopt, false},
        {"empty field", cookie, "", false},
        {"another token", cookie, otherToken, false},
        {"no cookie", "", token, false},
        {"field is a prefix", cookie, token.substr(0, 63), false},
        {"both empty", "quor_token=", "", false},
        {"malformed cookie equal to the field", "quor_token=zz", "zz", false},
    };
    for (const auto &c : cases) {
        QuorRequest rq;
        rq.method = "POST";
        if (!c.cookie.empty()) rq.headers["cookie"] = c.cookie;
        if (c.field) rq.params["_token"] = *c.field;
        EXPECT_EQ(quorCheckFormToken(&rq), c.accepted ? 1 : 0) << c.what;
    }
    EXPECT_EQ(quorCheckFormToken(nullptr), 0);
    EXPECT_EQ(quorGetFormToken(nullptr), nullptr);
}

}  // namespace
