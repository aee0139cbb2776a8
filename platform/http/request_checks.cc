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

int httpHeaderRefusal(const HttpKnownHeaders &known, uint64_t maxBody) {
    const std::string *coding = known.transferEncoding;
    if (coding && slower(strim(*coding, " \t", STRIM_BOTH)) != "chunked") return 501;
    const std::string *length = known.contentLength;
    if (length) {
        if (length->empty() || length->find_first_not_of("0123456789") != std::string::npos) {
            return 400;
        }
        if (length->size() > 18 || static_cast<uint64_t>(sinteger(*length)) > maxBody) {
            return 413;
        }
    }
    return 0;
}
