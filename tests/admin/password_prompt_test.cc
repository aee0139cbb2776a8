// The key rules of the masked password prompt, driven by scripted keys.
#include "admin/password_prompt.h"

#include <gtest/gtest.h>

namespace {

/// What one scripted entry gave and echoed.
struct Entry {
    PromptEnd end;
    std::string text;
    std::string echo;
    size_t keysRead;
};

// Plays the keys through readMaskedEntry and collects what it echoes. A script that runs out
// answers -1, the end of input, so an entry that fails to end cannot read past the vector.
Entry type(const std::vector<int> &keys) {
    size_t next = 0;
    Entry result{};
    result.end = readMaskedEntry([&] { return next < keys.size() ? keys[next++] : -1; },
                                 [&](std::string_view s) { result.echo += s; }, &result.text);
    // The key callback advances `next` by reference, so it now holds the number of scripted keys
    // consumed; the -1 answers are not counted.
    result.keysRead = next;
    return result;
}

// Where char is signed, a byte above 127 would widen to a negative key, so this serves ASCII texts
// and the high-byte case below spells its keys as ints.
std::vector<int> keysOf(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(PasswordPrompt, KeyRules) {
    struct Case {
        const char *what;
        std::vector<int> keys;
        PromptEnd end;
        std::string text;
        std::string echo;
    };
    // Enter is 13, so '\n' counts as another control key and rings. Erasing echoes "\b \b": step
    // back, blank the star, step back again.
    const Case cases[] = {
        {"enter ends", {'a', 'b', 13}, PromptEnd::Entered, "ab", "**\n"},
        {"backspace drops one", {'a', 'b', 8, 'c', 13}, PromptEnd::Entered, "ac", "**\b \b*\n"},
        {"delete drops one", {'a', 127, 13}, PromptEnd::Entered, "", "*\b \b\n"},
        {"backspace on nothing rings", {8, 127, 'x', 13}, PromptEnd::Entered, "x", "\a\a*\n"},
        {"other control keys ring", {'\n', '\t', 1, 'y', 13}, PromptEnd::Entered, "y", "\a\a\a*\n"},
        {"end of input gives up", {'a', 'b', -1}, PromptEnd::Empty, "", "**"},
        {"ctrl-z gives up", {'a', 26, 'b', 13}, PromptEnd::Empty, "", "*"},
        {"ctrl-c interrupts", {'a', 3, 'b'}, PromptEnd::Interrupted, "a", "*"},
        {"high bytes are kept", {0xc3, 0xa9, 13}, PromptEnd::Entered, "\xc3\xa9", "**\n"},
    };
    for (const Case &c : cases) {
        Entry e = type(c.keys);
        EXPECT_EQ(e.end, c.end) << c.what;
        // The text of an interrupted entry is left open, so the "a" in that row is not compared.
        if (c.end != PromptEnd::Interrupted) {
            EXPECT_EQ(e.text, c.text) << c.what;
        }
        EXPECT_EQ(e.echo, c.echo) << c.what;
    }
}

TEST(PasswordPrompt, TheLastCharacterThatFitsEndsTheEntry) {
    std::string typed(PASSWORD_PROMPT_MAX + 5, 'p');
    Entry e = type(keysOf(typed));
    EXPECT_EQ(e.end, PromptEnd::Entered);
    EXPECT_EQ(e.text, std::string(PASSWORD_PROMPT_MAX, 'p'));
    EXPECT_EQ(e.keysRead, PASSWORD_PROMPT_MAX);  // no key beyond the limit is consumed
    EXPECT_EQ(e.echo, std::string(PASSWORD_PROMPT_MAX, '*') + "\n");

    // Erasing below the limit makes room again.
    std::vector<int> keys = keysOf(std::string(PASSWORD_PROMPT_MAX - 1, 'q'));
    // The 8 leaves two places free, and "s" fills the last one and ends the entry without an
    // Enter. If the limit counted keys instead of kept characters, the entry would end before "r".
    keys.push_back(8);
    keys.push_back('r');
    keys.push_back('s');
    e = type(keys);
    EXPECT_EQ(e.text, std::string(PASSWORD_PROMPT_MAX - 2, 'q') + "rs");
}

}  // namespace
