// Finding a request's session from its cookie, and writing it back once the
// request has been answered. Every change is written at the end, so a
// request costs at most one read and one write of the store; a session that
// only was read is written (its time of last use) at most once a minute.
#include "quor/session.h"

#include <algorithm>
#include <atomic>

#include "http/auth.h"
#include "http/route.h"
#include "quor/database.h"
#include "quor/form_login.h"
#include "quor/request.h"
#include "quor/route.h"
#include "rux/log.h"

namespace {

// Matched in two ways: quorSessionCookie wants the exact name, while quorLoadSession looks for the
// text anywhere in the header.
constexpr std::string_view kCookie = "quor_session";
constexpr int kSweepSeconds = 60;  // how often a process removes expired sessions
constexpr int kSweepLimit = 200;   // ... at most this many at once

// One stamp for the whole process. It starts at 0, so the first session added after a start
// triggers a sweep.
std::atomic<int64_t> lastSweep{0};

// Given by value, so a route without a framework record gets the built-in lifetimes.
QuorSessionSettings settingsOf(const HttpRoute *route) {
    return route && route->quorRoute ? route->quorRoute->session : QuorSessionSettings();
}

QelDatabase *databaseOf(HttpRoute *route) {
    return route && quorRouteHasDatabase(route) ? quorOpenRouteDatabase(route) : nullptr;
}

// Removes expired sessions now and then, from whichever request adds one.
void sweepNowAndThen(QelDatabase *db, const QuorSessionSettings &settings) {
    int64_t now = quorSessionNow();
    // With the last sweep at 1000, a request at 1059 returns and one at 1060 goes on. Of several
    // threads that get this far with the same `last`, the exchange lets one through, and the
    // others return without sweeping.
    int64_t last = lastSweep.load();
    if (now - last < kSweepSeconds || !lastSweep.compare_exchange_strong(last, now)) return;
    quorSweepSessions(db, settings, kSweepLimit);
}

}  // namespace

std::string quorSessionCookie(const HttpRequest &request) {
    const std::string *header = request.headers.get("cookie");
    if (!header) return "";
    std::string_view rest = *header;
    // A view into the header's own text, so the result is copied into a string only once it has
    // passed the checks at the end.
    std::string_view found;
    int count = 0;
    // Pairs end at ';' (and at ',' where several Cookie headers were joined).
    while (!rest.empty()) {
        size_t end = rest.find_first_of(";,");
        std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        size_t eq = pair.find('=');
        // The whole name must match: "xquor_session=..." or a pair without '=' is passed over and
        // not counted.
        if (eq == std::string_view::npos || pair.substr(0, eq) != kCookie) continue;
        found = pair.substr(eq + 1);
        count++;
    }
    // Two cookies of this name give no session, even when both hold the same id, since nothing
    // tells which one is meant.
    if (count != 1 || !quorIsSessionId(found)) return "";
    return std::string(found);
}

