// The request head checks on parsed heads, without a server: each case is
// the head as the server hands it over and the status it must get.
#include "http/request_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The names and values are views, so the text behind them must outlive the case; here it is all
// string literals. A status of 0 means the head is accepted.
struct HeadCase {
    const char *name;
    const char *version;
    std::vector<std::pair<std::string_view, std::string_view>> fields;  // as sent
    int status;
};

}  // namespace

// The refusals come in three kinds: 400 for what is no token at all, such as an empty name or one
// with a parenthesis, 501 for a token outside the known set, and 405 for a known method that is
// not allowed. Case matters, so "get" is merely unknown.
TEST(RequestChecks, MethodsAreTokensOfTheKnownSet) {
    EXPECT_EQ(httpMethodRefusal("GET"), 0);
    EXPECT_EQ(httpMethodRefusal("OPTIONS"), 0);
    EXPECT_EQ(httpMethodRefusal("get"), 501);
    EXPECT_EQ(httpMethodRefusal("BREW"), 501);
    EXPECT_EQ(httpMethodRefusal("TRACE"), 405);
    EXPECT_EQ(httpMethodRefusal("CONNECT"), 405);
    EXPECT_EQ(httpMethodRefusal(""), 400);
    EXPECT_EQ(httpMethodRefusal("G(T"), 400);
    // The size of 4 keeps the NUL in view; without it the view would end at "GE", which is a
    // proper token.
    EXPECT_EQ(httpMethodRefusal(std::string_view("GE\0T", 4)), 400);
}

// An encoded space passes because %20 is three ordinary characters here, while a raw space, tab,
// DEL or NUL is found.
TEST(RequestChecks, TargetsWithControlsOrSpacesAreFound) {
    EXPECT_FALSE(httpTargetHasControl("/a/b?c=d%20e"));
    EXPECT_TRUE(httpTargetHasControl("/a b"));
    EXPECT_TRUE(httpTargetHasControl("/a\tb"));
    EXPECT_TRUE(httpTargetHasControl("/a\x7f"));
    EXPECT_TRUE(httpTargetHasControl(std::string_view("/a\0", 3)));
}

TEST(RequestChecks, FramingOfTheHead) {
    using Fields = std::vector<std::pair<std::string_view, std::string_view>>;
    const Fields host = {{"Host", "x"}};
    // Copies host before adding to it, so the cases do not build on one another.
    auto with = [&](Fields more) {
        Fields fields = host;
        fields.insert(fields.end(), more.begin(), more.end());
        return fields;
    };
    // The limit passed below is 1000 and is itself allowed, so 1001 already gets 413. Leading
    // zeros add nothing to the value: the long length is just 12. The folded line has a NUL inside
    // its name, kept by the size 18 (14 + 1 + 3), and an empty value.
    const HeadCase cases[] = {
        {"no body", "HTTP/1.1", host, 0},
        {"HTTP/1.0 without Host", "HTTP/1.0", {}, 0},
        {"HTTP/1.1 without Host", "HTTP/1.1", {}, 400},
        {"Host twice", "HTTP/1.1", with({{"host", "y"}}), 400},
        {"length", "HTTP/1.1", with({{"Content-Length", "12"}}), 0},
        {"length with leading zeros", "HTTP/1.1", with({{"Content-Length", "0000000000000000000012"}}), 0},
        {"length at the limit", "HTTP/1.1", with({{"Content-Length", "1000"}}), 0},
        {"length above the limit", "HTTP/1.1", with({{"Content-Length", "1001"}}), 413},
        {"length past 64 bits", "HTTP/1.1", with({{"Content-Length", "18446744073709551619"}}), 413},
        {"signed length", "HTTP/1.1", with({{"Content-Length", "+3"}}), 400},
        {"hex length", "HTTP/1.1", with({{"Content-Length", "0x3"}}), 400},
        {"length list", "HTTP/1.1", with({{"Content-Length", "3, 3"}}), 400},
        {"length twice", "HTTP/1.1", with({{"Content-Length", "3"}, {"content-length", "3"}}), 400},
        {"empty length", "HTTP/1.1", with({{"Content-Length", ""}}), 400},
        {"length with a space", "HTTP/1.1", with({{"Content-Length", "3 "}}), 400},
        {"chunked", "HTTP/1.1", with({{"Transfer-Encoding", "chunked"}}), 0},
        {"chunked in capitals", "HTTP/1.1", with({{"transfer-encoding", "CHUNKED"}}), 0},
        {"chunked with a space", "HTTP/1.1", with({{"Transfer-Encoding", "chunked "}}), 400},
        {"chunked then identity", "HTTP/1.1", with({{"Transfer-Encoding", "chunked, identity"}}), 400},
        {"chunked twice", "HTTP/1.1",
         with({{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}), 400},
        {"gzip", "HTTP/1.1", with({{"Transfer-Encoding", "gzip"}}), 501},
        {"chunked in HTTP/1.0", "HTTP/1.0", {{"Transfer-Encoding", "chunked"}}, 400},
        {"chunked with a length", "HTTP/1.1",
         with({{"Content-Length", "40"}, {"Transfer-Encoding", "chunked"}}), 400},
        {"length after chunked", "HTTP/1.1",
         with({{"Transfer-Encoding", "chunked"}, {"Content-Length", "40"}}), 400},
        {"space before the colon", "HTTP/1.1", with({{"Transfer-Encoding ", "chunked"}}), 400},
        {"folded line", "HTTP/1.1", with({{std::string_view("Content-Length\0 35", 18), ""}}), 400},
        {"empty name", "HTTP/1.1", with({{"", "x"}}), 400},
    };
    for (const HeadCase &test : cases) {
        HttpHead head{"POST", test.version, test.fields};
        EXPECT_EQ(httpHeadRefusal(head, 1000), test.status) << test.name;
    }
    // The same fields pass with POST in the first case, so the 405 comes from the method.
    EXPECT_EQ(httpHeadRefusal(HttpHead{"TRACE", "HTTP/1.1", host}, 1000), 405)
        << "the method is checked first";
}

// Empty pieces are not counted, so "a=1&&b=2&" holds 2 fields. Counting ends one past the limit:
// seven fields with a limit of 2 give 3, enough to show that there are too many.
TEST(RequestChecks, FieldsAreCountedUpToPastTheLimit) {
    EXPECT_EQ(httpCountFields("", 5), 0u);
    EXPECT_EQ(httpCountFields("a=1&&b=2&", 5), 2u);
    EXPECT_EQ(httpCountFields("a&b&c&d&e&f&g", 2), 3u);
}
