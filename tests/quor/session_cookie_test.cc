// The session cookie: the one well-formed id of a request's cookies, or
// none, and the flags of the cookie the server sends.
#include <gtest/gtest.h>

#include "quor/session.h"

namespace {

// Covers both directions of the session cookie: reading the id from a request's Cookie header,
// where an empty result means no session, and building the header that sets it.
TEST(SessionCookie, OnlyOneWellFormedIdCounts) {
    const std::string id = quorNewSessionId();
    struct Case {
        std::string header;
        std::string found;
    };
    // A repeated cookie gives no id, even when both values agree. One character more or less,
    // quotes around the id, or a longer cookie name do the same.
    const Case cases[] = {
        {"quor_session=" + id, id},
        {"theme=dark; quor_session=" + id + "; x=y", id},
        {"a=1,quor_session=" + id, id},  // two Cookie headers, joined
        {"quor_session=" + id + "; quor_session=" + id, ""},
        {"quor_session=" + id + ", quor_session=" + quorNewSessionId(), ""},
        {"quor_session=" + id + "0", ""},
        {"quor_session=" + id.substr(1), ""},
        {"quor_session=" + std::string(64, 'G'), ""},
        {"quor_session=\"" + id + "\"", ""},
        {"xquor_session=" + id, ""},
        {"quor_session", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        HttpRequest request;
        if (!c.header.empty()) request.headers["cookie"] = c.header;
        EXPECT_EQ(quorSessionCookie(request), c.found) << c.header;
    }
    EXPECT_EQ(quorSessionCookie(HttpRequest()), "");
}

TEST(SessionCookie, FlagsFollowTheEndpointAndRememberMe) {
    // Max-Age appears only when the second argument is true, and Secure follows the fourth.
    EXPECT_EQ(quorSessionCookieHeader("abc", false, 100, false),
              "quor_session=abc; Path=/; HttpOnly; SameSite=Lax");
    EXPECT_EQ(quorSessionCookieHeader("abc", false, 100, true),
              "quor_session=abc; Path=/; HttpOnly; SameSite=Lax; Secure");
    EXPECT_EQ(quorSessionCookieHeader("abc", true, 100, true),
              "quor_session=abc; Path=/; HttpOnly; SameSite=Lax; Max-Age=100; Secure");
    // An empty id turns the lifetime of 100 into Max-Age=0, which makes the browser drop the
    // cookie.
    EXPECT_EQ(quorSessionCookieHeader("", true, 100, false),
              "quor_session=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
}

}  // namespace
