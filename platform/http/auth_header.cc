// The shape of Authorization headers: scheme, Digest parameters, Basic token.
#include "http/auth_header.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "rux/strings.h"

namespace {

// Takes an Authorization header apart: first the scheme, then the rest as a Digest parameter list
// or a Basic token. httpSplitCredentials comes first, and the `rest` it gives is a view into the
// header, which must stay alive while it is read. The Digest parser walks that view with one
// position, which skipBlanks and readValue move forward. For Basic, httpIsBase64Token must accept
// the token before httpDecodeBasic reads it.
constexpr const char *kDigestRequired[] = {"username", "realm", "nonce", "uri",
                                           "response", "qop",   "nc",    "cnonce"};

bool isTokenChar(char c) {
    // The cast is needed because isalnum is undefined for negative values, which bytes above 0x7f
    // have where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void skipBlanks(std::string_view text, size_t *at) {
    while (*at < text.size() && (text[*at] == ' ' || text[*at] == '\t')) (*at)++;
}

// A token or a quoted string at `*at`; false for an open quote or nothing.
bool readValue(std::string_view text, size_t *at, std::string *value) {
    value->clear();
    if (*at < text.size() && text[*at] == '"') {
        for (size_t i = *at + 1; i < text.size(); i++) {
            char c = text[i];
            if (c == '\\') {
                // A backslash stands for the character after it, so "a\"b" reads as a"b; one at
                // the very end has nothing to escape and fails.
                if (++i == text.size()) return false;
                *value += text[i];
            } else if (c == '"') {
                *at = i + 1;
                return true;
            } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                return false;
            } else {
                *value += c;
            }
        }
        return false;
    }
    size_t start = *at;
    while (*at < text.size() && isTokenChar(text[*at])) (*at)++;
    *value = std::string(text.substr(start, *at - start));
    // An unquoted value must have at least one character, while an empty quoted one is accepted
    // here and refused later if the parameter is required.
    return !value->empty();
}

bool isHex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == text.npos;
}

}  // namespace

bool httpSplitCredentials(std::string_view header, std::string *scheme, std::string_view *rest) {
    if (header.empty() || header.size() > HTTP_AUTH_HEADER_MAX) return false;
    size_t end = 0;
    while (end < header.size() && isTokenChar(header[end])) end++;
    if (end == 0) return false;
    *scheme = slower(header.substr(0, end));
    // A scheme with nothing after it still succeeds with an empty rest, which both the Digest
    // parser and httpIsBase64Token refuse.
    size_t at = end;
    skipBlanks(header, &at);
    *rest = header.substr(at);
    return true;
}

bool httpParseDigestParams(std::string_view rest, std::map<std::string, std::string> *params) {
    params->clear();
    size_t at = 0;
    while (true) {
        skipBlanks(rest, &at);
        size_t start = at;
        while (at < rest.size() && isTokenChar(rest[at])) at++;
        if (at == start) return false;
        std::string name = slower(rest.substr(start, at - start));
        skipBlanks(rest, &at);
        if (at >= rest.size() || rest[at] != '=') return false;
        at++;
        skipBlanks(rest, &at);
        std::string value;
        if (!readValue(rest, &at, &value)) return false;
        // Names are already in lower case, so "Realm" and "realm" count as the same name given
        // twice.
        if (!params->emplace(name, value).second) return false;
        skipBlanks(rest, &at);
        if (at == rest.size()) break;
        if (rest[at] != ',') return false;
        at++;
        skipBlanks(rest, &at);
        if (at == rest.size()) break;  // a trailing comma
    }
    for (const char *name : kDigestRequired) {
        auto it = params->find(name);
        if (it == params->end() || it->second.empty()) return false;
    }
    // checkDigest converts nc without a check of its own and relies on this one.
    const std::string &nc = params->at("nc");
    return params->at("qop") == "auth" && nc.size() == 8 && isHex(nc);
}

bool httpIsBase64Token(std::string_view token) {
    if (token.empty() || token.size() % 4 != 0) return false;
    size_t padding = 0;
    while (padding < 2 && token[token.size() - 1 - padding] == '=') padding++;
    for (size_t i = 0; i < token.size() - padding; i++) {
        char c = token[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
    }
    return true;
}

bool httpDecodeBasic(std::string_view token, std::string *user, std::string *password) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    uint32_t bits = 0;
    int held = 0;
    for (char c : token) {
        if (c == '=') break;
        size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos) return false;
        // Each character adds 6 bits, and a byte is taken off the top whenever 8 or more are held.
        // For "YTpi", Y (24) and T (19) give 12 bits, of which the upper 8 are 97, "a", and 4 stay
        // held; the whole token decodes to "a:b". Older bits shifted out on the left have already
        // been used.
        bits = bits << 6 | static_cast<uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            text += static_cast<char>((bits >> held) & 0xff);
        }
    }
    // Only the first colon separates, so a password may contain more: "a:b:c" is user "a" with
    // password "b:c".
    size_t colon = text.find(':');
    bool found = colon != std::string::npos;
    if (found) {
        *user = text.substr(0, colon);
        *password = text.substr(colon + 1);
    }
    // The decoded text holds the password, so it is wiped whether or not a colon was found.
    explicit_bzero(text.data(), text.size());
    return found;
}
