// Url-encoded form decoding, done by hand so that every byte of a value
// (including "=", "&" escaped as %26, "%00" and UTF-8) arrives unchanged.
#include "http/form.h"

namespace {

// Gives 0 to 15, or -1 for a character that is not a hex digit; callers test the sign before they
// combine two digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string httpDecodeFormText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '+') {
            // Handled apart from escapes, so a literal plus has to arrive as %2B.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. The output is not scanned again, so
            // "%2541" ends as "%41".
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

void httpParseUrlEncoded(std::string_view body, HttpFields *fields) {
    size_t start = 0;
    // The last field sets `start` to size + 1, which ends the loop; an empty body takes one pass
    // and adds nothing.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view field = body.substr(start, end - start);
        start = end + 1;
        if (field.empty()) continue;
        size_t equals = field.find('=');
        // Splitting comes before decoding, so an escaped "=" or "&" stays inside its name or
        // value. Without "=", `equals` is npos and the whole field is the name.
        std::string name = httpDecodeFormText(field.substr(0, equals));
        std::string value =
            equals == std::string_view::npos ? std::string() : httpDecodeFormText(field.substr(equals + 1));
        fields->emplace(std::move(name), std::move(value));
    }
}
