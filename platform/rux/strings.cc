// String helpers of the runtime.
#include "rux/strings.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Formats in two passes: the first only measures, the second writes into a string of exactly that
// size. A va_list can't be read twice, so the measuring pass works on a copy and leaves `args` for
// the real one.
std::string sfmtv(const char *fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // Covers both a formatting error (negative) and an empty result (0); callers get "" either
    // way.
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    // The extra byte is for the terminator, which lands on the string's own closing null. Without
    // it vsnprintf would cut off the last character.
    vsnprintf(out.data(), out.size() + 1, fmt, args);
    return out;
}

std::string sfmt(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = sfmtv(fmt, args);
    va_end(args);
    return out;
}

bool smatch(const char *a, const char *b) {
    // With at least one side null, the pointers are equal only when both are, and strcmp never
    // sees a null.
    if (!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

bool smatch(const Text &a, const Text &b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

int scmp(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        // Plain char may be signed, which would sort bytes from 0x80 up before ASCII.
        auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // One text is a prefix of the other here, and the shorter sorts first: "ab" before "abc".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool sstarts(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool sends(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool scontains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// Ends at a single delimiter, so "a,,b" split at "," gives "a" and leaves ",b". `rest` must not be
// the string that `s` views, since it is changed before the returned text is copied.
std::string ssplit(std::string_view s, std::string_view delims, std::string *rest) {
    size_t at = s.find_first_of(delims);
    if (at == std::string_view::npos) {
        if (rest) rest->clear();
        return std::string(s);
    }
    if (rest) *rest = std::string(s.substr(at + 1));
    return std::string(s.substr(0, at));
}

// Leading delimiters are skipped, but only one is taken after the token: "  a  b" gives "a" and
// leaves " b". After "a " the rest is "" rather than null, and the next call returns null. The
// token is copied before `rest` is set, so both may be the same object.
Text stok(const Text &s, std::string_view delims, Text *rest) {
    if (!s) {
        if (rest) *rest = std::nullopt;
        return std::nullopt;
    }
    std::string_view v(*s);
    size_t start = v.find_first_not_of(delims);
    if (start == std::string_view::npos) {
        if (rest) *rest = std::nullopt;
        return std::nullopt;
    }
    size_t end = v.find_first_of(delims, start);
    std::string token(v.substr(start, end == std::string_view::npos ? v.npos : end - start));
    if (rest) {
        if (end == std::string_view::npos) {
            *rest = std::nullopt;
        } else {
            *rest = std::string(v.substr(end + 1));
        }
    }
    return token;
}

Text sptok(const Text &s, std::string_view separator, Text *rest) {
    if (!s) {
        if (rest) *rest = std::nullopt;
        return std::nullopt;
    }
    // An empty separator counts as absent; find would match it at 0 and a caller's loop would
    // never advance.
    size_t at = separator.empty() ? std::string::npos : s->find(separator);
    if (at == std::string::npos) {
        std::string token = *s;
        if (rest) *rest = std::nullopt;
        return token;
    }
    std::string token = s->substr(0, at);
    if (rest) *rest = s->substr(at + separator.size());
    return token;
}

std::string strim(std::string_view s, std::string_view set, int where) {
    if (where == STRIM_BOTH || where == STRIM_START) {
        size_t start = s.find_first_not_of(set);
        // When every character is in `set` the view becomes empty, and the end trim below leaves
        // it so.
        s = start == std::string_view::npos ? std::string_view() : s.substr(start);
    }
    if (where == STRIM_BOTH || where == STRIM_END) {
        size_t end = s.find_last_not_of(set);
        s = end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
    }
    return std::string(s);
}

std::string stitle(std::string_view s) {
    std::string out(s);
    if (!out.empty()) out[0] = static_cast<char>(toupper(static_cast<unsigned char>(out[0])));
    return out;
}

std::string slower(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only `text` is folded, so a capital in `lower` never matches. Bytes outside A-Z are compared as
// they are, whatever the locale.
bool sequalLower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != lower[i]) return false;
    }
    return true;
}

std::string_view strimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string supper(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string sreplace(std::string_view s, std::string_view pattern, std::string_view replacement) {
    // An empty pattern would be found at `pos` each time without moving it, and the loop would not
    // end.
    if (pattern.empty()) return std::string(s);
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t at = s.find(pattern, pos);
        if (at == std::string_view::npos) break;
        out.append(s.substr(pos, at - pos));
        out.append(replacement);
        // Continues behind the match, so replacements aren't searched again: "aaa" with "aa"
        // replaced by "a" gives "aa".
        pos = at + pattern.size();
    }
    out.append(s.substr(pos));
    return out;
}

int64_t sinteger(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        i++;
    }
    // Accumulate unsigned so that overlong digit runs wrap instead of overflowing.
    uint64_t value = 0;
    // Stops at the first non-digit: "12px" gives 12, and " 5" gives 0 because blanks aren't
    // skipped.
    for (; i < s.size() && isdigit(static_cast<unsigned char>(s[i])); i++) {
        value = value * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    // Negates in unsigned arithmetic, so the lowest int64_t value also comes out right.
    return static_cast<int64_t>(negative ? (~value + 1) : value);
}

// Checks the form only, not whether the value fits sinteger's range.
bool snumber(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
    if (i == s.size()) return false;
    for (; i < s.size(); i++) {
        if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

void serase(std::string &s) {
    // Volatile keeps the compiler from dropping stores that nothing reads afterwards. They must
    // come before clear(), which sets the size to 0.
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); i++) p[i] = 0;
    s.clear();
    s.shrink_to_fit();
}

// In "Hi ${x}!" `at` is 3 and `close` 6, so the key is the one character at 5 and copying resumes
// at 7. Inserted values aren't expanded again.
std::string stemplate(std::string_view text, const std::map<std::string, std::string> &tokens) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t at = text.find("${", pos);
        if (at == std::string_view::npos) break;
        size_t close = text.find('}', at + 2);
        // An unclosed "${" is left to the final append, which copies it as plain text.
        if (close == std::string_view::npos) break;
        out.append(text.substr(pos, at - pos));
        std::string key(text.substr(at + 2, close - at - 2));
        auto it = tokens.find(key);
        if (it != tokens.end()) {
            out.append(it->second);
        } else {
            out.append(text.substr(at, close - at + 1));
        }
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

std::vector<std::string> ssplitAll(std::string_view s, std::string_view delims) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t at = s.find_first_of(delims, pos);
        // Treating the end as a delimiter handles the last piece like the others; `pos` then
        // becomes size + 1 and ends the loop.
        if (at == std::string_view::npos) at = s.size();
        // Drops empty pieces: ":a::b" gives "a" and "b". ruxFindProgram relies on this to skip
        // empty path entries.
        if (at > pos) out.emplace_back(s.substr(pos, at - pos));
        pos = at + 1;
    }
    return out;
}

std::string sjoinList(const std::vector<std::string> &items, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); i++) {
        // Empty items still get their separator, so ssplitAll doesn't restore such a list.
        if (i) out.append(separator);
        out.append(items[i]);
    }
    return out;
}
