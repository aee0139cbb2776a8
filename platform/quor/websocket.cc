// WebSockets of actions: quorAcceptSocket checks the handshake and keeps
// a record of the socket; the action's answer becomes the 101 whose
// connection the socket thread (websocket_loop.cc) then serves.
#include "quor/websocket.h"

#include <strings.h>

#include <algorithm>

#include "rux/strings.h"

namespace {

// Whether a comma-separated header value names `token` (in any case).
bool namesToken(const std::string *value, std::string_view token) {
    if (!value) return false;
    std::string_view rest = *value;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (item.size() == token.size() && strncasecmp(item.data(), token.data(), token.size()) == 0) {
            return true;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

// A key is 16 bytes in base64: 22 characters and "==".
bool wellFormedKey(const std::string *key) {
    if (!key || key->size() != 24 || key->compare(22, 2, "==") != 0) return false;
    return std::all_of(key->begin(), key->begin() + 22,
                       [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; });
}

// host[:port] in lower case, the port dropped when it is the scheme's own.
std::string authorityOf(std::string_view authority, bool secure) {
    std::string text = slower(std::string(authority));
    std::string_view port = secure ? ":443" : ":80";
    if (text.size() > port.size() && text.compare(text.size() - port.size(), port.size(), port) == 0) {
        text.resize(text.size() - port.size());
    }
    return text;
}

// Whether the page that opens the socket is of the host it connects to.
// Browsers always send Origin; a client without one is no browser page,
// and carries no visitor's cookies unasked.
bool sameOrigin(const std::string *origin, const std::string *host) {
    if (!origin) return true;
    if (!host || host->empty()) return false;
    std::string_view text = *origin;
    bool secure;
    if (text.starts_with("https://")) {
        secure = true;
        text.remove_prefix(8);
    } else if (text.starts_with("http://")) {
        secure = false;
        text.remove_prefix(7);
    } else {
        return false;  // "null" (a sandboxed page, a file) or another scheme
    }
    if (text.empty() || text.find('/') != std::string_view::npos) return false;
    return authorityOf(text, secure) == authorityOf(*host, secure);
}

void refuse(QuorRequest &rq, int status, const char *text) {
    rq.status = status;
    rq.body = text;
    rq.responseHeaders.emplace_back("Content-Type", "text/plain; charset=utf-8");
}

// The handshake's refusal, when it is not one this server accepts.
bool checkHandshake(QuorRequest &rq) {
    const HttpRequest *request = rq.request;
    if (!namesToken(quorFindHeader(rq, "upgrade"), "websocket")) {
        refuse(rq, 426, "This address takes WebSocket connections.\n");
        rq.responseHeaders.emplace_back("Upgrade", "websocket");
        return false;
    }
    const std::string *version = quorFindHeader(rq, "sec-websocket-version");
    if (!version || *version != "13") {
        refuse(rq, 426, "Only WebSocket version 13 is spoken here.\n");
        rq.responseHeaders.emplace_back("Sec-WebSocket-Version", "13");
        return false;
    }
    if (rq.method != "GET" || !request || request->version != "HTTP/1.1" ||
        !namesToken(quorFindHeader(rq, "connection"), "upgrade") ||
        !wellFormedKey(quorFindHeader(rq, "sec-websocket-key"))) {
        refuse(rq, 400, "This is not a WebSocket handshake.\n");
        return false;
    }
    if (!sameOrigin(quorFindHeader(rq, "origin"), quorFindHeader(rq, "host"))) {
        refuse(rq, 403, "WebSocket connections come only from this site's pages.\n");
        return false;
    }
    return true;
}

}  // namespace

HttpResponse quorSocketResponse(QuorRequest &rq, std::shared_ptr<void> module) {
    std::shared_ptr<QuorSocket> socket = std::move(rq.acceptedSocket);
    HttpResponse response;
    response.status = 101;
    response.headers = std::move(rq.responseHeaders);
    socket->module = std::move(module);
    if (rq.request) socket->request = *rq.request;
    QuorRequest &own = socket->rq;
    own.route = rq.route;
    own.method = rq.method;
    own.path = rq.path;
    own.params = rq.params;
    own.headers = rq.headers;
    own.login = rq.login;
    own.request = &socket->request;
    auto upgrade = std::make_shared<HttpUpgrade>();
    upgrade->start = [socket](std::unique_ptr<HttpUpgradedSocket> connection) {
        quorStartSocket(socket, std::move(connection));
    };
    upgrade->finish = [socket] { quorFinishSocket(socket); };
    response.upgrade = std::move(upgrade);
    return response;
}

extern "C" {

long long quorAcceptSocket(QuorRequest *rq, QuorSocketReceive receive, QuorSocketEnd end,
                           size_t maxMessage) {
    if (!rq) return 0;
    if (rq->acceptedSocket) return rq->acceptedSocket->id;
    if (!checkHandshake(*rq)) return 0;
    auto socket = std::make_shared<QuorSocket>(maxMessage ? maxMessage : QUOR_SOCKET_LIMIT);
    socket->receive = receive;
    socket->end = end;
    socket->id = quorRegisterSocket(socket);
    rq->acceptedSocket = socket;
    rq->status = 101;
    rq->body.clear();
    rq->responseHeaders.emplace_back("Upgrade", "websocket");
    rq->responseHeaders.emplace_back("Sec-WebSocket-Accept",
                                     wsAcceptKey(*quorFindHeader(*rq, "sec-websocket-key")));
    return socket->id;
}

int quorSocketSend(long long socket, const char *data, size_t size, int binary) {
    if (!data && size) return -1;
    std::string_view message(data ? data : "", size);
    // A text message that is not UTF-8 would make the browser fail the connection.
    if (!binary && !wsValidUtf8(message)) return -2;
    return quorWriteSocket(socket, false, 0, binary != 0, message);
}

int quorSocketClose(long long socket, int code) {
    if (code != 1000 && (code < 3000 || code > 4999)) code = 1000;
    return quorWriteSocket(socket, true, static_cast<uint16_t>(code), false, "");
}

}  // extern "C"
