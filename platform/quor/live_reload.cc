// Live reload: the script that HTML pages carry in development, and the
// event stream it listens to. The stream looks every 20 ms whether the
// handler's inotify watch saw a change; only then does it bring the page's
// module up to date (building it, as a request would) and compare the files
// of the documents directory with those it saw last. A rebuilt module, a
// failed build, or a changed file tells the browser to reload: the page it
// then asks for is built already.
#include "quor/live_reload.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "http/stream.h"
#include "quor/handler_state.h"
#include "rux/paths.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kInterval{20};
constexpr std::chrono::milliseconds kKeepAlive{15000};
constexpr size_t kMostFiles = 2000;  // of the documents directory, compared on a change
constexpr int kUnwatchedTicks = 25;  // without inotify, look every 25th tick (0.5 s)

constexpr const char kScript[] =
    "<script>/* development: reloads when a source of this page is rebuilt */"
    "(function(){if(!window.EventSource)return;var first,s=new EventSource('/_quor/reload?path='"
    "+encodeURIComponent(location.pathname));"
    "s.addEventListener('hello',function(e){if(first&&first!==e.data)location.reload();"
    "first=e.data});"
    "s.addEventListener('reload',function(){s.close();location.reload()})})();</script>\n";

// What decides whether the open page is out of date.
struct PageState {
    const void *module = nullptr;
    bool failed = false;
    std::string error;
    std::map<std::string, int64_t> files;  // documents other than pages, by modification time

    bool operator==(const PageState &) const = default;
};

struct ReloadWatch {
    std::weak_ptr<QuorHandler> handler;
    ModuleEntry *entry = nullptr;  // entries live as long as the handler
    std::string documents;
    std::vector<std::string> extensions;
    PageState seen;
    uint64_t generation = 0;
    int ticks = 0;
    std::string pending;  // the greeting, sent first
    Clock::time_point lastSent;
};

std::string runToken(const QuorHandler &handler) {
    static const int64_t started =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    return sfmt("%d-%llu-%lld", static_cast<int>(getpid()),
                static_cast<unsigned long long>(handler.serial), static_cast<long long>(started));
}

PageState readState(QuorHandler &handler, ReloadWatch &watch) {
    PageState state;
    if (watch.entry) {
        quorFreshen(handler, *watch.entry);
        std::shared_lock lock(handler.table);
        state.module = watch.entry->current.get();
        state.failed = watch.entry->failed;
        state.error = watch.entry->error;
    }
    if (!watch.documents.empty()) {
        for (const std::string &file :
             ruxGetPathFiles(watch.documents, RUX_FILES_DESCEND | RUX_FILES_NO_DIRS)) {
            if (state.files.size() >= kMostFiles) break;
            std::string ext = ruxGetPathExt(file);
            if (std::find(watch.extensions.begin(), watch.extensions.end(), ext) !=
                watch.extensions.end()) {
                continue;
            }
            state.files[file] = ruxGetPathModified(file);
            quorWatchParent(handler.watch, file);
        }
        quorWatchParent(handler.watch, watch.documents + "/.");
    }
    return state;
}

// One tick: false once the page must reload (the event is in `out`), or the
// handler is gone.
bool produce(ReloadWatch &watch, std::string &out) {
    Clock::time_point now = Clock::now();
    std::shared_ptr<QuorHandler> handler = watch.handler.lock();
    if (!handler) return false;
    out += watch.pending;
    watch.pending.clear();
    bool look;
    if (handler->watch.fd >= 0) {
        uint64_t generation = quorWatchGeneration(handler->watch);
        look = generation != watch.generation;
        watch.generation = generation;
    } else {
        look = ++watch.ticks % kUnwatchedTicks == 0;
    }
    bool more = true;
    if (look) {
        PageState now = readState(*handler, watch);
        if (!(now == watch.seen)) {
            out += "event: reload\ndata: changed\n\n";
            more = false;
        }
    }
    if (out.empty() && now - watch.lastSent >= kKeepAlive) out = ": keep-alive\n\n";
    if (!out.empty()) watch.lastSent = now;
    return more;
}

}  // namespace

HttpResponse quorReloadStream(const std::shared_ptr<QuorHandler> &handler,
                              const HttpRequest &request) {
    auto watch = std::make_shared<ReloadWatch>();
    watch->handler = handler;
    const std::string *path = request.query.get("path");
    HttpRequest page;
    page.method = "GET";
    page.host = request.host;
    page.path = path && !path->empty() && (*path)[0] == '/' ? *path : "/";
    QuorPageSources sources = quorPageSources(*handler, page);
    if (path) watch->entry = sources.entry;
    watch->documents = sources.documents;
    watch->extensions = sources.extensions;
    // The generation first: a change after it is seen at the next tick.
    watch->generation = quorWatchGeneration(handler->watch);
    watch->seen = readState(*handler, *watch);
    watch->pending = "retry: 1000\n\nevent: hello\ndata: " + runToken(*handler) + "\n\n";
    watch->lastSent = Clock::now();

    HttpResponse response;
    response.headers.emplace_back("Content-Type", "text/event-stream");
    response.headers.emplace_back("Cache-Control", "no-store");
    auto stream = std::make_shared<HttpStream>();
    stream->interval = kInterval;
    stream->produce = [watch](std::string &out) { return produce(*watch, out); };
    response.stream = std::move(stream);
    return response;
}

void quorAddReloadScript(const HttpRequest &request, HttpResponse &response) {
    if (response.stream || response.prepared || response.file || response.body.empty()) return;
    const std::string *accept = request.headers.get("accept");
    if (!accept || !scontains(slower(*accept), "text/html")) return;
    bool html = false;
    for (const auto &[name, value] : response.headers) {
        if (strcasecmp(name.c_str(), "content-type") == 0) {
            html = strncasecmp(value.c_str(), "text/html", 9) == 0;
        }
    }
    if (!html) return;
    std::string &body = response.body;
    size_t at = std::string::npos;
    for (size_t i = body.size(); i >= 7; i--) {
        if (strncasecmp(body.c_str() + i - 7, "</body>", 7) == 0) {
            at = i - 7;
            break;
        }
    }
    body.insert(at == std::string::npos ? body.size() : at, kScript);
}
