// The login check of routes with form login, and the way to the login page.
#include "quor/form_login.h"

#include <algorithm>
#include <cstring>

#include "http/auth.h"
#include "http/route.h"
#include "quor/request.h"
#include "quor/session.h"
#include "rux/strings.h"

namespace {

// Percent-encodes what a query value may not hold as it is.
std::string encode(std::string_view text, bool path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // Unsigned, so that the shift below gives an index of 0 to 15: the byte 0xC3 becomes
        // "%C3", where a negative char would index outside kHex.
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                     (byte >= '0' && byte <= '9') || strchr("-._~", byte) ||
                     (path && byte == '/');
        // strchr also finds the zero that ends its set, so a zero byte comes out as plain; testing
        // the byte itself sends it to the escape as "%00".
        if (plain && byte) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out;
}

// The URL a request wanted, as a path and query that lead back to it.
std::string wantedUrl(const HttpRequest &request) {
    std::string url = encode(request.path, true);
    char separator = '?';
    for (const auto &[name, value] : request.query) {
        url += separator + encode(name, false) + "=" + encode(value, false);
        separator = '&';
    }
    return url;
}

}  // namespace

std::string quorRouteRoot(const HttpRoute *route) {
    return httpRoutePrefix(route) + "/";
}

namespace {

// Where the login page sends the visitor back to: the URL of a GET, else
// the route's root (the form that was posted is gone).
std::string loginRedirect(const HttpRoute *route, const HttpRequest &request) {
    std::string next = request.method == "GET" || request.method == "HEAD" ? wantedUrl(request)
                                                                          : quorRouteRoot(route);
    // The wanted URL is encoded a second time to stay one query value: "/a b" with q=1 is first
    // "/a%20b?q=1", then "%2Fa%2520b%3Fq%3D1". Decoding `next` once gives back a usable URL.
    return quorLoginPage(route) + "?next=" + encode(next, false);
}

bool wantsJson(const HttpRequest &request) {
    QuorRequest probe;
    probe.request = &request;
    return quorWantsJson(&probe) != 0;
}

HttpResponse loginRequired(const HttpRoute *route, const HttpRequest &request) {
    HttpResponse response;
    if (wantsJson(request)) {
        response.status = 401;
        response.headers.emplace_back("Content-Type", "application/json");
        response.body = "{\"error\":\"login required\"}";
        return response;
    }
    // 303 makes the browser fetch the login page with GET, even after a POST.
    response.status = 303;
    response.headers.emplace_back("Location", loginRedirect(route, request));
    return response;
}

// An empty `wanted` is held by everyone, so a route that lists no abilities needs only a login.
bool holdsAll(const std::vector<std::string> &held, const std::vector<std::string> &wanted) {
    for (const std::string &ability : wanted) {
        if (std::find(held.begin(), held.end(), ability) == held.end()) return false;
    }
    return true;
}

}  // namespace

bool quorHasFormLogin(const HttpRoute *route) {
    return route && route->auth && httpAuthScheme(*route->auth) == HttpAuthType::Form;
}

std::string quorLoginPage(const HttpRoute *route) {
    if (route && route->auth && route->auth->loginPage) return *route->auth->loginPage;
    return quorRouteRoot(route) + "login";
}

// Accepts only a path on this host. Browsers read "//host" and "/\host" as another host, and they
// drop tabs and line breaks inside a URL, which would turn "/<tab>/host" into "//host"; hence the
// refusal of control characters.
bool quorIsLocalUrl(std::string_view url) {
    if (url.empty() || url[0] != '/') return false;
    if (url.size() > 1 && (url[1] == '/' || url[1] == '\\')) return false;
    for (char c : url) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

QuorGate quorFormLoginCheck(HttpRoute *route, HttpRequest &request, HttpResponse *refusal) {
    const HttpAuth *auth = route ? route->auth.get() : nullptr;
    if (!auth) return QuorGate::Pass;
    std::shared_ptr<QuorSession> session = quorLoadSession(route, request);
    // Set before requireLogin is looked at, so a route open to everybody still learns who is
    // logged in. Without a found session any earlier login is cleared.
    request.login = session->found ? quorSessionLogin(route, session->row.user) : std::nullopt;
    request.session = session;
    if (!auth->requireLogin) return QuorGate::Pass;
    std::string page = quorLoginPage(route);
    // The login page must pass without a login, or the redirect to it would lead to itself
    // forever.
    if (request.path == page || request.path == page + ".quor") return QuorGate::Pass;
    if (!request.login) {
        *refusal = loginRequired(route, request);
        return QuorGate::Refused;
    }
    // Somebody logged in who lacks an ability gets Forbidden, not the login page; `refusal` is
    // filled only for Refused.
    return holdsAll(request.login->abilities, auth->requireAbilities) ? QuorGate::Pass
                                                                       : QuorGate::Forbidden;
}

// Turns a 401 that was set while the request was served into the same redirect the check gives.
// JSON callers keep the status, since they can't use a login page.
void quorFormLoginAnswer(QuorRequest &rq) {
    if (rq.status != 401 || !rq.request || !quorHasFormLogin(rq.route)) return;
    // The login page answers a wrong password with 401 itself.
    std::string page = quorLoginPage(rq.route);
    if (quorWantsJson(&rq) || rq.path == page || rq.path == page + ".quor") return;
    quorRedirect(&rq, 303, loginRedirect(rq.route, *rq.request).c_str());
    rq.body.clear();
}
