// Login on served routes: the route's requirement, Digest checks on the
// server's own nonces (digest_check.h), Basic, the failed-login guard and the challenge on a 401. Credentials and hashes are never logged: lines
// name the client address only.
#include "http/auth_check.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "http/auth.h"
#include "http/auth_header.h"
#include "http/digest_check.h"
#include "http/endpoint.h"
#include "http/login_guard.h"
#include "http/service.h"
#include "rux/digest.h"
#include "rux/log.h"
#include "rux/strings.h"

namespace {

// Decides before a request is handled whether its route lets it through, and later puts the login
// challenge on a 401. httpAuthorize finds the route, leaves Form routes to the service's form
// login, and sends Digest and Basic credentials through checkCredentials, whose Check result
// becomes a refusal, a login on the request or a plain pass. Along the way it fills an
// HttpAuthState, and httpAddChallenge needs that same state for the scheme, the nonces and the
// stale mark. httpPrepareLogin must have run first, because the guard of failed logins is
// dereferenced as soon as credentials arrive.
HttpResponse plain(int status, const char *text) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = text;
    return response;
}

// An unset realm falls back to one fixed text, the same for the check in checkDigest and the
// challenge in httpAddChallenge, so the two agree.
std::string realmOf(const HttpAuth &auth) {
    return auth.realm.value_or("");
}

/// The outcome of checking one set of credentials.
enum class Check { None, Valid, Wrong, Stale, Malformed };

// The algorithm a Digest answer names; false for one this server does not
// offer (the -sess variants).
bool digestAlgorithm(const std::map<std::string, std::string> &params,
                     HttpDigestAlgorithm *algorithm) {
    auto it = params.find("algorithm");
    // An answer without an algorithm parameter is taken as MD5, the algorithm the challenge
    // offers.
    std::string name = it == params.end() ? "md5" : slower(it->second);
    if (name == "md5") {
        *algorithm = HttpDigestAlgorithm::Md5;
    } else if (name == "sha-256") {
        *algorithm = HttpDigestAlgorithm::Sha256;
    } else {
        return false;
    }
    return true;
}

// The stored HA1 for the algorithm: the md5 cipher's hash is MD5's; no
// cipher stores SHA-256's, so such an answer cannot be checked.
bool storedHa1(const HttpUser &user, HttpDigestAlgorithm algorithm, std::string *ha1) {
    // A SHA-256 answer gets through digestAlgorithm and fails here, so it ends as Wrong and not as
    // Malformed. The hash is put in lower case because its hex text is itself hashed into the
    // expected response, where "AB" and "ab" would differ.
    if (algorithm != HttpDigestAlgorithm::Md5 || !httpIsDigestHash(user.password)) return false;
    *ha1 = slower(user.password);
    return true;
}

// The answer is checked in full (the response, then the nonce's age and its
// count) only when it names this realm, a known user and the request's own
// target; a wrong response never touches the nonce's count.
Check checkDigest(const HttpAuthState &state, const HttpAuth &auth, std::string_view rest,
                  const HttpRequest &request, std::string_view target, std::string *user) {
    std::map<std::string, std::string> params;
    if (!httpParseDigestParams(rest, &params)) return Check::Malformed;
    HttpDigestAlgorithm algorithm;
    if (!digestAlgorithm(params, &algorithm)) return Check::Malformed;
    // The parser has already made sure these parameters exist and are not empty. The uri must
    // equal the target exactly: "/a" does not match a request for "/a?x=1".
    if (params["realm"] != realmOf(auth) || params["uri"] != target) return Check::Wrong;
    auto it = auth.users.find(params["username"]);
    std::string ha1;
    if (it == auth.users.end() || !storedHa1(it->second, algorithm, &ha1)) return Check::Wrong;
    if (!state.nonces) return Check::Wrong;
    uint32_t now = httpNonceClock();
    uint64_t id = 0;
    HttpNonceState nonce = httpReadNonce(*state.nonces, params["nonce"], now,
                                         static_cast<uint32_t>(auth.nonceLifetime), &id);
    if (nonce == HttpNonceState::Forged) return Check::Wrong;
    // Computed from the request's own method and target, so an answer made for another method does
    // not match.
    std::string expected = httpDigestResponse(algorithm, ha1, params["nonce"], params["nc"],
                                              params["cnonce"], request.method, target);
    // The HA1 is enough to answer challenges as this user in this realm, so it is wiped once used.
    explicit_bzero(ha1.data(), ha1.size());
    if (!httpSameSecret(expected, slower(params["response"]))) return Check::Wrong;
    // Expiry is reported only after the response has matched, so only a client that knows the
    // password is told its nonce is stale.
    if (nonce == HttpNonceState::Expired) return Check::Stale;
    // The parser let through exactly 8 hexadecimal digits, so the conversion cannot throw and the
    // value fits 32 bits: "0000000a" gives 10.
    auto count = static_cast<uint32_t>(std::stoul(params["nc"], nullptr, 16));
    // A count not above the nonce's highest is refused like an old nonce:
    // the client gets a fresh one (an honest client only meets this when
    // its requests overtake each other).
    if (state.nonces->take(id, count) != HttpDigestNonces::Count::Accepted) return Check::Stale;
    *user = it->first;
    return Check::Valid;
}

