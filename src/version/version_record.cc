// Parsing, normalization, completion and packing of version texts.
#include "version/version_record.h"

#include <algorithm>

#include "version/version_patterns.h"

namespace version {

std::string normalizeVersion(std::string_view text) {
    std::string out = strim(text, " \tv=", STRIM_BOTH);
    for (char &c : out) {
        if (c == 'X' || c == '*') c = 'x';
    }
    return out;
}

std::string completeVersion(std::optional<std::string_view> text, std::string_view filler) {
    std::string_view source = (!text || *text == "*") ? filler : *text;
    auto components = 1 + std::count(source.begin(), source.end(), '.');
    size_t dash = source.find('-');
    std::string out(source.substr(0, dash));
    for (auto missing = components; missing < 3; missing++) {
        out += '.';
        out += filler;
    }
    if (dash != std::string_view::npos) out += source.substr(dash);
    return out;
}

uint64_t packVersion(std::string_view text) {
    auto next = [](std::string_view s) {
        size_t dot = s.find('.');
        return dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    };
    std::string_view minorText = next(text);
    std::string_view patchText = next(minorText);
    // Signed 32-bit components widened to 64 bits and summed with wrap-around.
    auto widen = [](std::string_view s) {
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(stoi(s))));
    };
    return widen(text) * 0x100000000ULL + widen(minorText) * 0x10000ULL + widen(patchText);
}

VersionRecord parseVersion(const char *text) {
    VersionRecord record;
    record.text = normalizeVersion(text ? text : "0");
    std::string candidate = completeVersion(record.text, "0");
    compileVersionPatterns();
    Capture base, prerelease;
    if (matchVersionPattern(candidate, strictVersionPattern(), {nullptr, &base, &prerelease}) > 0 &&
        base) {
        record.base = std::string(*base);
        if (prerelease) record.prerelease = std::string(*prerelease);
        record.number = packVersion(*base);
        record.valid = true;
        record.major = static_cast<int32_t>(static_cast<uint32_t>(record.number >> 32));
        record.minor = static_cast<int32_t>((record.number >> 16) & 0xffff);
        record.patch = static_cast<int32_t>(record.number & 0xffff);
    }
    return record;
}

}  // namespace version
