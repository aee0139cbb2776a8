// Logging and console output of the runtime.
#include "rux/log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

/// The log destination is process-wide, like the runtime it belongs to. The
/// level is read on every log call from request threads without the lock.
struct LogState {
    std::mutex lock;
    FILE *out = stderr;
    // True only for a file opened by ruxStartLogging, so that stdout and stderr are never closed.
    bool ownsFile = false;
    std::atomic<int> level{0};
};

LogState &logState() {
    // The language makes the first initialization of a local static thread-safe, so no start-up
    // call is needed before the first log line.
    static LogState state;
    return state;
}

}  // namespace

int ruxLogLevelOf(std::string_view text) {
    size_t i = 0;
    // The sign is kept aside and applied after the digits: "-5" is read as 5, negated, and clamped
    // to -1. Reading ends at the first character that is not a digit, so "3x" is 3.
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) i++;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), 1000);  // saturates, never wraps
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<int64_t>(value, RUX_LOG_LEVEL_MIN, RUX_LOG_LEVEL_MAX));
}

bool ruxParseLogSpec(std::string_view setting, std::string *destination, int *level) {
    // The last colon separates the level, so "/tmp/a:b.log:0" splits into "/tmp/a:b.log" and 0.
    size_t colon = setting.rfind(':');
    *level = 0;
    *destination = std::string(setting);
    if (colon == std::string_view::npos) return true;
    std::string_view number = setting.substr(colon + 1);
    // On this failure the outputs already hold the whole setting and level 0. An empty number, as
    // in "stdout:", is accepted and read as 0.
    if (!number.empty() && !snumber(number)) return false;
    *destination = std::string(setting.substr(0, colon));
    *level = ruxLogLevelOf(number);
    return true;
}

int ruxStartLogging(const Text &setting, int) {
    LogState &state = logState();
    std::lock_guard<std::mutex> guard(state.lock);
    // The old destination is closed and the defaults are restored before the setting is looked at,
    // so each error return below leaves stderr at level 0. Holding the lock keeps ruxLogProc from
    // writing to the file being closed.
    if (state.ownsFile) fclose(state.out);
    state.out = stderr;
    state.ownsFile = false;
    state.level = 0;
    if (!setting || setting->empty()) return 0;
    std::string destination;
    int level = 0;
    if (!ruxParseLogSpec(*setting, &destination, &level)) return RUX_LOG_BAD_LEVEL;
    if (destination == "stdout") {
        state.out = stdout;
    } else if (destination == "stderr" || destination.empty()) {
        state.out = stderr;
    } else {
        // Append mode keeps the lines of earlier runs.
        FILE *file = fopen(destination.c_str(), "a");
        if (!file) return RUX_LOG_CANNOT_OPEN;
        state.out = file;
        state.ownsFile = true;
    }
    state.level = level;
    return 0;
}

int ruxGetLogLevel() { return logState().level; }

void ruxSetLogLevel(int level) { logState().level = level; }

void ruxLogProc(const char *tags, int level, const char *fmt, ...) {
    LogState &state = logState();
    // Suppressed lines leave here, before the cost of formatting and without taking the lock.
    if (level > state.level) return;
    va_list args;
    va_start(args, fmt);
    std::string message = sfmtv(fmt, args);
    va_end(args);
    // The message is formatted before the lock is taken, so threads wait only for the write
    // itself, and lines from different threads do not mix.
    std::lock_guard<std::mutex> guard(state.lock);
    if (tags && *tags) {
        fprintf(state.out, "%s: %s\n", tags, message.c_str());
    } else {
        fprintf(state.out, "%s\n", message.c_str());
    }
    // Flushing per line means a line already logged is not lost in the buffer if the process dies.
    fflush(state.out);
}

void ruxPrintf(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Goes straight to stdout, whatever the log level or destination.
    vfprintf(stdout, fmt, args);
    va_end(args);
    fflush(stdout);
}

void ruxEprintf(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
    fflush(stderr);
}