Check checkBasic(const HttpAuth &auth, std::string_view rest, std::string *user) {
    // The shape is checked before decoding because httpDecodeBasic stops at the first "=" and
    // would ignore whatever follows it.
    if (!httpIsBase64Token(rest)) return Check::Malformed;
    std::string name, password;
    if (!httpDecodeBasic(rest, &name, &password)) return Check::Malformed;
    bool valid = httpCheckPassword(&auth, name.c_str(), password.c_str());
    // Wiped before the result is looked at, so that both outcomes clear the password.
    explicit_bzero(password.data(), password.size());
    if (!valid) return Check::Wrong;
    *user = std::move(name);
    return Check::Valid;
}

// The credentials of the request in the route's scheme; credentials of
// another scheme count as none.
Check checkCredentials(const HttpAuthState &state,
                       const HttpAuth &auth, const HttpRequest &request, std::string_view target,
                       std::string *user) {
    Text header = httpGetHeader(request, "authorization");
    if (!header) return Check::None;
    std::string scheme;
    std::string_view rest;
    if (!httpSplitCredentials(*header, &scheme, &rest)) return Check::Malformed;
    HttpAuthType type = httpAuthScheme(auth);
    if (scheme == "digest" && type == HttpAuthType::Digest) {
        return checkDigest(state, auth, rest, request, target, user);
    }
    if (scheme == "basic" && type == HttpAuthType::Basic) {
        return checkBasic(auth, rest, user);
    }
    // Basic credentials on a Digest route end here, as does a scheme such as Bearer. They do not
    // count as a failed login; if the route needs a login, the client gets a 401 naming the right
    // scheme.
    return Check::None;
}

// A realm inside a quoted string.
std::string quoted(const std::string &text) {
    std::string out;
    for (char c : text) {
        // Without the backslash a quote in the realm would end the quoted string early: a"b is
        // sent as a\"b.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The opaque value of the server's challenges, made from its key so that
// every worker gives the same.
std::string opaqueOf(const HttpDigestNonces &nonces) {
    return ruxGetMD5(std::string_view(reinterpret_cast<const char *>(nonces.key()),
                                      HttpDigestNonces::kKeyBytes))
        .substr(0, 16);
}

HttpLoginGuard &guardOf(const HttpEndpoint &endpoint) {
    // Made before the endpoints start (httpPrepareLogin), read-only afterwards.
    return *endpoint.service->loginGuard;
}

bool isLoopback(const std::string &ip) {
    return sstarts(ip, "127.") || ip == "::1" || ip == "localhost";
}

// True when `wanted` is empty, which is how a route can ask for a login without asking for an
// ability.
bool holdsAll(const std::vector<std::string> &abilities, const std::vector<std::string> &wanted) {
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string &ability) {
        return std::find(abilities.begin(), abilities.end(), ability) != abilities.end();
    });
}

}  // namespace

// The comparison is exact, so the caller must pass the name in lower case; "Cookie" gives false.
bool httpIsSecretHeader(std::string_view lowerName) {
    return lowerName == "authorization" || lowerName == "proxy-authorization" ||
           lowerName == "cookie" || lowerName == "set-cookie";
}

