// Form login: on a route whose http.auth.type is "form", who logged in comes
// from the visitor's session, and a request that needs a login is sent to the
// login page (303, with the URL it wanted in "next") or, when it asks for
// JSON, answered 401. The login page itself checks the password with
// quorLogin (session_api.cc).
#pragma once

#include <string>
#include <string_view>

#include "http/request.h"

struct HttpAuth;
struct HttpRoute;
struct QuorRequest;

/// What the login check decided for a request.
enum class QuorGate {
    Pass,       // go on to the handler (with request.login set when a user is logged in)
    Refused,    // answered with `*refusal` (a redirection to the login page, or 401)
    Forbidden,  // logged in without a required ability: the caller answers 403
};

/// The login check of a route with form login, before the handler runs.
/// Sets `request.login` (and `request.session`) from the session cookie.
QuorGate quorFormLoginCheck(HttpRoute *route, HttpRequest &request, HttpResponse *refusal);

/// True when the route logs in with the form.
bool quorHasFormLogin(const HttpRoute *route);

/// The URL path of the route's login page: http.auth.login, else the
/// route's prefix and "/login".
std::string quorLoginPage(const HttpRoute *route);

/// The URL path of the route's root: "/" or "/prefix/".
std::string quorRouteRoot(const HttpRoute *route);

/// True for a URL that may follow a login: a path on this site ("/...",
/// but not "//..." or "/\...", no control characters).
bool quorIsLocalUrl(std::string_view url);

/// On a route with form login, a 401 that an action answered a browser with
/// becomes a redirection to the login page (except the login page's own).
void quorFormLoginAnswer(QuorRequest &rq);
