// Fuzz target for the shape checks of Authorization headers: no input
// crashes them, an accepted Digest header holds every field a qop=auth
// response needs, and an accepted Basic token is whole base64.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "http/auth_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view header(reinterpret_cast<const char *>(data), size);
    std::string scheme;
    std::string_view rest;
    if (!httpSplitCredentials(header, &scheme, &rest)) return 0;
    if (scheme.empty() || header.size() > HTTP_AUTH_HEADER_MAX) abort();
    std::map<std::string, std::string> params;
    if (httpParseDigestParams(rest, &params)) {
        for (const char *name : {"username", "realm", "nonce", "uri", "response", "cnonce"}) {
            if (params[name].empty()) abort();
        }
        if (params["qop"] != "auth" || params["nc"].size() != 8) abort();
    }
    if (httpIsBase64Token(rest) && (rest.empty() || rest.size() % 4 != 0)) abort();
    return 0;
}