bool httpAuthorize(const HttpEndpoint &endpoint, HttpRequest &request,
                   std::string_view target, HttpAuthState *state, HttpResponse *refusal) {
    const HttpService &service = *endpoint.service;
    HttpRoute *route =
        service.routeResolver ? service.routeResolver(request) : httpMatchRoute(request);
    // Kept in the state before anything can be refused, so that a 401 chosen later by the handler
    // gets its challenge too. It is a bare pointer into the route's record, which must live until
    // the request is answered.
    const HttpAuth *auth = route ? route->auth.get() : nullptr;
    state->auth = auth;
    if (!auth) return true;
    state->nonces = service.digestNonces.get();
    if (httpAuthScheme(*auth) == HttpAuthType::Form) {
        // The form login decides alone, including whether a login is needed. Without one, a route
        // that requires login answers 401, and httpAddChallenge adds nothing to it.
        if (service.formLogin) return service.formLogin(route, request, refusal);
        if (auth->requireLogin) *refusal = plain(401, "Unauthorized\n");
        return !auth->requireLogin;
    }

    bool carries = request.headers.count("authorization") > 0;
    if (carries || auth->requireLogin) {
        // Asked before the credentials are checked, so a blocked address does not learn whether a
        // password was right. Requests without credentials to a route that needs no login skip
        // this and are still served.
        if (int left = httpLoginBlocked(guardOf(endpoint), request.peer)) {
            *refusal = plain(429, "Too Many Requests\n");
            refusal->headers.emplace_back("Retry-After", std::to_string(left));
            return false;
        }
    }
    std::string user;
    Check check = checkCredentials(*state, *auth, request, target, &user);
    // Stale is left out because its response was correct; counting it would push a legitimate
    // client towards a block.
    if (check == Check::Wrong || check == Check::Malformed) {
        int delay = httpLoginFailed(guardOf(endpoint), request.peer, auth->limits);
        ruxLogProc("http", 2, "Failed login from %s", request.peer.c_str());
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    if (check == Check::Malformed) {
        *refusal = plain(400, "Bad Request\n");
        return false;
    }
    state->stale = check == Check::Stale;
    if (check == Check::Valid) {
        const HttpUser &record = auth->users.at(user);
        request.login = HttpLogin{user, httpUserAbilities(*auth, record)};
    }
    // Wrong or stale credentials do not stop a request on a route without required login: it goes
    // on with no login set here, though a wrong one has been counted as a failure.
    if (!auth->requireLogin) return true;
    if (!request.login) {
        *refusal = plain(401, "Unauthorized\n");
        return false;
    }
    // The user is known at this point, so the refusal is 403; a 401 would only make the client ask
    // for the password again.
    if (!holdsAll(request.login->abilities, auth->requireAbilities)) {
        *refusal = plain(403, "Forbidden\n");
        return false;
    }
    return true;
}

bool httpAddChallenge(const HttpAuthState &state, HttpResponse &response) {
    if (response.status != 401 || !state.auth || httpAuthScheme(*state.auth) == HttpAuthType::Form) {
        return true;
    }
    // A challenge the handler set itself is kept, in whatever letter case it wrote the header
    // name.
    for (const auto &[name, value] : httpSentResponse(response).headers) {
        if (slower(name) == "www-authenticate") return true;
    }
    // A prepared reply is shared and const, so its content is copied into this response before a
    // header is added. The local pointer keeps the content alive while the response is
    // overwritten.
    if (response.prepared) {
        std::shared_ptr<const HttpPreparedReply> shared = std::move(response.prepared);
        response = shared->content;
    }
    std::string realm = realmOf(*state.auth);
    if (httpAuthScheme(*state.auth) == HttpAuthType::Basic) {
        response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"" + quoted(realm) + "\"");
        return true;
    }
    std::string nonce = state.nonces ? httpMintNonce(*state.nonces, httpNonceClock()) : "";
    // Covers both a missing nonce store and a failed mint, so the store can be dereferenced for
    // the opaque value below.
    if (nonce.empty()) {
        ruxLogProc("http", 0, "Cannot make a login nonce");
        return false;
    }
    std::string header = "Digest realm=\"" + quoted(realm) + "\", qop=\"auth\", algorithm=MD5, nonce=\"" +
                         nonce + "\", opaque=\"" + opaqueOf(*state.nonces) + "\"";
    // Tells the client to repeat the request with the new nonce and the password it already has,
    // without asking the user again.
    if (state.stale) header += ", stale=true";
    response.headers.emplace_back("WWW-Authenticate", std::move(header));
    return true;
}

void httpPrepareLogin(HttpService &service) {
    // An existing guard is kept, so a second call does not lose the failures counted so far.
    if (!service.loginGuard) service.loginGuard = std::make_shared<HttpLoginGuard>();
}

void httpWarnLoginSetup(const HttpService &service) {
    bool basicPlainOutside = false;
    std::set<std::string> warned;
    for (const auto &host : service.hosts) {
        for (const auto &route : host->routes) {
            const HttpAuth *auth = route->auth.get();
            if (!auth) continue;
            HttpAuthType scheme = httpAuthScheme(*auth);
            for (const auto &[name, user] : auth->users) {
                // Only a route configured as Digest can get here, since Auto picks Digest only
                // when every hash fits. The insert comes last so that only names being warned
                // about are remembered, and a user on several routes is reported once.
                if (scheme == HttpAuthType::Digest && !httpIsDigestHash(user.password) &&
                    warned.insert(name).second) {
                    ruxLogProc("", 0,
                               "Warning: user %s cannot log in with Digest: the password is "
                               "not stored with the md5 cipher",
                               name.c_str());
                }
            }
            if (scheme != HttpAuthType::Basic) continue;
            for (const auto &endpoint : service.endpoints) {
                // An endpoint without hosts of its own serves the default host.
                bool serves = std::find(endpoint->hosts.begin(), endpoint->hosts.end(),
                                        host.get()) != endpoint->hosts.end() ||
                              (endpoint->hosts.empty() && host.get() == httpGetDefaultHost());
                if (serves && !endpoint->secure && !isLoopback(endpoint->ip)) basicPlainOutside = true;
            }
        }
    }
    if (basicPlainOutside) {
        ruxLogProc("", 0,
                   "Warning: Basic login over plain HTTP on an address other than loopback: "
                   "passwords cross the network readable; serve https:// or use Digest");
    }
}
