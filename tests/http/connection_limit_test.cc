// The open-connection limit on a real endpoint: idle connections make room
// for new ones, oldest first, and a new connection that finds none idle is
// refused at once rather than left waiting.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "http/endpoint.h"
#include "http/stream.h"
#include "http_fixture.h"
#include "support/raw_http.h"

namespace {

const std::string kGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// True when the server ends the connection within `ms`.
bool endsWithin(RawHttpConnection &connection, int ms) {
    pollfd wait{connection.fd, POLLIN, 0};
    if (poll(&wait, 1, ms) != 1) return false;
    char byte;
    return recv(connection.fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// True when the server ends the connection within `ms`, whatever it sends
// before.
bool drainsToEndWithin(RawHttpConnection &connection, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{connection.fd, POLLIN, 0};
        if (poll(&wait, 1, 50) != 1) continue;
        if (recv(connection.fd, buffer, sizeof(buffer), MSG_DONTWAIT) <= 0) return true;
    }
    return false;
}

}  // namespace

class ConnectionLimitTest : public HttpTest {
  protected:
    void SetUp() override {
        HttpTest::SetUp();
        http->limits.connections = 4;
        http->limits.threads = 1;
        httpSetRequestHandler([](const HttpRequest &request) {
            HttpResponse response;
            response.body = "ok";
            if (request.path == "/keep") response.headers.emplace_back("Connection", "keep-alive");
            if (request.path == "/stream") {
                // An open response that never ends on its own.
                response.stream = std::make_shared<HttpStream>();
                response.stream->produce = [](std::string &out) {
                    out = "x";
                    return true;
                };
                response.stream->interval = std::chrono::milliseconds(20);
            }
            return response;
        });
        HttpEndpoint *endpoint = httpCreateEndpoint(Text("127.0.0.1"), 0, nullptr);
        ASSERT_NE(endpoint, nullptr);
        ASSERT_EQ(httpStartEndpoints(), 0);
        port = endpoint->port;
    }

    // A connection that has had one request answered and is kept open.
    std::unique_ptr<RawHttpConnection> idleConnection() {
        auto connection = std::make_unique<RawHttpConnection>(port);
        EXPECT_TRUE(connection->send(kGet));
        auto reply = connection->read();
        EXPECT_TRUE(reply && reply->status == 200);
        return connection;
    }

    int port = 0;
};

TEST_F(ConnectionLimitTest, IdleConnectionsMakeRoomOldestFirst) {
    std::vector<std::unique_ptr<RawHttpConnection>> held;
    for (int i = 0; i < 4; i++) held.push_back(idleConnection());
    // Each newcomer stays open too, so each needs room of its own.
    std::vector<std::unique_ptr<RawHttpConnection>> newcomers;
    for (int round = 0; round < 2; round++) {
        auto started = std::chrono::steady_clock::now();
        newcomers.push_back(idleConnection());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << round;
        EXPECT_TRUE(endsWithin(*held[round], 1000)) << "the oldest idle connection, " << round;
        EXPECT_FALSE(endsWithin(*held[round + 1], 50)) << "a younger one, " << round;
    }
    // A client whose idle connection was closed gets in again at once.
    held[0] = idleConnection();
    EXPECT_TRUE(endsWithin(*held[2], 1000)) << "the next oldest made room";
    ASSERT_TRUE(held[3]->send(kGet));
    auto reply = held[3]->read();
    ASSERT_TRUE(reply) << "connections that were not chosen still serve";
    EXPECT_EQ(reply->status, 200);
}

TEST_F(ConnectionLimitTest, NoIdleConnectionLeftRefusesTheNewOneAtOnce) {
    // Four connections in the middle of a request: none of them is idle.
    std::vector<std::unique_ptr<RawHttpConnection>> busy;
    for (int i = 0; i < 4; i++) {
        busy.push_back(std::make_unique<RawHttpConnection>(port));
        ASSERT_TRUE(busy.back()->send("GET /slow HTTP/1.1\r\nHost: x\r\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto started = std::chrono::steady_clock::now();
    RawHttpTranscript refused = rawHttpTranscript(port, kGet, 2);
    EXPECT_LT(refused.seconds, 1);
    EXPECT_TRUE(refused.closed);
    ASSERT_EQ(refused.replies.size(), 1u);
    EXPECT_EQ(refused.replies[0].status, 503);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

    // A busy connection finishes its request and becomes idle: room again.
    ASSERT_TRUE(busy[0]->send("\r\n"));
    auto finished = busy[0]->read();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 200);
    // (The server counts it idle just after the reply is out.)
    std::optional<RawHttpReply> reply;
    for (int tries = 0; tries < 50 && !(reply && reply->status == 200); tries++) {
        if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply = rawHttpGet(port, "/");
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

TEST_F(ConnectionLimitTest, ARetiringServerClosesIdleConnectionsAndEndsEveryOther) {
    auto idle = idleConnection();
    auto busy = std::make_unique<RawHttpConnection>(port);
    ASSERT_TRUE(busy->send("GET /slow HTTP/1.1\r\nHost: x\r\n"));
    // A stream whose answer started before the server retired.
    auto streaming = std::make_unique<RawHttpConnection>(port);
    ASSERT_TRUE(streaming->send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
    pollfd started{streaming->fd, POLLIN, 0};
    ASSERT_EQ(poll(&started, 1, 2000), 1) << "the stream's head";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    httpRetireEndpoints();
    EXPECT_TRUE(endsWithin(*idle, 1000)) << "an idle connection";
    EXPECT_TRUE(drainsToEndWithin(*streaming, 1000)) << "the stream finishes, then its connection";
    ASSERT_TRUE(busy->send("\r\n"));
    auto reply = busy->read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->headers["connection"], "close");
    EXPECT_TRUE(endsWithin(*busy, 1000)) << "the connection after its answer";
    // Still accepting: a newcomer is answered, and told the connection ends
    // even where the handler says otherwise.
    RawHttpTranscript last =
        rawHttpTranscript(port, "GET /keep HTTP/1.1\r\nHost: x\r\n\r\n", 2);
    ASSERT_EQ(last.replies.size(), 1u);
    EXPECT_EQ(last.replies[0].headers["connection"], "close");
    EXPECT_TRUE(last.closed);
}
