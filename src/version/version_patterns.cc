// Compilation, release and matching of the version patterns.
#include "version/version_patterns.h"

#include <atomic>
#include <climits>

#include "rux/log.h"
#include "rux/runtime.h"

namespace version {

namespace {

// Process-wide, as the patterns are compiled once per process. The strict
// pattern is published last: a thread that sees it set also sees the others.
constinit std::atomic<pcre *> strictPattern{nullptr};
constinit std::atomic<pcre *> rangePattern{nullptr};
constinit std::atomic<pcre *> comparatorPatternSlot{nullptr};

void compileIfAbsent(std::atomic<pcre *> &slot, const char *text) {
    if (!slot.load(std::memory_order_relaxed)) {
        slot.store(compileVersionPattern(text), std::memory_order_release);
    }
}

void releasePattern(std::atomic<pcre *> &slot) {
    if (pcre *pattern = slot.exchange(nullptr, std::memory_order_acq_rel)) pcre_free(pattern);
}

}  // namespace

pcre *compileVersionPattern(const char *patternText) {
    const char *message = nullptr;
    int offset = 0;
    pcre *pattern =
        pcre_compile2(patternText, PCRE_JAVASCRIPT_COMPAT, nullptr, &message, &offset, nullptr);
    if (!pattern && ruxGetLogLevel() >= 0) {
        ruxLogProc("error vantic", 0, "Cannot compile pattern %s. Error %s at column %d",
                   patternText, message ? message : "", offset);
    }
    return pattern;
}

void compileVersionPatterns() {
    if (strictPattern.load(std::memory_order_acquire)) return;
    ruxGlobalLock();
    if (!strictPattern.load(std::memory_order_acquire)) {
        // When only the strict pattern failed before, the other two are kept
        // rather than compiled again: a reader may still be using them.
        pcre *strict = compileVersionPattern(STRICT_VERSION_TEXT);
        compileIfAbsent(rangePattern, RANGE_VERSION_TEXT);
        compileIfAbsent(comparatorPatternSlot, COMPARATOR_TEXT);
        strictPattern.store(strict, std::memory_order_release);
        ruxAddTerminator(releaseVersionPatterns);
    }
    ruxGlobalUnlock();
}

void releaseVersionPatterns() {
    releasePattern(strictPattern);
    releasePattern(rangePattern);
    releasePattern(comparatorPatternSlot);
}

const pcre *strictVersionPattern() {
    return strictPattern.load(std::memory_order_acquire);
}
const pcre *rangeVersionPattern() {
    return rangePattern.load(std::memory_order_acquire);
}
const pcre *comparatorPattern() {
    return comparatorPatternSlot.load(std::memory_order_acquire);
}

int matchVersionPattern(std::string_view subject, const pcre *pattern,
                        std::initializer_list<Capture *> destinations) {
    for (Capture *destination : destinations) {
        if (destination) destination->reset();
    }
    if (!pattern || subject.size() > static_cast<size_t>(INT_MAX)) return 0;

    pcre_extra limits{};
    limits.flags = PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    limits.match_limit_recursion = MATCH_RECURSION_LIMIT;
    int vector[MATCH_VECTOR_SIZE];
    const char *data = subject.data() ? subject.data() : "";
    int count = pcre_exec(pattern, &limits, data, static_cast<int>(subject.size()), 0, 0, vector,
                          MATCH_VECTOR_SIZE);

    // The matcher reports at most MATCH_VECTOR_SIZE / 3 groups, so every
    // index read below lies inside the vector.
    int group = 0;
    for (Capture *destination : destinations) {
        if (group >= count) break;
        int start = vector[2 * group], end = vector[2 * group + 1];
        if (destination) {
            if (start < 0 || end < start) {
                *destination = std::string_view();
            } else {
                *destination =
                    subject.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
            }
        }
        group++;
    }
    return count / 2;
}

}  // namespace version
