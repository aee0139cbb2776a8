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
constinit std::atomic<VersionPattern *> strictPattern{nullptr};
constinit std::atomic<VersionPattern *> rangePattern{nullptr};
constinit std::atomic<VersionPattern *> comparatorPatternSlot{nullptr};

void compileIfAbsent(std::atomic<VersionPattern *> &slot, const char *text) {
    if (!slot.load(std::memory_order_relaxed)) {
        slot.store(compileVersionPattern(text).release(), std::memory_order_release);
    }
}

void releasePattern(std::atomic<VersionPattern *> &slot) {
    delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

/// Each thread's stack for compiled matching: reserved once, it grows as a
/// match needs (a 10 KB run of operators takes about a third of it) and gives a
/// clean failure, never a crash, when a match would need more.
struct JitStack {
    pcre_jit_stack *stack = pcre_jit_stack_alloc(32 * 1024, JIT_STACK_LIMIT);
    ~JitStack() {
        if (stack) pcre_jit_stack_free(stack);
    }
};

pcre_jit_stack *jitStack() {
    thread_local JitStack perThread;
    return perThread.stack;
}

}  // namespace

VersionPattern::~VersionPattern() {
    if (extra) pcre_free_study(extra);
    if (code) pcre_free(code);
}

std::unique_ptr<VersionPattern> compileVersionPattern(const char *patternText) {
    const char *message = nullptr;
    int offset = 0;
    pcre *code =
        pcre_compile2(patternText, PCRE_JAVASCRIPT_COMPAT, nullptr, &message, &offset, nullptr);
    if (!code) {
        if (ruxGetLogLevel() >= 0) {
            ruxLogProc("error vantic", 0, "Cannot compile pattern %s. Error %s at column %d",
                       patternText, message ? message : "", offset);
        }
        return nullptr;
    }
    auto pattern = std::make_unique<VersionPattern>();
    pattern->code = code;
    // Study data only speeds matching up (machine code where the library
    // supports it); without it the pattern is interpreted.
    const char *studyError = nullptr;
    pattern->extra =
        pcre_study(code, PCRE_STUDY_JIT_COMPILE | PCRE_STUDY_EXTRA_NEEDED, &studyError);
    if (pattern->extra) {
        pattern->extra->flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
        pattern->extra->match_limit_recursion = MATCH_RECURSION_LIMIT;
        int jit = 0;
        pattern->jit = pcre_fullinfo(code, pattern->extra, PCRE_INFO_JIT, &jit) == 0 && jit;
    }
    return pattern;
}

void compileVersionPatterns() {
    if (strictPattern.load(std::memory_order_acquire)) return;
    ruxGlobalLock();
    if (!strictPattern.load(std::memory_order_acquire)) {
        // When only the strict pattern failed before, the other two are kept
        // rather than compiled again: a reader may still be using them.
        std::unique_ptr<VersionPattern> strict = compileVersionPattern(STRICT_VERSION_TEXT);
        compileIfAbsent(rangePattern, RANGE_VERSION_TEXT);
        compileIfAbsent(comparatorPatternSlot, COMPARATOR_TEXT);
        strictPattern.store(strict.release(), std::memory_order_release);
        ruxAddTerminator(releaseVersionPatterns);
    }
    ruxGlobalUnlock();
}

void releaseVersionPatterns() {
    releasePattern(strictPattern);
    releasePattern(rangePattern);
    releasePattern(comparatorPatternSlot);
}

const VersionPattern *strictVersionPattern() {
    return strictPattern.load(std::memory_order_acquire);
}
const VersionPattern *rangeVersionPattern() {
    return rangePattern.load(std::memory_order_acquire);
}
const VersionPattern *comparatorPattern() {
    return comparatorPatternSlot.load(std::memory_order_acquire);
}

int matchVersionPattern(std::string_view subject, const VersionPattern *pattern,
                        std::initializer_list<Capture *> destinations) {
    int count = 0;
    int vector[MATCH_VECTOR_SIZE];
    if (pattern && pattern->code && subject.size() <= static_cast<size_t>(INT_MAX)) {
        // Without study data the recursion limit still applies.
        pcre_extra limits{};
        limits.flags = PCRE_EXTRA_MATCH_LIMIT_RECURSION;
        limits.match_limit_recursion = MATCH_RECURSION_LIMIT;
        const pcre_extra *extra = pattern->extra ? pattern->extra : &limits;
        const char *data = subject.data() ? subject.data() : "";
        int length = static_cast<int>(subject.size());
        pcre_jit_stack *stack = pattern->jit && pattern->extra ? jitStack() : nullptr;
        count =
            stack ? pcre_jit_exec(pattern->code, extra, data, length, 0, 0, vector,
                                  MATCH_VECTOR_SIZE, stack)
                  : pcre_exec(pattern->code, extra, data, length, 0, 0, vector, MATCH_VECTOR_SIZE);
    }

    // The matcher reports at most MATCH_VECTOR_SIZE / 3 groups, so every
    // index read below lies inside the vector.
    int group = 0;
    for (Capture *destination : destinations) {
        if (destination) {
            if (group >= count) {
                destination->reset();
            } else if (vector[2 * group] < 0 || vector[2 * group + 1] < vector[2 * group]) {
                *destination = std::string_view();
            } else {
                *destination =
                    subject.substr(static_cast<size_t>(vector[2 * group]),
                                   static_cast<size_t>(vector[2 * group + 1] - vector[2 * group]));
            }
        }
        group++;
    }
    return count / 2;
}

}  // namespace version
