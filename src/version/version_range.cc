// Range matching: expressions split into alternatives and conjuncts, and
// comparators turned into packed lower and upper bounds.
#include "version/version_range.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "rux/log.h"
#include "version/version_patterns.h"

namespace version {

namespace {

std::string join(std::string_view op, std::string_view version) {
    std::string out;
    out.reserve(op.size() + version.size());
    out.append(op);
    out.append(version);
    return out;
}

/// Both derived comparators must hold; the second is tried only when the
/// first does.
bool matchBetween(const VersionRecord &record, std::string_view lowOp, std::string_view low,
                  std::string_view highOp, std::string_view high) {
    return matchVersionComparator(record, join(lowOp, low)) &&
           matchVersionComparator(record, join(highOp, high));
}

/// "~": three components allow the last to grow; fewer are a wildcard range.
bool matchTilde(const VersionRecord &record, std::string_view version) {
    auto components = 1 + std::count(version.begin(), version.end(), '.');
    if (components != 3) return matchVersionComparator(record, completeVersion(version, "x"));
    std::string upper(version.substr(0, version.rfind('.')));
    upper += ".65535";
    size_t dash = version.find('-');
    if (dash != std::string_view::npos) upper += version.substr(dash);
    return matchBetween(record, ">=", version, "<", upper);
}

/// "^": the first non-zero digit, in whichever component it stands, is the
/// one that may not grow. Without one the range is empty.
bool matchCaret(const VersionRecord &record, std::string_view version) {
    std::string upper(version);
    uint64_t multiplier = 1ULL << 32;
    for (size_t i = 0; i < version.size(); i++) {
        char c = version[i];
        if (c == '.') {
            multiplier >>= 16;
        } else if (c >= '1' && c <= '9') {
            uint64_t number = static_cast<uint64_t>(stoi(version.substr(i)));
            uint64_t product = (number + 1) * multiplier;
            upper = sfmt("%d.%d.%d", static_cast<int>((product >> 32) & 0xffff),
                         static_cast<int>((product >> 16) & 0xffff),
                         static_cast<int>(product & 0xffff));
            size_t dash = version.find('-');
            if (dash != std::string_view::npos) upper += version.substr(dash);
            break;
        }
    }
    return matchBetween(record, ">=", version, "<", upper);
}

/// A version with a prerelease passes only a comparator whose suffix is not
/// below its own; a bare "-" suffix admits every prerelease.
bool passesPrereleaseGate(const VersionRecord &record, const Capture &suffix) {
    if (!record.prerelease) return true;
    if (!suffix) return false;
    const std::string &prerelease = *record.prerelease;
    if (snumber(prerelease)) return stoi(*suffix) >= stoi(prerelease);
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
        return matchBetween(record, ">=", sreplace(completed, "x", "0"), "<",
                            sreplace(completed, "x", "65535"));
    }

    uint64_t lo = 0, hi = OPEN_UPPER_BOUND;
    // Wildcards are filled from the core, which starts at its first digit:
    // blanks after the operator (">= 1.x") must not read as a major of 0.
    auto packed = [&](std::string_view filler) {
        return wildcard ? packVersion(sreplace(coreText, "x", filler)) : packVersion(coreText);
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

    Text alternatives = normalizeVersion(expression);
    for (Text alternative = stok(alternatives, "||", &alternatives); alternative;
         alternative = stok(alternatives, "||", &alternatives)) {
        Text conjuncts = strim(*alternative, " \t", STRIM_BOTH);
        bool holds = true;
        for (Text conjunct = sptok(conjuncts, "&&", &conjuncts); conjunct;
             conjunct = sptok(conjuncts, "&&", &conjuncts)) {
            if (scontains(*conjunct, " - ")) {
                Text high;
                Text low = sptok(conjunct, " - ", &high);
                return matchBetween(record, ">=", *low, "<=", high ? *high : std::string());
            }
            if (!matchVersionComparator(record, *conjunct)) {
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
