// The command help against the tool's own tables: every command word and
// generation kind has an entry with an example, every option an entry names
// is an option of the usage, and the field types it lists are the types the
// generators accept.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/commands.h"
#include "cli/completion.h"
#include "cli/help.h"
#include "cli/man_source.h"
#include "cli/usage_text.h"
#include "generate/fields.h"

namespace {

TEST(Help, EveryCommandWordAndGenerationKindHasAnEntryWithAnExample) {
    // Words come from the command table itself, so a command added there without a help entry
    // fails here.
    for (const std::string &word : commandWords()) {
        std::string text = helpText({word});
        // The leading newline ties the match to an unindented synopsis line; the indented example
        // cannot satisfy it.
        EXPECT_NE(text.find("\nquor "), std::string::npos) << word;
        EXPECT_NE(text.find("\n  Example:\n    quor "), std::string::npos) << word;
    }
    for (const std::string &kind : completionWords("generate")) {
        std::string text = helpText({"generate", kind});
        EXPECT_TRUE(text.starts_with("\nquor generate " + kind)) << kind << text;
        // One entry only: the kind's own.
        EXPECT_EQ(text.find("\nquor ", 1), std::string::npos) << kind;
    }
    // An unknown word yields an empty text.
    EXPECT_EQ(helpText({"bogus"}), "");
}

TEST(Help, OptionsNamedAreTheUsagesWithTheirText) {
    std::vector<HelpEntry> entries = helpEntries(kManSource);
    // The count is exact, so adding or removing an entry means changing it too.
    ASSERT_EQ(entries.size(), 18u);  // every command, generate once per kind
    for (const HelpEntry &entry : entries) {
        for (const std::string &option : entry.options) {
            // The newline and indent anchor the option at the start of a usage line, and the
            // trailing space demands the whole name: "--for" would not pass on the strength of
            // "--force".
            EXPECT_NE(std::string(kUsageText).find("\n    " + option + " "), std::string::npos)
                << entry.synopsis << ": " << option;
        }
    }
    std::string scaffold = helpText({"generate", "scaffold"});
    EXPECT_NE(scaffold.find("\n  Options:\n    --force                    # Force requested action\n"
                            "    --single                   # Generate a singleton controller\n"),
              std::string::npos)
        << scaffold;
}

TEST(Help, FieldTypesListedAreTheTypesAccepted) {
    std::string text = helpText({"generate", "scaffold"});
    size_t at = text.find("Field types: ");
    ASSERT_NE(at, std::string::npos) << text;
    // 13 is the length of "Field types: ", so the slice runs from the first type up to the next
    // period.
    std::string listed = text.substr(at + 13, text.find('.', at) - at - 13);
    std::vector<std::string> words;
    // Cuts one word per pass at a comma, blank or newline, so the list may wrap. In "a, b" the gap
    // between comma and blank gives an empty word, which is skipped; the last word has no
    // separator and empties the list.
    for (std::string word; !listed.empty();) {
        size_t end = listed.find_first_of(", \n");
        word = listed.substr(0, end);
        if (!word.empty()) words.push_back(word);
        listed = end == std::string::npos ? "" : listed.substr(end + 1);
    }
    std::vector<std::string> types = fieldTypeNames();
    std::sort(types.begin(), types.end());
    // Only the accepted types are sorted, so the help must list them alphabetically, without
    // repeats.
    EXPECT_EQ(words, types);
}

TEST(Help, PlainTextDropsMarkupAndKeepsCode) {
    struct Case {
        const char *markdown, *plain;
    } cases[] = {
        {"`quor help` *command*", "quor help command"},
        {"**quor** [*options*]", "quor [options]"},
        {"`http.limits.*` and *a `b` c*", "http.limits.* and a b c"},
        {"a * b and ` alone", "a * b and ` alone"},
    };
    // Code spans keep their stars, code inside emphasis loses both marks, and unpaired marks stay
    // as text.
    for (const Case &c : cases) EXPECT_EQ(plainText(c.markdown), c.plain) << c.markdown;
}

TEST(Help, OverviewListsEveryEntrysWords) {
    // No words at all asks for the overview.
    std::string text = helpText({});
    for (const char *line : {"    quor migrate [forward|backward|NNN|status]\n", "    quor generate module\n",
                             "    quor generate tarnix\n", "    quor help [command [word]]\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

}  // namespace
