// Static files over a real loopback endpoint: validators and 304, byte
// ranges (and what is made of bad ones), precompressed siblings, and a
// change to a file or its directory seen although requests no longer stat.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../http/http_fixture.h"
#include "quor/handler.h"
#include "quor/route.h"
#include "quor/static_request.h"
#include "rux/files.h"
#include "support/raw_http.h"

namespace {

// Runs a real endpoint over a documents directory of its own. SetUp fills the directory, builds
// the handler and installs it before the endpoint starts; tests then rewrite files through `write`
// and look at the answers through `get`.
class StaticFilesTest : public HttpTest {
  protected:
    void SetUp() override {
        HttpTest::SetUp();
        route.home = dir;
        route.documents = dir + "/dist";
        route.quorRoute = std::make_shared<QuorRoute>();
        ASSERT_EQ(ruxMakeDir(route.documents, 0755, true), 0);
        // 36 bytes, so offsets are easy to work out: the last five, 31 to 35, are "vwxyz".
        small = "0123456789abcdefghijklmnopqrstuvwxyz";
        large.assign(200 * 1024, 'x');
        // A letter at each multiple of 1000 breaks up the run of x's, so a part sent from a wrong
        // offset does not compare equal by accident.
        for (size_t i = 0; i < large.size(); i += 1000) large[i] = static_cast<char>('a' + i % 26);
        write("small.txt", small);
        write("large.bin", large);
        QuorServeSettings settings;
        settings.routes = {&route};
        handler = quorCreateHandler(settings);
        // The lambda holds its own share of the handler, which therefore lives as long as the
        // installed callback does.
        auto served = handler;
        httpSetRequestHandler(
            [served](const HttpRequest &request) { return quorHandleRequest(*served, request); });
        // Port 0 leaves the choice to the system, so the port is read back after the endpoint has
        // started.
        HttpEndpoint *endpoint = httpCreateEndpoint(Text("127.0.0.1"), 0, nullptr);
        ASSERT_NE(endpoint, nullptr);
        ASSERT_EQ(httpAddHostToEndpoint(endpoint, http->hosts[0].get()), 0);
        ASSERT_EQ(httpStartEndpoints(), 0);
        port = endpoint->port;
    }

    // `rel` has no leading slash. A failed ASSERT leaves this helper but not the test that called
    // it.
    void write(const std::string &rel, std::string_view text) {
        ASSERT_EQ(ruxReplacePathContents(route.documents + "/" + rel, text, 0644), 0);
    }

    // `headers` goes into the request as it stands, so each line in it needs its own "\r\n". No
    // reply at all becomes an empty RawHttpReply, which then fails the caller's comparison instead
    // of dereferencing an empty optional.
    RawHttpReply get(const std::string &path, const std::string &headers = "") {
        std::optional<RawHttpReply> reply = rawHttpGet(port, path, headers);
        return reply ? *reply : RawHttpReply{};
    }

