// The request API of quor.h: C-linkage functions over the QuorRequest record,
// and quorDefineAction, which files actions under their route's prefix.
// Every function accepts null pointers from C callers and then does nothing.
#include "quor/request.h"

#include <strings.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <tuple>

#include "http/route.h"
#include "quor/database.h"
#include "quor/route.h"
#include "rux/log.h"

namespace {

// CR and LF each count on their own, since either could end the header line that the text is
// written into.
bool holdsLineBreak(const char *text) {
    return strpbrk(text, "\r\n") != nullptr;
}

// The actions key of a path under the route's prefix: "/blog" + "/post/list".
std::string actionKey(const HttpRoute *route, std::string_view path) {
    std::string key = httpRoutePrefix(route);
    // A slash is added only when the path lacks one, so under "/blog" both "post/list" and
    // "/post/list" give "/blog/post/list". An empty path gives "/blog/".
    if (path.empty() || path[0] != '/') key += '/';
    key += path;
    return key;
}

}  // namespace

std::string quorEscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the "&" of a reference just written is not escaped again: "<b>"
    // becomes "&lt;b&gt;", and "&lt;" becomes "&amp;lt;".
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace {

const std::string *findIn(const std::map<std::string, std::string> &fields,
                          std::string_view name) {
    // This map type compares only whole strings, so the view has to be copied into a key for the
    // lookup.
    auto it = fields.find(std::string(name));
    return it == fields.end() ? nullptr : &it->second;
}

}  // namespace

const std::string *quorFindParam(const QuorRequest &rq, std::string_view name) {
    // The check for an empty map saves building a key string in findIn when nothing was set on the
    // record.
    if (!rq.params.empty()) {
        if (const std::string *value = findIn(rq.params, name)) return value;
    }
    if (!rq.request) return nullptr;
    if (const std::string *value = rq.request->form.get(name)) return value;
    return rq.request->query.get(name);
}

const std::string *quorFindHeader(const QuorRequest &rq, std::string_view name) {
    if (!rq.headers.empty()) {
        if (const std::string *value = findIn(rq.headers, name)) return value;
    }
    return rq.request ? rq.request->headers.get(name) : nullptr;
}

QuorAction quorLookupAction(const HttpRoute *route, std::string_view path) {
    if (!route || !route->quorRoute) return nullptr;
    // QuorActionMap compares with std::less<>, so the view is looked up directly. The path must
    // match a whole key, prefix included.
    auto it = route->quorRoute->actions.find(path);
    return it == route->quorRoute->actions.end() ? nullptr : it->second;
}

extern "C" {

void quorDefineAction(HttpRoute *route, const char *path, QuorAction action) {
    if (!route || !path || !action) return;
    if (!route->quorRoute) route->quorRoute = std::make_shared<QuorRoute>();
    // Defining the same path again replaces the earlier action. The key is built with the prefix
    // the route has at this moment.
    route->quorRoute->actions[actionKey(route, path)] = action;
}

void quorWrite(QuorRequest *rq, const char *text) {
    if (rq && text) rq->body += text;
}

void quorWriteBlock(QuorRequest *rq, const char *data, size_t length) {
    // The length is explicit, so the data may hold zero bytes and needs no terminator.
    if (rq && data) rq->body.append(data, length);
}

void quorWriteFmt(QuorRequest *rq, const char *fmt, ...) {
    if (!rq || !fmt) return;
    va_list args;
    va_start(args, fmt);
    rq->body += sfmtv(fmt, args);
    va_end(args);
}

void quorWriteSafe(QuorRequest *rq, const char *text) {
    if (rq && text) rq->body += quorEscapeHtml(text);
}

const char *quorGetParam(QuorRequest *rq, const char *name, const char *defaultValue) {
    if (!rq || !name) return defaultValue;
    const std::string *value = quorFindParam(*rq, name);
    // A parameter that is present but empty returns "" and not the default. The text belongs to
    // the record or its request, so the caller must not free it.
    return value ? value->c_str() : defaultValue;
}

const char *quorGetHeader(QuorRequest *rq, const char *name) {
    if (!rq || !name) return nullptr;
    // Header names are kept in lower case, so "Content-Type" is looked up as "content-type".
    const std::string *value = quorFindHeader(*rq, slower(name));
    return value ? value->c_str() : nullptr;
}

const char *quorGetMethod(QuorRequest *rq) {
    return rq ? rq->method.c_str() : nullptr;
}

const char *quorGetPath(QuorRequest *rq) {
    return rq ? rq->path.c_str() : nullptr;
}

void quorSetStatus(QuorRequest *rq, int status) {
    // A status out of range is ignored and the one set before stays.
    if (rq && status >= 100 && status <= 599) rq->status = status;
}

void quorSetHeader(QuorRequest *rq, const char *name, const char *value) {
    if (!rq || !name || !*name || !value) return;
    // One scan each finds both a character that would end the line (or the
    // name) and the length.
    size_t nameSize = strcspn(name, "\r\n:");
    size_t valueSize = strcspn(value, "\r\n");
    // Each scan stopped at the terminator or at a forbidden character. For the name "X:Y" it stops
    // at index 1, where ':' is not zero, and the header is dropped whole.
    if (name[nameSize] || value[valueSize]) return;
    for (auto &header : rq->responseHeaders) {
        // Names compare without regard to case, so setting a header again replaces it in its old
        // position, with the new spelling.
        if (strcasecmp(header.first.c_str(), name) == 0) {
            header.first.assign(name, nameSize);
            header.second.assign(value, valueSize);
            return;
        }
    }
    rq->responseHeaders.emplace_back(std::piecewise_construct,
                                     std::forward_as_tuple(name, nameSize),
                                     std::forward_as_tuple(value, valueSize));
}

QelDatabase *quorGetDatabase(QuorRequest *rq) {
    if (!rq || !rq->route) return nullptr;
    // An application that configures no database has none; only a database
    // that is configured but cannot be opened is worth a line in the log.
    if (!quorRouteHasDatabase(rq->route)) return nullptr;
    std::string error;
    QelDatabase *db = quorOpenRouteDatabase(rq->route, &error);
    if (!db) ruxLogProc("", 0, "%s", error.c_str());
    return db;
}

void quorRedirect(QuorRequest *rq, int status, const char *location) {
    // The line break check comes first because quorSetHeader would drop such a location silently,
    // leaving a redirect status without its header.
    if (!rq || !location || holdsLineBreak(location)) return;
    bool redirection =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // Any other status, such as 200 or 304, becomes 302.
    rq->status = redirection ? status : 302;
    rq->redirect = location;
    quorSetHeader(rq, "Location", location);
}

}  // extern "C"
