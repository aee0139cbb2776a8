// The request head parser and the chunked body decoder on raw bytes: where
// a head ends, what it holds, which bytes refuse it, and how a chunked body
// decodes when it arrives in pieces of any size.
#include <gtest/gtest.h>

#include <string>

#include "http/chunked_body.h"
#include "http/wire_head.h"

namespace {

struct HeadCase {
    // Printed when a check fails, to tell which row of the table it was.
    const char *name;
    // A std::string, not a C string, because some rows hold NUL bytes.
    std::string bytes;
    HttpHeadState state;
    int status;  // when refused
};

}  // namespace

// One head covers the lenient cases: an empty line before the request, blanks around a value, a
// field with an empty value and body bytes right behind.
TEST(WireHead, HeadsAreSplitIntoTheRequestLineAndFieldsAsSent) {
    std::string bytes = "\r\nPOST /a%20b?x=1 HTTP/1.1\r\nHost: x\r\nX-Long:  a b\t\r\nEmpty:\r\n\r\nBODY";
    HttpWireHead head;
    int status = 0;
    ASSERT_EQ(httpParseHead(bytes, 1024, &head, &status), HttpHeadState::Complete);
    EXPECT_EQ(head.method, "POST");
    // The target stays percent-encoded; decoding is a separate call, tried at the end of this
    // test.
    EXPECT_EQ(head.target, "/a%20b?x=1");
    EXPECT_EQ(head.version, "HTTP/1.1");
    ASSERT_EQ(head.fields.size(), 3u);
    EXPECT_EQ(head.fields[0].first, "Host");
    EXPECT_EQ(head.fields[1].second, "a b") << "blanks around a value are not part of it";
    EXPECT_EQ(head.fields[2].second, "");
    // The length also counts the empty line skipped at the front; otherwise the rest would begin
    // two bytes too early.
    EXPECT_EQ(bytes.substr(head.length), "BODY") << "the length covers the empty line, not the body";
    // Only complete escapes are decoded. "%zz" is not hex and "%4" is cut short, so both stay as
    // written.
    EXPECT_EQ(httpPercentDecode("/a%20b%zz%4"), "/a b%zz%4");
}

// A lone CR at the end may still be followed by LF, so it waits, while a CR followed by another
// byte is refused.
TEST(WireHead, EveryAmbiguousLineIsRefusedOrWaitedFor) {
    // Rows with a NUL pass their length (20 and 26 bytes), since a plain literal would end at the
    // NUL. Past the limit, the status depends on where the parser was: 414 while the request line
    // is unfinished, 431 once the fields have begun. A malformed version gives 400, a well-formed
    // one of another major version 505.
    const HeadCase cases[] = {
        {"partial head", "GET / HTTP/1.1\r\nHost: x\r\n", HttpHeadState::Incomplete, 0},
        {"CR at the end of what came", "GET / HTTP/1.1\r", HttpHeadState::Incomplete, 0},
        {"bare LF ends the request line", "GET / HTTP/1.1\nHost: x\r\n\r\n", HttpHeadState::Refused, 400},
        {"bare LF ends a field", "GET / HTTP/1.1\r\nHost: x\n\r\n", HttpHeadState::Refused, 400},
        {"CR-only line ends", "GET / HTTP/1.1\rHost: x\r\r", HttpHeadState::Refused, 400},
        {"NUL in the target", std::string("GET /a\0 HTTP/1.1\r\n\r\n", 20), HttpHeadState::Refused, 400},
        {"NUL in a value", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), HttpHeadState::Refused, 400},
        {"control in a value", "GET / HTTP/1.1\r\nX: a\x01" "b\r\n\r\n", HttpHeadState::Refused, 400},
        {"folded line", "GET / HTTP/1.1\r\nHost: x\r\n y\r\n\r\n", HttpHeadState::Refused, 400},
        {"space before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", HttpHeadState::Refused, 400},
        {"field without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", HttpHeadState::Refused, 400},
        {"two spaces after the method", "GET  / HTTP/1.1\r\n\r\n", HttpHeadState::Refused, 400},
        {"tab for a space", "GET\t/ HTTP/1.1\r\n\r\n", HttpHeadState::Refused, 400},
        {"space in the target", "GET /a b HTTP/1.1\r\n\r\n", HttpHeadState::Refused, 400},
        {"no version", "GET /\r\n\r\n", HttpHeadState::Refused, 400},
        {"version misspelled", "GET / HTTP/1.1x\r\n\r\n", HttpHeadState::Refused, 400},
        {"method no token", "G@T / HTTP/1.1\r\n\r\n", HttpHeadState::Refused, 400},
        {"other major version", "GET / HTTP/2.0\r\n\r\n", HttpHeadState::Refused, 505},
        {"request line past the limit", "GET /" + std::string(200, 'a'), HttpHeadState::Refused, 414},
        {"fields past the limit", "GET / HTTP/1.1\r\nX: " + std::string(200, 'a'), HttpHeadState::Refused,
         431},
        {"head just at the limit", "GET / HTTP/1.1\r\nX: " + std::string(100 - 24, 'a') + "\r\n\r\n",
         HttpHeadState::Complete, 0},
    };
    for (const HeadCase &test : cases) {
        HttpWireHead head;
        int status = 0;
        // The limit is 100 bytes here, so the 205-byte request line is refused at once instead of
        // waiting for its end.
        EXPECT_EQ(httpParseHead(test.bytes, 100, &head, &status), test.state) << test.name;
        // The status carries meaning only with a refusal; for the other states it is not compared.
        if (test.state == HttpHeadState::Refused) {
            EXPECT_EQ(status, test.status) << test.name;
        }
    }
}

