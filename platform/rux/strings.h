// String helpers of the runtime. Text that may be absent is std::optional:
// an absent text differs from an empty one (two absent texts match).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Text = std::optional<std::string>;

/// printf-style formatting into a new string.
std::string sfmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string sfmtv(const char *fmt, va_list args);

/// Exact comparison; two nulls match, null never matches a text.
bool smatch(const char *a, const char *b);
bool smatch(const Text &a, const Text &b);
inline bool smatch(const Text &a, const char *b) { return smatch(a ? a->c_str() : nullptr, b); }

/// Byte-wise comparison as unsigned bytes: negative, 0 or positive.
int scmp(std::string_view a, std::string_view b);

bool sstarts(std::string_view s, std::string_view prefix);
bool sends(std::string_view s, std::string_view suffix);
bool scontains(std::string_view s, std::string_view part);

/// Text before the first character of `delims`; `rest` gets the text after it
/// ("" when there is no delimiter).
std::string ssplit(std::string_view s, std::string_view delims, std::string *rest);

/// Successive tokens separated by any run of characters in `delims`: returns
/// the next token of `s` (null when none is left) and sets `rest` after it.
Text stok(const Text &s, std::string_view delims, Text *rest);

/// Ends `s` at the whole `separator`: returns the text before it (or all of
/// `s`) and sets `rest` to the text after it, null when it is absent.
Text sptok(const Text &s, std::string_view separator, Text *rest);

enum { STRIM_BOTH = 0, STRIM_START = 1, STRIM_END = 2 };
/// Removes characters of `set` from the ends named by `where`.
std::string strim(std::string_view s, std::string_view set, int where);

/// First letter in upper case.
std::string stitle(std::string_view s);
std::string slower(std::string_view s);
/// True when `text` equals `lower` (already lower case) ignoring ASCII case;
/// no copy, for the per-request header checks.
bool sequalLower(std::string_view text, std::string_view lower);
/// `text` without the spaces and tabs at either end (a view into it).
std::string_view strimBlanks(std::string_view text);
std::string supper(std::string_view s);

/// Replaces every occurrence of `pattern`.
std::string sreplace(std::string_view s, std::string_view pattern, std::string_view replacement);

/// Leading decimal number (optional sign, then digits); 0 when none.
int64_t sinteger(std::string_view s);

/// True when the text is an optional sign followed by one or more digits only.
bool snumber(std::string_view s);

/// Zeroes a string's bytes in place (for secrets), then empties it.
void serase(std::string &s);

/// Replaces each "${key}" with the key's value; unknown keys are left as they are.
std::string stemplate(std::string_view text, const std::map<std::string, std::string> &tokens);

/// Splits on any character of `delims`, dropping empty pieces.
std::vector<std::string> ssplitAll(std::string_view s, std::string_view delims);

/// Joins items with a separator.
std::string sjoinList(const std::vector<std::string> &items, std::string_view separator);
