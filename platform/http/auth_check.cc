// Login on served routes: the route's requirement, Digest and Basic checks
// through the HTTP server's own authentication calls, the failed-login guard
// and the challenge on a 401. Credentials and hashes are never logged: lines
// name the client address only.
#include "http/auth_check.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "http/auth.h"
#include "http/auth_header.h"
#include "http/endpoint.h"
#include "http/login_guard.h"
#include "http/service.h"
#include "http/tls.h"
#include "rux/digest.h"
#include "rux/log.h"
#include "rux/strings.h"

namespace {

// Slots of each endpoint's Digest nonce table (nonce and highest nonce-count);
// a new nonce that hashes to a taken slot replaces the older one.
constexpr unsigned kNonceSlots = 4096;
constexpr size_t kNonceSeedBytes = 32;

/// Releases what the server's authentication calls hand out.
struct MhdText {
    // Owned by this struct once the server has filled it. Don't copy an MhdText: both copies would
    // free the same text.
    char *text = nullptr;
    ~MhdText() {
        if (text) MHD_free(text);
    }
};

HttpResponse plain(int status, const char *text) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = text;
    return response;
}

// A missing realm reads as empty, just as in httpCheckPassword, so the challenge and the hash
// check work with the same realm.
std::string realmOf(const HttpAuth &auth) {
    return auth.realm.value_or("");
}

/// The outcome of checking one set of credentials.
enum class Check { None, Valid, Wrong, Stale, Malformed };

// HA1 bytes of a stored md5-cipher hash.
bool ha1Bytes(const std::string &hex, uint8_t out[16]) {
    if (!httpIsDigestHash(hex)) return false;
    auto nibble = [](char c) {
        // In ASCII the digits sort before the letters, and setting bit 0x20 turns capitals into
        // small letters: 'A' and 'a' both give 10. The pair "7f" thus becomes 7 << 4 | 15, or 127.
        return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    };
    for (size_t i = 0; i < 16; i++) {
        out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return true;
}

// True when the Digest response is the one the stored HA1 gives.
bool rightResponse(std::map<std::string, std::string> &params, const std::string &method,
                   const std::string &ha1) {
    // The qop=auth formula: HA1, nonce, nc, cnonce, qop and HA2 joined by colons, with HA2 made of
    // the method and uri. Indexing the map reads a missing parameter as empty and inserts it,
    // which is why params is not const.
    std::string ha2 = ruxGetMD5(method + ":" + params["uri"]);
    std::string expected = ruxGetMD5(ha1 + ":" + params["nonce"] + ":" + params["nc"] + ":" +
                                     params["cnonce"] + ":" + params["qop"] + ":" + ha2);
    std::string given = slower(params["response"]);
    unsigned char difference = expected.size() == given.size() ? 0 : 1;
    // Differences are gathered over the whole text instead of stopping at the first, as in
    // httpCheckPassword.
    for (size_t i = 0; i < expected.size() && i < given.size(); i++) {
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return difference == 0;
}

Check checkDigest(MHD_Connection *connection, const HttpAuth &auth, std::string_view rest,
                  const HttpRequest &request, std::string *user) {
    std::map<std::string, std::string> params;
    if (!httpParseDigestParams(rest, &params)) return Check::Malformed;
    // The stored HA1 includes the realm, so a response made for another realm cannot fit it.
    if (params["realm"] != realmOf(auth)) return Check::Wrong;
    // The name the server parsed must equal the one parsed here. Otherwise the user looked up and
    // the user whose response is checked could differ.
    MhdText name{MHD_digest_auth_get_username(connection)};
    if (!name.text || params["username"] != name.text) return Check::Malformed;
    auto it = auth.users.find(name.text);
    uint8_t ha1[16];
    // An unknown user and a user whose hash is not MD5 give the same result, so the answer doesn't
    // tell them apart. The end test must come first, since the second operand reads the entry.
    if (it == auth.users.end() || !ha1Bytes(it->second.password, ha1)) return Check::Wrong;
    // The response covers the query too, and the server compares it with the
    // arguments it parsed; the endpoint decodes the query itself, so hand
    // them over (the texts live as long as the request).
    for (const auto &[key, value] : request.query) {
        MHD_set_connection_value(connection, MHD_GET_ARGUMENT_KIND, key.c_str(), value.c_str());
    }
    // Takes the 16 HA1 bytes instead of a password, because only the hash is stored.
    int rc = MHD_digest_auth_check_digest2(connection, realmOf(auth).c_str(), name.text, ha1,
                                           sizeof(ha1), static_cast<unsigned>(auth.nonceLifetime),
                                           MHD_DIGEST_ALG_MD5);
    memset(ha1, 0, sizeof(ha1));
    // An outdated nonce says nothing against the password, so it is kept apart from Wrong:
    // httpAuthorize counts no failure, and the new challenge is marked stale so that the client
    // can retry without asking its user.
    if (rc == MHD_INVALID_NONCE) return Check::Stale;
    if (rc != MHD_YES) {
        // The server hands the same nonce to every client that asks for the
        // same path within one second, so one client's nonce-count can
        // collide with another's. A response that the password fits is
        // refused as stale, and the client retries with a fresh nonce.
        return rightResponse(params, request.method, slower(it->second.password)) ? Check::Stale
                                                                          : Check::Wrong;
    }
    *user = name.text;
    return Check::Valid;
}

Check checkBasic(MHD_Connection *connection, const HttpAuth &auth, std::string_view rest,
                 std::string *user) {
    if (!httpIsBase64Token(rest)) return Check::Malformed;
    MhdText password;
    // The server returns the name and hands out the password through the pointer. Each is a
    // separate allocation, released by its MhdText on every return below.
    MhdText name{MHD_basic_auth_get_username_password(connection, &password.text)};
    if (!name.text || !password.text) return Check::Malformed;
    bool valid = httpCheckPassword(&auth, name.text, password.text);
    // Done before the result is looked at, so that the password is overwritten after a right and a
    // wrong login alike, and before its memory is freed.
    explicit_bzero(password.text, strlen(password.text));
    if (!valid) return Check::Wrong;
    *user = name.text;
    return Check::Valid;
}

// The credentials of the request in the route's scheme; credentials of
// another scheme count as none.
Check checkCredentials(MHD_Connection *connection, const HttpAuth &auth, const HttpRequest &request,
                       std::string *user) {
    Text header = httpGetHeader(request, "authorization");
    if (!header) return Check::None;
    std::string scheme;
    std::string_view rest;
    if (!httpSplitCredentials(*header, &scheme, &rest)) return Check::Malformed;
    HttpAuthType type = httpAuthScheme(auth);
    if (scheme == "digest" && type == HttpAuthType::Digest) {
        return checkDigest(connection, auth, rest, request, user);
    }
    if (scheme == "basic" && type == HttpAuthType::Basic) {
        return checkBasic(connection, auth, rest, user);
    }
    return Check::None;
}

HttpLoginGuard &guardOf(const HttpEndpoint &endpoint) {
    // Made before the endpoints start (httpEndpointOptions), read-only afterwards.
    return *endpoint.service->loginGuard;
}

bool isLoopback(const std::string &ip) {
    return sstarts(ip, "127.") || ip == "::1" || ip == "localhost";
}

// With nothing wanted the result is true, so a route that requires login but lists no abilities
// admits every logged-in user.
bool holdsAll(const std::vector<std::string> &abilities, const std::vector<std::string> &wanted) {
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string &ability) {
        return std::find(abilities.begin(), abilities.end(), ability) != abilities.end();
    });
}

}  // namespace

