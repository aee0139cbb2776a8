// When the tool colours its output, which tags get which colour, and that a
// coloured line takes the same columns as a plain one.
#include "state/terminal.h"

#include <gtest/gtest.h>

namespace {

// Checks the colour decision, the colour of each tag and the layout of progress lines, all through
// functions that return their result, so no real terminal is needed. This helper drops everything
// from an escape character up to and including the next 'm', which leaves the columns a reader
// would see; the layout test uses it to compare coloured lines with plain ones.
std::string withoutEscapes(const std::string &text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\033') {
            while (i < text.size() && text[i] != 'm') i++;
            continue;
        }
        plain += text[i];
    }
    return plain;
}

// The terminal flag and both variables are passed in, so a row can tell an unset variable (null)
// from an empty one.
TEST(Terminal, ColourOnlyOnATerminalWithoutNoColorOrDumbTerm) {
    struct Case {
        bool terminal;
        const char *noColor;
        const char *term;
        bool wanted;
    } cases[] = {
        {true, nullptr, "xterm-256color", true},
        {true, nullptr, nullptr, true},
        {false, nullptr, "xterm", false},
        {true, "1", "xterm", false},
        {true, "", "xterm", false},  // set, even to nothing
        {true, nullptr, "dumb", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(colourWanted(c.terminal, c.noColor, c.term), c.wanted)
            << c.terminal << " NO_COLOR=" << (c.noColor ? c.noColor : "<unset>")
            << " TERM=" << (c.term ? c.term : "<unset>");
    }
}

// The tag alone does not always decide: "Migrate" is green with an "Apply" message and plain with
// "Reverse x". Tags are case-sensitive, so "create" has no colour.
TEST(Terminal, TagColours) {
    EXPECT_EQ(tagColour("Create", "quor.json"), "\033[32m");
    EXPECT_EQ(tagColour("Compile", "controllers/post.c"), "\033[32m");
    EXPECT_EQ(tagColour("Migrate", "Apply 201501010000000_a.c "), "\033[32m");
    EXPECT_EQ(tagColour("Exists", "controllers/post.c"), "\033[33m");
    EXPECT_EQ(tagColour("Skip", "x"), "\033[33m");
    for (const char *tag : {"Info", "Migrate", "Clean", "Run", "create"}) {
        EXPECT_EQ(tagColour(tag, "Reverse x"), "") << tag;
    }
}

TEST(Terminal, ColouredLineTakesTheColumnsOfThePlainOne) {
    EXPECT_EQ(formatProgressLine("Compile", "controllers/post.c", false),
              "   [Compile] controllers/post.c\n");
    // The codes stand inside the padding. Counted as width, they would make the tag 18 characters
    // long, and the 3 leading spaces would be lost.
    EXPECT_EQ(formatProgressLine("Compile", "controllers/post.c", true),
              "   \033[32m[Compile]\033[0m controllers/post.c\n");
    EXPECT_EQ(formatProgressLine("Info", "x", true), "      [Info] x\n") << "no colour, no codes";
    for (const char *tag : {"Create", "Exists", "Compilations", "Info"}) {
        EXPECT_EQ(withoutEscapes(formatProgressLine(tag, "m", true)),
                  formatProgressLine(tag, "m", false))
            << tag;
    }
}

TEST(Terminal, BuildProgressLine) {
    // The count is padded to the width of the total, so 37 of 200 becomes " 37" and the text after
    // it does not shift. A width of 0 cuts nothing.
    EXPECT_EQ(formatBuildProgress(37, 200, "controllers/post.c", 0), "[ 37/200] controllers/post.c");
    EXPECT_EQ(formatBuildProgress(7, 12, "a.c", 80), "[ 7/12] a.c");
    EXPECT_EQ(formatBuildProgress(200, 200, "b.c", 0), "[200/200] b.c");
    // Never as wide as the terminal: the last column would wrap the line.
    EXPECT_EQ(formatBuildProgress(3, 20, "controllers/very/long/name.c", 16), "[ 3/20] control");
}

}  // namespace
