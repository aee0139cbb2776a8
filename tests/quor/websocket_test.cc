// WebSockets of actions over a real endpoint, spoken to from raw sockets:
// the handshake and its refusals, messages both ways (whole and in
// fragments, text and binary, from the action and from other threads),
// pings, the size limit, the closing handshake from either side, clients
// that vanish, and the server's stop. The framing's own faults are a table
// on the codec.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "action_fixture.h"
#include "http/auth.h"
#include "quor/websocket_codec.h"
#include "rux/digest.h"
#include "rux/fault_guard.h"
#include "support/raw_http.h"

namespace {

using namespace std::chrono_literals;

// The sample handshake of RFC 6455. A fixed key has a fixed answer, so the tests compare with a
// known value instead of computing the hash themselves.
const char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
const char kAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// What the sockets' ends reported, for the test to wait on.
struct Ends {
    // Guards `codes` and `lastSocket`, which the callbacks write while the test's own thread reads
    // them.
    std::mutex mutex;
    std::condition_variable changed;
    // In the order the sockets ended, and added to for the whole of a test.
    std::vector<int> codes;
    // The socket accepted last; 0 while none has been.
    long long lastSocket = 0;

    // `count` is the total since the test began, not the number of new ends. The condition is
    // tested before waiting, so an end reported before the call is not missed. Returns false when
    // the time runs out.
    bool waitFor(size_t count, std::chrono::milliseconds wait = 3000ms) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, wait, [&] { return codes.size() >= count; });
    }
};
// Global because the C callbacks below are handed no pointer to the test.
Ends ends;

// Echoes a message in the kind it came in, except for a few words that steer the tests. Returning
// 1 closes the socket, which the client sees as code 1000; 0 keeps it open. The text is built with
// `size`, since a binary message may hold a NUL.
extern "C" int wsEchoMessage(QuorRequest *rq, long long socket, const char *data, size_t size, int binary) {
    std::string text(data, size);
    if (text == "bye") return 1;  // the application closes
    if (text == "who") text = std::string(quorGetUser(rq) ? quorGetUser(rq) : "nobody") + " at " + quorGetPath(rq);
    // Contained by the fault handlers that SetUp installs; without them it would end the whole
    // test program.
    if (text == "crash") abort();
    quorSocketSend(socket, text.data(), text.size(), binary);
    return 0;
}

extern "C" void wsRecordEnd(QuorRequest *, long long, int code) {
    std::lock_guard lock(ends.mutex);
    ends.codes.push_back(code);
    ends.changed.notify_all();
}

// Accepts with a 1 KiB limit and greets before the handshake's answer is out.
extern "C" void wsEchoAction(QuorRequest *rq) {
    // 0 means the handshake was refused: there is no socket, and `lastSocket` stays as it was.
    long long socket = quorAcceptSocket(rq, wsEchoMessage, wsRecordEnd, 1024);
    if (!socket) return;
    {
        std::lock_guard lock(ends.mutex);
        // Recorded before the greeting is sent, so a client that has read "hello" finds its own
        // socket here, as long as no other has been accepted since.
        ends.lastSocket = socket;
    }
    quorSocketSend(socket, "hello", 5, 0);
}

