// Requests that are malformed, unusual or hostile, sent byte for byte over a
// raw socket: each gets a status line at once (never a dropped connection or
// a wait for the timeout), and forms reach the handler with every byte kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "http/endpoint.h"
#include "http/form.h"
#include "http/access_log.h"
#include "http_fixture.h"
#include "support/raw_http.h"

namespace {

// Every form field as "name=<size>:value;" and the query the same way, so a
// lost or changed byte shows.
HttpResponse dumpFields(const HttpRequest &request) {
    // Query pairs come out first, each marked with "?", then form pairs without it, both in the
    // order the containers iterate. The size is counted from the value itself, so a NUL byte is
    // counted and copied like any other: the value "a", NUL, "b" under the name nul gives "nul=3:"
    // followed by those three bytes and ";".
    HttpResponse response;
    response.headers.emplace_back("Content-Type", "application/octet-stream");
    for (const auto &[name, value] : request.query) {
        response.body += "?" + name + "=" + std::to_string(value.size()) + ":" + value + ";";
    }
    for (const auto &[name, value] : request.form) {
        response.body += name + "=" + std::to_string(value.size()) + ":" + value + ";";
    }
    return response;
}

// The length is taken from body.size(), so a body holding NUL bytes is declared and sent whole.
// The type goes into the header as given and may therefore carry parameters such as a charset or a
// boundary.
std::string post(const std::string &type, const std::string &body) {
    return "POST /form HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Must build the same text as dumpFields does for a form pair, or every comparison fails:
// field("title", "a=b") is "title=3:a=b;". For a query pair the caller puts the "?" in front.
std::string field(const std::string &name, const std::string &value) {
    return name + "=" + std::to_string(value.size()) + ":" + value + ";";
}

}  // namespace

class ExactRequestTest : public HttpTest {
  protected:
    void SetUp() override {
        HttpTest::SetUp();
        // Counting here lets a test prove that a refused request never got as far as the handler.
        // The counter is atomic because the handler need not run on the test's thread.
        httpSetRequestHandler([this](const HttpRequest &request) {
            calls++;
            return dumpFields(request);
        });
        // Port 0 lets the system pick a free port, so the number to connect to is read from the
        // endpoint only after the start has succeeded.
        HttpEndpoint *endpoint = httpCreateEndpoint(Text("127.0.0.1"), 0, nullptr);
        ASSERT_NE(endpoint, nullptr);
        ASSERT_EQ(httpAddHostToEndpoint(endpoint, http->hosts[0].get()), 0);
        ASSERT_EQ(httpStartEndpoints(), 0);
        port = endpoint->port;
    }

    int port = 0;
    std::atomic<int> calls{0};
};

TEST_F(ExactRequestTest, UrlEncodedFormsKeepEveryByte) {
    std::string big(100 * 1024, 'z');
    // The expected fields stand in name order, not in the order sent. Only the first "=" splits a
    // pair, and escapes are decoded after the split, so "q=%26amp%3D" gives "&amp=". A "+" is a
    // space while "%2B" stays a plus, a name without "=" has an empty value, an empty name is
    // allowed, "&&" adds nothing, a broken escape is kept as written, and the first of two equal
    // names wins.
    struct Case {
        std::string body;
        std::string fields;
    } cases[] = {
        {"title=a=b&body=c", field("body", "c") + field("title", "a=b")},
        {"title=T&body=x=y", field("body", "x=y") + field("title", "T")},
        {"q=%26amp%3D&plus=a+b%2B", field("plus", "a b+") + field("q", "&amp=")},
        {"nul=a%00b", field("nul", std::string("a\0b", 3))},
        {"name=%C3%A9t%C3%A9", field("name", "\xC3\xA9t\xC3\xA9")},
        {"empty=&flag&&=x", field("", "x") + field("empty", "") + field("flag", "")},
        {"bad=%zz%4", field("bad", "%zz%4")},
        {"first=1&first=2", field("first", "1")},
        {"big=" + big, field("big", big)},
    };
    for (const Case &c : cases) {
        // The charset after the media type must not keep the body from being read as a form.
        auto reply = rawHttpExchange(
            port, post("application/x-www-form-urlencoded; charset=utf-8", c.body));
        ASSERT_TRUE(reply) << c.body.substr(0, 40);
        EXPECT_EQ(reply->status, 200) << c.body.substr(0, 40);
        EXPECT_EQ(reply->body, c.fields) << c.body.substr(0, 40);
    }
    // The query follows the same rules as a form: "a=b=c" splits at its first "=", "%00" is a
    // value of one NUL byte, and "%2B+" becomes a plus and a space.
    auto query = rawHttpExchange(port, "GET /q?a=b=c&n=%00&s=%2B+ HTTP/1.1\r\nHost: x\r\n"
                                       "Connection: close\r\n\r\n");
    ASSERT_TRUE(query);
    EXPECT_EQ(query->body, "?" + field("a", "b=c") + "?" + field("n", std::string(1, '\0')) +
                               "?" + field("s", "+ "));
}

TEST_F(ExactRequestTest, MultipartFormsKeepEveryByte) {
    // The length of 11 is needed because the literal contains a NUL; without it the string would
    // end after the five bytes "a=b&c". The CR LF inside is not followed by the boundary, so it
    // must not end the part.
    std::string binary("a=b&c\0\r\n\xff\xC3\xA9", 11);
    std::string big(100 * 1024, 'm');
    // The name title is sent twice, and as with the other form type the first value is the one
    // kept. Nothing is unescaped here: "a=b&c=d" is one value of seven bytes.
    std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\na=b&c=d\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"raw\"\r\n\r\n" +
        binary +
        "\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"big\"\r\n\r\n" +
        big +
        "\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nsecond\r\n"
        "--XyZ--\r\n";
    auto reply = rawHttpExchange(port, post("multipart/form-data; boundary=XyZ", body));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, field("big", big) + field("raw", binary) + field("title", "a=b&c=d"));

