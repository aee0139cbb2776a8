// Reading the compiler's dependency files.
#include "compile/depfile.h"

#include <unordered_set>

#include "rux/paths.h"

// Turns the text of a make rule into a list of absolute, normalized paths, and tells from a
// command's program whether such a rule can be asked for. The parser makes one pass over the
// characters, collecting a word and handing it to endWord, which drops it while the target part
// lasts and otherwise records it once. Escapes are resolved before blanks and colons are looked
// at, so an escaped blank stays inside its word.
std::vector<std::string> parseDepfile(std::string_view text, const std::string &base) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    bool inTarget = true;
    std::string word;
    auto endWord = [&] {
        if (word.empty()) return;
        if (inTarget) {
            // "target:" or "target :" ends the target part.
            if (word.back() == ':') inTarget = false;
            word.clear();
            return;
        }
        std::string path = word.front() == '/' ? word : ruxJoinPath(base, word);
        path = ruxNormalizePath(path);
        if (seen.insert(path).second) names.push_back(std::move(path));
        word.clear();
    };
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char next = text[i + 1];
            if (next == '\n' || (next == '\r' && i + 2 < text.size() && text[i + 2] == '\n')) {
                endWord();
                i += next == '\r' ? 2 : 1;
                continue;
            }
            // A backslash before any other character is an ordinary one and stays in the word.
            if (next == ' ' || next == '#' || next == '\\') {
                word += next;
                i++;
                continue;
            }
        }
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '$') {
            word += '$';
            i++;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            endWord();
            // A second rule (a phony target of -MP) starts a new target.
            if (c == '\n' && !inTarget) inTarget = true;
            continue;
        }
        // Only a colon that ends a word closes the target: in "c:/x.o: a.c" the first colon is
        // followed by "/" and stays in the name, the second ends it.
        if (inTarget && c == ':' && (i + 1 == text.size() || text[i + 1] == ' ' ||
                                     text[i + 1] == '\t' || text[i + 1] == '\n' ||
                                     text[i + 1] == '\\' || text[i + 1] == '\r')) {
            word += ':';
            endWord();
            inTarget = false;
            continue;
        }
        word += c;
    }
    // The text may stop without a line end, which leaves the last word open.
    endWord();
    return names;
}

bool compilerWritesDepfiles(std::string_view program) {
    size_t slash = program.rfind('/');
    std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    // A version after the name: "gcc-12", "clang-16".
    size_t dash = name.rfind('-');
    // The version has to go before the prefix: "x86_64-linux-gnu-gcc-12" becomes
    // "x86_64-linux-gnu-gcc" here and "gcc" below, while the other order would leave "12".
    if (dash != std::string_view::npos && dash + 1 < name.size() &&
        name.substr(dash + 1).find_first_not_of("0123456789.") == std::string_view::npos) {
        name = name.substr(0, dash);
    }
    // A target prefix before it: "x86_64-linux-gnu-gcc".
    dash = name.rfind('-');
    if (dash != std::string_view::npos) name = name.substr(dash + 1);
    return name == "cc" || name == "gcc" || name == "clang" || name == "tcc";
}