std::string quorSessionCookieHeader(const std::string &id, bool remember, int rememberSeconds,
                                    bool secure) {
    // Without Max-Age the browser drops the cookie when it closes; with `remember` it keeps it for
    // `rememberSeconds`. An empty id gives "quor_session=; ...; Max-Age=0", which deletes the
    // cookie. Path must be the same in both forms, or the browser would treat them as different
    // cookies.
    std::string cookie = std::string(kCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Lax";
    if (id.empty()) cookie += "; Max-Age=0";
    if (!id.empty() && remember) cookie += "; Max-Age=" + std::to_string(rememberSeconds);
    if (secure) cookie += "; Secure";
    return cookie;
}

std::shared_ptr<QuorSession> quorLoadSession(HttpRoute *route, const HttpRequest &request) {
    auto session = std::make_shared<QuorSession>();
    session->looked = true;
    const std::string *header = request.headers.get("cookie");
    // Looser than quorSessionCookie on purpose: a malformed or repeated cookie also sets this, so
    // that quorEndSession can delete it after a logout.
    session->cookie = header && header->find(kCookie) != std::string::npos;
    std::string id = quorSessionCookie(request);
    if (id.empty()) return session;
    QelDatabase *db = databaseOf(route);
    if (!db) return session;
    // The row is filled only for 1. A read error is logged and the visitor then counts as having
    // no session, so the request still runs.
    int found = quorFindSession(db, id, settingsOf(route), &session->row);
    if (found < 0) ruxLogProc("quor", 1, "Cannot read the sessions of %s", route->name.c_str());
    if (found == 1) {
        session->found = true;
        session->id = std::move(id);
    } else {
        serase(id);
    }
    return session;
}

QuorSession &quorSessionOf(QuorRequest &rq) {
    // The lookup happens at most once per request, and not at all when nothing asks for the
    // session; quorEndSession then finds `rq.session` null and leaves the store alone.
    if (!rq.session) {
        rq.session = rq.request ? quorLoadSession(rq.route, *rq.request)
                                : std::make_shared<QuorSession>();
    }
    return *rq.session;
}

bool quorRouteHasSessions(const HttpRoute *route) {
    return quorRouteHasDatabase(route);
}

std::optional<HttpLogin> quorSessionLogin(const HttpRoute *route, const std::string &name) {
    const HttpAuth *auth = route ? route->auth.get() : nullptr;
    if (!auth || name.empty()) return std::nullopt;
    // Looked up afresh from the name, so a user taken out of the configuration has no login even
    // while the stored session lives on, and abilities follow the current configuration.
    auto user = auth->users.find(name);
    if (user == auth->users.end()) return std::nullopt;
    return HttpLogin{user->first, httpUserAbilities(*auth, user->second)};
}

bool quorRenewSession(QuorRequest &rq) {
    if (!databaseOf(rq.route)) return false;
    QuorSession &session = quorSessionOf(rq);
    // Nothing is written yet: quorEndSession removes the old row and adds the new one. On a second
    // call in the same request `found` is already false, so the row id noted first is kept.
    if (session.found) session.oldRowId = session.row.rowId;
    session.row.rowId.clear();
    session.row.values.erase("_token");
    // The lifetime starts again with the new id, since it is counted from `created`.
    session.row.created = session.row.seen = quorSessionNow();
    session.found = false;
    session.fresh = true;
    session.cleared = false;
    session.changed = true;
    rq.formToken.clear();
    return true;
}

void quorEndSession(QuorRequest &rq) {
    // Comes before the early returns, so that a request which never touched its session still gets
    // its form login answer.
    quorFormLoginAnswer(rq);
    if (!rq.session) return;
    QuorSession &session = *rq.session;
    if (!session.fresh && !session.found && !session.cleared) return;
    QelDatabase *db = databaseOf(rq.route);
    if (!db) return;
    QuorSessionSettings settings = settingsOf(rq.route);
    bool secure = rq.request && rq.request->secure;
    // Covers both a renewed and a cleared session: either way the old id stops working, whatever
    // replaces it.
    if (!session.oldRowId.empty()) quorRemoveSession(db, session.oldRowId);
    int64_t now = quorSessionNow();
    if (session.fresh) {
        session.row.seen = now;
        std::string id;
        // The cookie is set only after the row is stored, so a visitor is not handed an id that
        // the store does not know.
        if (quorAddSession(db, &session.row, &id) < 0) {
            ruxLogProc("quor", 0, "Cannot store a session in the database of %s",
                       rq.route ? rq.route->name.c_str() : "the route");
        } else {
            session.setCookie =
                quorSessionCookieHeader(id, session.row.remember, settings.remember, secure);
            serase(id);
        }
        sweepNowAndThen(db, settings);
    } else if (session.found) {
        // Half the idle time keeps short settings working: idle 1800 gives 60 seconds, idle 40
        // gives 20. With a fixed 60, a session of idle 40 could expire while in steady use, as its
        // `seen` would not be moved forward in time.
        int64_t touch = std::min<int64_t>(60, settings.idle / 2);
        if (session.changed || now - session.row.seen >= touch) {
            session.row.seen = now;
            quorSaveSession(db, session.row);
        }
    } else if (session.cleared && session.cookie) {
        session.setCookie = quorSessionCookieHeader("", false, 0, secure);
    }
    // Added once, after the branches, because a fresh session and a cleared one both leave their
    // cookie in `setCookie`.
    if (!session.setCookie.empty()) rq.responseHeaders.emplace_back("Set-Cookie", session.setCookie);
    serase(session.id);
    serase(session.setCookie);
}
