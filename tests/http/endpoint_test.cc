// Endpoints against a real client on the loopback interface: requests reach
// the handler complete, responses come back, connections stay alive, and
// endpoints open, fail and close as they should.
#include "http/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "http/host.h"
#include "http/trace.h"
#include "http_fixture.h"
#include "rux/files.h"
#include "support/raw_http.h"

namespace {

// Answers with what the request held, so tests can see what arrived.
HttpResponse echo(const HttpRequest &request) {
    HttpResponse response;
    response.headers.emplace_back("Content-Type", "text/plain");
    // A request may come without a host, and the placeholder keeps that visible instead of
    // following a null pointer.
    response.headers.emplace_back("X-Host", request.host ? request.host->name : "(none)");
    response.headers.emplace_back("X-Peer", request.peer);
    response.body = request.method + " " + request.path;
    // Only the parameter called name is echoed, so other parameters in a target leave the body as
    // it is.
    auto name = request.query.find("name");
    if (name != request.query.end()) response.body += " name=" + name->second;
    for (const auto &[key, value] : request.form) response.body += " " + key + "=" + value;
    // The raw body is added for a POST, even an empty one, or when form fields came. Plain GET and
    // HEAD answers stay at method and path, which the tests on exact bodies and lengths count on.
    if (!request.form.empty() || request.method == "POST") response.body += " body=" + request.body;
    return response;
}

// A listening socket on a free loopback port, to make a port busy.
int holdPort(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the initialisation above, so bind picks a free one.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Listening matters as well as binding: on Linux a bound socket that does not listen may not
    // stop another one that uses SO_REUSEADDR.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) < 0 || listen(fd, 1) < 0) {
        close(fd);
        return -1;
    }
    // Fills in the port that bind chose. It is in network byte order and is turned round before it
    // goes to the caller.
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    *port = ntohs(address.sin_port);
    // The caller owns the descriptor and has to close it to free the port again; -1 means that
    // there is nothing to close.
    return fd;
}

}  // namespace

// Leaves the start to each test, because some set limits or create a host first and others make
// endpoints of their own.
class EndpointTest : public HttpTest {
  protected:
    // Starts one loopback endpoint on a free port serving the default host.
    void startEcho() {
        httpSetRequestHandler(echo);
        endpoint = httpCreateEndpoint(Text("127.0.0.1"), 0, nullptr);
        ASSERT_NE(endpoint, nullptr);
        ASSERT_EQ(httpAddHostToEndpoint(endpoint, http->hosts[0].get()), 0);
        ASSERT_EQ(httpStartEndpoints(), 0);
        // The endpoint was created with port 0, so after the start it must hold the number the
        // system really gave.
        ASSERT_NE(endpoint->port, 0);
        port = endpoint->port;
    }

    HttpEndpoint *endpoint = nullptr;
    int port = 0;
};

