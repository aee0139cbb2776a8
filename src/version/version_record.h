// Semantic versions as this tool reads them: the parsed record, and the text
// normalization, completion to three components and packing into one 64-bit
// number that parsing and range matching share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rux/strings.h"

namespace version {

/// The parse of one version text, held by value by whoever parsed it.
struct VersionRecord {
    std::string text;     // the normalized input text
    Text base;            // the three-component core; null when not valid
    Text prerelease;      // the suffix with its leading "-"; null when none or not valid
    uint64_t number = 0;  // major * 2^32 + minor * 2^16 + patch; 0 when not valid
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    bool valid = false;  // the strict pattern matched
};

/// The packed value of 65535.0.0: the upper bound of an open range.
inline constexpr uint64_t OPEN_UPPER_BOUND = 0xffff00000000ULL;

/// Trims blanks, tabs, "v" and "=" from both ends and turns every "X" and
/// "*" into "x".
std::string normalizeVersion(std::string_view text);

/// Appends "." and `filler` to the core until the text has three components
/// (every "." counts, a suffix's too). A null text or "*" stands for the
/// filler itself.
std::string completeVersion(std::optional<std::string_view> text, std::string_view filler);

/// Packs the leading numbers of the first three dot-separated components.
/// Each number is taken as a signed 32-bit value and nothing is masked, so a
/// component of 65536 or more carries into the one above. A missing
/// component reads 0.
uint64_t packVersion(std::string_view text);

/// Parses a version text (null reads as "0"). Never fails: a text without a
/// three-number core gives a record with `valid` false.
VersionRecord parseVersion(const char *text);

}  // namespace version
