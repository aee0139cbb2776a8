// The relaxed-JSON parser: strict JSON plus unquoted keys and list words,
// single-quoted strings, trailing commas and comments. It reads the text once,
// never past its end, and stops at the first fault with its line and column.
#include <cstdint>
#include <unordered_map>

#include "rux/json.h"

namespace {

// Deep enough for any configuration, shallow enough that hostile input
// cannot exhaust the stack of the recursive descent.
constexpr int kMaxDepth = 512;

// Objects with more members than this get a hash index while they are read,
// so that the duplicate-key check stays linear on large objects.
constexpr size_t kIndexFrom = 16;

// Form feed and vertical tab count as blanks too, beyond the four that strict JSON allows.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/// Reading state of one text: the position and the first fault found.
struct Parser {
    // The view is borrowed, so the text must outlive the parser. Methods that return bool give
    // false only after `fail` has filled `error`, and their callers pass that false straight up,
    // so the first fault is the one reported.
    std::string_view text;
    size_t pos = 0;
    std::string error;

    bool atEnd() const { return pos >= text.size(); }
    // Past the end this gives a NUL, which matches none of the characters it is compared with, so
    // lookahead needs no length check of its own.
    char peek(size_t ahead = 0) const {
        return pos + ahead < text.size() ? text[pos + ahead] : '\0';
    }

    // Characters of an unquoted key or list word. A slash is one unless it
    // starts a comment.
    bool isWordChar(size_t at) const {
        // The cast keeps bytes from 0x80 up out of the control range, so UTF-8 text can stand
        // unquoted. `at` must be inside the text.
        auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c == 0x7f || c == ' ') return false;
        switch (c) {
            case ',':
            case ':':
            case '[':
            case ']':
            case '{':
            case '}':
            case '"':
            case '\'':
                return false;
            case '/':
                // So "a/b" is one word, while "a//b" is the word "a" followed by a comment.
                return !(at + 1 < text.size() && (text[at + 1] == '/' || text[at + 1] == '*'));
            default:
                return true;
        }
    }

    bool fail(size_t at, const std::string &what) {
        int line = 1, column = 1;
        for (size_t i = 0; i < at && i < text.size(); i++) {
            if (text[i] == '\n') {
                line++;
                column = 1;
            } else {
                column++;
            }
        }
        error = sfmt("line %d, column %d: %s", line, column, what.c_str());
        return false;
    }