    // Asks until the body is `text`: a change is seen once the watch's
    // thread has woken.
    bool awaitBody(const std::string &path, const std::string &text) {
        // 400 rounds of 5 ms give a change about two seconds, plus the time of the requests,
        // before the wait fails.
        for (int i = 0; i < 400; i++) {
            if (get(path).body == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    HttpRoute route;
    std::shared_ptr<QuorHandler> handler;
    int port = 0;
    std::string small, large;
};

}  // namespace

TEST_F(StaticFilesTest, EntityTagsAndDatesAnswer304) {
    for (const char *file : {"/small.txt", "/large.bin"}) {
        SCOPED_TRACE(file);
        RawHttpReply full = get(file);
        ASSERT_EQ(full.status, 200);
        std::string etag = full.headers["etag"];
        // A quote as the first character means a strong tag, without W/. If-Range needs a strong
        // one, and the rows below put W/ in front themselves.
        ASSERT_EQ(etag.front(), '"');
        EXPECT_EQ(full.headers["accept-ranges"], "bytes");
        // Counted rather than read with [], because [] makes an absent header look like an empty
        // one.
        EXPECT_EQ(full.headers.count("vary"), 0u) << "no sibling, nothing varies";
        std::string longList(10 * 1024, ' ');
        // Each pass puts 11 characters in place of 10 blanks, so the string grows as it is filled:
        // 930 tags in 11,170 bytes. It ends in a comma and blanks, so a tag appended to it is one
        // more entry of the list.
        for (size_t i = 0; i + 12 < longList.size(); i += 12) longList.replace(i, 10, "\"x-other\", ");
        struct Case {
            std::string headers;
            int status;
        };
        // The W/ row matches because If-None-Match compares tags weakly. The two long rows differ
        // just in whether the real tag comes last, so a list cut short on the way would turn the
        // first of them into a 200.
        const Case cases[] = {
            {"If-None-Match: " + etag + "\r\n", 304},
            {"If-None-Match: W/" + etag + "\r\n", 304},
            {"If-None-Match: \"a\", " + etag + "\r\n", 304},
            {"If-None-Match: *\r\n", 304},
            {"If-None-Match: \"other\"\r\n", 200},
            {"If-None-Match: " + longList + etag + "\r\n", 304},  // 10 KB of tags
            {"If-None-Match: " + longList + "\r\n", 200},
            {"If-Modified-Since: " + full.headers["last-modified"] + "\r\n", 304},
            // If-None-Match decides when both are sent.
            {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + full.headers["last-modified"] +
                 "\r\n",
             200},
        };
        for (const Case &c : cases) {
            RawHttpReply reply = get(file, c.headers);
            EXPECT_EQ(reply.status, c.status) << c.headers.substr(0, 80);
            if (c.status == 304) {
                EXPECT_EQ(reply.body, "");
                EXPECT_EQ(reply.headers["etag"], etag);
            }
        }
        // A new version has a new tag.
        write(file + 1, std::string(file) == "/small.txt" ? "changed" : large + "y");
        // The old tag may be served until the change is noticed. If it never is, the loop runs out
        // and the request below gets 304 instead of 200.
        for (int i = 0; i < 400 && get(file).headers["etag"] == etag; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(get(file, "If-None-Match: " + etag + "\r\n").status, 200);
    }
}

TEST_F(StaticFilesTest, RangesGivePartsAndBadOnesTheWholeFileOr416) {
    std::string many = "bytes=0-0";
    for (int i = 1; i < 1000; i++) many += "," + std::to_string(i) + "-" + std::to_string(i);
    struct Case {
        std::string range;
        int status;
        long first, last;  // of the part sent; -1 for the whole file
    };
    // A range that is malformed, or that asks for several parts, is ignored and the whole file
    // sent with 200. One that is well formed but covers no byte of the file gets 416.
    const Case cases[] = {
        {"bytes=0-9", 206, 0, 9},
        {"bytes=10-", 206, 10, -2},  // to the end
        {"bytes=-5", 206, -5, -2},   // the last 5
        {"bytes=5-999999999", 206, 5, -2},
        {"bytes=-999999999", 200, -1, -1},  // all of it: a plain answer
        {"bytes = 3 - 4", 200, -1, -1},     // not the form
        {"bytes=9-3", 200, -1, -1},         // reversed
        {"bytes=a-b", 200, -1, -1},
        {"bytes=1-2-3", 200, -1, -1},
        {"lines=1-2", 200, -1, -1},
        {"bytes=", 200, -1, -1},
        {"bytes=99999999999999999999-", 200, -1, -1},  // too long a number
        {many, 200, -1, -1},                           // 1,000 parts
        {"bytes=0-1,5-6", 200, -1, -1},
        {"bytes=999999999-", 416, 0, 0},  // past the end
        {"bytes=-0", 416, 0, 0},
    };
    for (const std::string &name : {std::string("small.txt"), std::string("large.bin")}) {
        const std::string &text = name == "small.txt" ? small : large;
        long size = static_cast<long>(text.size());
        for (const Case &c : cases) {
            SCOPED_TRACE(name + " " + c.range.substr(0, 40));
            RawHttpReply reply = get("/" + name, "Range: " + c.range + "\r\n");
            ASSERT_EQ(reply.status, c.status);
            if (c.status == 416) {
                EXPECT_EQ(reply.headers["content-range"], "bytes */" + std::to_string(size));
                EXPECT_LT(reply.body.size(), 200u);
                continue;
            }
            // Turns the table's negative marks into offsets. With 36 bytes, {10, -2} becomes 10 to
            // 35 and {-5, -2} becomes 31 to 35. The -1 of the 200 rows stays as it is and is not
            // used.
            long first = c.first < -1 || (c.first < 0 && c.status == 206) ? size + c.first : c.first;
            long last = c.last == -2 ? size - 1 : c.last;
            if (c.status == 200) {
                EXPECT_EQ(reply.body.size(), text.size());
                // EXPECT_TRUE on the comparison, because EXPECT_EQ would print up to 200 KB on a
                // failure.
                EXPECT_TRUE(reply.body == text);
                continue;
            }
            EXPECT_EQ(reply.headers["content-range"],
                      sfmt("bytes %ld-%ld/%ld", first, last, size));
            // Both ends of a range are inclusive, hence the + 1: 0 to 9 is ten bytes.
            EXPECT_TRUE(reply.body == text.substr(first, last - first + 1))
                << reply.body.size() << " bytes";
        }
        // A Range under an If-Range that no longer holds gets the whole file.
        RawHttpReply stale = get("/" + name, "Range: bytes=0-1\r\nIf-Range: \"old\"\r\n");
        EXPECT_EQ(stale.status, 200);
        std::string etag = get("/" + name).headers["etag"];
        EXPECT_EQ(get("/" + name, "Range: bytes=0-1\r\nIf-Range: " + etag + "\r\n").status, 206);
    }
}

TEST_F(StaticFilesTest, PrecompressedSiblingsGoToClientsThatTakeThem) {
    // The file is written before its siblings, since a sibling older than the file is not used.
    write("app.js", "plain script");
    // Not real gzip data: the words show which file was sent, and that its bytes go out as they
    // are.
    write("app.js.gz", "gzip bytes");
    write("app.js.br", "brotli bytes");
    struct Case {
        const char *accept;  // null: no Accept-Encoding
        const char *body;
        const char *coding;  // "" for none
    };
    // Brotli wins where both codings are acceptable, also for "*". A weight of q=0 rules a coding
    // out, and names and the q are matched without regard to case.
    const Case cases[] = {
        {nullptr, "plain script", ""},
        {"gzip, deflate", "gzip bytes", "gzip"},
        {"gzip, deflate, br", "brotli bytes", "br"},
        {"br;q=0, gzip", "gzip bytes", "gzip"},
        {"*", "brotli bytes", "br"},
        {"*;q=0", "plain script", ""},
        {"identity", "plain script", ""},
        {"x-gzip", "gzip bytes", "gzip"},
        {"GZIP;Q=0.5", "gzip bytes", "gzip"},
    };
    ASSERT_TRUE(awaitBody("/app.js", "plain script"));
    std::string etags[3];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.accept ? c.accept : "(none)");
        std::string headers = c.accept ? std::string("Accept-Encoding: ") + c.accept + "\r\n" : "";
        RawHttpReply reply = get("/app.js", headers);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, c.body);
        // Sent with the plain answer too: a cache must know that another client could get a
        // different body from the same path.
        EXPECT_EQ(reply.headers["vary"], "Accept-Encoding");
        EXPECT_EQ(reply.headers["content-encoding"], c.coding);
        EXPECT_EQ(reply.headers["content-type"], "text/javascript; charset=utf-8");
        // Slot 0 is the plain file, 1 brotli, 2 gzip. Several rows fill the same slot.
        etags[std::string(c.coding) == "" ? 0 : std::string(c.coding) == "br" ? 1 : 2] =
            reply.headers["etag"];
        // Its own tag validates only its own coding.
        EXPECT_EQ(get("/app.js", headers + "If-None-Match: " + reply.headers["etag"] + "\r\n").status,
                  304);
    }
    EXPECT_NE(etags[0], etags[1]);
    EXPECT_NE(etags[1], etags[2]);
    // A range is of the file itself, never of a compressed copy.
    RawHttpReply part = get("/app.js", "Accept-Encoding: br\r\nRange: bytes=0-4\r\n");
    EXPECT_EQ(part.status, 206);
    // Bytes 0 to 4 of "plain script"; the brotli sibling would have given "brotl".
    EXPECT_EQ(part.body, "plain");
    EXPECT_EQ(part.headers.count("content-encoding"), 0u);
    // A sibling older than the file is a leftover: the file goes plain.
    write("app.js", "newer script");
    // The first entry is the access time, the second the modification time, which is the one that
    // makes the siblings older.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (route.documents + "/app.js.br").c_str(), old, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (route.documents + "/app.js.gz").c_str(), old, 0), 0);
    ASSERT_TRUE(awaitBody("/app.js", "newer script"));
    EXPECT_EQ(get("/app.js", "Accept-Encoding: br, gzip\r\n").body, "newer script");
}

TEST_F(StaticFilesTest, ChangesOnTheWayAreSeenWithoutAStatPerRequest) {
    ASSERT_EQ(ruxMakeDir(route.documents + "/css", 0755, true), 0);
    write("css/site.css", "v1");
    ASSERT_TRUE(awaitBody("/css/site.css", "v1"));
    write("css/site.css", "v2");  // the file itself
    EXPECT_TRUE(awaitBody("/css/site.css", "v2"));
    // The directory renamed away and another put in its place.
    ASSERT_EQ(rename((route.documents + "/css").c_str(), (route.documents + "/old").c_str()), 0);
    // The old directory lives on as "old", still holding v2, so a watch that followed the
    // directory itself rather than its path would go on serving v2 here.
    ASSERT_EQ(ruxMakeDir(route.documents + "/css", 0755, true), 0);
    write("css/site.css", "v3");
    EXPECT_TRUE(awaitBody("/css/site.css", "v3"));
    ASSERT_EQ(unlink((route.documents + "/css/site.css").c_str()), 0);
    for (int i = 0; i < 400 && get("/css/site.css").status != 404; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(get("/css/site.css").status, 404);
    // A path through a symbolic link is looked up every time.
    ASSERT_EQ(symlink((route.documents + "/old").c_str(), (route.documents + "/linked").c_str()), 0);
    // Asked once, without awaitBody: an answer looked up afresh has to be right at the first
    // request, here and after the write below.
    EXPECT_EQ(get("/linked/site.css").body, "v2");
    write("old/site.css", "v4");
    EXPECT_EQ(get("/linked/site.css").body, "v4");
}
