// The three regular expressions of the version library: their texts, their
// one-time compilation under the runtime's global lock, their release by a
// runtime terminator, and the one matching routine every caller goes through.
#pragma once

#include <pcre.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

namespace version {

/// One captured group: a view into the matched subject, so it is valid only
/// while the subject lives. Null when the destination was not reached.
using Capture = std::optional<std::string_view>;

/// Parses a version: group 1 is the three-component core, group 2 the suffix
/// that begins with "-".
inline constexpr const char *STRICT_VERSION_TEXT =
    "(\\d[^.\\-]*\\.\\d[^.\\-]*\\.\\d[^.\\-]*)(-.*)*";

/// The version of one comparator: group 1 the core (each component a number
/// or one of "x", "X", "*"), group 2 the suffix, group 3 a lone "*", group 4
/// an empty text.
inline constexpr const char *RANGE_VERSION_TEXT =
    "((?:\\d[^.\\-]*|[xX*])\\.(?:\\d[^.\\-]*|[xX*])\\.(?:\\d[^.\\-]*|[xX*]))(-.*)*|(\\*)|(^$)";

/// Splits one comparator: group 1 the operator (absent when none is written),
/// group 2 the rest.
inline constexpr const char *COMPARATOR_TEXT = "([~^]|<=|<|>=|>|==)*(.+)";

/// Size of the output vector handed to the matcher, in integers.
inline constexpr int MATCH_VECTOR_SIZE = 128;

/// Deepest backtracking recursion one match may use when the matcher
/// interprets the pattern. It recurses on the machine stack once per
/// repetition of a group, so a long run of operators ("<<<<...") would
/// otherwise overflow the stack; real comparators need a few dozen levels.
/// Past the limit the text does not match.
inline constexpr unsigned long MATCH_RECURSION_LIMIT = 500;

/// Largest stack, in bytes, of one compiled (JIT) match; past it the text
/// does not match.
inline constexpr int JIT_STACK_LIMIT = 1024 * 1024;

/// A compiled pattern with its study data: the machine code of the pattern
/// when the library can make it, and the recursion limit.
struct VersionPattern {
    pcre *code = nullptr;
    pcre_extra *extra = nullptr;
    bool jit = false;  // `extra` holds machine code: matching takes the fast path

    VersionPattern() = default;
    VersionPattern(const VersionPattern &) = delete;
    VersionPattern &operator=(const VersionPattern &) = delete;
    ~VersionPattern();
};

/// Compiles the three patterns once per process (again after the runtime has
/// released them). Safe to call from any thread; cheap once compiled.
void compileVersionPatterns();

/// Compiles one pattern in JavaScript-compatible mode; logs and gives null
/// when the text does not compile.
std::unique_ptr<VersionPattern> compileVersionPattern(const char *patternText);

/// The runtime terminator: frees the compiled patterns and clears them.
void releaseVersionPatterns();

/// The compiled patterns; null before compileVersionPatterns, after a failed
/// compilation or after the runtime has ended.
const VersionPattern *strictVersionPattern();
const VersionPattern *rangeVersionPattern();
const VersionPattern *comparatorPattern();

/// Matches `subject` against `pattern` and fills the destinations in order
/// with captured groups (the first destination receives the whole match; a
/// null destination discards its group). A group below the reported count
/// that did not take part gives an empty view; destinations past the count
/// are null. Returns the matcher's result halved: above 0 is a match, 0 or
/// less no match (including a null pattern).
int matchVersionPattern(std::string_view subject, const VersionPattern *pattern,
                        std::initializer_list<Capture *> destinations);

}  // namespace version
