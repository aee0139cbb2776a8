// The request head checks on parsed heads, without a server: each case is
// the head as the server hands it over and the status it must get.
#include "http/request_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct HeadCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    int status;
};

int refusalOf(const HeadCase &test, uint64_t maxBody = 1000) {
    HttpFields headers;
    for (const auto &[name, value] : test.headers) headers.emplace(name, value);
    return httpHeaderRefusal(httpKnownHeaders(headers), maxBody);
}

}  // namespace

TEST(RequestChecks, MethodsAreTokensOfTheKnownSet) {
    EXPECT_EQ(httpMethodRefusal("GET"), 0);
    EXPECT_EQ(httpMethodRefusal("OPTIONS"), 0);
    EXPECT_EQ(httpMethodRefusal("get"), 501);
    EXPECT_EQ(httpMethodRefusal("BREW"), 501);
    EXPECT_EQ(httpMethodRefusal("TRACE"), 405);
    EXPECT_EQ(httpMethodRefusal("CONNECT"), 405);
    EXPECT_EQ(httpMethodRefusal(""), 400);
    EXPECT_EQ(httpMethodRefusal("G(T"), 400);
    EXPECT_EQ(httpMethodRefusal(std::string_view("GE\0T", 4)), 400);
}

TEST(RequestChecks, TargetsWithControlsOrSpacesAreFound) {
    EXPECT_FALSE(httpTargetHasControl("/a/b?c=d%20e"));
    EXPECT_TRUE(httpTargetHasControl("/a b"));
    EXPECT_TRUE(httpTargetHasControl("/a\tb"));
    EXPECT_TRUE(httpTargetHasControl("/a\x7f"));
    EXPECT_TRUE(httpTargetHasControl(std::string_view("/a\0", 3)));
}

TEST(RequestChecks, FramingHeaders) {
    const HeadCase cases[] = {
        {"no body", {}, 0},
        {"length", {{"content-length", "12"}}, 0},
        {"length at the limit", {{"content-length", "1000"}}, 0},
        {"length above the limit", {{"content-length", "1001"}}, 413},
        {"length past 64 bits", {{"content-length", "18446744073709551619"}}, 413},
        {"chunked", {{"transfer-encoding", "chunked"}}, 0},
        {"gzip", {{"transfer-encoding", "gzip"}}, 501},
        {"signed length", {{"content-length", "+3"}}, 400},
        {"hex length", {{"content-length", "0x3"}}, 400},
        {"empty length", {{"content-length", ""}}, 400},
    };
    for (const HeadCase &test : cases) EXPECT_EQ(refusalOf(test), test.status) << test.name;
}

TEST(RequestChecks, FieldsAreCountedUpToPastTheLimit) {
    EXPECT_EQ(httpCountFields("", 5), 0u);
    EXPECT_EQ(httpCountFields("a=1&&b=2&", 5), 2u);
    EXPECT_EQ(httpCountFields("a&b&c&d&e&f&g", 2), 3u);
}