    // The body does begin with a delimiter, but without the boundary parameter the parser has
    // nothing to match it against and must refuse instead of guessing.
    auto broken = rawHttpExchange(port, post("multipart/form-data", "--x\r\n"));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 400) << "a multipart form without a boundary";
}

TEST_F(ExactRequestTest, MethodsOutsideTheKnownSetAreRefused) {
    // Three kinds of refusal: a well-formed but unknown name gets 501, and so does "get", since
    // method names are case-sensitive; TRACE and CONNECT are known but not allowed, so they get
    // 405 with an Allow header; "@" may not stand in a method name at all, so "G@T" gets 400.
    struct Case {
        const char *method;
        int status;
        const char *allow;
    } cases[] = {
        {"FOO", 501, nullptr},   {"get", 501, nullptr}, {"TRACE", 405, "GET"},
        {"CONNECT", 405, "GET"}, {"G@T", 400, nullptr}, {"DELETE", 200, nullptr},
    };
    for (const Case &c : cases) {
        auto reply = rawHttpExchange(
            port, std::string(c.method) + " / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(reply) << c.method;
        EXPECT_EQ(reply->status, c.status) << c.method;
        if (c.allow) {
            EXPECT_NE(reply->headers["allow"].find(c.allow), std::string::npos);
        }
    }
    // The target "*" asks about the server as a whole, so the answer is made without a route or
    // the handler.
    auto options = rawHttpExchange(port, "OPTIONS * HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->status, 204);
    EXPECT_EQ(options->headers["allow"], "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS");
    EXPECT_EQ(calls, 1) << "only DELETE reached the handler";
}

TEST_F(ExactRequestTest, MalformedRequestLinesGet400) {
    const char *lines[] = {
        "GET  / HTTP/1.1\r\nHost: x\r\n\r\n",           // two spaces after the method
        "GET /  HTTP/1.1\r\nHost: x\r\n\r\n",           // two spaces before the version
        "GET / a HTTP/1.1\r\nHost: x\r\n\r\n",          // a space in the target
        "GET\t/ HTTP/1.1\r\nHost: x\r\n\r\n",           // a tab for the space
        "GET /\tx HTTP/1.1\r\nHost: x\r\n\r\n",         // a tab in the target
        "GET / HTTP/1.1\rHost: x\r\n\r\n",              // a bare CR ends the line
        "GET / HTTP/1.1\nHost: x\n\n",                  // bare LF line ends
    };
    for (const char *line : lines) {
        // The 2-second bound catches a server that does answer 400, but only after waiting for
        // more input.
        auto started = std::chrono::steady_clock::now();
        auto reply = rawHttpExchange(port, line, 3);
        ASSERT_TRUE(reply) << line;
        EXPECT_EQ(reply->status, 400) << line;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << line;
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(ExactRequestTest, UnknownTransferCodingGets501AtOnce) {
    auto started = std::chrono::steady_clock::now();
    // With an unknown coding and no Content-Length the server cannot tell where the body ends. It
    // has to answer from the head alone and close the connection, as the next request could not be
    // found in the bytes that follow.
    auto reply = rawHttpExchange(port,
                                 "POST /form HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n"
                                 "\r\n\x1f\x8b partial",
                                 3);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 501);
    EXPECT_EQ(reply->headers["connection"], "close");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    // The escape "%3D" is cut in two by the chunks "a=b%3" and "D1". The chunks must be joined to
    // "a=b%3D1" before decoding, which gives a the value "b=1".
    std::string chunked = "POST /form HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n5\r\na=b%3\r\n2\r\nD1\r\n0\r\n\r\n";
    auto plain = rawHttpExchange(port, chunked);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body, field("a", "b=1"));
    EXPECT_EQ(calls, 1);
}

TEST_F(ExactRequestTest, QueryParametersAboveTheLimitGet414) {
    // Builds p0 to p(count-1). Each pair ends in "&", so the query ends with an empty piece, which
    // must not count as a parameter or the request at exactly the limit would fail.
    auto target = [](int count) {
        std::string query = "/list?";
        for (int i = 0; i < count; i++) query += "p" + std::to_string(i) + "=v&";
        return query;
    };
    auto many = rawHttpExchange(
        port, "GET " + target(1000) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(many) << "a status line, not a dropped connection";
    EXPECT_EQ(many->status, 414);
    auto allowed = rawHttpExchange(port, "GET " + target(http->limits.parameters) +
                                             " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->status, 200);
    // Finding p255 shows that the limit is at least 256 and that late parameters are not silently
    // dropped. The "?" is passed as part of the name because dumpFields puts it before query
    // pairs.
    EXPECT_NE(allowed->body.find(field("?p255", "v")), std::string::npos);

    std::string fields;
    // The "<=" makes one field more than the limit. The excess sits in the body this time, hence
    // 413 and not the 414 of an overlong query.
    for (int i = 0; i <= http->limits.parameters; i++) fields += "f" + std::to_string(i) + "=1&";
    auto form = rawHttpExchange(port, post("application/x-www-form-urlencoded", fields));
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 413);
}

TEST_F(ExactRequestTest, DeclaredLengthAboveTheLimitGets413BeforeTheBody) {
    http->limits.maxBody = 1024;
    // Only the head is sent: the answer must come without the body.
    for (const char *expect : {"", "Expect: 100-continue\r\n"}) {
        RawHttpConnection connection(port);
        ASSERT_TRUE(connection.send(std::string("POST /form HTTP/1.1\r\nHost: x\r\n") + expect +
                                    "Content-Length: 67108864\r\n\r\n"));
        auto reply = connection.read();
        ASSERT_TRUE(reply) << expect;
        EXPECT_EQ(reply->status, 413) << "no 100 Continue first: " << expect;
        EXPECT_EQ(reply->headers["connection"], "close");
    }
    // A number parser that stops at the first other character would read "1x" as 1, so the whole
    // value has to be checked.
    auto bad = rawHttpExchange(port, "POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(calls, 0);
}

TEST(RequestLog, LinesAreCombinedLogFormatWithClientTextEscaped) {
    // Quotes, the newline and the backslash in client text become \x22, \x0A and \x5C, so a client
    // can neither end a quoted field early nor start a log line of its own. The quoted "-" stands
    // for the referrer, which is not set here, and the microseconds follow as an extra last
    // column.
    HttpLogEntry entry;
    entry.peer = "10.0.0.7";
    entry.started = 1766235600;  // 2025-12-20 13:00:00 UTC
    entry.method = "GET";
    entry.target = "/a?q=\"x\"\n";
    entry.version = "HTTP/1.1";
    entry.status = 200;
    entry.bytes = 512;
    entry.userAgent = "curl/8 \\o/";
    entry.micros = 1234;
    EXPECT_EQ(httpFormatLogEntry(entry),
              "10.0.0.7 - - [20/Dec/2025:13:00:00 +0000] \"GET /a?q=\\x22x\\x22\\x0A HTTP/1.1\" "
              "200 512 \"-\" \"curl/8 \\x5Co/\" 1234");
}