TEST(WireHead, ConnectionAndExpectFieldsAreTokenLists) {
    using Fields = std::vector<std::pair<std::string_view, std::string_view>>;
    struct Case {
        const char *version;
        Fields fields;
        bool keepAlive;
        bool expect;
    } cases[] = {
        {"HTTP/1.1", {}, true, false},
        {"HTTP/1.1", {{"Connection", "Close"}}, false, false},
        {"HTTP/1.1", {{"connection", "upgrade, close"}}, false, false},
        {"HTTP/1.1", {{"Connection", "closed"}}, true, false},
        {"HTTP/1.0", {}, false, false},
        {"HTTP/1.0", {{"Connection", "Keep-Alive"}}, true, false},
        {"HTTP/1.1", {{"Expect", "100-Continue"}}, true, true},
        {"HTTP/1.0", {{"Expect", "100-continue"}}, false, false},
    };
    for (const Case &c : cases) {
        // The head is built directly from the fields, so these rows test their interpretation
        // apart from the parser.
        HttpHead head{"GET", c.version, c.fields};
        EXPECT_EQ(httpKeepsAlive(head), c.keepAlive) << c.version << " " << c.fields.size();
        EXPECT_EQ(httpExpectsContinue(head), c.expect) << c.version;
    }
    HttpHead chunked{"POST", "HTTP/1.1", {{"Transfer-Encoding", "chunked"}}};
    EXPECT_TRUE(httpBodyFraming(chunked).chunked);
    // Leading zeros do not make the number octal: "0042" is 42, not 34.
    HttpHead length{"POST", "HTTP/1.1", {{"content-length", "0042"}}};
    EXPECT_EQ(httpBodyFraming(length).length, 42u);
}

namespace {

struct ChunkedCase {
    const char *name;
    std::string bytes;
    HttpChunkedDecoder::Result result;
    std::string body;  // when Done
};

// Feeds `bytes` in pieces of `step` bytes; the result of the last feed.
HttpChunkedDecoder::Result decode(const std::string &bytes, size_t step, std::string *body,
                                  size_t *rest) {
    // The limit is 100 body bytes, which the TooLarge rows rely on: hex 65 is 101, and two chunks
    // of hex 40 make 128.
    HttpChunkedDecoder decoder(100);
    size_t at = 0;
    // Starting from More lets the loop begin, and empty input comes back as not yet over.
    HttpChunkedDecoder::Result result = HttpChunkedDecoder::Result::More;
    // Stopping at the first result other than More keeps later bytes away from a decoder that has
    // finished or refused.
    while (at < bytes.size() && result == HttpChunkedDecoder::Result::More) {
        size_t used = 0;
        // The piece may be shorter than the step at the end of the input, as substr cuts it there.
        result = decoder.feed(std::string_view(bytes).substr(at, step), &used, body);
        // The position moves by what the decoder took, not by the step, so unread bytes are
        // offered again or counted as the rest. The loop ends only if feed takes bytes whenever it
        // answers More.
        at += used;
    }
    *rest = bytes.size() - at;
    return result;
}

}  // namespace