TEST_F(EndpointTest, RequestReachesTheHandlerWithPathAndQuery) {
    startEcho();
    // Both the path and the query value are percent-encoded and must reach the handler decoded.
    // The parameter x is there to be passed over: the echo leaves it out.
    auto reply = rawHttpGet(port, "/blog/post%20one?name=Ada%20L&x=1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "GET /blog/post one name=Ada L");
    EXPECT_EQ(reply->headers["content-type"], "text/plain");
    EXPECT_EQ(reply->headers["x-host"], "default");
    EXPECT_EQ(reply->headers["x-peer"], "127.0.0.1");
}

TEST_F(EndpointTest, HeadGetsTheHeadersWithoutTheBody) {
    startEcho();
    RawHttpConnection connection(port);
    ASSERT_TRUE(connection.send("HEAD /page HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto head = connection.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->headers["content-length"], "10") << "the length of the body \"HEAD /page\"";
    // A second request on the same connection is the real check: stray body bytes after the HEAD
    // reply would be taken for the start of this one.
    ASSERT_TRUE(connection.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto next = connection.read();
    ASSERT_TRUE(next) << "no body bytes were sent for HEAD";
    EXPECT_EQ(next->body, "GET /next");
}

TEST_F(EndpointTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    startEcho();
    RawHttpConnection connection(port);
    ASSERT_GE(connection.fd, 0);
    for (const char *path : {"/first", "/second", "/third"}) {
        ASSERT_TRUE(connection.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto reply = connection.read();
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, std::string("GET ") + path);
        // Only "close" is wrong here. A missing header reads as an empty string and passes, since
        // HTTP/1.1 keeps a connection open by default.
        EXPECT_NE(slower(reply->headers["connection"]), "close");
    }
}

TEST_F(EndpointTest, PipelinedRequestsAreAnsweredInOrder) {
    startEcho();
    RawHttpConnection connection(port);
    // Both requests go out in one send, so the second can already be waiting in the server while
    // the first is answered.
    ASSERT_TRUE(
        connection.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto first = connection.read();
    auto second = connection.read();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "GET /a");
    EXPECT_EQ(second->body, "GET /b");
}

TEST_F(EndpointTest, PostFormFieldsAndBodyArrive) {
    startEcho();
    RawHttpConnection connection(port);
    // Holds both kinds of form encoding: the plus stands for a space and %33 for the digit 3.
    std::string body = "title=Hello+World&count=%33";
    ASSERT_TRUE(
        connection.send("POST /post/create HTTP/1.1\r\nHost: x\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body));
    auto reply = connection.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The decoded fields come back in the order of their keys, count before title, although they
    // were sent the other way round. The body after them is still the encoded text as sent.
    EXPECT_EQ(reply->body, "POST /post/create count=3 title=Hello World body=" + body);
}

TEST_F(EndpointTest, OversizedBodyIsRefusedWithoutCallingTheHandler) {
    std::atomic<int> calls{0};
    // The limit is set before the start, and the body of 100 bytes is well above its 16.
    http->limits.maxBody = 16;
    startEcho();
    // Takes the place of the echo that startEcho has just set, so that calls can be counted. The
    // server is already running, but no request has been sent yet.
    httpSetRequestHandler([&](const HttpRequest &request) {
        calls++;
        return echo(request);
    });
    RawHttpConnection connection(port);
    std::string body(100, 'x');
    ASSERT_TRUE(
        connection.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + body));
    auto reply = connection.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    // The status alone would not show this: the handler must not have seen the request at all.
    EXPECT_EQ(calls, 0);
}

TEST_F(EndpointTest, HandlerResultsBecomeResponses) {
    std::string file = dir + "/page.html";
    ASSERT_EQ(ruxWritePathContents(file, "<h1>file body</h1>\n", 0644), 0);
    startEcho();
    httpSetRequestHandler([&](const HttpRequest &request) {
        HttpResponse response;
        if (request.path == "/file") {
            // The handler only names a path and leaves the body empty; reading the file is the
            // server's part.
            response.file = file;
        } else if (request.path == "/missing-file") {
            // The handler leaves the status at its default here, so the 404 expected below has to
            // come from the server when it finds no such file.
            response.file = dir + "/nothing-here";
        } else if (request.path == "/throw") {
            // The exception leaves the handler, and the server has to turn it into a 500 and a log
            // entry without going down. The redirect asked for afterwards shows that it still
            // answers.
            throw std::runtime_error("handler broke");
        } else {
            response.status = 302;
            response.headers.emplace_back("Location", "/file");
        }
        return response;
    });
    auto served = rawHttpGet(port, "/file");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, "<h1>file body</h1>\n");

    auto missing = rawHttpGet(port, "/missing-file");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    // The capture must span the whole request, because the message is written while the server
    // handles it. The test also needs it written before the reply has been read.
    testing::internal::CaptureStderr();
    auto failed = rawHttpGet(port, "/throw");
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_NE(log.find("handler broke"), std::string::npos);

    auto redirect = rawHttpGet(port, "/elsewhere");
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 302);
    EXPECT_EQ(redirect->headers["location"], "/file");
}

// A prepared reply is built into the server's form once and then shared: it
// must come back whole on every request, for HEAD without its body, and stay
// whole for a connection that is still sending it after the handler has
// dropped it for a new one.
TEST_F(EndpointTest, PreparedRepliesAreSentWholeUntilReplaced) {
    startEcho();
    // Builds the content with its own headers and body. It is moved into the prepared reply, and
    // handlers then share that by pointer.
    auto prepare = [](const std::string &body) {
        HttpResponse content;
        content.headers.emplace_back("Content-Type", "text/plain");
        content.headers.emplace_back("X-Prepared", "yes");
        content.body = body;
        return httpPrepareReply(std::move(content));
    };
    // Guards the pointer below, which the test replaces while server threads copy it in the
    // handler. Copying a shared_ptr while another thread assigns to it would be a data race.
    std::mutex lock;
    std::shared_ptr<const HttpPreparedReply> current = prepare("first");
    httpSetRequestHandler([&](const HttpRequest &request) {
        HttpResponse response;
        // The status is set on the response and not on the prepared content, so the same prepared
        // reply can go out under different statuses.
        if (request.path == "/teapot") response.status = 418;
        std::lock_guard guard(lock);
        // The copy gives this response its own share of the reply, so one that is still being sent
        // does not depend on what current points to later.
        response.prepared = current;
        return response;
    });
    // Several connections at once send it first: it is built once for all.
    std::vector<std::thread> clients;
    std::atomic<int> whole{0};
    for (int c = 0; c < 8; c++) {
        clients.emplace_back([&] {
            RawHttpConnection client(port);
            for (int i = 0; i < 10; i++) {
                // A client that can't send gives up, which leaves the total short and so fails the
                // check after the join.
                if (!client.send("GET /f HTTP/1.1\r\nHost: x\r\n\r\n")) return;
                auto reply = client.read();
                if (reply && reply->body == "first") whole++;
            }
        });
    }
    for (std::thread &client : clients) client.join();
    // Eight clients with ten requests each make 80, and each reply must have been whole.
    EXPECT_EQ(whole, 80);
    RawHttpConnection connection(port);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(connection.send("GET /f HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto reply = connection.read();
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, "first");
        EXPECT_EQ(reply->headers["x-prepared"], "yes");
    }
    ASSERT_TRUE(connection.send("HEAD /f HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto head = connection.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->headers["content-length"], "5");
    auto teapot = rawHttpGet(port, "/teapot");
    ASSERT_TRUE(teapot);
    EXPECT_EQ(teapot->status, 418) << "the status is the response's own";
    EXPECT_EQ(teapot->body, "first");

    // A large reply that the client reads only after it has been replaced.
    std::string large(4 * 1024 * 1024, 'x');
    {
        std::lock_guard guard(lock);
        current = prepare(large);
    }
    RawHttpConnection slow(port);
    ASSERT_TRUE(slow.send("GET /f HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Gives the server time to take the request and start sending the large reply. Replaced any
    // earlier, the handler might hand out the new one instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard guard(lock);
        // Drops the test's own share of the large reply while the slow connection may still need
        // it.
        current = prepare("second");
    }
    auto sent = slow.read();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->body.size(), large.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of four MiB, as
    // EXPECT_EQ could.
    EXPECT_TRUE(sent->body == large) << "the reply changed while it was sent";
    auto fresh = rawHttpGet(port, "/f");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->body, "second");
}

// A server thread remembers the last small reply it built and sends it again
// when the handler gives the same answer: every answer must still arrive as
// the handler gave it, down to a changed byte, header value or status.
TEST_F(EndpointTest, RepeatedAnswersArriveExactlyAsTheHandlerGaveThem) {
    startEcho();
    httpSetRequestHandler([](const HttpRequest &request) {
        HttpResponse response;
        // Reads a query parameter or falls back when it is absent. A parameter that is present but
        // empty counts as given: "/r?body=" yields an empty body and not "same".
        auto field = [&](const char *name, const char *fallback) {
            const std::string *value = request.query.get(name);
            return value ? *value : std::string(fallback);
        };
        response.status = std::stoi(field("status", "200"));
        response.headers.emplace_back("Content-Type", "text/plain");
        response.headers.emplace_back("X-Tag", field("tag", "a"));
        response.body = field("body", "same");
        return response;
    });
    struct Case {
        const char *target;
        int status;
        const char *tag;
        const char *body;
    };
    // The order matters: each answer either repeats the one before or differs from it in little.
    // "same" and "sane" have equal lengths, so a comparison of sizes alone would send the old body
    // again. The later cases go back to earlier answers and to an empty one.
    const Case cases[] = {
        {"/r", 200, "a", "same"},
        {"/r", 200, "a", "same"},                          // the same answer again
        {"/r?body=sane", 200, "a", "sane"},                // one byte differs
        {"/r?body=sane&tag=b", 200, "b", "sane"},          // a header value differs
        {"/r?body=sane&tag=b&status=201", 201, "b", "sane"},  // the status differs
        {"/r?body=sane&tag=b", 200, "b", "sane"},
        {"/r?body=", 200, "a", ""},
        {"/r", 200, "a", "same"},
    };
    // The cases share one connection, so each answer directly follows the one it could be confused
    // with.
    RawHttpConnection connection(port);
    for (const Case &c : cases) {
        ASSERT_TRUE(connection.send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto reply = connection.read();
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->status, c.status) << c.target;
        EXPECT_EQ(reply->headers["x-tag"], c.tag) << c.target;
        EXPECT_EQ(reply->body, c.body) << c.target;
        // The length is checked for each case, since one left over from a remembered reply would
        // upset the reading of the next on this connection.
        EXPECT_EQ(reply->headers["content-length"], std::to_string(strlen(c.body))) << c.target;
    }
    // HEAD of the remembered answer: its length, no body; then GET again.
    ASSERT_TRUE(connection.send("HEAD /r HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto head = connection.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->headers["content-length"], "4");
    EXPECT_EQ(head->body, "");
    ASSERT_TRUE(connection.send("GET /r HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto again = connection.read();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "same");
    // Many connections at once, each with its own answer: none gets another's.
    std::vector<std::thread> clients;
    std::atomic<int> exact{0};
    for (int c = 0; c < 8; c++) {
        clients.emplace_back([&, c] {
            RawHttpConnection client(port);
            // Half the clients ask for client0 and half for client1. The two differ only in the
            // last character, so a mix-up can't be noticed by length but does fail the comparison.
            std::string body = "client" + std::to_string(c % 2);
            for (int i = 0; i < 20; i++) {
                if (!client.send("GET /r?body=" + body + " HTTP/1.1\r\nHost: x\r\n\r\n")) return;
                auto reply = client.read();
                if (reply && reply->body == body) exact++;
            }
        });
    }
    for (std::thread &client : clients) client.join();
    // Eight clients with twenty requests each make 160 exact answers.
    EXPECT_EQ(exact, 160);
}

// A server thread reuses the records of its finished requests: each request
// on a keep-alive connection must still start from nothing of the one before
// (query, form, body, headers), whatever that one carried.
TEST_F(EndpointTest, EachRequestStartsFromNothingOfTheOneBefore) {
    startEcho();
    httpSetRequestHandler([](const HttpRequest &request) {
        HttpResponse response;
        // A reference to the body, so the report is written straight into the response.
        std::string &seen = response.body;
        seen = request.method + " " + request.path + " query:";
        for (const auto &[name, value] : request.query) seen += " " + name + "=" + value;
        seen += " form:";
        for (const auto &[name, value] : request.form) seen += " " + name + "=" + value;
        seen += " headers:";
        for (const auto &[name, value] : request.headers) {
            // Host and Content-Length are left out of the report, so a bare GET must show an empty
            // list. Names arrive in lower case, which is why they are compared that way.
            if (name != "host" && name != "content-length") seen += " " + name;
        }
        // Only the size is reported, which keeps the line breaks of the multipart body out of the
        // expected text.
        seen += " body:" + std::to_string(request.body.size());
        return response;
    });
    const std::string form = "a=1&b=2";
    // One field m with the value mv between boundaries. The boundary XX has to match the one in
    // the request's Content-Type header.
    const std::string multipart =
        "--XX\r\nContent-Disposition: form-data; name=\"m\"\r\n\r\nmv\r\n--XX--\r\n";
    struct Case {
        std::string request;
        std::string seen;
    };
    // Each request that carries a lot is followed by a bare GET, where anything left over would
    // show. The first fills query, form, headers and body, and the GET after it must report all
    // four as empty. The multipart form is followed by a GET with a query of its own.
    const Case cases[] = {
        {"POST /f?q=1&r=2 HTTP/1.1\r\nHost: x\r\nX-One: 1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(form.size()) + "\r\n\r\n" + form,
         "POST /f query: q=1 r=2 form: a=1 b=2 headers: content-type x-one body:7"},
        {"GET /g HTTP/1.1\r\nHost: x\r\n\r\n", "GET /g query: form: headers: body:0"},
        {"POST /m HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XX\r\n"
         "Content-Length: " +
             std::to_string(multipart.size()) + "\r\n\r\n" + multipart,
         "POST /m query: form: m=mv headers: content-type body:" +
             std::to_string(multipart.size())},
        {"GET /g?z=9 HTTP/1.1\r\nHost: x\r\n\r\n", "GET /g query: z=9 form: headers: body:0"},
    };
    // All four requests go over this one connection, since the reuse under test happens between
    // requests that follow each other.
    RawHttpConnection connection(port);
    for (const Case &c : cases) {
        ASSERT_TRUE(connection.send(c.request));
        auto reply = connection.read();
        ASSERT_TRUE(reply) << c.seen;
        EXPECT_EQ(reply->body, c.seen);
    }
}

// A server thread remembers the last peer address it wrote out; requests from
// other addresses on that same thread must still each see their own (the
// login guard counts failures by it).
TEST_F(EndpointTest, EachRequestSeesItsOwnPeerAddress) {
    // With a single thread both clients are served by the same one, so they share its remembered
    // address.
    http->limits.threads = 1;
    startEcho();
    RawHttpConnection first(port, "127.0.0.1");
    RawHttpConnection second(port, "127.0.0.2");
    ASSERT_GE(first.fd, 0);
    ASSERT_GE(second.fd, 0) << "cannot connect from 127.0.0.2";
    // The turns cover a change of address, a repeat, the change back and one more change, so a
    // remembered address must be both reused and replaced.
    const std::pair<RawHttpConnection *, const char *> turns[] = {
        {&first, "127.0.0.1"}, {&second, "127.0.0.2"}, {&second, "127.0.0.2"},
        {&first, "127.0.0.1"}, {&second, "127.0.0.2"}};
    for (const auto &[connection, peer] : turns) {
        ASSERT_TRUE(connection->send("GET /p HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto reply = connection->read();
        ASSERT_TRUE(reply) << peer;
        EXPECT_EQ(reply->headers["x-peer"], peer);
    }
}

TEST_F(EndpointTest, DefaultHandlerAnswersNotFound) {
    // Made by hand because startEcho would install a handler, and this test is about having none.
    endpoint = httpCreateEndpoint(Text("127.0.0.1"), 0, nullptr);
    ASSERT_NE(endpoint, nullptr);
    ASSERT_EQ(httpStartEndpoints(), 0);
    auto reply = rawHttpGet(endpoint->port, "/anything");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
}

TEST_F(EndpointTest, HostHeaderChoosesTheHost) {
    HttpHost *api = httpCreateHost(http, "api.local");
    startEcho();
    httpAddHostToEndpoint(endpoint, api);
    // Added a second time on purpose: the count below must stay at two, the default host and this
    // one.
    httpAddHostToEndpoint(endpoint, api);
    EXPECT_EQ(endpoint->hosts.size(), 2u);
    // A port after the name is ignored in the choice, and a name that no host has falls to the
    // default host.
    const std::pair<const char *, const char *> cases[] = {
        {"api.local", "api.local"},
        {"api.local:8080", "api.local"},
        {"other.example", "default"},
    };
    for (auto [header, host] : cases) {
        RawHttpConnection connection(port);
        ASSERT_TRUE(connection.send(std::string("GET / HTTP/1.1\r\nHost: ") + header + "\r\n\r\n"));
        auto reply = connection.read();
        ASSERT_TRUE(reply) << header;
        EXPECT_EQ(reply->headers["x-host"], host) << header;
    }
}

TEST_F(EndpointTest, StoppingClosesThePortAndReplacingTheServiceStopsIt) {
    startEcho();
    // Shows that the port was open to begin with, without which the refusal after the stop would
    // prove nothing.
    ASSERT_FALSE(rawHttpRefused(port));
    httpStopEndpoints();
    EXPECT_EQ(endpoint->daemon, nullptr);
    EXPECT_TRUE(rawHttpRefused(port));

    ASSERT_EQ(httpStartEndpoints(), 0) << "a stopped endpoint can start again";
    // The restart may bind another port, so the number is read again and kept in a local.
    int again = endpoint->port;
    ASSERT_TRUE(rawHttpGet(again, "/"));
    // Creates a new service in place of the running one, which must close the old port without an
    // explicit stop. The check below uses the saved number, since endpoint belonged to the service
    // that was replaced.
    httpCreate();
    EXPECT_TRUE(rawHttpRefused(again));
}

TEST_F(EndpointTest, BusyPortFailsWithAReasonAndClosesWhatItOpened) {
    int busyPort = 0;
    int busy = holdPort(&busyPort);
    ASSERT_GE(busy, 0);
    // This endpoint could start on its own. It is created ahead of the failing one so that there
    // can be something open to close again when the start as a whole fails.
    HttpEndpoint *first = httpCreateEndpoint(Text("127.0.0.1"), 0, nullptr);
    HttpEndpoint *second = httpCreateEndpoint(Text("127.0.0.1"), busyPort, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    testing::internal::CaptureStderr();
    int rc = httpStartEndpoints();
    std::string log = testing::internal::GetCapturedStderr();
    close(busy);
    EXPECT_LT(rc, 0);
    // The message has to name the address, the port and the system's reason, so that the failure
    // can be understood from the log alone.
    EXPECT_NE(log.find(sfmt("Cannot listen on 127.0.0.1:%d: Address already in use", busyPort)),
              std::string::npos)
        << log;
    // Null for both: the failed start must not leave the first endpoint running by itself.
    EXPECT_EQ(first->daemon, nullptr);
    EXPECT_EQ(second->daemon, nullptr);
}

TEST_F(EndpointTest, CreationRejectsBadPortsAndAddresses) {
    // Ports run from 0 to 65535, so -1 and 65536 are the nearest values outside on each side.
    EXPECT_EQ(httpCreateEndpoint(Text("127.0.0.1"), -1, nullptr), nullptr);
    EXPECT_EQ(httpCreateEndpoint(Text("127.0.0.1"), 65536, nullptr), nullptr);
    EXPECT_EQ(httpCreateEndpoint(Text("300.1.2.3"), 4000, nullptr), nullptr);
    // A refused endpoint must not stay behind in the service's list either.
    EXPECT_EQ(http->endpoints.size(), 0u);
    // No address at all is allowed and is kept as an empty string. The endpoint is never started
    // here, so it does not matter whether port 4000 is free.
    HttpEndpoint *any = httpCreateEndpoint(std::nullopt, 4000, nullptr);
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->ip, "");
    EXPECT_EQ(httpAddHostToEndpoint(any, nullptr), -1);
    EXPECT_EQ(httpAddHostToEndpoint(nullptr, http->hosts[0].get()), -1);
}

TEST_F(EndpointTest, TracingRecordsRequestsAndResponses) {
    std::string path = dir + "/trace.log";
    // The number after the colon is the trace level. At 3 the request's headers and query are
    // recorded, but not yet the response's headers.
    ASSERT_EQ(httpStartTracing(Text(path + ":3")), 0);
    startEcho();
    ASSERT_TRUE(rawHttpGet(port, "/traced?name=x", "X-Probe: yes\r\n"));
    // The endpoints are stopped before the file is read, so that the server is done with the
    // request and its trace.
    httpStopEndpoints();
    // A missing or unreadable file becomes an empty string, so the searches below fail with a
    // message instead of an access to an empty optional.
    std::string trace = ruxReadPathContents(path).value_or("");
    EXPECT_NE(trace.find("GET /traced HTTP/1.1\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("  x-probe: yes\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("  ?name=x\n"), std::string::npos) << trace;
    // The body is "GET /traced name=x": 3 + 1 + 7 + 1 + 6 = 18 bytes.
    EXPECT_NE(trace.find("200 /traced 18 bytes\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("  Content-Type"), std::string::npos) << "response headers are level 4";
}
