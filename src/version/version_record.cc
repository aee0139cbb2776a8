// Parsing, normalization, completion and packing of version texts.
#include "version/version_record.h"

#include "version/version_patterns.h"

namespace version {

// Only the ends are trimmed, so a blank, "v" or "=" inside the text stays: " =v1.X " becomes
// "1.x".
std::string normalizeVersion(std::string_view text) {
    std::string out = strim(text, " \tv=", STRIM_BOTH);
    for (char &c : out) {
        if (c == 'X' || c == '*') c = 'x';
    }
    return out;
}

// With filler "0", "1.2-rc" counts two components and a dash at index 3, so ".0" goes between
// "1.2" and "-rc", giving "1.2.0-rc".
std::string completeVersion(std::optional<std::string_view> text, std::string_view filler) {
    std::string_view source = (!text || *text == "*") ? filler : *text;
    size_t components = 1, dash = std::string_view::npos;
    for (size_t i = 0; i < source.size(); i++) {
        if (source[i] == '.') {
            components++;
        } else if (source[i] == '-' && dash == std::string_view::npos) {
            dash = i;
        }
    }
    if (components >= 3) return std::string(source);
    std::string out;
    out.reserve(source.size() + (3 - components) * (filler.size() + 1));
    out.append(source.substr(0, dash));
    for (size_t missing = components; missing < 3; missing++) {
        out += '.';
        out += filler;
    }
    // substr throws for a start past the end, so npos must not reach it here; as a length, in the
    // call above, it takes the whole text.
    if (dash != std::string_view::npos) out += source.substr(dash);
    return out;
}

// For example, "1.2.3" gives 4294967296 + 131072 + 3 = 4295098371.
uint64_t packVersion(std::string_view text) {
    // Signed 32-bit components widened to 64 bits and summed with wrap-around.
    uint64_t packed = 0;
    size_t at = 0;
    for (uint64_t scale : {0x100000000ULL, 0x10000ULL, 1ULL}) {
        // After the last component `at` is one past the size, where substr would throw, so an
        // empty view is read instead.
        std::string_view component = at <= text.size() ? text.substr(at) : std::string_view();
        int32_t value = static_cast<int32_t>(sinteger(component));
        packed += static_cast<uint64_t>(static_cast<int64_t>(value)) * scale;
        // The next component starts after the next "."; a missing one reads 0.
        size_t dot = at;
        while (dot < text.size() && text[dot] != '.') dot++;
        at = dot + 1;
    }
    return packed;
}

VersionRecord parseVersion(const char *text) {
    VersionRecord record;
    record.text = normalizeVersion(text ? text : "0");
    // Only the candidate is completed: "1.2" is matched as "1.2.0", while `text` keeps "1.2".
    std::string candidate = completeVersion(record.text, "0");
    compileVersionPatterns();
    Capture base, prerelease;
    if (matchVersionPattern(candidate, strictVersionPattern(), {nullptr, &base, &prerelease}) > 0 &&
        base) {
        record.base = std::string(*base);
        if (prerelease) record.prerelease = std::string(*prerelease);
        record.number = packVersion(*base);
        record.valid = true;
        // The components are unpacked from the sum, not read from the text, so they agree with
        // `number` after a carry: "1.65536.0" gives major 2, minor 0.
        record.major = static_cast<int32_t>(static_cast<uint32_t>(record.number >> 32));
        record.minor = static_cast<int32_t>((record.number >> 16) & 0xffff);
        record.patch = static_cast<int32_t>(record.number & 0xffff);
    }
    return record;
}

}  // namespace version
