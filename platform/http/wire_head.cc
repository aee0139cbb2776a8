// Request head parsing over raw bytes.
#include "http/wire_head.h"

#include <algorithm>
#include <string>

#include "rux/strings.h"

namespace {

// The characters allowed in methods and field names. The ranges are spelled out so that the locale
// plays no part, and bytes from 0x80 up are refused.
bool isTokenChar(unsigned char c) {
    static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && kMarks.find(static_cast<char>(c)) != std::string_view::npos);
}

// A byte a field value may not hold: controls other than the tab, and DEL.
bool isValueControl(unsigned char c) {
    // The parameter is unsigned on purpose: as a signed char, a byte such as 0xE9 would be
    // negative, compare below 0x20 and be refused. Bytes from 0x80 up are allowed in values.
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

// "METHOD SP target SP HTTP/x.y", exactly.
int parseRequestLine(std::string_view line, HttpWireHead *head) {
    size_t first = line.find(' ');
    if (first == std::string_view::npos || first == 0) return 400;
    size_t second = line.find(' ', first + 1);
    // Two blanks in a row would make an empty target and are refused here. A third blank further
    // on ends up in the version and fails its length check.
    if (second == std::string_view::npos || second == first + 1) return 400;
    head->method = line.substr(0, first);
    head->target = line.substr(first + 1, second - first - 1);
    head->version = line.substr(second + 1);
    for (char c : head->method) {
        if (!isTokenChar(static_cast<unsigned char>(c))) return 400;
    }
    if (httpTargetHasControl(head->target)) return 400;
    std::string_view v = head->version;
    // Exactly eight characters with single digits: "HTTP/1.1" passes, while "HTTP/1.10" and
    // "http/1.1" give 400.
    if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || v[6] != '.' || v[5] < '0' || v[5] > '9' ||
        v[7] < '0' || v[7] > '9') {
        return 400;
    }
    // A well-formed version with another major number is 505 rather than 400. Any minor number of
    // version 1 is accepted.
    return v[5] == '1' ? 0 : 505;
}

// "name:" OWS value OWS; a line that starts with a blank is a folded one.
int parseField(std::string_view line, HttpWireHead *head) {
    if (line.empty() || line.front() == ' ' || line.front() == '\t') return 400;
    size_t colon = line.find(':');
    // A blank between name and colon, as in "Host : x", is caught by the token check below, since
    // a blank is not a token character.
    if (colon == std::string_view::npos || colon == 0) return 400;
    std::string_view name = line.substr(0, colon);
    for (char c : name) {
        if (!isTokenChar(static_cast<unsigned char>(c))) return 400;
    }
    std::string_view raw = line.substr(colon + 1);
    // The value is a view into `raw`, which lets the next test compare their ends: for
    // "Content-Length: 5 " the value stops one byte before the line does, and the field is
    // refused. Leading blanks are fine.
    std::string_view value = strimBlanks(raw);
    // Front ends differ on whether blanks after a framing value count: such
    // a field is refused rather than read one way.
    if (value.data() + value.size() != raw.data() + raw.size() &&
        (sequalLower(name, "content-length") || sequalLower(name, "transfer-encoding"))) {
        return 400;
    }
    for (char c : value) {
        if (isValueControl(static_cast<unsigned char>(c))) return 400;
    }
    // Name and value are views into the caller's bytes, so the head is usable only while that
    // buffer stays in place.
    head->fields.emplace_back(name, value);
    return 0;
}

}  // namespace

