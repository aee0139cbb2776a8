// The form token of quor.h: a random token per browser, kept in the
// visitor's session when there is one (and renewed with it at login), else
// in a cookie of its own, and repeated in every form, so a POST that another
// site makes the browser send (with the cookie but without the field) is
// told apart from the browser's own.
#include <sys/random.h>

#include <optional>
#include <string>
#include <string_view>

#include "quor/request.h"
#include "quor/session.h"

namespace {

constexpr std::string_view COOKIE = "quor_token";
// The session cookie: a request that carries it is a browser's as much as
// one with the token's cookie.
constexpr std::string_view SESSION_COOKIE = "quor_session";
constexpr const char *SESSION_KEY = "_token";
constexpr size_t TOKEN_BYTES = 32;

bool isToken(std::string_view text) {
    if (text.size() != TOKEN_BYTES * 2) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The value of a cookie of the request's Cookie header, or nullopt.
std::optional<std::string_view> cookieValue(const QuorRequest &rq, std::string_view name) {
    const std::string *header = quorFindHeader(rq, "cookie");
    if (!header) return std::nullopt;
    std::string_view rest = *header;
    while (!rest.empty()) {
        size_t end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    }
    return std::nullopt;
}

// The well-formed token of the request's Cookie header, or empty.
std::string cookieToken(const QuorRequest &rq) {
    const std::string *header = quorFindHeader(rq, "cookie");
    if (!header) return "";
    std::string_view rest = *header;
    while (!rest.empty()) {
        size_t end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        size_t eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != COOKIE) continue;
        std::string_view value = pair.substr(eq + 1);
        if (isToken(value)) return std::string(value);
    }
    return "";
}

std::string newToken() {
    unsigned char bytes[TOKEN_BYTES];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0) filled += static_cast<size_t>(got);
    }
    static const char HEX[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += HEX[b >> 4];
        token += HEX[b & 0xf];
    }
    return token;
}

// The session that holds the request's token: one that exists, or is being
// made by this request; null when there is none.
QuorSession *tokenSession(QuorRequest &rq) {
    if (!rq.route || !quorRouteHasSessions(rq.route)) return nullptr;
    QuorSession &session = quorSessionOf(rq);
    return session.found || session.fresh ? &session : nullptr;
}

// The token a request must repeat: its session's, else its cookie's.
std::string expectedToken(QuorRequest &rq) {
    if (QuorSession *session = tokenSession(rq)) {
        auto it = session->row.values.find(SESSION_KEY);
        if (it != session->row.values.end()) return it->second;
    }
    return cookieToken(rq);
}

// Compares in time that depends only on the length, so a guess learns nothing
// from how fast it is refused.
bool sameToken(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

extern "C" {

const char *quorGetFormToken(QuorRequest *rq) {
    if (!rq) return nullptr;
    if (rq->formToken.empty()) {
        if (QuorSession *session = tokenSession(*rq)) {
            std::string &token = session->row.values[SESSION_KEY];
            if (!isToken(token)) {
                token = newToken();
                session->changed = true;
            }
            rq->formToken = token;
            return rq->formToken.c_str();
        }
        rq->formToken = cookieToken(*rq);
        if (rq->formToken.empty()) {
            rq->formToken = newToken();
            quorSetHeader(rq, "Set-Cookie",
                          (std::string(COOKIE) + "=" + rq->formToken +
                           "; Path=/; HttpOnly; SameSite=Lax")
                              .c_str());
        }
    }
    return rq->formToken.c_str();
}

void quorWriteFormToken(QuorRequest *rq) {
    const char *token = quorGetFormToken(rq);
    if (!token) return;
    quorWrite(rq, "<input type=\"hidden\" name=\"_token\" value=\"");
    quorWrite(rq, token);
    quorWrite(rq, "\">");
}

int quorCheckFormToken(QuorRequest *rq) {
    if (!rq) return 0;
    std::string cookie = expectedToken(*rq);
    const std::string *field = quorFindParam(*rq, "_token");
    return !cookie.empty() && field && sameToken(*field, cookie);
}

int quorCheckRequestToken(QuorRequest *rq) {
    if (!rq) return 0;
    bool browser = cookieValue(*rq, COOKIE) || cookieValue(*rq, SESSION_COOKIE);
    if (!browser) return 1;
    std::string cookie = expectedToken(*rq);
    const std::string *header = quorFindHeader(*rq, "x-quor-token");
    return !cookie.empty() && header && sameToken(*header, cookie);
}

}  // extern "C"
