// A request's session: found from the visitor's "quor_session" cookie in the
// store of the route's database (session_store.h), read and changed by the
// request API (quorGetSession, quorSetSession, quorFlash, quorLogin, ...),
// and written back with its cookie once the action or page has run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/request.h"
#include "quor/session_store.h"

struct HttpRoute;
struct QuorRequest;

/// What a request knows of its session.
struct QuorSession {
    bool looked = false;    // the cookie was read and the store asked
    bool found = false;     // a stored session belongs to the request
    bool changed = false;   // the row differs from what is stored
    bool cleared = false;   // removed during the request: the cookie goes too
    bool fresh = false;     // to be stored under a new id when the request ends
    bool cookie = false;    // the request carried a session cookie, well-formed or not
    std::string oldRowId;   // a stored session to remove when the request ends
    std::string id;         // the session id, in memory only while the request runs
    std::string setCookie;  // the Set-Cookie value to send; empty for none
    QuorSessionRow row;
    std::string flashKind, flashText;  // the flash taken by quorGetFlash
    std::string next;                  // what quorLoginNext gave
};

/// The one well-formed session id of the request's cookies; empty when it
/// has none, or when the cookie is repeated, too long or malformed.
std::string quorSessionCookie(const HttpRequest &request);

/// The session of a request to a route, looked up in the route's database
/// (an empty session when there is none, or no database).
std::shared_ptr<QuorSession> quorLoadSession(HttpRoute *route, const HttpRequest &request);

/// The request's session, looked up on first use.
QuorSession &quorSessionOf(QuorRequest &rq);

/// The login that a session's user stands for on a route, when that user
/// still exists in the route's authentication; else none.
std::optional<HttpLogin> quorSessionLogin(const HttpRoute *route, const std::string &user);

/// True when the route keeps sessions: it has a database.
bool quorRouteHasSessions(const HttpRoute *route);

/// Makes the request's session a new one under a new id, keeping its values
/// (not its form token): a stored session is removed. False when the route
/// has no database or the store cannot be written.
bool quorRenewSession(QuorRequest &rq);

/// After the action or page: writes what changed of the session, adds its
/// cookie, and on a route with form login turns a 401 for a browser into a
/// redirection to the login page.
void quorEndSession(QuorRequest &rq);

/// The cookie that carries a session id (empty id: the cookie that removes it).
std::string quorSessionCookieHeader(const std::string &id, bool remember, int rememberSeconds,
                                    bool secure);
