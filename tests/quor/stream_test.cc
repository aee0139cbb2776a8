// Event streams: the events' format, what a stream sends and when (the
// action's events, the tick's, keep-alive comments after 15 s), and over a
// real endpoint an open response that ends with its tick, stops when the
// client goes away, holds no thread, and lets the server stop while open.
#include "quor/stream.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "action_fixture.h"
#include "http/stream.h"
#include "quor/handler.h"
#include "quor/route.h"
#include "support/raw_http.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> ticks{0};

// Sends "tick N" with id N; ends after ?count=N ticks (0: never).
extern "C" int countingTick(QuorRequest *rq) {
    int n = ++ticks;
    std::string id = std::to_string(n);
    quorStreamEvent(rq, "tick", id.c_str(), ("tick " + id).c_str());
    int count = atoi(quorGetParam(rq, "count", "0"));
    return count && n >= count ? 1 : 0;
}

extern "C" void countingAction(QuorRequest *rq) {
    quorStartStream(rq, countingTick, 100);
    const char *last = quorStreamLastId(rq);
    quorStreamEvent(rq, "hello", nullptr, last ? last : "first");
}

extern "C" int quietTick(QuorRequest *) {
    return 0;
}

TEST(Stream, EventsAreWrittenInTheStreamFormat) {
    QuorRequest rq;
    EXPECT_EQ(quorStreamEvent(&rq, "x", nullptr, "y"), -1);  // not a stream
    rq.headers["last-event-id"] = "41";
    quorStartStream(&rq, quietTick, 1000);
    EXPECT_STREQ(quorStreamLastId(&rq), "41");
    EXPECT_EQ(quorStreamEvent(&rq, "post", "42", "one\ntwo\r\nthree\rfour"), 0);
    EXPECT_EQ(quorStreamEvent(&rq, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(quorStreamEvent(&rq, "a\nb", nullptr, "x"), -2);
    EXPECT_EQ(quorStreamEvent(&rq, "a", "4\r2", "x"), -2);
    EXPECT_STREQ(quorStreamLastId(&rq), "42");
    EXPECT_EQ(rq.body, "event: post\nid: 42\ndata: one\ndata: two\ndata: three\ndata: four\n\n"
                       "data: \n\n");
    bool typed = false;
    for (const auto &[name, value] : rq.responseHeaders) {
        typed = typed || (name == "Content-Type" && value == "text/event-stream");
    }
    EXPECT_TRUE(typed);
}

TEST(Stream, SendsTheActionsEventsThenTicksAndKeepsIdleConnectionsAlive) {
    ticks = 0;
    QuorRequest rq;
    rq.params["count"] = "3";
    countingAction(&rq);
    HttpResponse response = quorStreamResponse(rq, nullptr);
    ASSERT_NE(response.stream, nullptr);
    EXPECT_EQ(response.stream->interval, 100ms);
    EXPECT_EQ(response.headers.size(), 3u);  // the stream's type, no-store, no buffering

    // Driven with chosen times: a stream as the action above leaves it.
    QuorStream stream;
    stream.tick = countingTick;
    stream.interval = 1s;
    stream.rq.params["count"] = "2";
    stream.rq.stream = &stream;
    stream.out = "data: from the action\n\n";
    auto start = QuorStream::Clock::time_point();
    stream.lastSent = start;
    stream.nextTick = start + 1s;
    ticks = 0;

    std::string out;
    EXPECT_TRUE(quorProduceStream(stream, out, start));
    EXPECT_EQ(out, "data: from the action\n\n");  // the tick is not due yet
    out.clear();
    EXPECT_TRUE(quorProduceStream(stream, out, start + 999ms));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(quorProduceStream(stream, out, start + 1s));
    EXPECT_EQ(out, "event: tick\nid: 1\ndata: tick 1\n\n");
    out.clear();

    // A stream without a tick sends a comment once 15 s pass without an event.
    QuorStream idle;
    idle.lastSent = start;
    EXPECT_TRUE(quorProduceStream(idle, out, start + 14999ms));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(quorProduceStream(idle, out, start + 15s));
    EXPECT_EQ(out, ": keep-alive\n\n");
    out.clear();
    EXPECT_TRUE(quorProduceStream(idle, out, start + 29s));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(quorProduceStream(idle, out, start + 30s));
    EXPECT_EQ(out, ": keep-alive\n\n");
    out.clear();

    // The second tick ends the stream, after its event.
    EXPECT_FALSE(quorProduceStream(stream, out, start + 2s));
    EXPECT_EQ(out, "event: tick\nid: 2\ndata: tick 2\n\n");
}

/// A route whose action streams, served on a loopback endpoint.
class StreamHttpTest : public ActionHttpTest {
  protected:
    void SetUp() override {
        HttpTest::SetUp();
        serveActions({{"/live/count", countingAction}});
        ticks = 0;
    }

    // Reads from the connection until `text` has arrived or `wait` passes.
    static bool readUntil(RawHttpConnection &connection, std::string &got, const std::string &text,
                          std::chrono::milliseconds wait = 3000ms) {
        auto until = std::chrono::steady_clock::now() + wait;
        char buffer[4096];
        while (got.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
            if (n <= 0) return got.find(text) != std::string::npos;
            got.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    static int threadCount() {
        int count = 0;
        if (DIR *tasks = opendir("/proc/self/task")) {
            while (dirent *entry = readdir(tasks)) count += entry->d_name[0] != '.';
            closedir(tasks);
        }
        return count;
    }
};

TEST_F(StreamHttpTest, TheResponseStaysOpenUntilTheTickEndsIt) {
    RawHttpConnection connection(port);
    ASSERT_TRUE(connection.send("GET /live/count?count=3 HTTP/1.1\r\nHost: x\r\n"
                                "Last-Event-ID: 7\r\n\r\n"));
    std::string got;
    // The chunked stream's last chunk ends the response.
    ASSERT_TRUE(readUntil(connection, got, "\r\n0\r\n\r\n")) << got;
    EXPECT_NE(got.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("Content-Type: text/event-stream\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("Cache-Control: no-store\r\n"), std::string::npos) << got;
    size_t hello = got.find("retry: 3000\n\nevent: hello\ndata: 7\n\n");
    size_t first = got.find("event: tick\nid: 1\ndata: tick 1\n\n");
    size_t third = got.find("event: tick\nid: 3\ndata: tick 3\n\n");
    EXPECT_NE(hello, std::string::npos) << got;
    EXPECT_LT(hello, first);
    EXPECT_LT(first, third);
    EXPECT_NE(third, std::string::npos) << got;
    EXPECT_EQ(ticks.load(), 3);

    // The connection stays usable for the next request.
    ASSERT_TRUE(connection.send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string next;
    EXPECT_TRUE(readUntil(connection, next, "404")) << next;
}

TEST_F(StreamHttpTest, TicksStopWhenTheClientGoesAway) {
    {
        RawHttpConnection connection(port);
        ASSERT_TRUE(connection.send("GET /live/count HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string got;
        ASSERT_TRUE(readUntil(connection, got, "id: 2\n")) << got;
    }  // closed
    // The next event or two fail to go out; then the stream is gone.
    std::this_thread::sleep_for(600ms);
    int seen = ticks.load();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(ticks.load(), seen);
    EXPECT_LT(seen, 10);
}

TEST_F(StreamHttpTest, OpenStreamsHoldNoThreadAndTheServerStopsWithThemOpen) {
    std::vector<std::unique_ptr<RawHttpConnection>> clients;
    auto open = [&] {
        auto connection = std::make_unique<RawHttpConnection>(port);
        EXPECT_TRUE(connection->send("GET /live/count HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string got;
        EXPECT_TRUE(readUntil(*connection, got, "event: hello")) << got;
        clients.push_back(std::move(connection));
    };
    open();  // the first stream starts the clock's one thread
    int before = threadCount();
    for (int i = 0; i < 50; i++) open();
    EXPECT_EQ(threadCount(), before);
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(ticks.load(), 51);  // every stream still ticks
    // The streams are ended and every connection finishes.
    httpStopEndpoints();
    for (auto &client : clients) {
        std::string rest;
        EXPECT_TRUE(readUntil(*client, rest, "0\r\n\r\n", 2000ms)) << rest;
    }
}

}  // namespace
