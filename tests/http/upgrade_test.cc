// Upgraded connections through a real server: the 101 answer, the socket
// handed to its owner with the bytes the client sent past the head, and the
// owners asked to finish when the server stops or retires.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "http/upgrade.h"
#include "http_fixture.h"
#include "support/raw_http.h"

namespace {

const char kUpgradeHead[] =
    "GET /up HTTP/1.1\r\nHost: x\r\nUpgrade: echo\r\nConnection: Upgrade\r\n\r\n";

std::string readSome(int fd) {
    char buffer[256];
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

/// A server whose /up answer upgrades to a line echo: each owner is a test
/// thread that sends back what it reads, and ends when the client does or
/// the server asks it to finish.
class UpgradeTest : public HttpTest {
  protected:
    void SetUp() override {
        HttpTest::SetUp();
        http->limits.threads = 1;
        http->limits.connectionTimeout = 1;
        http->limits.connections = 3;
        httpSetRequestHandler([this](const HttpRequest &request) {
            HttpResponse response;
            if (request.path != "/up") {
                response.body = "plain";
                return response;
            }
            response.status = 101;
            response.headers.emplace_back("Upgrade", "echo");
            auto upgrade = std::make_shared<HttpUpgrade>();
            auto fd = std::make_shared<std::atomic<int>>(-1);
            upgrade->start = [this, fd](std::unique_ptr<HttpUpgradedSocket> socket) {
                // Asked to finish before the socket came: it ends here.
                if (fd->exchange(socket->fd()) == -2) return;
                std::lock_guard lock(mutex);
                owners.emplace_back([this, socket = std::move(socket)] {
                    // The socket comes non-blocking; this owner waits on it.
                    int flags = fcntl(socket->fd(), F_GETFL);
                    EXPECT_TRUE(flags & O_NONBLOCK);
                    fcntl(socket->fd(), F_SETFL, flags & ~O_NONBLOCK);
                    if (!socket->readAhead().empty()) {
                        send(socket->fd(), socket->readAhead().data(), socket->readAhead().size(),
                             MSG_NOSIGNAL);
                    }
                    for (std::string got; !(got = readSome(socket->fd())).empty();) {
                        send(socket->fd(), got.data(), got.size(), MSG_NOSIGNAL);
                    }
                    dropped++;
                });
            };
            upgrade->finish = [this, fd] {
                finishes++;
                int open = fd->exchange(-2);
                if (open >= 0) shutdown(open, SHUT_RDWR);
            };
            response.upgrade = std::move(upgrade);
            return response;
        });
        HttpEndpoint *endpoint = httpCreateEndpoint(Text("127.0.0.1"), 0, nullptr);
        ASSERT_NE(endpoint, nullptr);
        ASSERT_EQ(httpStartEndpoints(), 0);
        port = endpoint->port;
    }
    void TearDown() override {
        httpStopEndpoints();
        std::lock_guard lock(mutex);
        for (std::thread &owner : owners) owner.join();
        HttpTest::TearDown();
    }

    int port = 0;
    std::mutex mutex;
    std::vector<std::thread> owners;
    std::atomic<int> finishes{0};
    std::atomic<int> dropped{0};
};

TEST_F(UpgradeTest, TheOwnerGetsTheSocketAndWhatCameAfterTheHead) {
    RawHttpConnection client(port);
    // The first bytes of the new protocol come in the same packet as the head.
    ASSERT_TRUE(client.send(std::string(kUpgradeHead) + "early"));
    auto reply = client.read(true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 101);
    EXPECT_EQ(reply->headers["upgrade"], "echo");
    EXPECT_EQ(slower(reply->headers["connection"]), "upgrade");
    std::string echoed = client.pending;
    while (echoed.size() < 5) echoed += readSome(client.fd);
    EXPECT_EQ(echoed, "early");
    ASSERT_TRUE(client.send("later"));
    EXPECT_EQ(readSome(client.fd), "later");
    // The client leaves: the owner sees the end and drops the socket.
    shutdown(client.fd, SHUT_WR);
    EXPECT_EQ(readSome(client.fd), "");
    for (int i = 0; i < 2000 && dropped.load() == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(dropped.load(), 1);
    // Other requests are still served.
    auto plain = rawHttpGet(port, "/");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body, "plain");
}

TEST_F(UpgradeTest, StoppingTheServerAsksTheOwnersToFinish) {
    std::vector<std::unique_ptr<RawHttpConnection>> clients;
    for (int i = 0; i < 3; i++) {
        clients.push_back(std::make_unique<RawHttpConnection>(port));
        ASSERT_TRUE(clients.back()->send(kUpgradeHead));
        auto reply = clients.back()->read(true);
        ASSERT_TRUE(reply && reply->status == 101);
        ASSERT_TRUE(clients.back()->send("hi"));
        ASSERT_EQ(readSome(clients.back()->fd), "hi");
    }
    auto started = std::chrono::steady_clock::now();
    httpStopEndpoints();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(finishes.load(), 3);
    EXPECT_EQ(dropped.load(), 3);
    for (auto &client : clients) EXPECT_EQ(readSome(client->fd), "") << "the connection ended";
}

TEST_F(UpgradeTest, ARetiringServerAsksTheOwnersToFinishAndHandsNoMoreOver) {
    RawHttpConnection open(port);
    ASSERT_TRUE(open.send(kUpgradeHead));
    auto reply = open.read(true);
    ASSERT_TRUE(reply && reply->status == 101);
    httpRetireEndpoints();
    EXPECT_EQ(readSome(open.fd), "") << "the upgraded connection was ended";
    EXPECT_EQ(finishes.load(), 1);
    auto refused = rawHttpExchange(port, kUpgradeHead);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->headers["connection"], "close");
}

TEST_F(UpgradeTest, AnUpgradedConnectionIsNeitherIdleNorTimedOut) {
    RawHttpConnection upgraded(port);
    ASSERT_TRUE(upgraded.send(kUpgradeHead));
    auto reply = upgraded.read(true);
    ASSERT_TRUE(reply && reply->status == 101);
    // Past the idle timeout of HTTP connections (1 s here), it still works.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(upgraded.send("still"));
    EXPECT_EQ(readSome(upgraded.fd), "still");
    // Newcomers over the limit make room by closing idle HTTP connections,
    // never the upgraded one.
    std::vector<std::unique_ptr<RawHttpConnection>> idle;
    for (int i = 0; i < 4; i++) {
        idle.push_back(std::make_unique<RawHttpConnection>(port));
        ASSERT_TRUE(idle.back()->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto plain = idle.back()->read();
        ASSERT_TRUE(plain) << i;
        EXPECT_EQ(plain->body, "plain");
    }
    ASSERT_TRUE(upgraded.send("after"));
    EXPECT_EQ(readSome(upgraded.fd), "after");
}
