// Socket address parsing.
#include "rux/socket.h"

#include "rux/strings.h"

namespace {

/// A port of 1 to 65535 written in decimal digits only; -1 otherwise.
int parsePort(std::string_view text) {
    // The five-character limit keeps the sum at 99999 or less, so int cannot overflow. Empty text
    // fails here, which is how "host:" is rejected.
    if (text.empty() || text.size() > 5) return -1;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535 ? port : -1;
}

bool allDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

int parse(std::string_view text, std::string *ip, int *port, bool *secure, int defaultPort) {
    // The string views below point into this local copy, so it must live until the host is copied
    // into *ip at the end.
    std::string trimmed = strim(text, " \t\r\n", STRIM_BOTH);
    text = trimmed;
    *secure = false;
    size_t scheme = text.find("://");
    if (scheme != std::string_view::npos) {
        std::string name = slower(text.substr(0, scheme));
        if (name == "https") {
            *secure = true;
            defaultPort = 443;
        } else if (name != "http") {
            return -1;
        }
        text.remove_prefix(scheme + 3);
        text = text.substr(0, text.find('/'));
    }
    if (text.empty()) return -1;

    std::string_view host, portText;
    bool hasPort = false;
    if (text.starts_with('[')) {
        size_t close = text.find(']');
        if (close == std::string_view::npos) return -1;
        host = text.substr(1, close - 1);
        std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return -1;
            portText = after.substr(1);
            hasPort = true;
        }
    } else if (size_t colon = text.find(':'); colon == std::string_view::npos) {
        if (allDigits(text)) {
            portText = text;
            hasPort = true;
        } else {
            host = text;
        }
    } else if (text.find(':', colon + 1) != std::string_view::npos) {
        host = text;  // a bare IPv6 address
    } else {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        hasPort = true;
    }
    *port = hasPort ? parsePort(portText) : defaultPort;
    // This also catches a negative defaultPort when the address names no port.
    if (*port < 0) return -1;
    *ip = host == "*" ? std::string() : std::string(host);
    return 0;
}

}  // namespace

int ruxParseSocketAddress(std::string_view address, std::string *ip, int *port, bool *secure,
                          int defaultPort) {
    std::string ipText;
    int portNumber = -1;
    bool isSecure = false;
    // Parsing goes into locals, so the caller's outputs are written only once the result is known
    // and each of them may be null.
    int rc = parse(address, &ipText, &portNumber, &isSecure, defaultPort);
    if (rc < 0) {
        ipText.clear();
        portNumber = -1;
    }
    if (ip) *ip = ipText;
    if (port) *port = portNumber;
    if (secure) *secure = rc == 0 && isSecure;
    return rc;
}
