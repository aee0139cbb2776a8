// Event streams of actions: quorStartStream keeps the response open,
// quorStreamEvent writes events in the text/event-stream format, and the
// stream's producer hands the server the action's events, then the tick's,
// with a comment now and then so that idle connections stay open.
#include "quor/stream.h"

#include <algorithm>
#include <cstring>

#include "http/stream.h"
#include "quor/handler_fault.h"
#include "rux/fault_guard.h"

namespace {

using std::chrono::milliseconds;

constexpr int kShortestTick = 100;
constexpr int kLongestTick = 15000;
// Tells the browser how soon to reconnect when the stream breaks.
constexpr const char *kRetry = "retry: 3000\n\n";

bool holdsLineBreak(const char *text) {
    return text && strpbrk(text, "\r\n");
}

// Each line of data as its own "data:" field; CR LF and CR end lines too.
void appendData(std::string &out, const char *data) {
    std::string_view rest = data ? data : "";
    for (;;) {
        size_t end = rest.find_first_of("\r\n");
        out += "data: ";
        out += rest.substr(0, end);
        out += '\n';
        if (end == std::string_view::npos) break;
        size_t next = end + (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n' ? 2 : 1);
        rest = rest.substr(next);
    }
}

}  // namespace

bool quorProduceStream(QuorStream &stream, std::string &out, QuorStream::Clock::time_point now) {
    out += stream.out;
    stream.out.clear();
    bool more = true;
    if (stream.tick && now >= stream.nextTick) {
        // The tick is application code: a fault in it ends the stream (and
        // retires the worker) rather than the server.
        int rc = 1;
        RuxFault fault;
        if (!ruxRunGuarded([&] { rc = stream.tick(&stream.rq); }, &fault)) {
            quorReportFault(fault, nullptr, "the event stream of " + stream.rq.path);
            return false;
        }
        more = rc == 0;
        stream.nextTick = now + stream.interval;
        out += stream.rq.body;
        stream.rq.body.clear();
    }
    if (out.empty() && now - stream.lastSent >= stream.keepAlive) out = ": keep-alive\n\n";
    if (!out.empty()) stream.lastSent = now;
    return more;
}

HttpResponse quorStreamResponse(QuorRequest &rq, std::shared_ptr<void> module) {
    std::shared_ptr<QuorStream> stream = std::move(rq.startedStream);
    rq.stream = nullptr;
    HttpResponse response;
    response.status = rq.status;
    response.headers = std::move(rq.responseHeaders);
    stream->module = std::move(module);
    if (rq.request) stream->request = *rq.request;
    QuorRequest &own = stream->rq;
    own.route = rq.route;
    own.method = rq.method;
    own.path = rq.path;
    own.params = rq.params;
    own.headers = rq.headers;
    own.login = rq.login;
    own.request = &stream->request;
    own.stream = stream.get();
    stream->out = kRetry + rq.body;
    QuorStream::Clock::time_point now = QuorStream::Clock::now();
    stream->lastSent = now;
    stream->nextTick = now + stream->interval;
    auto http = std::make_shared<HttpStream>();
    http->interval = stream->tick ? stream->interval : stream->keepAlive;
    http->produce = [stream](std::string &out) {
        return quorProduceStream(*stream, out, QuorStream::Clock::now());
    };
    response.stream = std::move(http);
    return response;
}

extern "C" {

void quorStartStream(QuorRequest *rq, QuorStreamTick tick, int intervalMs) {
    if (!rq) return;
    if (!rq->stream) {
        rq->startedStream = std::make_shared<QuorStream>();
        rq->stream = rq->startedStream.get();
        if (const std::string *last = quorFindHeader(*rq, "last-event-id")) {
            if (!holdsLineBreak(last->c_str())) rq->stream->lastId = *last;
        }
        quorSetHeader(rq, "Content-Type", "text/event-stream");
        quorSetHeader(rq, "Cache-Control", "no-store");
        // A front-end proxy would otherwise hold the events back.
        quorSetHeader(rq, "X-Accel-Buffering", "no");
    }
    QuorStream &stream = *rq->stream;
    stream.tick = tick;
    stream.interval = milliseconds(tick ? std::clamp(intervalMs, kShortestTick, kLongestTick) : 0);
}

int quorStreamEvent(QuorRequest *rq, const char *event, const char *id, const char *data) {
    if (!rq || !rq->stream) return -1;
    if (holdsLineBreak(event) || holdsLineBreak(id)) return -2;
    std::string &out = rq->body;
    if (event && *event) out += sfmt("event: %s\n", event);
    if (id) {
        out += sfmt("id: %s\n", id);
        rq->stream->lastId = id;
    }
    appendData(out, data);
    out += '\n';
    return 0;
}

const char *quorStreamLastId(QuorRequest *rq) {
    if (!rq || !rq->stream || !rq->stream->lastId) return nullptr;
    return rq->stream->lastId->c_str();
}

}  // extern "C"