// Works in two passes: the first finds the end of the head and checks the line ends, the second
// splits the lines. Nothing is remembered between calls, so after Incomplete the caller passes all
// the bytes again with the new ones appended. `*status` is set only for Refused.
HttpHeadState httpParseHead(std::string_view bytes, size_t maxHead, HttpWireHead *head,
                            int *status) {
    size_t start = 0;
    while (bytes.size() >= start + 2 && bytes[start] == '\r' && bytes[start + 1] == '\n') start += 2;
    if (bytes.size() > start && bytes[start] == '\n') {
        *status = 400;
        return HttpHeadState::Refused;
    }
    // Every line must end in CR LF; the head ends at the first empty line.
    size_t lineStart = start;
    size_t lines = 0;
    size_t end = std::string_view::npos;
    // Looks at most one byte past the allowed length, enough to tell a head that is too long
    // without scanning everything received.
    size_t limit = std::min(bytes.size(), start + maxHead + 1);
    for (size_t i = start; i < limit; i++) {
        char c = bytes[i];
        // A CR that is the last byte so far is let through, because its LF may still be on the
        // way; the next call judges it.
        if (c == '\0' || (c == '\n' && (i == 0 || bytes[i - 1] != '\r')) ||
            (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] != '\n')) {
            *status = 400;
            return HttpHeadState::Refused;
        }
        if (c != '\n') continue;
        // An LF just one byte after the line start means the line held only its CR. For "GET /
        // HTTP/1.1" the first LF is at 15, the next line starts at 16, the LF at 17 ends the head,
        // and its length is 18.
        if (i == lineStart + 1 && lines > 0) {
            end = i + 1;
            break;
        }
        lines++;
        lineStart = i + 1;
    }
    if (end == std::string_view::npos || end - start > maxHead) {
        // Still within the limit, so more bytes may complete it. Beyond it, the status depends on
        // whether the request line had ended.
        if (bytes.size() - start <= maxHead) return HttpHeadState::Incomplete;
        *status = lines == 0 ? 414 : 431;
        return HttpHeadState::Refused;
    }
    head->fields.clear();
    // Counted from the start of `bytes`, skipped empty lines included, so it is also where the
    // body begins.
    head->length = end;
    std::string_view text = bytes.substr(start, end - start - 4);  // without the last two line ends
    size_t lineEnd = text.find("\r\n");
    if (int refusal = parseRequestLine(text.substr(0, lineEnd), head)) {
        *status = refusal;
        return HttpHeadState::Refused;
    }
    // `lineEnd` is the line end before the next field; npos means the last line has been handled.
    // A head without fields skips the loop.
    while (lineEnd != std::string_view::npos) {
        size_t from = lineEnd + 2;
        lineEnd = text.find("\r\n", from);
        std::string_view line =
            text.substr(from, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - from);
        if (int refusal = parseField(line, head)) {
            *status = refusal;
            return HttpHeadState::Refused;
        }
    }
    return HttpHeadState::Complete;
}

HttpBodyFraming httpBodyFraming(const HttpHead &head) {
    HttpBodyFraming framing;
    for (const auto &[name, value] : head.fields) {
        if (sequalLower(name, "transfer-encoding")) {
            framing.chunked = true;
        } else if (sequalLower(name, "content-length")) {
            uint64_t length = 0;
            // Digits are taken without a check, so httpHeadRefusal must have passed the head
            // first. "120" builds up as 1, 12, 120.
            for (char c : value) length = length * 10 + static_cast<uint64_t>(c - '0');
            framing.length = length;
        }
    }
    // Chunked framing wins over a length, whichever field came first.
    if (framing.chunked) framing.length = 0;
    return framing;
}

namespace {

// Whether the comma-separated list of `head`'s "name" fields holds `token`.
bool listHolds(const HttpHead &head, std::string_view name, std::string_view token) {
    // Repeated fields count as one list, so every field of that name is searched. Tokens match
    // whole and without regard to case: "Keep-Alive, Upgrade" holds "upgrade" but not "keep".
    for (const auto &[field, value] : head.fields) {
        if (!sequalLower(field, name)) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            size_t comma = rest.find(',');
            if (sequalLower(strimBlanks(rest.substr(0, comma)), token)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool httpKeepsAlive(const HttpHead &head) {
    if (head.version == "HTTP/1.0") return listHolds(head, "connection", "keep-alive");
    return !listHolds(head, "connection", "close");
}

bool httpExpectsContinue(const HttpHead &head) {
    return head.version != "HTTP/1.0" && listHolds(head, "expect", "100-continue");
}

// One pass, whose output is not decoded again: "%41" gives "A" (4 * 16 + 1 = 65), while "%2541"
// gives "%41". A "+" stays a plus, and "%00" puts a NUL byte into the result.
std::string httpPercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        // The bound makes sure both digits exist before they are read, so a "%4" at the end of the
        // text is copied as it is.
        int high = i + 2 < text.size() && text[i] == '%' ? hexValue(text[i + 1]) : -1;
        int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
