// Request framing on a raw socket: every way a front end and this server
// could disagree on where a request ends (Content-Length with
// Transfer-Encoding, folded or misspelled framing headers, malformed lengths
// and chunk lines, stray NUL, CR or LF) gets one complete refusal and the
// connection's end, and nothing of the request reaches the handler.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "http/endpoint.h"
#include "http_fixture.h"
#include "support/raw_http.h"

namespace {

// A request that, if it ever runs, shows in the handler's calls and ends the
// connection.
const std::string kSmuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

// The caller ends each framing line with its own CRLF. The CRLF added here is the blank line that
// ends the head, so whatever is appended to the result is body or the next request.
std::string postHead(const std::string &framing) {
    return "POST /form HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n";
}

// The bytes go out as they stand: a faulty request with kSmuggled behind it, so a server that ends
// the request in the wrong place finds a second one ready to run.
struct FramingCase {
    const char *name;
    std::string bytes;
    int status;  // of the one reply
};

std::vector<FramingCase> refusedCases() {
    // This reads two ways. By chunks, the zero chunk ends the body after 5 bytes and kSmuggled is
    // the next request; by the length below, 5 + 54 = 59 bytes, kSmuggled is still body.
    std::string chunkedSmuggle = "0\r\n\r\n" + kSmuggled;
    std::string length = "Content-Length: " + std::to_string(chunkedSmuggle.size()) + "\r\n";
    // The cases holding a NUL pass an explicit size, since a string built from the literal alone
    // would stop at the NUL; editing such a literal means recounting. The 32 is 21 bytes of
    // request line, 9 of Host and 2 for the blank line. The \x01 can stand before "rm" because r
    // is no hex digit and so does not join the escape.
    return {
        {"CL then TE", postHead(length + "Transfer-Encoding: chunked\r\n") + chunkedSmuggle, 400},
        {"TE then CL", postHead("Transfer-Encoding: chunked\r\n" + length) + chunkedSmuggle, 400},
        {"TE with a tab", postHead(length + "Transfer-Encoding:\tchunked\r\n") + chunkedSmuggle, 400},
        {"TE in capitals", postHead(length + "Transfer-Encoding: CHUNKED\r\n") + chunkedSmuggle, 400},
        {"TE without a space", postHead(length + "Transfer-Encoding:chunked\r\n") + chunkedSmuggle,
         400},
        {"TE name in lower case", postHead(length + "transfer-encoding: chunked\r\n") + chunkedSmuggle,
         400},
        {"TE in HTTP/1.0",
         "POST /form HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedSmuggle, 400},
        {"TE with trailing space", postHead("Transfer-Encoding: chunked \r\n") + chunkedSmuggle, 400},
        {"TE not ending in chunked", postHead("Transfer-Encoding: chunked, identity\r\n") + kSmuggled,
         400},
        {"TE with a space before the colon",
         postHead(length + "Transfer-Encoding : chunked\r\n") + chunkedSmuggle, 400},
        {"CL folded", postHead("Content-Length:\r\n " + std::to_string(kSmuggled.size()) + "\r\n") +
                          kSmuggled, 400},
        {"TE folded", postHead("Transfer-Encoding:\r\n chunked\r\n") + chunkedSmuggle, 400},
        {"fold after another header", postHead("X-A: b\r\n c\r\nContent-Length: 0\r\n") + kSmuggled,
         400},
        {"CL twice", postHead("Content-Length: 3\r\nContent-Length: 3\r\n") + "a=b" + kSmuggled,
         400},
        {"NUL before the space of the target",
         std::string("GET /form\0 HTTP/1.1\r\nHost: x\r\n\r\n", 32) + kSmuggled, 400},
        {"HTTP/1.1 without Host", "GET /form HTTP/1.1\r\n\r\n" + kSmuggled, 400},
        {"Host twice", "GET /form HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + kSmuggled, 400},
        {"header name with a space", "GET /form HTTP/1.1\r\nHost: x\r\nX A: b\r\n\r\n" + kSmuggled,
         400},
        {"NUL inside the target", std::string("GET /fo\0rm HTTP/1.1\r\nHost: x\r\n\r\n", 32) + kSmuggled,
         400},
        {"control inside the target", "GET /fo\x01rm HTTP/1.1\r\nHost: x\r\n\r\n" + kSmuggled, 400},
        {"bare LF ends the request line", "GET /form HTTP/1.1\nHost: x\r\n\r\n" + kSmuggled, 400},
        {"bare LF ends a field", "GET /form HTTP/1.1\r\nHost: x\nX-A: b\r\n\r\n" + kSmuggled, 400},
        {"NUL in a field value", std::string("GET /form HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n", 41) +
                                     kSmuggled, 400},
    };
}

// Framing faults that the server library finds itself, after the head and
// before any of the body reaches the handler: it answers with its own page
// and closes the connection.
std::vector<FramingCase> libraryRefusedCases() {
    // Both numbers past 64 bits are 2^64 + 3, so arithmetic that wrapped would see 3: that chunk
    // size would fit "a=b" exactly and leave kSmuggled as the next request. They get 413 as too
    // large, while malformed lengths and chunk lines get 400. In the case without the CRLF, the X
    // stands where the CRLF is due after three bytes of data.
    return {
        {"CL signed", postHead("Content-Length: +3\r\n") + "a=b" + kSmuggled, 400},
        {"CL negative", postHead("Content-Length: -5\r\n") + "a=b" + kSmuggled, 400},
        {"CL list", postHead("Content-Length: 3, 3\r\n") + "a=b" + kSmuggled, 400},
        {"CL in hex", postHead("Content-Length: 0x3\r\n") + "a=b" + kSmuggled, 400},
        {"CL with letters", postHead("Content-Length: 12abc\r\n") + "a=b" + kSmuggled, 400},
        {"CL empty", postHead("Content-Length:\r\n") + "a=b" + kSmuggled, 400},
        {"CL with trailing space", postHead("Content-Length: 3 \r\n") + "a=b" + kSmuggled, 400},
        {"CL past 64 bits", postHead("Content-Length: 18446744073709551619\r\n") + kSmuggled, 413},
        {"chunk data without its CRLF",
         postHead("Transfer-Encoding: chunked\r\n") + "3\r\na=bX\r\n0\r\n\r\n" + kSmuggled, 400},
        {"chunk size not hex", postHead("Transfer-Encoding: chunked\r\n") + "z\r\na=b\r\n0\r\n\r\n" +
                                   kSmuggled, 400},
        {"chunk size past 64 bits",
         postHead("Transfer-Encoding: chunked\r\n") + "10000000000000003\r\na=b\r\n0\r\n\r\n" +
             kSmuggled, 413},
    };
}

}  // namespace

// The handler keeps a pointer to this fixture, so the endpoints must stop before the fixture goes.
// HttpTest::TearDown does that, and a TearDown added here would have to call it.
class FramingTest : public HttpTest {
  protected:
    void SetUp() override {
        HttpTest::SetUp();
        // Answers whatever path it is given, so a smuggled request counts in calls just like the
        // intended one.
        httpSetRequestHandler([this](const HttpRequest &) {
            calls++;
            HttpResponse response;
            response.body = "ran\n";
            return response;
        });
        // Port 0 lets the system pick a free port, which is why the number is read back from the
        // endpoint after the start.
        HttpEndpoint *endpoint = httpCreateEndpoint(Text("127.0.0.1"), 0, nullptr);
        ASSERT_NE(endpoint, nullptr);
        ASSERT_EQ(httpAddHostToEndpoint(endpoint, http->hosts[0].get()), 0);
        ASSERT_EQ(httpStartEndpoints(), 0);
        port = endpoint->port;
    }

    int port = 0;
    // Atomic because the server may run the handler on another thread than the one where the test
    // resets and reads it.
    std::atomic<int> calls{0};
};

TEST_F(FramingTest, AmbiguousFramingGetsOneRefusalAndTheConnectionsEnd) {
    for (const FramingCase &test : refusedCases()) {
        // One server and one counter serve the whole loop, so a count left from an earlier case
        // would be blamed on this one.
        calls = 0;
        RawHttpTranscript transcript = rawHttpTranscript(port, test.bytes, 3);
        std::string statuses;
        for (const RawHttpReply &reply : transcript.replies) {
            statuses += " " + std::to_string(reply.status);
        }
        // Skips only this case: replies[0] below is not read from an empty list, and the rest of
        // the table still runs. A smuggled request that ran would show as "replies 400 200".
        if (transcript.replies.size() != 1) {
            ADD_FAILURE() << test.name << ": replies" << statuses << ", then \""
                          << transcript.rest.substr(0, 60) << "\"";
            continue;
        }
        RawHttpReply reply = transcript.replies[0];
        EXPECT_EQ(reply.status, test.status) << test.name;
        EXPECT_EQ(reply.headers["connection"], "close") << test.name;
        // Tells the plain-text refusal expected here from the library's own page, whose type the
        // next test does not check.
        EXPECT_EQ(reply.headers["content-type"], "text/plain") << test.name << ": " << reply.body;
        EXPECT_TRUE(transcript.rest.empty()) << test.name << ": " << transcript.rest.substr(0, 60);
        EXPECT_TRUE(transcript.closed) << test.name;
        EXPECT_LT(transcript.seconds, 2) << test.name;
        // Catches a handler run whose reply was not sent, which the count of replies would miss.
        EXPECT_EQ(calls, 0) << test.name;
    }
}

TEST_F(FramingTest, MalformedLengthsAndChunksEndTheConnectionWithNothingRun) {
    for (const FramingCase &test : libraryRefusedCases()) {
        calls = 0;
        RawHttpTranscript transcript = rawHttpTranscript(port, test.bytes, 3);
        // Ends the whole test on a case without a reply, since the checks below index the first
        // one.
        ASSERT_FALSE(transcript.replies.empty()) << test.name;
        EXPECT_EQ(transcript.replies[0].status, test.status) << test.name;
        EXPECT_EQ(transcript.replies[0].headers["connection"], "close") << test.name;
        EXPECT_TRUE(transcript.closed) << test.name;
        EXPECT_LT(transcript.seconds, 2) << test.name;
        EXPECT_EQ(calls, 0) << test.name;
    }
}

TEST_F(FramingTest, WellFramedRequestsKeepTheConnectionOpen) {
    RawHttpConnection connection(port);
    // Sent in one go, so a request is found only if the body before it ended at the right byte.
    // The HTTP/1.0 request stands last because such a connection closes by default after its
    // reply; it may also leave out Host.
    ASSERT_TRUE(connection.send(postHead("Transfer-Encoding: Chunked\r\n") +
                                "3\r\na=b\r\n0\r\n\r\n" + postHead("Content-Length: 3\r\n") +
                                "a=b" +
                                // Odd but well-formed fields: empty values, no
                                // space after the colon, blanks at the end.
                                "GET /form HTTP/1.1\r\nX-Empty:\r\nhost:x\r\nX-B: \t\r\n"
                                "X-C:\tv \t\r\n\r\n" +
                                "GET /form HTTP/1.0\r\n\r\n"));
    for (int i = 0; i < 4; i++) {
        auto reply = connection.read();
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->status, 200) << i;
        EXPECT_EQ(reply->body, "ran\n") << i;
    }
    // Matches the four replies read, so no request ran twice or without its reply.
    EXPECT_EQ(calls, 4);
}
