// The log entry and the development page of a fault in application code.
#include "quor/handler_fault.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "quor/request.h"
#include "rux/files.h"
#include "rux/log.h"
#include "rux/strings.h"

namespace {

// Turns a fault caught while application code ran into a log entry, a trimmed backtrace and an
// HTML page, and remembers which module initializations faulted. quorReportFault runs first: it
// symbolizes the frames, logs them and returns them, and quorFaultPage takes those same frames to
// render its trace and source excerpt. The limit on full entries and the table of faulted
// initializations live in the log given to quorShareFaultLog; without one, every fault is logged
// in full and the table is local to the process. quorModuleIdentity makes the value by which that
// table is searched.
constexpr int kContextLines = 3;
constexpr int64_t kFullEntryEveryMs = 1000;

std::atomic<QuorFaultLog *> sharedLog{nullptr};
std::atomic<bool> loaderHeld{false};
QuorFaultLog localLog;  // the faulted initializations of a process with no shared log

int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Whether this fault gets its entry in full: the first in each second does.
bool logInFull() {
    QuorFaultLog *log = sharedLog.load();
    if (!log) return true;
    int64_t now = steadyMs();
    int64_t last = log->lastFullMs.load();
    // The exchange lets one thread win when several faults see the same old time; the losers are
    // only counted. With a last full entry at 5000, a fault at 5400 is counted and one at 6000 is
    // logged in full.
    if (now - last >= kFullEntryEveryMs && log->lastFullMs.compare_exchange_strong(last, now)) {
        return true;
    }
    log->unlogged++;
    return false;
}

// The frames below the guard: those of the application and of whatever it
// called. The guard's own frames and the server's above it are dropped.
std::vector<RuxFrame> applicationFrames(std::vector<RuxFrame> frames) {
    // Frames run from the innermost call outwards, so cutting at the first guard frame keeps what
    // ran beneath it. When no frame has that name, the whole list is kept.
    for (size_t i = 0; i < frames.size(); i++) {
        if (frames[i].function.find("ruxRunGuarded") != std::string::npos) {
            frames.resize(i);
            break;
        }
    }
    return frames;
}

std::string describe(const RuxFault &fault, const HttpRequest *request, const std::string &what) {
    std::string text = fault.timedOut ? "Request stopped: it ran past the request time"
                                      : sfmt("Fault: %s", ruxFaultName(fault));
    // A null address is still worth printing for SIGSEGV, where it means a null pointer was
    // followed; for other signals a zero address is left out.
    if (!fault.timedOut && (fault.address || fault.signal == SIGSEGV)) {
        text += sfmt(" at address %p", fault.address);
    }
    text += " in " + what;
    if (request) text += sfmt(", answering %s %s", request->method.c_str(), request->path.c_str());
    return text;
}

// Lines first..last (from 1) of `text`, numbered, `marked` shown as the one at fault.
std::string numberedLines(const std::string &text, int first, int last, int marked) {
    std::string out;
    int number = 1;
    size_t start = 0;
    while (start <= text.size() && number <= last) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (number >= first) {
            out += sfmt("<span class=\"%s\">%5d | ", number == marked ? "bad" : "ctx", number);
            out += quorEscapeHtml(text.substr(start, end - start));
            out += "</span>\n";
        }
        if (end == text.size()) break;
        start = end + 1;
        number++;
    }
    return out;
}

}  // namespace

std::vector<RuxFrame> quorReportFault(const RuxFault &fault, const HttpRequest *request,
                                      const std::string &what) {
    // Decided before the symbols are looked up, which can take a while: a
    // fault's place in the once-a-second count is the time it happened.
    bool full = logInFull();
    std::vector<RuxFrame> frames = applicationFrames(ruxSymbolize(
        const_cast<const void *const *>(fault.frames), fault.frameCount));
    if (full) {
        std::string entry = describe(fault, request, what);
        for (size_t i = 0; i < frames.size(); i++) {
            entry += "\n    " + ruxFormatFrame(frames[i], static_cast<int>(i));
        }
        ruxLogProc("", 0, "%s", entry.c_str());
    }
    // Notified for every fault, including those whose log entry was held back.
    ruxNotifyFault(fault);
    return frames;
}

void quorMarkLoaderHeld() {
    // Nothing sets this back, so the mark lasts as long as the process.
    loaderHeld = true;
}

bool quorLoaderHeld() {
    return loaderHeld.load();
}

void quorShareFaultLog(QuorFaultLog *log) {
    // Only the pointer is kept: the log must outlive every later report and lookup.
    sharedLog = log;
}

uint64_t quorModuleIdentity(const std::string &path, int64_t modified) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the path, then the time
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    for (int i = 0; i < 8; i++) hash = (hash ^ ((static_cast<uint64_t>(modified) >> (8 * i)) & 0xff)) * 1099511628211ull;
    // Zero marks a table slot that is empty or being rewritten, so it is never given out as an
    // identity.
    return hash ? hash : 1;
}

