// The session part of the request API of quor.h: values kept per visitor,
// the flash message of the next page, and logging in and out with the form.
#include <chrono>
#include <thread>

#include "http/auth.h"
#include "http/login_guard.h"
#include "http/route.h"
#include "http/service.h"
#include "quor/form_login.h"
#include "quor/request.h"
#include "quor/session.h"
#include "rux/log.h"

namespace {

// Kept among the session's values, so a flash survives the redirection to the next page. The
// leading '_' keeps these names apart from the application's, which quorSetSession refuses to
// start that way.
constexpr const char *kFlashKind = "_flash";
constexpr const char *kFlashText = "_flashText";

// The session to change: the request's, or a new one when it has none.
QuorSession *changeable(QuorRequest *rq) {
    if (!rq || !rq->route || !quorRouteHasSessions(rq->route)) return nullptr;
    QuorSession &session = quorSessionOf(*rq);
    // After quorClearSession both flags are false, so a later change in the same request starts an
    // empty session. `oldRowId` is left as it is, so the cleared row is still removed at the end.
    if (!session.found && !session.fresh) {
        session.row = QuorSessionRow();
        session.row.created = session.row.seen = quorSessionNow();
        session.fresh = true;
        session.cleared = false;
    }
    session.changed = true;
    return &session;
}

// Looks without creating: reading a value does not give a visitor a session or a cookie. The
// pointer leads into the row's values and ends with that entry.
const std::string *sessionValue(QuorRequest *rq, const std::string &key) {
    if (!rq || !rq->route) return nullptr;
    QuorSession &session = quorSessionOf(*rq);
    if (!session.found && !session.fresh) return nullptr;
    auto it = session.row.values.find(key);
    return it == session.row.values.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

// The text belongs to the session: copy it before setting or removing the same key, or clearing or
// ending the session.
const char *quorGetSession(QuorRequest *rq, const char *key) {
    if (!key) return nullptr;
    const std::string *value = sessionValue(rq, key);
    return value ? value->c_str() : nullptr;
}

int quorSetSession(QuorRequest *rq, const char *key, const char *value) {
    // -2 is a key the caller may not use, -1 a route without sessions. Names with '_' are the
    // framework's own, such as "_token" and the flash.
    if (!key || !*key || key[0] == '_') return -2;
    QuorSession *session = changeable(rq);
    if (!session) return -1;
    if (value) {
        session->row.values[key] = value;
    } else {
        session->row.values.erase(key);
    }
    return 0;
}

void quorClearSession(QuorRequest *rq) {
    if (!rq || !rq->route) return;
    QuorSession &session = quorSessionOf(*rq);
    // Must be read before the row is reset on the next line, or the stored session would outlive
    // the logout. After a renewal `found` is false and `oldRowId` already holds the row.
    if (session.found) session.oldRowId = session.row.rowId;
    session.row = QuorSessionRow();
    session.found = session.fresh = session.changed = false;
    session.cleared = true;
    rq->formToken.clear();
    // Only a form login hangs on the session; a login made another way stays in force for this
    // request.
    if (quorHasFormLogin(rq->route)) rq->login.reset();
}

void quorFlash(QuorRequest *rq, const char *kind, const char *text) {
    if (!text) return;
    QuorSession *session = changeable(rq);
    if (!session) return;
    session->row.values[kFlashKind] = kind && *kind ? kind : "notice";
    session->row.values[kFlashText] = text;
}

const char *quorGetFlash(QuorRequest *rq, const char **kind) {
    if (kind) *kind = nullptr;
    const std::string *text = sessionValue(rq, kFlashText);
    if (!text) return nullptr;
    QuorSession &session = *rq->session;
    const std::string *shownKind = sessionValue(rq, kFlashKind);
    // Both texts are copied before the erases below, which destroy the strings that `text` and
    // `shownKind` point to. The copies keep the returned pointers valid, and a second call finds
    // no flash and gives null.
    session.flashKind = shownKind ? *shownKind : "notice";
    session.flashText = *text;
    session.row.values.erase(kFlashKind);
    session.row.values.erase(kFlashText);
    session.changed = true;
    if (kind) *kind = session.flashKind.c_str();
    return session.flashText.c_str();
}

void quorWriteFlash(QuorRequest *rq) {
    const char *kind = nullptr;
    const char *text = quorGetFlash(rq, &kind);
    if (!text) return;
    quorWrite(rq, "<p class=\"flash flash-");
    // Kind and text come from the application, so they go through quorWriteSafe, unlike the fixed
    // markup around them.
    quorWriteSafe(rq, kind);
    quorWrite(rq, "\" role=\"status\">");
    quorWriteSafe(rq, text);
    quorWrite(rq, "</p>\n");
}

int quorLogin(QuorRequest *rq, const char *user, const char *password, int remember) {
    if (!rq || !rq->route || !quorHasFormLogin(rq->route) || !quorRouteHasSessions(rq->route)) {
        return QUOR_LOGIN_UNAVAILABLE;
    }
    const HttpAuth &auth = *rq->route->auth;
    HttpService *http = httpGetHttp();
    HttpLoginGuard *guard = http ? http->loginGuard.get() : nullptr;
    std::string peer = rq->request ? rq->request->peer : "";
    if (guard) {
        // Asked before the password is checked, so even the right password is refused while the
        // peer is blocked; `left` goes out as the Retry-After value.
        if (int left = httpLoginBlocked(*guard, peer)) {
            quorSetStatus(rq, 429);
            quorSetHeader(rq, "Retry-After", std::to_string(left).c_str());
            return QUOR_LOGIN_BLOCKED;
        }
    }
    // A missing name or password counts as a failed attempt like a wrong one. The delay holds this
    // request's thread before it answers.
    if (!user || !password || !httpCheckPassword(&auth, user, password)) {
        int delay = guard ? httpLoginFailed(*guard, peer, auth.limits) : 0;
        ruxLogProc("http", 2, "Failed login from %s", peer.c_str());
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return QUOR_LOGIN_WRONG;
    }
    // A new id for the new rights: an id planted before the login is worthless.
    if (!quorRenewSession(*rq)) return QUOR_LOGIN_UNAVAILABLE;
    // Set by quorRenewSession, so it is not null here. The user goes in after the renewal, and
    // quorEndSession stores the row and sends the cookie.
    QuorSession &session = *rq->session;
    session.row.user = user;
    session.row.remember = remember != 0;
    // Lets the rest of this same request run as the new user; later requests get their login from
    // the stored name.
    rq->login = quorSessionLogin(rq->route, session.row.user);
    return 0;
}

const char *quorLoginNext(QuorRequest *rq) {
    if (!rq) return "/";
    const std::string *next = quorFindParam(*rq, "next");
    std::string page = quorLoginPage(rq->route);
    QuorSession &session = quorSessionOf(*rq);
    // Only a local address is followed, so the form cannot send a visitor to another site. One
    // that starts with the login page is dropped too, as it would lead straight back to the form.
    // The choice is kept in the session object so that the returned pointer outlives this call.
    session.next = next && quorIsLocalUrl(*next) && !sstarts(*next, page) ? *next
                                                                          : quorRouteRoot(rq->route);
    return session.next.c_str();
}

}  // extern "C"
