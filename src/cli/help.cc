// Help texts of the commands, from the manual page's source.
#include "cli/help.h"

#include <cstdio>

#include "cli/commands.h"
#include "cli/man_source.h"
#include "cli/usage_text.h"
#include "rux/strings.h"
#include "state/output.h"
#include "state/shown_text.h"
#include "state/suggest.h"

namespace {

using Words = std::vector<std::string>;

// Compared with a whole source line, so the heading in the manual must match it exactly or
// helpEntries finds nothing.
const char *const kSection = "## What each command does";

// Blank lines are kept as empty strings, which helpEntries relies on to end a term. A final
// newline adds no extra line: "a\n\nb\n" gives "a", "" and "b".
Words sourceLines(std::string_view text) {
    Words lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The code spans of a line, in order.
Words codeSpans(std::string_view line) {
    Words spans;
    size_t at = 0;
    while ((at = line.find('`', at)) != std::string_view::npos) {
        size_t end = line.find('`', at + 1);
        // A backtick without a partner ends the search; the spans found before it are kept.
        if (end == std::string_view::npos) break;
        spans.emplace_back(line.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return spans;
}

// The entry's command words from its term line: the first code span, or
// every span of a leading "[`a`|`b`]" group.
void takeCommands(const std::string &term, HelpEntry *entry) {
    // For a group only the part before "]" is searched, so code spans in the arguments after it do
    // not become command names. Without a group the first span alone counts.
    std::string_view head = term;
    if (sstarts(head, "[")) head = head.substr(0, head.find(']'));
    Words spans = codeSpans(head);
    if (spans.empty()) return;
    if (!sstarts(term, "[")) spans.resize(1);
    for (const std::string &span : spans) {
        std::string rest;
        // A span may hold two words: "generate scaffold" adds the command "generate" and sets the
        // entry's word to "scaffold". The first second word found is kept for the entry.
        std::string command = ssplit(span, " ", &rest);
        entry->commands.push_back(command);
        if (entry->word.empty()) entry->word = rest;
    }
}

// A definition line: the description, or the entry's options or example.
void takeLine(const std::string &line, HelpEntry *entry) {
    if (sstarts(line, "Options:")) {
        for (const std::string &span : codeSpans(line)) {
            // Other code spans on the line, such as sample values, are not options.
            if (sstarts(span, "--")) entry->options.push_back(span);
        }
    } else if (sstarts(line, "Example:")) {
        entry->example = plainText(strim(line.substr(8), " ", STRIM_BOTH));
    } else {
        entry->lines.push_back(plainText(line));
    }
}

// The usage text's line of an option ("    --force   # Force requested action").
std::string usageLineOf(const std::string &option) {
    for (const std::string &line : sourceLines(kUsageText)) {
        std::string_view rest = line;
        if (!sstarts(rest, "    " + option)) continue;
        rest = rest.substr(4 + option.size());
        // The option must be followed by a space or the line's end, otherwise "--log" would also
        // match a line for "--login". An option without a usage line falls back to its bare name
        // at the same indent.
        if (rest.empty() || rest[0] == ' ') return line;
    }
    return "    " + option;
}

std::string entryText(const HelpEntry &entry) {
    std::string text = "\nquor " + entry.synopsis + "\n\n";
    for (const std::string &line : entry.lines) text += "  " + line + "\n";
    if (!entry.options.empty()) {
        text += "\n  Options:\n";
        for (const std::string &option : entry.options) text += usageLineOf(option) + "\n";
    }
    if (!entry.example.empty()) text += "\n  Example:\n    " + entry.example + "\n";
    return text;
}

std::string overview(const std::vector<HelpEntry> &entries) {
    std::string text = "\nQUOR Help:\n\n  quor [options] [command [words ...]]\n\n  Commands:\n";
    for (const HelpEntry &entry : entries) text += "    quor " + entry.synopsis + "\n";
    text += "\n  quor help command [word] shows what a command does: its words, options and an\n"
            "  example. quor --help lists every option; man quor has the whole manual.\n\n";
    return text;
}

bool isHelpOption(const std::string &word) {
    return word == "--help" || word == "-help" || word == "-?" || word == "--?";
}

bool isCommandWord(const std::string &word) {
    for (const std::string &command : commandWords()) {
        if (word == command) return true;
    }
    return false;
}

// The topic the words ask about: the words after "help", or the command's
// words before its help option.
Words topicOf(const Words &words) {
    // Both forms lead to the same topic: "help generate scaffold" and "generate scaffold --help"
    // each give {"generate", "scaffold"}. Words from the first help option on are dropped, so
    // "help --help" gives an empty topic and thus the overview.
    if (!words.empty() && words[0] == "help") {
        Words topic;
        for (size_t i = 1; i < words.size() && !isHelpOption(words[i]); i++) {
            topic.push_back(words[i]);
        }
        return topic;
    }
    Words topic;
    for (const std::string &word : words) {
        if (isHelpOption(word)) break;
        topic.push_back(word);
    }
    return topic;
}

}  // namespace

std::string plainText(std::string_view s) {
    std::string out;
    while (!s.empty()) {
        if (s[0] == '`' || s[0] == '*') {
            // The double star has to be tried before the single one, or bold text would be read as
            // italic.
            std::string_view mark = sstarts(s, "**") ? "**" : s.substr(0, 1);
            std::string_view rest = s.substr(mark.size());
            size_t end = rest.find(mark);
            // A mark with no partner, or with nothing between the pair, is not markup: its first
            // character is copied as it stands and scanning moves on by one. For "**use `a`**" the
            // inner text is handled by the recursive call, giving "use a".
            if (end != std::string_view::npos && end > 0) {
                // A code span is taken as it stands; bold and italic may hold code.
                out += mark == "`" ? std::string(rest.substr(0, end)) : plainText(rest.substr(0, end));
                s = rest.substr(end + mark.size());
                continue;
            }
        }
        out += s[0];
        s.remove_prefix(1);
    }
    return out;
}

// Walks the section as a definition list. A nonblank line is remembered as a term, a following ":
// " line turns it into an entry, and indented lines after that extend the latest entry. The next
// heading of level one or two ends the walk, while "### " does not match either test.
std::vector<HelpEntry> helpEntries(std::string_view source) {
    std::vector<HelpEntry> entries;
    bool inside = false;
    std::string term;
    for (const std::string &line : sourceLines(source)) {
        if (!inside) {
            inside = line == kSection;
            continue;
        }
        if (sstarts(line, "# ") || sstarts(line, "## ")) break;
        if (sstarts(line, ": ") && !term.empty()) {
            HelpEntry entry;
            takeCommands(term, &entry);
            entry.synopsis = plainText(term);
            takeLine(line.substr(2), &entry);
            // A term without a code span names no command, so its entry is not kept.
            if (!entry.commands.empty()) entries.push_back(std::move(entry));
            // Clearing the term lets the indented lines that follow reach takeLine; they are
            // accepted only while no term is pending.
            term.clear();
        } else if (sstarts(line, "  ") && !entries.empty() && term.empty()) {
            takeLine(strim(line, " ", STRIM_START), &entries.back());
        } else {
            term = line.empty() ? std::string() : line;
        }
    }
    return entries;
}

std::string helpText(const Words &topic) {
    // Parsed on the first call and kept, so the entry pointers gathered below stay valid.
    static const std::vector<HelpEntry> entries = helpEntries(kManSource);
    if (topic.empty()) return overview(entries);
    std::vector<const HelpEntry *> found, exact;
    for (const HelpEntry &entry : entries) {
        for (const std::string &command : entry.commands) {
            if (command != topic[0]) continue;
            found.push_back(&entry);
            if (topic.size() > 1 && entry.word == topic[1]) exact.push_back(&entry);
        }
    }
    // A word after the command that names no entry of its own (a migration,
    // a model) asks about the whole command.
    std::string text;
    // "generate scaffold" prints the scaffold entry alone, while "generate" prints every entry of
    // that command. An unknown command matches nothing and gives an empty string, which showHelp
    // takes as the error case.
    for (const HelpEntry *entry : exact.empty() ? found : exact) text += entryText(*entry);
    if (!text.empty()) text += "\n";
    return text;
}

// classifyCommand and dispatchCommand both ask this, so they agree on when set-up is skipped. A
// help option counts only after a known command word: "8080 --help" is not a help request.
bool isHelpRequest(const Words &words) {
    if (words.empty()) return false;
    if (words[0] == "help") return true;
    if (!isCommandWord(words[0])) return false;
    for (size_t i = 1; i < words.size(); i++) {
        if (isHelpOption(words[i])) return true;
    }
    return false;
}

void showHelp(const Words &words) {
    Words topic = topicOf(words);
    std::string text = helpText(topic);
    if (text.empty()) {
        Words known = commandWords();
        // topic[0] exists here, because an empty topic yields the overview, which is never empty.
        raiseError("Unknown command \"%s\"%s", shownText(topic[0]).c_str(), didYouMean(topic[0], known).c_str());
        return;
    }
    fputs(text.c_str(), stdout);
}
