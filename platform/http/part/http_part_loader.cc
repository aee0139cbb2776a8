// The tool's side of the HTTP part: the server functions, forwarding to
// quor-http.so (beside the executable, in ../lib/quor), which the first
// of them to need it loads. Only the quor executable links this file; test
// programs link the server itself.
#include <atomic>
#include <mutex>

#include "http/endpoint.h"
#include "http/part/http_part.h"
#include "rux/log.h"
#include "rux/tool_part.h"

namespace {

/// The loaded part, or why it could not be loaded; made once.
struct LoadedPart {
    const HttpPart *part = nullptr;
    std::string error;
};

// The part once loaded; null until then (read without loading it).
std::atomic<const HttpPart *> loadedTable{nullptr};

const LoadedPart &loadedPart() {
    static LoadedPart loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        loaded.part = static_cast<const HttpPart *>(
            ruxLoadToolPart("quor-http.so", "HTTP", HTTP_PART_ENTRY, &loaded.error));
        loadedTable.store(loaded.part);
    });
    return loaded;
}

}  // namespace

bool httpLoadServer(std::string *error) {
    const LoadedPart &loaded = loadedPart();
    if (!loaded.part && error) *error = loaded.error;
    return loaded.part != nullptr;
}

int httpStartEndpoints() {
    const LoadedPart &loaded = loadedPart();
    if (!loaded.part) {
        ruxLogProc("", 0, "%s", loaded.error.c_str());
        return -1;
    }
    return loaded.part->startEndpoints();
}

// Stopping never loads the part: without it nothing was started.
void httpStopEndpoints() {
    if (const HttpPart *part = loadedTable.load()) part->stopEndpoints();
}

void httpCloseEndpoint(HttpEndpoint &endpoint) {
    if (const HttpPart *part = loadedTable.load()) part->closeEndpoint(endpoint);
}

void httpQuiesceEndpoints() {
    if (const HttpPart *part = loadedTable.load()) part->quiesceEndpoints();
}

int httpOpenConnections() {
    const HttpPart *part = loadedTable.load();
    return part ? part->openConnections() : 0;
}
