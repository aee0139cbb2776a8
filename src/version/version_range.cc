// Range matching: expressions split into alternatives and conjuncts, and
// comparators turned into packed lower and upper bounds. Comparators are
// derived from one another as texts and matched again, so the derived texts
// are built on the stack: one check allocates next to nothing.
#include "version/version_range.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "rux/log.h"
#include "version/version_patterns.h"

namespace version {

namespace {

using Piece = std::string_view;

/// Concatenates `pieces` into `buffer` (or into `spill` when they do not
/// fit), writing `filler` in place of every "x" when a filler is given.
std::string_view assemble(std::initializer_list<Piece> pieces, std::string_view filler,
                          char *buffer, size_t capacity, std::string &spill) {
    size_t needed = 0;
    for (Piece piece : pieces) needed += piece.size() * std::max<size_t>(1, filler.size());
    char *out = buffer;
    if (needed > capacity) {
        spill.resize(needed);
        out = spill.data();
    }
    char *at = out;
    for (Piece piece : pieces) {
        for (char c : piece) {
            if (c == 'x' && !filler.empty()) {
                at = std::copy(filler.begin(), filler.end(), at);
            } else {
                *at++ = c;
            }
        }
    }
    return std::string_view(out, static_cast<size_t>(at - out));
}

/// Matches the comparator made of `pieces` ("x" replaced by `filler`).
bool matchDerived(const VersionRecord &record, std::initializer_list<Piece> pieces,
                  std::string_view filler = {}) {
    char buffer[96];
    std::string spill;
    return matchVersionComparator(record, assemble(pieces, filler, buffer, sizeof buffer, spill));
}

/// packVersion of `text` with every "x" replaced by `filler`.
uint64_t packFilled(std::string_view text, std::string_view filler) {
    char buffer[96];
    std::string spill;
    return packVersion(assemble({text}, filler, buffer, sizeof buffer, spill));
}

/// The text from the first "-" on, or nothing.
std::string_view suffixOf(std::string_view version) {
    size_t dash = version.find('-');
    return dash == std::string_view::npos ? std::string_view() : version.substr(dash);
}

/// "~": three components allow the last to grow; fewer are a wildcard range.
bool matchTilde(const VersionRecord &record, std::string_view version) {
    auto components = 1 + std::count(version.begin(), version.end(), '.');
    if (components != 3) return matchVersionComparator(record, completeVersion(version, "x"));
    std::string_view head = version.substr(0, version.rfind('.'));
    return matchDerived(record, {">=", version}) &&
           matchDerived(record, {"<", head, ".65535", suffixOf(version)});
}

/// "^": the first non-zero digit, in whichever component it stands, is the
/// one that may not grow. Without one the upper bound is the version itself
/// and the range is empty.
bool matchCaret(const VersionRecord &record, std::string_view version) {
    char upper[24];
    std::string_view upperText = version, upperSuffix;
    uint64_t multiplier = 1ULL << 32;
    for (size_t i = 0; i < version.size(); i++) {
        char c = version[i];
        if (c == '.') {
            multiplier >>= 16;
        } else if (c >= '1' && c <= '9') {
            uint64_t number = static_cast<uint64_t>(sinteger(version.substr(i)));
            uint64_t product = (number + 1) * multiplier;
            // "%d.%d.%d" of the three masked fields.
            char *at = upper;
            for (int shift : {32, 16, 0}) {
                if (shift != 32) *at++ = '.';
                at = std::to_chars(at, upper + sizeof upper, (product >> shift) & 0xffff).ptr;
            }
            upperText = std::string_view(upper, static_cast<size_t>(at - upper));
            upperSuffix = suffixOf(version);
            break;
        }
    }
    return matchDerived(record, {">=", version}) &&
           matchDerived(record, {"<", upperText, upperSuffix});
}

/// A numeric suffix as a signed number; one too long for 64 bits is the
/// most extreme value of its sign rather than what its low bits happen to be.
int64_t suffixNumber(std::string_view text) {
    size_t i = 0;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) i++;
    uint64_t value = 0;
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX);
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

/// A version with a prerelease passes only a comparator whose suffix is not
/// below its own; a bare "-" suffix admits every prerelease.
bool passesPrereleaseGate(const VersionRecord &record, const Capture &suffix) {
    if (!record.prerelease) return true;
    if (!suffix) return false;
    const std::string &prerelease = *record.prerelease;
    if (snumber(prerelease)) return suffixNumber(*suffix) >= suffixNumber(prerelease);
    return scmp(*suffix, prerelease) >= 0 || *suffix == "-";
}

/// The other operators, or none: packed bounds compared with the record.
bool matchBounds(const VersionRecord &record, std::string_view op, std::string_view version) {
    std::string completed = completeVersion(version, "x");
    Capture core, suffix;
    if (matchVersionPattern(completed, rangeVersionPattern(), {nullptr, &core, &suffix}) <= 0) {
        if (ruxGetLogLevel() >= 5)
            ruxLogProc("error", 5, "Cannot match version %s", completed.c_str());
        return false;
    }
    if (!passesPrereleaseGate(record, suffix)) return false;

    std::string_view coreText = core ? *core : std::string_view();
    bool wildcard = completed.find('x') != std::string::npos;
    bool exact = op != ">=" && op != "<=" && !op.starts_with('>') && !op.starts_with('<');
    if (wildcard && exact) {
        return matchDerived(record, {">=", completed}, "0") &&
               matchDerived(record, {"<", completed}, "65535");
    }

    uint64_t lo = 0, hi = OPEN_UPPER_BOUND;
    // Wildcards are filled from the core, which starts at its first digit:
    // blanks after the operator (">= 1.x") must not read as a major of 0.
    auto packed = [&](std::string_view filler) {
        return wildcard ? packFilled(coreText, filler) : packVersion(coreText);
    };
    if (op == ">=") {
        lo = packed("0");
    } else if (op == "<=") {
        hi = packed("65535");
    } else if (op.starts_with('>')) {
        uint64_t pack = packed("0");
        if (pack == UINT64_MAX) return false;  // nothing lies above
        lo = pack + 1;
    } else if (op.starts_with('<')) {
        uint64_t pack = packed("65535");
        if (pack == 0) return false;  // nothing lies below 0.0.0
        hi = pack - 1;
    } else {
        lo = hi = packed("0");
    }
    return lo <= record.number && record.number <= hi;
}

// The splitting of an expression, on views: what stok, sptok and strim do,
// without copying each piece.

/// What is left of a text being split; `done` once the last piece is taken.
struct Remainder {
    std::string_view text;
    bool done = false;
};

/// The next token between runs of characters of `delims` (as stok); the
/// remainder goes on after the delimiter that ends it. False when no token
/// is left.
bool nextToken(Remainder &rest, std::string_view delims, std::string_view &token) {
    if (rest.done) return false;
    size_t start = rest.text.find_first_not_of(delims);
    if (start == std::string_view::npos) {
        rest.done = true;
        return false;
    }
    size_t end = rest.text.find_first_of(delims, start);
    token = rest.text.substr(start, end == std::string_view::npos ? end : end - start);
    if (end == std::string_view::npos) {
        rest.done = true;
    } else {
        rest.text = rest.text.substr(end + 1);
    }
    return true;
}

/// The text before the whole `separator` (as sptok), or all that is left;
/// the remainder goes on after the separator. False once the text is used up.
bool nextPart(Remainder &rest, std::string_view separator, std::string_view &part) {
    if (rest.done) return false;
    size_t at = rest.text.find(separator);
    part = rest.text.substr(0, at);
    if (at == std::string_view::npos) {
        rest.done = true;
    } else {
        rest.text = rest.text.substr(at + separator.size());
    }
    return true;
}

std::string_view trimmed(std::string_view text, std::string_view set) {
    size_t start = text.find_first_not_of(set);
    if (start == std::string_view::npos) return std::string_view();
    return text.substr(start, text.find_last_not_of(set) - start + 1);
}

}  // namespace