// The comparison is exact, so the caller must pass the name in lower case already.
bool httpIsSecretHeader(std::string_view lowerName) {
    return lowerName == "authorization" || lowerName == "proxy-authorization" ||
           lowerName == "cookie";
}

// Returns true when the request may go on, with request.login set if the credentials were valid;
// on false, refusal holds the answer to send. The state is filled for httpQueueReply, which needs
// it to build the challenge of a 401.
bool httpAuthorize(MHD_Connection *connection, const HttpEndpoint &endpoint, HttpRequest &request,
                   HttpAuthState *state, HttpResponse *refusal) {
    const HttpService &service = *endpoint.service;
    HttpRoute *route =
        service.routeResolver ? service.routeResolver(request) : httpMatchRoute(request);
    const HttpAuth *auth = route ? route->auth.get() : nullptr;
    state->auth = auth;
    // A route without an auth record is open to everyone; the null state->auth also keeps
    // httpQueueReply from adding a challenge.
    if (!auth) return true;
    // The first 16 characters of the hash: the same for every challenge of this endpoint, without
    // showing the seed itself.
    state->opaque = ruxGetMD5(endpoint.nonceSeed).substr(0, 16);  // only for a challenge

    bool carries = request.headers.count("authorization") > 0;
    // Asked before the credentials are checked, so a blocked address can't go on trying passwords,
    // and even the right one gets 429. Requests without credentials to a route with optional login
    // skip the guard and are still answered.
    if (carries || auth->requireLogin) {
        if (int left = httpLoginBlocked(guardOf(endpoint), request.peer)) {
            *refusal = plain(429, "Too Many Requests\n");
            refusal->headers.emplace_back("Retry-After", std::to_string(left));
            return false;
        }
    }
    std::string user;
    Check check = checkCredentials(connection, *auth, request, &user);
    // Malformed credentials count as a failure like wrong ones; stale or absent ones do not.
    if (check == Check::Wrong || check == Check::Malformed) {
        int delay = httpLoginFailed(guardOf(endpoint), request.peer, auth->limits);
        ruxLogProc("http", 2, "Failed login from %s", request.peer.c_str());
        // Holds up this request's own thread, which slows repeated guesses before the answer goes
        // out.
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    // Refused even where login is optional, unlike wrong credentials. It stands after the failure
    // count so that malformed attempts also lead to a block.
    if (check == Check::Malformed) {
        *refusal = plain(400, "Bad Request\n");
        return false;
    }
    // Set before the 401 below is returned, because httpQueueReply reads it later.
    state->stale = check == Check::Stale;
    if (check == Check::Valid) {
        // Both checks give Valid only for a name they found in this same map, so at() finds it.
        const HttpUser &record = auth->users.at(user);
        request.login = HttpLogin{user, httpUserAbilities(*auth, record)};
    }
    // With optional login, wrong or stale credentials don't refuse the request; it goes on with no
    // login set.
    if (!auth->requireLogin) return true;
    if (!request.login) {
        *refusal = plain(401, "Unauthorized\n");
        return false;
    }
    // The user is known here, so the refusal is 403 and not 401: logging in again would not add
    // the abilities.
    if (!holdsAll(request.login->abilities, auth->requireAbilities)) {
        *refusal = plain(403, "Forbidden\n");
        return false;
    }
    return true;
}

// Every reply passes its status through here, so a 401 made by the application on a route with
// auth gets the challenge too. A reply that already has its own WWW-Authenticate header is queued
// unchanged.
MHD_Result httpQueueReply(MHD_Connection *connection, const HttpAuthState &state, unsigned status,
                          MHD_Response *reply) {
    bool challenge = status == MHD_HTTP_UNAUTHORIZED && state.auth &&
                     !MHD_get_response_header(reply, MHD_HTTP_HEADER_WWW_AUTHENTICATE);
    if (!challenge) return MHD_queue_response(connection, status, reply);
    std::string realm = realmOf(*state.auth);
    if (httpAuthScheme(*state.auth) == HttpAuthType::Basic) {
        // The status is not passed on: both challenge calls queue the reply as 401 themselves.
        return MHD_queue_basic_auth_fail_response(connection, realm.c_str(), reply);
    }
    return MHD_queue_auth_fail_response2(connection, realm.c_str(), state.opaque.c_str(), reply,
                                         state.stale ? MHD_YES : MHD_NO, MHD_DIGEST_ALG_MD5);
}

// Must run before the server starts. The items point into the endpoint's own strings, so the seed,
// certificate and key must not be changed or destroyed while the server may still read them.
int httpEndpointOptions(HttpEndpoint &endpoint, unsigned *flags,
                        std::vector<MHD_OptionItem> *items) {
    HttpService &service = *endpoint.service;
    // One guard for the whole service: failures on one endpoint count towards a block on all of
    // them.
    if (!service.loginGuard) service.loginGuard = std::make_shared<HttpLoginGuard>();
    // Drawn once and then kept, so a second call leaves the seed and the opaque value derived from
    // it unchanged.
    if (endpoint.nonceSeed.empty()) {
        endpoint.nonceSeed.resize(kNonceSeedBytes);
        // A short read counts as failure too, since the rest of the seed would be predictable zero
        // bytes.
        if (getrandom(endpoint.nonceSeed.data(), kNonceSeedBytes, 0) !=
            static_cast<ssize_t>(kNonceSeedBytes)) {
            ruxLogProc("", 0, "Cannot draw random bytes for login nonces");
            return -1;
        }
    }
    items->clear();
    // The Digest options are passed only when at least one route of any host has an auth record.
    bool login = std::any_of(service.hosts.begin(), service.hosts.end(), [](const auto &host) {
        return std::any_of(host->routes.begin(), host->routes.end(),
                           [](const auto &route) { return route->auth != nullptr; });
    });
    if (login) {
        items->push_back({MHD_OPTION_DIGEST_AUTH_RANDOM,
                          static_cast<intptr_t>(endpoint.nonceSeed.size()), endpoint.nonceSeed.data()});
        items->push_back({MHD_OPTION_NONCE_NC_SIZE, kNonceSlots, nullptr});
    }
    if (endpoint.secure) {
        // Has to come before the PEM pointers are taken, because assigning to those strings
        // afterwards could move their data.
        if (httpLoadTls(endpoint, service.tls) < 0) return -1;
        *flags |= MHD_USE_TLS;
        items->push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, endpoint.certificatePem.data()});
        items->push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, endpoint.keyPem.data()});
        items->push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char *>(HTTP_TLS_PRIORITIES)});
    }
    // The server reads the array up to this entry, so it must stay the last one.
    items->push_back({MHD_OPTION_END, 0, nullptr});
    return 0;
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
                // The insert stands last so that a name is recorded only when a warning is due; a
                // user who appears in several routes is then reported once.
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
                // An endpoint serves the hosts in its list; one with an empty list serves just the
                // default host.
                bool serves = std::find(endpoint->hosts.begin(), endpoint->hosts.end(),
                                        host.get()) != endpoint->hosts.end() ||
                              (endpoint->hosts.empty() && host.get() == httpGetDefaultHost());
                if (serves && !endpoint->secure && !isLoopback(endpoint->ip)) basicPlainOutside = true;
            }
        }
    }
    // Reported after the loops, so many routes and endpoints with this setup still give a single
    // line.
    if (basicPlainOutside) {
        ruxLogProc("", 0,
                   "Warning: Basic login over plain HTTP on an address other than loopback: "
                   "passwords cross the network readable; serve https:// or use Digest");
    }
}
