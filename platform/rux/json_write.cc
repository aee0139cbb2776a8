// The JSON serializer: always strict JSON, whatever relaxed text the tree was
// read from, so that any other tool can read what we write.
#include "rux/files.h"
#include "rux/json.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view s) {
    // A single pass in which i marks the end of what the grammar has accepted so far. "-1.5e3"
    // moves past "-", "1", ".5" and "e3" and ends at n.
    size_t i = 0, n = s.size();
    if (i < n && s[i] == '-') i++;
    if (i >= n || !isDigit(s[i])) return false;
    // A leading zero must stand alone. For "01" the index stops at 1, neither the fraction nor the
    // exponent matches, and the final comparison fails.
    if (s[i] == '0') {
        i++;
    } else {
        while (i < n && isDigit(s[i])) i++;
    }
    if (i < n && s[i] == '.') {
        i++;
        // At least one digit must follow the point, so "1." is refused.
        if (i >= n || !isDigit(s[i])) return false;
        while (i < n && isDigit(s[i])) i++;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < n && (s[i] == '+' || s[i] == '-')) i++;
        if (i >= n || !isDigit(s[i])) return false;
        while (i < n && isDigit(s[i])) i++;
    }
    // Anything left over, such as the "x" in "1x" or a trailing space, makes the text no number.
    return i == n;
}

void writeQuoted(std::string &out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    // The start of the pending stretch of characters that need no escape; such a stretch is copied
    // in one piece. For a"b, the quote at 1 flushes "a", writes the escape and sets run to 2; the
    // "b" is flushed after the loop.
    size_t run = 0;
    for (size_t i = 0; i < s.size(); i++) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 sequences, do not look like negative
        // control characters; they pass through unchanged.
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
        }
    }
    out.append(s.substr(run));
    out += '"';
}

/// Output state: the text so far and whether it is indented.
struct Writer {
    std::string out;
    bool pretty = false;

    // Does nothing in compact mode, so value can call it without testing the mode. Each level is
    // four spaces.
    void newline(int level) {
        if (!pretty) return;
        out += '\n';
        out.append(static_cast<size_t>(level) * 4, ' ');
    }

    // Writes a node and, by recursion, its children; the depth of the tree is the depth of the
    // calls. The level counts the enclosing containers and matters only for indentation.
    void value(const Json &node, int level) {
        switch (node.type) {
            case JsonType::String:
                writeQuoted(out, node.value);
                return;
            case JsonType::Literal:
                // A literal node can hold arbitrary text, so it is tested again. Text such as abc
                // is written in quotes, which keeps the output valid JSON.
                if (ruxIsJsonLiteral(node.value)) {
                    out += node.value;
                } else {
                    writeQuoted(out, node.value);
                }
                return;
            case JsonType::Object:
            case JsonType::Array:
                break;
        }
        bool isObject = node.type == JsonType::Object;
        out += isObject ? '{' : '[';
        bool first = true;
        for (const Json &child : node.children) {
            if (!first) out += ',';
            first = false;
            newline(level + 1);
            if (isObject) {
                writeQuoted(out, child.name);
                out += pretty ? ": " : ":";
            }
            value(child, level + 1);
        }
        // An empty container skips this break and is written as {} or [] on one line, even when
        // indented.
        if (!node.children.empty()) newline(level);
        out += isObject ? '}' : ']';
    }
};

}  // namespace

// The exact spelling counts: "True" is not a literal. Both inferValue and the writer rely on this
// test, so a value stored as a literal on reading a setting is also written without quotes.
bool ruxIsJsonLiteral(std::string_view text) {
    return text == "true" || text == "false" || text == "null" || isJsonNumber(text);
}

std::string ruxJsonToString(const Json &tree, int flags) {
    Writer writer;
    writer.pretty = flags & JSON_PRETTY;
    writer.value(tree, 0);
    // The text is a member, not a local variable, so without the move it would be copied.
    return std::move(writer.out);
}

int ruxSaveJson(const Json &tree, std::string_view path, int flags, int mode) {
    std::string text = ruxJsonToString(tree, flags);
    text += '\n';
    // Any negative result is reduced to -1, any other to 0.
    return ruxReplacePathContents(path, text, mode) < 0 ? -1 : 0;
}