TEST(ChunkedBody, DecodesInPiecesOfAnySizeAndRefusesBadLines) {
    using R = HttpChunkedDecoder::Result;
    // Sizes are hex, so "00A" announces ten bytes. A blank is accepted before an extension but not
    // before the line end. The 17-digit size is 2 to the 64th plus 3: if it wrapped round it would
    // pass as 3, so it must be refused. Oversized chunks are refused at their size line, before
    // any data comes.
    const ChunkedCase cases[] = {
        {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", R::Done, "abcde"},
        {"upper-case hex and leading zeros", "00A\r\n0123456789\r\n0\r\n\r\n", R::Done, "0123456789"},
        {"extensions", "3;name=value;x\r\nabc\r\n0;end\r\n\r\n", R::Done, "abc"},
        {"blank before an extension", "3 ;x\r\nabc\r\n0\r\n\r\n", R::Done, "abc"},
        {"trailers", "1\r\na\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", R::Done, "a"},
        {"not yet over", "3\r\nabc\r\n", R::More, ""},
        {"size not hex", "z\r\nabc\r\n0\r\n\r\n", R::Bad, ""},
        {"empty size line", "\r\n", R::Bad, ""},
        {"blank after the size", "3 \r\nabc\r\n0\r\n\r\n", R::Bad, ""},
        {"bare LF after the size", "3\nabc\r\n0\r\n\r\n", R::Bad, ""},
        {"bare LF after the data", "3\r\nabc\n0\r\n\r\n", R::Bad, ""},
        {"data longer than its size", "3\r\nabcX\r\n0\r\n\r\n", R::Bad, ""},
        {"bare LF ends the body", "0\r\n\n", R::Bad, ""},
        {"folded trailer", "0\r\nX: a\r\n b\r\n\r\n", R::Bad, ""},
        {"size line over 4 KiB", "1;" + std::string(5000, 'x') + "\r\na\r\n0\r\n\r\n", R::Bad, ""},
        {"size past 64 bits", "10000000000000003\r\n", R::TooLarge, ""},
        {"chunk past the body limit", "65\r\n", R::TooLarge, ""},
        {"chunks past the body limit together", "40\r\n" + std::string(64, 'a') + "\r\n40\r\n",
         R::TooLarge, ""},
    };
    for (const ChunkedCase &test : cases) {
        // Single bytes split every CRLF and size between feeds, steps of three cut at uneven
        // places, and 10000 exceeds the longest row, so that one arrives whole. The result must
        // not depend on the step.
        for (size_t step : {size_t(1), size_t(3), size_t(10000)}) {
            std::string body;
            size_t rest = 0;
            EXPECT_EQ(decode(test.bytes, step, &body, &rest), test.result) << test.name << " by " << step;
            // The body and the rest are compared only for a finished decode, since a refusal may
            // come with part of the data already written.
            if (test.result == R::Done) {
                EXPECT_EQ(body, test.body) << test.name;
                EXPECT_EQ(rest, 0u) << test.name;
            }
        }
    }
    // What follows the body stays for the next request.
    std::string body;
    size_t rest = 0;
    // The request behind the body comes in the same feed, and the nine bytes of "GET /next" must
    // be left unconsumed.
    EXPECT_EQ(decode("1\r\na\r\n0\r\n\r\nGET /next", 10000, &body, &rest), R::Done);
    EXPECT_EQ(rest, 9u);
}
