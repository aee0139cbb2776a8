// Login on served routes: Digest (RFC 7616, qop=auth) on nonces of this
// server's own, and Basic. The endpoint calls httpAuthorize once a
// request is complete and before the handler runs, and sends every answer
// through httpAddChallenge, which adds the login challenge to a 401 of a route
// with authentication (also a 401 that an action chose itself).
#pragma once

#include <string>
#include <vector>

#include "http/request.h"
#include "http/route_match.h"

struct HttpAuth;
class HttpDigestNonces;
struct HttpEndpoint;
struct HttpRoute;
struct HttpService;

/// What the login check found for one request, kept until it is answered.
struct HttpAuthState {
    const HttpAuth *auth = nullptr;  // the answering route's authentication; null when none
    bool stale = false;              // Digest credentials came with an expired nonce
    HttpDigestNonces *nonces = nullptr;  // the service's Digest nonces
};

/// Checks the credentials of a complete request against the route that will
/// answer it; `target` is the request target as sent, which a Digest answer
/// must name. True lets the request go on to the handler, with
/// `request.login` set when valid credentials came with it; false gives the
/// answer in `*refusal`: 400 (malformed credentials), 401 (none or wrong),
/// 403 (a user without a required ability) or 429 (the address is blocked
/// after too many failed logins).
bool httpAuthorize(const HttpEndpoint &endpoint, HttpRequest &request,
                   std::string_view target, HttpAuthState *state, HttpResponse *refusal);

/// Adds the challenge of the route's scheme to a 401 that has none. False
/// when no Digest nonce can be made.
bool httpAddChallenge(const HttpAuthState &state, HttpResponse &response);

/// True for headers whose values are credentials or cookies (kept out of every trace).
bool httpIsSecretHeader(std::string_view lowerName);

/// Makes what the login checks keep while the service serves (the guard of
/// failed logins), before its endpoints start.
void httpPrepareLogin(HttpService &service);

/// Logs start-up warnings about the login set-up: Basic over plain HTTP to an
/// address other than loopback, and users whose hash the scheme cannot check.
void httpWarnLoginSetup(const HttpService &service);