// Builds a client's frame. `first` is the whole first byte, the final bit 0x80 plus the opcode, so
// that tests can send wrong ones too: 0x81 is a complete text, 0x01 the start of a fragmented one,
// 0x80 its last fragment. With `mask` false both the mask bit and the key are left out, which a
// server must refuse.
std::string maskedFrame(uint8_t first, std::string_view payload, bool mask = true) {
    std::string frame(1, static_cast<char>(first));
    size_t size = payload.size();
    char maskBit = mask ? static_cast<char>(0x80) : 0;
    if (size < 126) {
        frame += static_cast<char>(maskBit | static_cast<char>(size));
    } else if (size <= 0xFFFF) {
        // 126 announces a length in two bytes, high byte first: 300 is sent as 126, 0x01, 0x2C.
        frame += static_cast<char>(maskBit | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(maskBit | 127);
        // The eight-byte form that 127 announces. The size is widened first, so that a shift by 56
        // is valid where size_t has 32 bits.
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((uint64_t(size) >> shift) & 0xFF);
    }
    const char key[4] = {0x37, static_cast<char>(0xfa), 0x21, 0x3d};
    if (mask) frame.append(key, 4);
    // Byte i is combined with key byte i % 4: "x", 0x78, goes out as 0x78 ^ 0x37 = 0x4F. The head
    // and the key themselves stay unmasked.
    for (size_t i = 0; i < size; i++) frame += mask ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return frame;
}

struct Frame {
    int opcode = -1;  // -1: none came (the connection ended or was silent)
    std::string payload;
    // A close frame's code is its first two payload bytes, high byte first: 0x03, 0xE8 is 1000.
    // The casts keep 0xE8 from becoming negative where char is signed. 0 stands for a frame that
    // carries no code.
    int closeCode() const {
        return payload.size() >= 2 ? (uint8_t(payload[0]) << 8 | uint8_t(payload[1])) : 0;
    }
};

/// A client connection once its handshake is answered.
class WsClient {
  public:
    // The default Origin names the same host as the Host header, so it passes the server's check
    // of where a page comes from.
    WsClient(int port, const std::string &extraHeaders = "Origin: http://x\r\n",
             const std::string &target = "/ws/echo")
        : connection_(port) {
        // `extraHeaders` must end its own lines; the "\r\n" after it ends the request's head.
        connection_.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Key: " + kKey +
                         "\r\nSec-WebSocket-Version: 13\r\n" + extraHeaders + "\r\n");
        if (auto reply = connection_.read(true)) reply_ = *reply;
        // The greeting may arrive together with the handshake's answer. Those bytes have already
        // left the socket, so reading of frames has to begin with them.
        buffer_ = connection_.pending;
    }

    const RawHttpReply &reply() const { return reply_; }
    bool send(const std::string &bytes) { return connection_.send(bytes); }
    int fd() const { return connection_.fd; }

    // Takes one frame off the front of the buffer and keeps what follows for the next call.
    // Nothing is removed until the frame is complete, and a frame that does not come leaves the
    // opcode at -1.
    Frame read() {
        Frame frame;
        // Fills the buffer to at least `size` bytes; it may well hold more. False when the
        // connection ends or a receive fails first.
        auto need = [&](size_t size) {
            while (buffer_.size() < size) {
                char chunk[4096];
                ssize_t n = recv(connection_.fd, chunk, sizeof chunk, 0);
                if (n <= 0) return false;
                buffer_.append(chunk, static_cast<size_t>(n));
            }
            return true;
        };
        if (!need(2)) return frame;
        auto *head = reinterpret_cast<const uint8_t *>(buffer_.data());
        EXPECT_EQ(head[0] & 0x80, 0x80) << "each message in one frame";
        EXPECT_EQ(head[1] & 0x80, 0) << "server frames are not masked";
        size_t length = head[1] & 0x7F, at = 2;
        if (length == 126) {
            if (!need(4)) return frame;
            // The bytes just received may have moved the buffer's storage, so the pointer is taken
            // again.
            head = reinterpret_cast<const uint8_t *>(buffer_.data());
            length = size_t(head[2]) << 8 | head[3];
            at = 4;
        }
        if (!need(at + length)) return frame;
        frame.opcode = static_cast<uint8_t>(buffer_[0]) & 0x0F;
        frame.payload = buffer_.substr(at, length);
        // Head and payload go together: a 300-byte message has a 4-byte head, so 304 bytes are
        // removed.
        buffer_.erase(0, at + length);
        return frame;
    }

    // Whether the server ended the stream (and sent nothing more).
    bool ended() {
        char byte;
        // recv gives 0 for an orderly close. A leftover byte, a reset or a receive that fails all
        // count as not ended.
        return buffer_.empty() && recv(connection_.fd, &byte, 1, 0) == 0;
    }

  private:
    RawHttpConnection connection_;
    RawHttpReply reply_;
    std::string buffer_;
};

std::string closePayload(int code) {
    // High byte first: 1000 becomes 0x03, 0xE8. A reason, if there is one, is appended by the
    // caller.
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

}  // namespace

