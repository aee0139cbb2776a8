// Escaping control characters of user input for messages.
#include "state/shown_text.h"

#include "rux/strings.h"

// Text without control bytes comes back unchanged, even with backslashes in it; otherwise a second
// pass rebuilds it, so a tab followed by a backslash becomes \t\\.
std::string shownText(std::string_view text) {
    bool plain = true;
    // Unsigned, so bytes from 0x80 up, as in UTF-8 text, do not compare below 0x20 and stay as
    // they are.
    for (unsigned char c : text) plain &= c >= 0x20 && c != 0x7f;
    if (plain) return std::string(text);
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += sfmt("\\x%02x", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}
