// Terminal detection and the colours of progress tags.
#include "state/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::string_view kGreen = "\033[32m";
constexpr std::string_view kYellow = "\033[33m";

/// One tag and its colour; a message prefix narrows the row to some lines
/// of a tag ("Migrate" lines that apply a migration).
struct TagColourRow {
    std::string_view tag;
    std::string_view messagePrefix;
    std::string_view colour;
};

// Rows are tried in order and the first match wins. "Migrate" appears only with the "Apply "
// prefix, so its other messages stay uncoloured.
constexpr TagColourRow kTagColours[] = {
    {"Create", "", kGreen},  {"Compile", "", kGreen}, {"Apply", "", kGreen},
    {"Migrate", "Apply ", kGreen}, {"Exists", "", kYellow}, {"Skip", "", kYellow},
};

}  // namespace

bool colourWanted(bool isTerminal, const char *noColor, const char *term) {
    if (!isTerminal || noColor) return false;
    // An unset TERM arrives as null and does not rule colour out; the null test must come before
    // strcmp.
    return !(term && std::strcmp(term, "dumb") == 0);
}

bool isTerminalStream(FILE *stream) {
    return isatty(fileno(stream)) == 1;
}

bool streamTakesColour(FILE *stream) {
    return colourWanted(isTerminalStream(stream), std::getenv("NO_COLOR"), std::getenv("TERM"));
}

std::string_view tagColour(std::string_view tag, std::string_view message) {
    for (const TagColourRow &row : kTagColours) {
        // Every message starts with an empty prefix, so those rows depend on the tag alone.
        if (row.tag == tag && message.starts_with(row.messagePrefix)) return row.colour;
    }
    return {};
}

std::string formatProgressLine(std::string_view tag, std::string_view message, bool colour) {
    std::string bracketed = "[" + std::string(tag) + "]";
    // Padding is measured before any escape codes are added: "[Create]" has 8 characters and gets
    // 4 blanks. The size test keeps the unsigned subtraction from wrapping on longer tags.
    std::string line(bracketed.size() < 12 ? 12 - bracketed.size() : 0, ' ');
    std::string_view code = colour ? tagColour(tag, message) : std::string_view();
    // The code is empty both when colour is off and when no row matches, so a reset is written
    // only after a colour.
    if (!code.empty()) {
        line.append(code).append(bracketed).append(kColourReset);
    } else {
        line += bracketed;
    }
    line.append(" ").append(message).append("\n");
    return line;
}

std::string formatBuildProgress(size_t position, size_t total, const std::string &label, int width) {
    std::string count = std::to_string(total);
    std::string at = std::to_string(position);
    if (at.size() < count.size()) at.insert(0, count.size() - at.size(), ' ');
    std::string line = "[" + at + "/" + count + "] " + label;
    // At width 80, a line of 80 or more characters is cut to 79.
    if (width > 1 && line.size() >= static_cast<size_t>(width)) line.resize(width - 1);
    return line;
}

int terminalWidth(FILE *stream) {
    winsize size{};
    // A failed query, as on a redirected stream, gives 0, which formatBuildProgress takes as no
    // limit.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) < 0) return 0;
    return size.ws_col;
}
