// A connection's course through the engine with a real socket: requests
// that arrive in pieces or ahead of a reply that cannot go out at once,
// 100 Continue, HTTP/1.0 clients, and the idle timeout.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "http/endpoint.h"
#include "http_fixture.h"
#include "support/raw_http.h"

using namespace std::chrono_literals;

namespace {

// Reads until the peer ends the stream or `wait` passes; true when it ended.
bool endsWithin(int fd, std::chrono::milliseconds wait) {
    // The steady clock keeps the deadline right even if the system time is changed while a test
    // runs.
    auto until = std::chrono::steady_clock::now() + wait;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd ready{fd, POLLIN, 0};
        // Each poll waits at most 10 ms, so the deadline is looked at again even when the peer
        // stays silent. A timeout or an interrupted poll just goes round once more.
        if (poll(&ready, 1, 10) <= 0) continue;
        ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        // Zero bytes is the peer's orderly end of the stream. A positive count is thrown away and
        // reading goes on, so a last reply ahead of the close does no harm.
        if (got == 0) return true;
        // An error other than EAGAIN, such as a reset, counts as an end too. EAGAIN only says that
        // there was nothing to read after all.
        if (got < 0 && errno != EAGAIN) return true;
    }
    return false;
}

}  // namespace

// Starts an endpoint for each test with a handler that echoes method, path and body, so that a
// reply shows which request it answers.
class ConnectionCourseTest : public HttpTest {
  protected:
    void SetUp() override {
        HttpTest::SetUp();
        http->limits.threads = 1;  // one loop: every connection's turn comes on it
        httpSetRequestHandler([this](const HttpRequest &request) {
            calls++;
            HttpResponse response;
            if (request.path == "/big") {
                response.body.assign(8 * 1024 * 1024, 'b');
            } else {
                response.body = request.method + " " + request.path + " body=" + request.body;
            }
            return response;
        });
        // Port 0 lets the system choose a free port, so the number to connect to is known only
        // after the start.
        HttpEndpoint *endpoint = httpCreateEndpoint(Text("127.0.0.1"), 0, nullptr);
        ASSERT_NE(endpoint, nullptr);
        ASSERT_EQ(httpStartEndpoints(), 0);
        port = endpoint->port;
    }

    int port = 0;
    // Atomic because the handler counts on the server's thread while the test reads on its own.
    std::atomic<int> calls{0};
};

TEST_F(ConnectionCourseTest, PipelinedRequestsBehindAReplyThatWaitsForTheClientComeInOrder) {
    RawHttpConnection client(port);
    // The big reply fills the socket; the two after it wait in the server
    // until it is out, while another client is served meanwhile.
    ASSERT_TRUE(client.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"
                            "POST /second HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab"
                            "GET /third HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Nothing is read from the first client yet, so the server has time to run into the full
    // socket before the other client comes.
    std::this_thread::sleep_for(100ms);
    auto other = rawHttpGet(port, "/other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body, "GET /other body=");
    auto big = client.read();
    ASSERT_TRUE(big);
    EXPECT_EQ(big->body.size(), 8u * 1024 * 1024);
    auto second = client.read();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "POST /second body=ab");
    auto third = client.read();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->body, "GET /third body=");
}

TEST_F(ConnectionCourseTest, ARequestSentByteByByteIsReadWhole) {
    RawHttpConnection client(port);
    std::string request = "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
    for (char c : request) {
        // One send and a pause for each byte let the request line, the headers and the body each
        // reach the server in fragments.
        ASSERT_TRUE(client.send(std::string(1, c)));
        std::this_thread::sleep_for(1ms);
    }
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "POST /slow body=hello");
}

TEST_F(ConnectionCourseTest, TheBodyIsAskedForWith100Continue) {
    RawHttpConnection client(port);
    ASSERT_TRUE(client.send("POST /wait HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                            "Content-Length: 3\r\n\r\n"));
    auto interim = client.read(true);
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    // This has to be checked before the body is sent, since the handler may run at any moment
    // after that.
    EXPECT_EQ(calls, 0) << "the handler waits for the body";
    ASSERT_TRUE(client.send("abc"));
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "POST /wait body=abc");
}

TEST_F(ConnectionCourseTest, Http10ClientsAreClosedUnlessTheyAskForKeepAlive) {
    {
        RawHttpConnection client(port);
        ASSERT_TRUE(client.send("GET /once HTTP/1.0\r\n\r\n"));
        auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "GET /once body=");
        EXPECT_EQ(reply->headers["connection"], "close");
        EXPECT_TRUE(endsWithin(client.fd, 2000ms));
    }
    RawHttpConnection client(port);
    // The second round is the proof: it can be answered only if the connection outlived the first
    // reply.
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(client.send("GET /kept HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
        auto reply = client.read();
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->body, "GET /kept body=");
    }
    ASSERT_TRUE(client.send("HEAD /kept HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto head = client.read(true);
    ASSERT_TRUE(head);
    // 4 for the method, 1 for the space, 5 for the path and 6 for " body=" make 16.
    EXPECT_EQ(head->headers["content-length"], "16");  // "HEAD /kept body="
    EXPECT_TRUE(head->body.empty());
}

TEST_F(ConnectionCourseTest, IdleAndHalfSentConnectionsEndAtTheTimeout) {
    // The fixture has already started the endpoint, so it is stopped to bring in the short
    // timeout, and the port is read again because the restart may bind another one.
    httpStopEndpoints();
    http->limits.connectionTimeout = 1;
    ASSERT_EQ(httpStartEndpoints(), 0);
    port = http->endpoints[0]->port;
    RawHttpConnection idle(port);
    ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(idle.read());
    RawHttpConnection halfSent(port);
    ASSERT_TRUE(halfSent.send("GET / HTTP/1.1\r\nHos"));
    // Kept while it is busy sending, a little at a time.
    RawHttpConnection busy(port);
    // Twelve rounds of 200 ms take at least 2.4 s, well past the timeout of one second, while no
    // single pause comes near it.
    for (int i = 0; i < 12; i++) {
        ASSERT_TRUE(busy.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_TRUE(busy.read()) << i;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(endsWithin(idle.fd, 1500ms));
    EXPECT_TRUE(endsWithin(halfSent.fd, 1500ms));
}