// Serves the echoing action at /ws/echo and talks to it through WsClient, while `ends` collects
// what the callbacks report. Since `ends` outlives each test, SetUp clears it before serving;
// otherwise the totals given to waitFor would include the ends of an earlier test.
class WebSocketTest : public ActionHttpTest {
  protected:
    void SetUp() override {
        HttpTest::SetUp();
        ruxInstallFaultHandlers();  // a fault in receive is contained, as when serving
        {
            std::lock_guard lock(ends.mutex);
            ends.codes.clear();
            ends.lastSocket = 0;
        }
        serveActions({{"/ws/echo", wsEchoAction}});
    }

    // A client whose handshake succeeded, past the action's greeting.
    std::unique_ptr<WsClient> open() {
        auto client = std::make_unique<WsClient>(port);
        EXPECT_EQ(client->reply().status, 101);
        Frame hello = client->read();
        EXPECT_EQ(hello.payload, "hello");
        return client;
    }
};

TEST_F(WebSocketTest, TheHandshakeIsAnsweredAndTheActionsGreetingFollows) {
    WsClient client(port);
    EXPECT_EQ(client.reply().status, 101);
    EXPECT_EQ(slower(client.reply().headers.at("upgrade")), "websocket");
    EXPECT_EQ(client.reply().headers.at("sec-websocket-accept"), kAccept);
    Frame hello = client.read();
    // 1 is a text frame, because the action sent its greeting with binary 0.
    EXPECT_EQ(hello.opcode, 1);
    EXPECT_EQ(hello.payload, "hello");
}

