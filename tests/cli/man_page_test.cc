// The generated quor(1) page against the tool's own tables: every option of
// the usage, every other option name and every command word is in it, and
// roff markup stays out of the way of the text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/usage_text.h"

namespace {

std::string manPage() {
    std::ifstream in(std::string(QUOR_BUILD_DIR) + "/share/man/man1/quor.1");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A name as roff shows it bold: dashes escaped.
std::string bold(const std::string &name) {
    std::string escaped;
    for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    return "\\fB" + escaped + "\\fR";
}

std::vector<std::string> usageOptions() {
    std::vector<std::string> names;
    std::istringstream usage(kUsageText);
    for (std::string line; std::getline(usage, line);) {
        if (!line.starts_with("    --")) continue;
        names.push_back(line.substr(4, line.find(' ', 4) - 4));
    }
    return names;
}

TEST(ManPage, HoldsEveryOptionOfTheUsageWithItsText) {
    std::string page = manPage();
    ASSERT_NE(page.find(".TH QUOR 1"), std::string::npos) << "no page at the build tree's share/man/man1";
    std::vector<std::string> options = usageOptions();
    ASSERT_GE(options.size(), 20u);
    for (const std::string &option : options) {
        EXPECT_NE(page.find(".TP\n" + bold(option)), std::string::npos) << option;
    }
    EXPECT_NE(page.find("Why compile or skip building"), std::string::npos);
}

TEST(ManPage, HoldsEveryOptionNameAndCommandWord) {
    std::string page = manPage();
    for (const auto &row : optionTableNames()) {
        for (const std::string &name : row) {
            if (name == "#digit" || name == "complete") continue;
            std::string written = (name.size() == 1 ? "-" : "--") + name;
            EXPECT_NE(page.find(bold(written)), std::string::npos) << written;
        }
    }
    for (const std::string &word : commandWords()) {
        EXPECT_NE(page.find(bold(word)), std::string::npos) << word;
    }
    for (const char *section : {"NAME", "SYNOPSIS", "OPTIONS", "COMMANDS", "FILES", "EXIT STATUS",
                                "EXAMPLES"}) {
        EXPECT_NE(page.find(".SH \"" + std::string(section) + "\""), std::string::npos) << section;
    }
    EXPECT_NE(page.find(bold("migrate") + " [" + bold("forward") + "|" + bold("backward") + "|\\fINNN\\fR|" +
                        bold("status") + "]"),
              std::string::npos);
}

TEST(ManPage, NoTextLineStartsWithARoffControlCharacter) {
    // A line of text starting with "." or "'" would be read as a request.
    std::istringstream page(manPage());
    for (std::string line; std::getline(page, line);) {
        if (line.empty() || (line[0] != '.' && line[0] != '\'')) continue;
        static const char *const kRequests[] = {".TH", ".SH", ".SS", ".PP", ".TP", ".RS", ".RE",
                                                ".nf", ".fi", ".br", ".\\\""};
        bool known = false;
        for (const char *request : kRequests) known = known || line.starts_with(request);
        EXPECT_TRUE(known) << line;
    }
}

}  // namespace
