// The keep-alive timeout on a real endpoint with one server thread: a
// connection whose next request arrived while the thread was held by
// another request past the timeout is answered, not closed; a connection
// that really is idle closes at the timeout.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <thread>

#include "http/endpoint.h"
#include "http_fixture.h"
#include "support/raw_http.h"

namespace {

const std::string kGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// Seconds from `since` until the server ends the connection, or -1 when
// it does not within three seconds.
double endsAfter(RawHttpConnection &connection, std::chrono::steady_clock::time_point since) {
    pollfd wait{connection.fd, POLLIN, 0};
    if (poll(&wait, 1, 3000) != 1) return -1;
    char byte;
    if (recv(connection.fd, &byte, 1, MSG_DONTWAIT) > 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

class IdleTimeoutTest : public HttpTest {
  protected:
    void SetUp() override {
        HttpTest::SetUp();
        http->limits.threads = 1;
        http->limits.connectionTimeout = 1;
        httpSetRequestHandler([](const HttpRequest &request) {
            // Holds the only server thread past the timeout.
            if (request.path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(1600));
            HttpResponse response;
            response.body = "ok";
            return response;
        });
        HttpEndpoint *endpoint = httpCreateEndpoint(Text("127.0.0.1"), 0, nullptr);
        ASSERT_NE(endpoint, nullptr);
        ASSERT_EQ(httpStartEndpoints(), 0);
        port = endpoint->port;
    }

    int port = 0;
};

TEST_F(IdleTimeoutTest, ARequestSentWhileTheThreadWasBusyIsAnswered) {
    RawHttpConnection kept(port);
    ASSERT_TRUE(kept.send(kGet));
    ASSERT_TRUE(kept.read());
    RawHttpConnection fresh(port);  // no request yet
    RawHttpConnection slow(port);
    ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(kept.send(kGet));
    ASSERT_TRUE(fresh.send(kGet));
    for (RawHttpConnection *waiting : {&kept, &fresh}) {
        auto reply = waiting->read();
        ASSERT_TRUE(reply) << (waiting == &kept ? "kept alive" : "new") << ": closed unanswered";
        EXPECT_EQ(reply->status, 200);
    }
    auto slowReply = slow.read();
    ASSERT_TRUE(slowReply);
    EXPECT_EQ(slowReply->status, 200);
}

TEST_F(IdleTimeoutTest, IdleConnectionsCloseAtTheTimeout) {
    RawHttpConnection answered(port);
    ASSERT_TRUE(answered.send(kGet));
    ASSERT_TRUE(answered.read());
    RawHttpConnection silent(port);  // never sends a request
    auto since = std::chrono::steady_clock::now();
    // The timeout counts from the last answer: a connection in use stays.
    RawHttpConnection used(port);
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(used.send(kGet));
        ASSERT_TRUE(used.read()) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    for (RawHttpConnection *idle : {&answered, &silent}) {
        double seconds = endsAfter(*idle, since);
        EXPECT_GE(seconds, 0.9) << (idle == &silent ? "silent" : "answered");
        EXPECT_LE(seconds, 2.5) << (idle == &silent ? "silent" : "answered");
    }
}
