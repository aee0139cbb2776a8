// Request head checks, kept apart from the server so that each can be tried
// on a parsed head without a socket.
#include "http/request_checks.h"

#include <array>
#include <cstring>

#include "rux/strings.h"

namespace {

// Characters of a method name (an HTTP token).
bool isTokenChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// The bytes a request target may not hold: controls, space and DEL.
constexpr std::array<bool, 256> kTargetControl = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c <= 0x20; c++) table[c] = true;
    table[0x7f] = true;
    return table;
}();

}  // namespace

HttpKnownHeaders httpKnownHeaders(const HttpFields &headers) {
    static constexpr std::pair<std::string_view, const std::string *HttpKnownHeaders::*>
        kNames[] = {
            {"host", &HttpKnownHeaders::host},
            {"transfer-encoding", &HttpKnownHeaders::transferEncoding},
            {"content-length", &HttpKnownHeaders::contentLength},
            {"content-type", &HttpKnownHeaders::contentType},
        };
    HttpKnownHeaders known;
    for (const auto &[name, value] : headers) {
        for (const auto &[knownName, field] : kNames) {
            if (name == knownName) known.*field = &value;
        }
    }
    return known;
}

int httpMethodRefusal(std::string_view method) {
    if (method.empty()) return 400;
    for (char c : method) {
        if (!isTokenChar(static_cast<unsigned char>(c))) return 400;
    }
    static constexpr std::string_view known[] = {"GET",    "HEAD",  "POST",   "PUT",
                                                 "DELETE", "PATCH", "OPTIONS"};
    for (std::string_view name : known) {
        if (method == name) return 0;
    }
    if (method == "TRACE" || method == "CONNECT") return 405;
    return 501;
}

bool httpTargetHasControl(std::string_view target) {
    bool control = false;
    for (char c : target) control |= kTargetControl[static_cast<unsigned char>(c)];
    return control;
}

size_t httpCountFields(std::string_view text, size_t limit) {
    size_t count = 0;
    size_t start = 0;
    while (start < text.size() && count <= limit) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) count++;
        start = end + 1;
    }
    return count;
}

namespace {

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A transfer coding list: 0 for exactly "chunked" (in any case, as the
// server frames it), 501 for one coding this server does not decode, 400
// for anything else (a list, a coding that is no token, whitespace the
// server would not frame by).
int codingRefusal(std::string_view coding) {
    if (sequalLower(coding, "chunked")) return 0;
    return isToken(coding) ? 501 : 400;
}

// A Content-Length: 0, 400 for anything but decimal digits, 413 above the
// limit.
int lengthRefusal(std::string_view length, uint64_t maxBody) {
    if (length.empty() || length.find_first_not_of("0123456789") != std::string_view::npos) {
        return 400;
    }
    size_t digits = length.find_first_not_of('0');
    if (digits == std::string_view::npos) return 0;
    length.remove_prefix(digits);
    if (length.size() > 18) return 413;
    uint64_t value = 0;
    for (char c : length) value = value * 10 + static_cast<uint64_t>(c - '0');
    return value > maxBody ? 413 : 0;
}

}  // namespace

int httpHeadRefusal(const HttpHead &head, uint64_t maxBody) {
    if (int refusal = httpMethodRefusal(head.method)) return refusal;
    const std::string_view *coding = nullptr;
    const std::string_view *length = nullptr;
    int hosts = 0;
    for (const auto &[name, value] : head.fields) {
        if (!isToken(name)) return 400;
        if (sequalLower(name, "host")) {
            hosts++;
        } else if (sequalLower(name, "transfer-encoding")) {
            if (coding) return 400;
            coding = &value;
        } else if (sequalLower(name, "content-length")) {
            if (length) return 400;
            length = &value;
        }
    }
    if (hosts > 1 || (hosts == 0 && head.version == "HTTP/1.1")) return 400;
    if (coding) {
        if (length || head.version != "HTTP/1.1") return 400;
        return codingRefusal(*coding);
    }
    return length ? lengthRefusal(*length, maxBody) : 0;
}