bool matchVersionComparator(const VersionRecord &record, std::string_view comparator) {
    size_t start = 0;
    while (start < comparator.size() && isspace(static_cast<unsigned char>(comparator[start]))) {
        start++;
    }
    comparator.remove_prefix(start);

    Capture op, version;
    if (matchVersionPattern(comparator, comparatorPattern(), {nullptr, &op, &version}) <= 0) {
        if (ruxGetLogLevel() >= 5) {
            ruxLogProc("error", 5, "Bad version expression: %s", std::string(comparator).c_str());
        }
        return false;
    }
    std::string_view opText = op ? *op : std::string_view();
    std::string_view versionText = version ? *version : std::string_view();
    if (opText == "~") return matchTilde(record, versionText);
    if (opText == "^") return matchCaret(record, versionText);
    return matchBounds(record, opText, versionText);
}

bool isVersionObjAcceptable(const VersionRecord &record, const char *expression) {
    if (!record.valid) return false;
    if (!expression || !*expression) return true;
    // The patterns normally exist already (parsing compiled them); a record
    // kept across the end of the runtime needs them again.
    compileVersionPatterns();

    std::string normalized = normalizeVersion(expression);
    Remainder alternatives{normalized};
    for (std::string_view alternative; nextToken(alternatives, "||", alternative);) {
        Remainder conjuncts{trimmed(alternative, " \t")};
        bool holds = true;
        for (std::string_view conjunct; nextPart(conjuncts, "&&", conjunct);) {
            size_t hyphen = conjunct.find(" - ");
            if (hyphen != std::string_view::npos) {
                // A hyphen range settles the whole expression.
                return matchDerived(record, {">=", conjunct.substr(0, hyphen)}) &&
                       matchDerived(record, {"<=", conjunct.substr(hyphen + 3)});
            }
            if (!matchVersionComparator(record, conjunct)) {
                holds = false;
                break;
            }
        }
        if (holds) return true;
    }
    return false;
}

bool isVersionAcceptable(const char *versionText, const char *expression) {
    return isVersionObjAcceptable(parseVersion(versionText), expression);
}

}  // namespace version
