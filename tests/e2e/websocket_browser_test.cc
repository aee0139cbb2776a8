// WebSockets in a real browser: an application whose action greets and
// echoes over a WebSocket is served on a free loopback port, and headless
// Chromium (tests/browser/websocket_echo.js, through Playwright) loads a
// page that opens one and shows the server's messages, then loads it from
// another host name, whose socket the server refuses, and over TLS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/browser_tools.h"
#include "support/generate_app.h"
#include "support/quor_run.h"
#include "support/serve_process.h"

namespace {

// The greeting goes out only if accepting gave a nonzero socket. The echo takes its length from
// size and passes binary back, so a text message returns as text. Lengths are bytes, not
// characters: the page's message is 10 bytes in UTF-8, as its accented letter takes two, and the
// reply is 16 with "echo: " in front.
const char kChatController[] = R"(#include <stdio.h>

#include "quor.h"

static int chatReceive(QuorRequest *rq, long long socket, const char *data, size_t size, int binary)
{
    char reply[300];
    int n = snprintf(reply, sizeof reply, "echo: %.*s", (int) size, data);
    quorSocketSend(socket, reply, (size_t) n, binary);
    return 0;
}

static void chatSocket(QuorRequest *rq)
{
    long long socket = quorAcceptSocket(rq, chatReceive, NULL, 0);
    if (socket) quorSocketSend(socket, "welcome", 7, 0);
}

QUOR_EXPORT int quor_controller_blog_chat(HttpRoute *route, RuxModule *module)
{
    (void) module;
    quorDefineAction(route, "/chat/socket", chatSocket);
    return 0;
}
)";

const char kChatPage[] = R"(<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><title>Chat</title></head>
<body>
<ul id="log"></ul>
<button id="close" type="button">Close</button>
<script>
const to = new URLSearchParams(location.search).get('to') || location.host;
const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
const socket = new WebSocket(scheme + to + '/chat/socket');
function log(text) {
    const item = document.createElement('li');
    item.textContent = text;
    document.getElementById('log').append(item);
}
socket.onopen = () => socket.send('h\u00e9llo <b>');
socket.onmessage = (event) => log(event.data);
socket.onclose = (event) => log('closed ' + event.code + (event.wasClean ? ' clean' : ' broken'));
document.getElementById('close').onclick = () => socket.close(1000);
</script>
</body>
</html>
)";

TEST(WebSocketBrowser, APageSeesTheServersMessagesAndAnotherSiteIsRefused) {
    BrowserTools tools;
    // A fatal failure inside the helper returns from the helper alone; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(findBrowserTools(&tools));
    std::vector<int> ports = freeLoopbackPorts(2);
    GenerateApp app;
    app.write("quor.json", "{ quor: { database: 'mdb://db/app.mdb' }, http: {\n"
                           "  ssl: { certificate: 'tls/cert.pem', key: 'tls/key.pem' },\n"
                           "  server: { listen: [ 'http://127.0.0.1:" + std::to_string(ports[0]) +
                           "', 'https://127.0.0.1:" + std::to_string(ports[1]) + "' ] } } }\n");
    mkdir(app.path("tls").c_str(), 0755);
    // The address is also given as a subjectAltName because browsers match that, not the CN. With
    // -nodes the key has no passphrase to ask for. The tls directory must exist first, as openssl
    // does not create it.
    std::string openssl =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" + app.path("tls/key.pem") +
        "' -out '" + app.path("tls/cert.pem") + "' 2>/dev/null";
    ASSERT_EQ(std::system(openssl.c_str()), 0) << openssl;
    chmod(app.path("tls/key.pem").c_str(), 0600);
    app.write("controllers/chat.c", kChatController);
    app.write("dist/chat.html", kChatPage);
    QuorResult r = app.quor({"compile"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // No address is given here, so the listen list in quor.json supplies both ports.
    ServeProcess server(app.path(), app.home.path, app.root.path, {"serve"});
    ASSERT_TRUE(server.ready(ports[0], "/chat.html")) << server.out() << server.err();
    // runQuorWith runs Node here instead of the tool. The script gets the plain port first, then
    // the TLS port, in the order of the listen list.
    QuorResult browser = runQuorWith(
        tools.node, app.path(),
        {std::string(QUOR_SOURCE_DIR) + "/tests/browser/websocket_echo.js", std::to_string(ports[0]),
         std::to_string(ports[1])},
        app.home.path, {{"QUOR_PLAYWRIGHT", tools.playwright}}, "", nullptr);
    EXPECT_EQ(browser.status, 0) << browser.out << browser.err << server.err();
    EXPECT_NE(browser.out.find("websocket steps passed"), std::string::npos) << browser.out;
    EXPECT_EQ(server.interrupt(), 0) << server.err();
}

}  // namespace
