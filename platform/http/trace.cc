// Request tracing: the destination and level of the service's trace lines.
#include "http/trace.h"

#include <cstdarg>

#include "http/service.h"
#include "rux/log.h"

int httpStartTracing(const Text &setting) {
    HttpService *http = httpGetHttp();
    if (!http) return -1;
    HttpTrace &trace = http->trace;
    std::lock_guard<std::mutex> guard(trace.lock);
    // Everything is switched off before the new setting is looked at, so each early return below
    // leaves tracing off rather than on the old destination.
    trace.out.reset();
    trace.level = -1;
    trace.destination.clear();
    if (!setting || setting->empty()) return 0;
    std::string destination;
    int level = 0;
    if (!ruxParseLogSpec(*setting, &destination, &level)) return -1;
    if (destination == "stdout") {
        // The deleter does nothing because stdout belongs to the process: replacing the
        // destination must not close it. A file opened below gets fclose instead.
        trace.out = std::shared_ptr<FILE>(stdout, [](FILE *) {});
    } else if (destination == "stderr" || destination.empty()) {
        trace.out = std::shared_ptr<FILE>(stderr, [](FILE *) {});
    } else {
        FILE *file = fopen(destination.c_str(), "a");
        if (!file) return -1;
        trace.out = std::shared_ptr<FILE>(file, fclose);
    }
    trace.destination = destination.empty() ? "stderr" : destination;
    // Set last, because httpTracing reads the level without the lock and should not say yes before
    // the destination is in place.
    trace.level = level;
    return 0;
}

bool httpTracing(int level) {
    HttpService *http = httpGetHttp();
    return http && httpTracing(http->trace, level);
}

void httpTrace(int level, const char *fmt, ...) {
    HttpService *http = httpGetHttp();
    if (!http) return;
    HttpTrace &trace = http->trace;
    va_list args;
    va_start(args, fmt);
    std::string line = sfmtv(fmt, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(trace.lock);
    // Decided again under the lock, since httpStartTracing may have changed the destination after
    // the caller's own check.
    if (!trace.out || level > trace.level) return;
    fprintf(trace.out.get(), "%s\n", line.c_str());
    fflush(trace.out.get());
}