    // Bytes outside printable ASCII are shown in hexadecimal, so a control byte or part of a UTF-8
    // sequence never lands raw in the message. `at` must be inside the text.
    std::string describe(size_t at) const {
        auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7f) return sfmt("'%c'", c);
        return sfmt("byte 0x%02x", c);
    }

    // A fault at the current position where `expected` should have been.
    bool unexpected(const char *expected) {
        // The end must be tested first, because `describe` reads the character at `pos`.
        if (atEnd()) return fail(pos, "unexpected end of input");
        return fail(pos, sfmt("expected %s but found %s", expected, describe(pos).c_str()));
    }

    // Skips blanks and comments.
    bool skipSpace() {
        while (!atEnd()) {
            char c = text[pos];
            if (isBlank(c)) {
                pos++;
            } else if (c == '/' && peek(1) == '/') {
                size_t end = text.find('\n', pos);
                // A line comment on the last line has no line break to find and runs to the end of
                // the text.
                pos = end == std::string_view::npos ? text.size() : end + 1;
            } else if (c == '/' && peek(1) == '*') {
                size_t end = text.find("*/", pos + 2);
                if (end == std::string_view::npos) return fail(pos, "unterminated comment");
                pos = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // Takes the longest run of word characters and leaves `pos` on the first character after it.
    // The run is empty when `pos` is not on a word character, so callers test that first.
    std::string_view word() {
        size_t start = pos;
        while (!atEnd() && isWordChar(pos)) pos++;
        return text.substr(start, pos - start);
    }

    // Four hexadecimal digits after "\u" at `at`, or -1.
    long hex4(size_t at) const {
        // Checked before the loop, so the digits can be read without further bounds tests.
        if (at + 4 > text.size()) return -1;
        long value = 0;
        for (size_t i = at; i < at + 4; i++) {
            char c = text[i];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    // Splits the code point into six-bit groups behind a lead byte that tells the length: 0xe9
    // becomes 0xc3 0xa9, and 0x20ac becomes 0xe2 0x82 0xac. Surrogates are rejected by `escape`
    // before they get here.
    static void appendUtf8(std::string &out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    // The escape at `pos` (a backslash); appends its text and moves past it.
    bool escape(std::string &out, size_t quoteAt) {
        size_t at = pos;
        if (at + 1 >= text.size()) return fail(quoteAt, "unterminated string");
        char c = text[at + 1];
        // Moves past the two-character escape now, so the simple cases only append and return;
        // `at` still marks the backslash for error positions.
        pos = at + 2;
        switch (c) {
            case 'n':
                out += '\n';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case '"':
            case '\'':
            case '\\':
            case '/':
                out += c;
                return true;
            case 'u':
                break;
            default:
                // A backslash does not continue a string over a line break, so this is reported at
                // the opening quote like any other unclosed string.
                if (c == '\n' || c == '\r') return fail(quoteAt, "unterminated string");
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
                    return fail(at, "invalid escape");
                }
                return fail(at, sfmt("invalid escape '\\%c'", c));
        }
        long cp = hex4(at + 2);
        if (cp < 0) return fail(at, "invalid \\u escape");
        // Must precede the surrogate test, which peeks from `pos` for the second half of the pair.
        pos = at + 6;
        // A low half is valid only after a high half, and that case consumes it below, so one met
        // here stands alone.
        if (cp >= 0xdc00 && cp <= 0xdfff) return fail(at, "unpaired surrogate in \\u escape");
        if (cp >= 0xd800 && cp <= 0xdbff) {
            long low = peek() == '\\' && peek(1) == 'u' ? hex4(pos + 2) : -1;
            if (low < 0xdc00 || low > 0xdfff) return fail(at, "unpaired surrogate in \\u escape");
            pos += 6;
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        appendUtf8(out, static_cast<uint32_t>(cp));
        return true;
    }

    // A string in double or single quotes at `pos`. A string ends on its
    // line: a line break before the closing quote makes it unterminated.
    bool string(std::string &out) {
        size_t quoteAt = pos;
        char quote = text[pos++];
        for (;;) {
            // Plain text is appended a run at a time. The other kind of quote and raw tabs are
            // ordinary characters here.
            size_t run = pos;
            while (!atEnd() && text[pos] != quote && text[pos] != '\\' && text[pos] != '\n' &&
                   text[pos] != '\r') {
                pos++;
            }
            out.append(text.substr(run, pos - run));
            if (atEnd() || text[pos] == '\n' || text[pos] == '\r') {
                return fail(quoteAt, "unterminated string");
            }
            if (text[pos] == quote) {
                pos++;
                return true;
            }
            if (!escape(out, quoteAt)) return false;
        }
    }

    // Expects `pos` on the first character of the value, with blanks already skipped, and `out` to
    // be a fresh node, since string text is appended to it. `depth` is the level this value stands
    // at, 1 for the root.
    bool value(Json &out, int depth) {
        if (atEnd()) return unexpected("a value");
        char c = text[pos];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"' || c == '\'') {
            out.type = JsonType::String;
            return string(out.value);
        }
        // The word is kept as text without checking that it is a number or keyword, so 12abc is
        // accepted as a Literal. A quoted "5" is a String and a bare 5 a Literal.
        if (isWordChar(pos)) {
            out.type = JsonType::Literal;
            out.value = std::string(word());
            return true;
        }
        return unexpected("a value");
    }

    // Checks the depth before stepping over the bracket, so the fault points at the bracket
    // itself. With the root at level 1, 512 nested containers parse and the 513th fails.
    bool enter(int depth) {
        if (depth > kMaxDepth) return fail(pos, sfmt("nesting deeper than %d levels", kMaxDepth));
        pos++;
        return true;
    }

    bool object(Json &out, int depth) {
        out.type = JsonType::Object;
        if (!enter(depth)) return false;
        // Stays empty for small objects; `add` fills it once the object has outgrown the linear
        // search.
        std::unordered_map<std::string, size_t> index;
        for (;;) {
            if (!skipSpace()) return false;
            // Testing for the brace at the top of each round accepts both an empty object and a
            // trailing comma. A lone comma, as in "{,}", is still a fault because it cannot start
            // a key.
            if (!atEnd() && text[pos] == '}') {
                pos++;
                return true;
            }
            Json member;
            if (!atEnd() && (text[pos] == '"' || text[pos] == '\'')) {
                if (!string(member.name)) return false;
            } else if (!atEnd() && isWordChar(pos)) {
                member.name = std::string(word());
            } else {
                return unexpected("a key or '}'");
            }
            if (!skipSpace()) return false;
            if (atEnd() || text[pos] != ':') return unexpected("':'");
            pos++;
            if (!skipSpace() || !value(member, depth + 1)) return false;
            add(out.children, index, std::move(member));
            if (!skipSpace()) return false;
            if (!atEnd() && text[pos] == ',') {
                pos++;
            } else if (!atEnd() && text[pos] == '}') {
                pos++;
                return true;
            } else {
                return unexpected("',' or '}'");
            }
        }
    }

    // Adds a member; a later duplicate replaces the earlier one in its place.
    static void add(std::vector<Json> &members, std::unordered_map<std::string, size_t> &index,
                    Json member) {
        // Up to 16 members are searched directly, which costs no hashing or allocation for the
        // index.
        if (members.size() < kIndexFrom) {
            for (Json &old : members) {
                if (old.name == member.name) {
                    old = std::move(member);
                    return;
                }
            }
        } else {
            // Built once, when a member arrives and 16 are already stored. The index holds
            // positions and copies of the names, so it stays valid when the vector reallocates.
            if (index.empty()) {
                for (size_t i = 0; i < members.size(); i++) index.emplace(members[i].name, i);
            }
            // Tries to claim the next free position for the name. When the name is already known,
            // `it` gives the earlier member's position, and overwriting that member leaves the
            // index correct.
            auto [it, added] = index.emplace(member.name, members.size());
            if (!added) {
                members[it->second] = std::move(member);
                return;
            }
        }
        members.push_back(std::move(member));
    }

    bool array(Json &out, int depth) {
        out.type = JsonType::Array;
        if (!enter(depth)) return false;
        for (;;) {
            if (!skipSpace()) return false;
            // Also reached after a comma, so "[1,]" holds one item, while "[,]" fails in `value`.
            if (!atEnd() && text[pos] == ']') {
                pos++;
                return true;
            }
            Json item;
            if (!value(item, depth + 1)) return false;
            out.children.push_back(std::move(item));
            if (!skipSpace()) return false;
            if (!atEnd() && text[pos] == ',') {
                pos++;
            } else if (!atEnd() && text[pos] == ']') {
                pos++;
                return true;
            } else {
                return unexpected("',' or ']'");
            }
        }
    }

    bool document(Json &root) {
        // Skips a UTF-8 byte order mark, whose bytes would otherwise be read as the start of a
        // word.
        if (text.starts_with("\xef\xbb\xbf")) pos = 3;
        // The root may be any value, not just an object. Text with only blanks and comments fails
        // in `value` as an unexpected end of input.
        if (!skipSpace() || !value(root, 1) || !skipSpace()) return false;
        // A second value after the root, as in "1 2", is a fault instead of being silently
        // dropped.
        if (!atEnd()) {
            return fail(pos, sfmt("expected end of input but found %s", describe(pos).c_str()));
        }
        return true;
    }
};

}  // namespace

// A partly built tree is discarded on failure. The returned tree holds its own copies of names and
// values, so it does not depend on `text` staying alive. On success `error` is cleared, so an old
// message does not linger.
std::optional<Json> ruxParseJsonEx(std::string_view text, std::string *error) {
    Parser parser;
    parser.text = text;
    Json root;
    if (!parser.document(root)) {
        if (error) *error = parser.error;
        return std::nullopt;
    }
    if (error) error->clear();
    return root;
}

std::optional<Json> ruxParseJson(std::string_view text) {
    return ruxParseJsonEx(text, nullptr);
}