TEST_F(WebSocketTest, HandshakesThatAreNotRightAreRefused) {
    // Right in everything but the key, which the rows add where they want it. Connection is a list
    // here, so the server has to find Upgrade among its entries.
    const std::string good = "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                             "Sec-WebSocket-Version: 13\r\n";
    // A request that does not ask for this version of the protocol gets 426 and a header that says
    // what to ask for; one that asks for it wrongly gets 400; a well-formed one from a foreign
    // page gets 403.
    struct Case {
        const char *name;
        std::string headers;
        int status;
        const char *header;  // a header the refusal must carry, "name: value"
    } cases[] = {
        {"a plain GET", "", 426, "upgrade: websocket"},
        {"another version", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 8\r\n"
                            "Sec-WebSocket-Key: " + std::string(kKey) + "\r\n", 426, "sec-websocket-version: 13"},
        {"no key", good, 400, nullptr},
        {"a short key", good + "Sec-WebSocket-Key: c2hvcnQ=\r\n", 400, nullptr},
        {"no Connection: Upgrade", "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                   "Sec-WebSocket-Key: " + std::string(kKey) + "\r\n", 400, nullptr},
        {"another site's page", good + "Sec-WebSocket-Key: " + kKey + "\r\nOrigin: http://evil.example\r\n",
         403, nullptr},
        {"the same host on another port", good + "Sec-WebSocket-Key: " + kKey + "\r\nOrigin: http://x:8080\r\n",
         403, nullptr},
        {"a sandboxed page", good + "Sec-WebSocket-Key: " + kKey + "\r\nOrigin: null\r\n", 403, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = rawHttpExchange(port, "GET /ws/echo HTTP/1.1\r\nHost: x\r\n" + c.headers + "\r\n");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        if (c.header) {
            std::string_view header = c.header;
            // Splits "sec-websocket-version: 13" into the name to look up and the value "13",
            // which starts two characters after the colon.
            size_t colon = header.find(": ");
            EXPECT_EQ(slower(reply->headers[std::string(header.substr(0, colon))]),
                      header.substr(colon + 2));
        }
    }
    {
        std::lock_guard lock(ends.mutex);
        EXPECT_EQ(ends.lastSocket, 0) << "no refused handshake made a socket";
    }
    // The same host with its port spelt out, and a client that is no
    // browser page (no Origin), are let in.
    for (const char *origin : {"Origin: http://X:80\r\n", ""}) {
        // The origin is compared with the Host header "x", not with the port connected to. Letter
        // case does not count, and 80 is what http means without a port.
        WsClient client(port, origin);
        EXPECT_EQ(client.reply().status, 101) << origin;
    }
}

TEST_F(WebSocketTest, MessagesComeBackWholeTextBinaryAndFragmented) {
    auto client = open();
    struct Case {
        const char *name;
        std::string bytes;
        int opcode;
        std::string payload;
    } cases[] = {
        {"text", maskedFrame(0x81, "héllo"), 1, "héllo"},
        {"binary with a NUL", maskedFrame(0x82, std::string("a\0b", 3)), 2, std::string("a\0b", 3)},
        {"empty", maskedFrame(0x81, ""), 1, ""},
        {"16-bit length", maskedFrame(0x81, std::string(300, 'x')), 1, std::string(300, 'x')},
        {"three fragments", maskedFrame(0x01, "one ") + maskedFrame(0x00, "two ") + maskedFrame(0x80, "three"),
         1, "one two three"},
        // A ping between fragments is answered at once; the message follows.
        {"a ping inside a fragmented message",
         maskedFrame(0x02, "ab") + maskedFrame(0x89, "are you there") + maskedFrame(0x80, "cd"), 10,
         "are you there"},
    };
    // All rows share one connection, and each reads one frame. The row with the ping leaves its
    // message "abcd" unread, so it has to stay last; the read after the loop picks that message
    // up.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(client->send(c.bytes));
        Frame frame = client->read();
        EXPECT_EQ(frame.opcode, c.opcode);
        EXPECT_EQ(frame.payload, c.payload);
    }
    Frame after = client->read();
    EXPECT_EQ(after.opcode, 2);
    EXPECT_EQ(after.payload, "abcd");
    // Bytes split anywhere, even inside the head, make the same message.
    std::string whole = maskedFrame(0x81, std::string(200, 'y'));
    // The frame has 208 bytes: 4 of head, 4 of key and 200 of payload. The first piece of 7 ends
    // inside the key, and the last of the 30 pieces holds 5 bytes.
    for (size_t i = 0; i < whole.size(); i += 7) {
        ASSERT_TRUE(client->send(whole.substr(i, 7)));
        // Gives each piece a chance to arrive alone; sent back to back they could be received as
        // one.
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(client->read().payload, std::string(200, 'y'));
}

TEST_F(WebSocketTest, ActionsRecordAndLoginGoWithTheSocket) {
    // Messages from another thread go out too.
    auto client = open();
    long long socket;
    {
        std::lock_guard lock(ends.mutex);
        // Copied now, because the next client to open replaces `lastSocket`.
        socket = ends.lastSocket;
    }
    std::thread other([socket] { EXPECT_EQ(quorSocketSend(socket, "from afar", 9, 0), 0); });
    other.join();
    EXPECT_EQ(client->read().payload, "from afar");
    // A client that reads nothing: what waits for it is bounded.
    auto deaf = open();
    long long deafSocket;
    {
        std::lock_guard lock(ends.mutex);
        deafSocket = ends.lastSocket;
    }
    std::string block(60000, 'z');
    int rc = 0;
    // At most 400 blocks of 60,000 bytes, 24 MB. The system's own buffers take the first of them;
    // once too much is waiting, the send returns -3 instead of keeping more.
    for (int i = 0; i < 400 && rc == 0; i++) rc = quorSocketSend(deafSocket, block.data(), block.size(), 1);
    EXPECT_EQ(rc, -3);
    EXPECT_EQ(quorSocketSend(socket, "\xff", 1, 0), -2) << "text that is not UTF-8";
    ASSERT_TRUE(client->send(maskedFrame(0x81, "who")));
    // The first client is still answered although the deaf one has a full queue.
    EXPECT_EQ(client->read().payload, "nobody at /ws/echo");

    // A route that wants a login refuses the handshake without one, and
    // the socket's record knows who logged in.
    httpStopEndpoints();
    auto auth = std::make_shared<HttpAuth>();
    auth->realm = Text("t");
    auth->type = HttpAuthType::Basic;
    auth->requireLogin = true;
    // The stored hash covers user, realm and password, so the "t" in it has to be the realm set
    // above.
    httpAddUser(auth.get(), "ann", ruxGetMD5("ann:t:pw"), "");
    // Set before the action is served again, so that the new endpoint's handshakes already need
    // the login.
    route.auth = auth;
    serveActions({{"/ws/echo", wsEchoAction}});
    WsClient stranger(port);
    EXPECT_EQ(stranger.reply().status, 401);
    WsClient ann(port, "Authorization: Basic YW5uOnB3\r\n");  // ann:pw
    ASSERT_EQ(ann.reply().status, 101);
    EXPECT_EQ(ann.read().payload, "hello");
    ASSERT_TRUE(ann.send(maskedFrame(0x81, "who")));
    EXPECT_EQ(ann.read().payload, "ann at /ws/echo");
}

TEST_F(WebSocketTest, FaultsOfTheClientCloseTheConnectionWithTheirCode) {
    // The first row is one byte over the limit of 1024. In the second both fragments fit, but
    // their sum of 1200 does not, so the limit has to be kept over the whole message.
    struct Case {
        const char *name;
        std::string bytes;
        int code;
    } cases[] = {
        {"a message over the limit", maskedFrame(0x82, std::string(1025, 'z')), 1009},
        {"fragments over the limit together",
         maskedFrame(0x01, std::string(600, 'z')) + maskedFrame(0x80, std::string(600, 'z')), 1009},
        {"an unmasked frame", maskedFrame(0x81, "x", false), 1002},
        {"text that is not UTF-8", maskedFrame(0x81, "\xc3\x28"), 1007},
        {"a reserved bit", maskedFrame(0xC1, "x"), 1002},
        {"a continuation with nothing to continue", maskedFrame(0x80, "x"), 1002},
        {"an unknown opcode", maskedFrame(0x83, "x"), 1002},
        {"a fragmented ping", maskedFrame(0x09, "x"), 1002},
    };
    size_t ended = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each row, since the server closes the connection after the fault.
        auto client = open();
        ASSERT_TRUE(client->send(c.bytes));
        Frame close = client->read();
        EXPECT_EQ(close.opcode, 8);
        EXPECT_EQ(close.closeCode(), c.code);
        EXPECT_TRUE(client->ended()) << "the server closes after its close frame";
        // `codes` grows by one with each row, so the total waited for grows too. Without the wait,
        // back() could still be the row before.
        ASSERT_TRUE(ends.waitFor(++ended));
        std::lock_guard lock(ends.mutex);
        EXPECT_EQ(ends.codes.back(), c.code);
    }
}

TEST_F(WebSocketTest, TheClosingHandshakeFromEitherSide) {
    // The client closes: its code comes back, and the connection ends.
    {
        auto client = open();
        // 0x88 is a complete close frame. The code 4001 travels as 0x0F, 0xA1, followed by the
        // reason "done".
        ASSERT_TRUE(client->send(maskedFrame(0x88, closePayload(4001) + "done")));
        Frame close = client->read();
        EXPECT_EQ(close.opcode, 8);
        EXPECT_EQ(close.closeCode(), 4001);
        EXPECT_TRUE(client->ended());
        ASSERT_TRUE(ends.waitFor(1));
        EXPECT_EQ(ends.codes.back(), 4001);
    }
    // The application closes; the client answers; sends then fail.
    {
        auto client = open();
        long long socket;
        {
            std::lock_guard lock(ends.mutex);
            socket = ends.lastSocket;
        }
        ASSERT_TRUE(client->send(maskedFrame(0x81, "bye")));
        Frame close = client->read();
        EXPECT_EQ(close.opcode, 8);
        EXPECT_EQ(close.closeCode(), 1000);
        // The close frame is the last thing the server may send, so the socket refuses messages
        // from then on, even though the client has not answered yet.
        EXPECT_EQ(quorSocketSend(socket, "late", 4, 0), -1) << "nothing after the close frame";
        ASSERT_TRUE(client->send(maskedFrame(0x88, closePayload(1000))));
        EXPECT_TRUE(client->ended());
        // Two, because the block above has already ended one socket.
        ASSERT_TRUE(ends.waitFor(2));
        EXPECT_EQ(ends.codes.back(), 1000);
        EXPECT_EQ(quorSocketSend(socket, "later", 5, 0), -1);
    }
    // A client that never answers the close frame is let go after a second.
    {
        auto client = open();
        ASSERT_TRUE(client->send(maskedFrame(0x81, "bye")));
        EXPECT_EQ(client->read().opcode, 8);
        auto started = std::chrono::steady_clock::now();
        // Blocks in recv until the server gives up waiting for the answer, so the time it takes is
        // the server's own patience, with some room for a slow machine.
        EXPECT_TRUE(client->ended());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
        ASSERT_TRUE(ends.waitFor(3));
    }
}

TEST_F(WebSocketTest, ClientsThatVanishAndAStoppingServerEndTheirSockets) {
    {
        auto client = open();
        // Ends the connection without a close frame. 1006 stands for just that: it is reported to
        // the application and is never sent in a frame.
        shutdown(client->fd(), SHUT_RDWR);
    }
    ASSERT_TRUE(ends.waitFor(1));
    EXPECT_EQ(ends.codes.back(), 1006);
    // A fault in the application's receive: 1011, and the server goes on.
    {
        auto client = open();
        ASSERT_TRUE(client->send(maskedFrame(0x81, "crash")));
        Frame close = client->read();
        EXPECT_EQ(close.closeCode(), 1011);
    }
    auto client = open();
    auto started = std::chrono::steady_clock::now();
    httpStopEndpoints();
    // The client has neither read nor answered anything yet, so the stop cannot be waiting for its
    // part of the closing handshake.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    Frame close = client->read();
    EXPECT_EQ(close.opcode, 8);
    // 1001 tells the client that the server is going away.
    EXPECT_EQ(close.closeCode(), 1001);
    EXPECT_TRUE(client->ended());
    ASSERT_TRUE(ends.waitFor(2));
    EXPECT_EQ(ends.codes.back(), 1001);
}

TEST_F(WebSocketTest, OpenSocketsHoldNoThreadOfTheirOwn) {
    auto threads = [] {
        // Linux lists one entry per thread under /proc/self/task; "." and ".." are skipped.
        int count = 0;
        if (DIR *tasks = opendir("/proc/self/task")) {
            while (dirent *entry = readdir(tasks)) count += entry->d_name[0] != '.';
            closedir(tasks);
        }
        return count;
    };
    std::vector<std::unique_ptr<WsClient>> clients;
    clients.push_back(open());  // the socket thread runs from the first
    int before = threads();
    for (int i = 0; i < 100; i++) clients.push_back(open());
    // One hundred more sockets are open by now, so a single thread started per socket would
    // already show.
    EXPECT_EQ(threads(), before);
    // Every one of them still answers.
    for (auto &client : clients) {
        ASSERT_TRUE(client->send(maskedFrame(0x81, "ping?")));
        EXPECT_EQ(client->read().payload, "ping?");
    }
}

TEST(WebSocketCodec, ClosesAndTheAcceptKey) {
    EXPECT_EQ(wsAcceptKey(kKey), kAccept);
    struct Case {
        const char *name;
        std::string payload;  // of the client's close frame
        int answered;         // the code the server's answer carries; 0: none
        int code;             // what the connection ends with
    } cases[] = {
        {"no code", "", 0, kWsNoStatus},
        {"a code and a reason", closePayload(1000) + "ok", 1000, 1000},
        {"one byte", "x", 1002, 1002},
        {"a code no one may send", closePayload(1005), 1002, 1002},
        {"a reason that is not UTF-8", closePayload(1000) + "\xff", 1007, 1007},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The codec is driven directly, without a connection: bytes go in, and messages and the
        // bytes to answer with come out.
        WsCodec codec(100);
        std::vector<WsMessage> messages;
        std::string out;
        // The close frame and a text arrive in one piece, so the codec has to stop in the middle
        // of what it was given.
        codec.receive(maskedFrame(0x88, c.payload) + maskedFrame(0x81, "after"), &messages, &out);
        EXPECT_TRUE(messages.empty()) << "nothing is read after the close frame";
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(uint8_t(out[0]), 0x88);
        // An answer of two bytes is a bare head without a code. Otherwise the code follows the
        // head directly, as server frames have no key: 0x88, 0x02, 0x03, 0xE8 answers 1000.
        EXPECT_EQ(out.size() == 2 ? 0 : (uint8_t(out[2]) << 8 | uint8_t(out[3])), c.answered);
        EXPECT_TRUE(codec.done());
        EXPECT_EQ(codec.code(), c.code);
        // Once closed, the codec takes no further messages to send.
        EXPECT_FALSE(codec.send(false, "x", &out));
    }
    EXPECT_TRUE(wsValidUtf8("plain, é, 日本, 🎉"));
    // Malformed in four different ways: an overlong form, a surrogate, a value past U+10FFFF and a
    // sequence cut short.
    for (const char *bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe6\x97"}) {
        EXPECT_FALSE(wsValidUtf8(bad)) << bad;
    }
}