namespace {

// The slot's keys are read and written under its flag, given up after a
// while (a process that died holding it): the keys are then not known.
bool holdSlot(QuorFaultedInit &slot) {
    for (int tries = 0; tries < 100000; tries++) {
        if (!slot.busy.exchange(true, std::memory_order_acquire)) return true;
        if (tries > 100) std::this_thread::yield();
    }
    return false;
}

}  // namespace

bool quorInitFaulted(uint64_t identity, std::vector<std::string> *keys) {
    QuorFaultLog *log = sharedLog.load();
    if (!log) log = &localLog;
    for (QuorFaultedInit &slot : log->faultedInits) {
        if (slot.identity.load(std::memory_order_acquire) != identity) continue;
        // A match is enough when no keys are wanted. If the slot's flag cannot be had, the answer
        // is still true, with `keys` left as it was.
        if (!keys || !holdSlot(slot)) return true;
        // The slot may have been reused for another module before the flag was taken, so the
        // identity is compared again before its keys are believed.
        bool same = slot.identity.load(std::memory_order_relaxed) == identity;
        // Keys lie end to end, each closed by a zero byte, and an empty one ends the list: "a" and
        // "bc" start at 0 and 2, and the zero at 5 stops the loop.
        for (size_t at = 0; same && at < QUOR_FAULTED_KEY_BYTES && slot.keys[at];) {
            size_t length = strnlen(slot.keys + at, QUOR_FAULTED_KEY_BYTES - at);
            keys->emplace_back(slot.keys + at, length);
            at += length + 1;
        }
        slot.busy.store(false, std::memory_order_release);
        if (same) return true;
    }
    return false;
}

void quorRememberInitFault(uint64_t identity, const std::vector<std::string> &keys) {
    QuorFaultLog *log = sharedLog.load();
    if (!log) log = &localLog;
    if (quorInitFaulted(identity)) return;
    // Slots are handed out in turn, so once all are used a new fault replaces the oldest entry.
    QuorFaultedInit &slot = log->faultedInits[log->nextFaultedInit.fetch_add(1) % QUOR_FAULTED_INITS];
    bool held = holdSlot(slot);
    // Cleared first so that no lookup matches the old identity while the keys change; the release
    // store below publishes the new one after they are written.
    slot.identity.store(0, std::memory_order_relaxed);
    size_t at = 0;
    for (const std::string &key : keys) {
        if (!held) break;
        // An empty key would end the stored list early, and one with a zero byte inside would read
        // back as two.
        if (key.empty() || key.find('\0') != std::string::npos) continue;
        if (at + key.size() + 1 >= QUOR_FAULTED_KEY_BYTES) break;  // the last byte stays 0
        memcpy(slot.keys + at, key.data(), key.size());
        at += key.size();
        slot.keys[at++] = '\0';
    }
    if (held) memset(slot.keys + at, 0, QUOR_FAULTED_KEY_BYTES - at);
    slot.identity.store(identity, std::memory_order_release);
    if (held) slot.busy.store(false, std::memory_order_release);
}

HttpResponse quorFaultPage(int status, const RuxFault &fault, const HttpRequest &request,
                           const std::string &what, const std::vector<RuxFrame> &frames) {
    std::string context, place;
    for (const RuxFrame &frame : frames) {
        // The excerpt comes from the innermost frame whose source can be read; frames without a
        // file or line, such as those of stripped libraries, are passed over.
        if (frame.file.empty() || frame.line <= 0) continue;
        Text text = ruxReadPathContents(frame.file);
        if (!text) continue;
        place = sfmt("%s, line %d", frame.file.c_str(), frame.line);
        context = numberedLines(*text, std::max(1, frame.line - kContextLines),
                                frame.line + kContextLines, frame.line);
        break;
    }
    std::string trace;
    for (size_t i = 0; i < frames.size(); i++) {
        // Escaped because C++ function names can hold < and > from template arguments.
        trace += quorEscapeHtml(ruxFormatFrame(frames[i], static_cast<int>(i))) + "\n";
    }
    std::string title = fault.timedOut ? "Request Timeout" : "Fault";
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    response.body =
        sfmt("<!DOCTYPE html>\n<html><head><title>%d %s</title><style>", status, title.c_str()) +
        "body{font-family:sans-serif;margin:2em}pre{background:#f6f6f6;padding:1em;"
        "overflow:auto}.bad{background:#fdd;display:block}.ctx{display:block}"
        "</style></head><body>\n<h1>" +
        quorEscapeHtml(describe(fault, &request, what)) + "</h1>\n";
    if (!place.empty()) response.body += "<p>" + quorEscapeHtml(place) + "</p>\n";
    if (!context.empty()) response.body += "<pre class=\"source\">" + context + "</pre>\n";
    response.body += "<pre class=\"backtrace\">" + trace + "</pre>\n</body></html>\n";
    return response;
}
