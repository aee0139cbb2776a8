// Default configuration trees.
#include "setup/default_config.h"

#include "state/app_state.h"

namespace {

// Builds fallback trees by filling a relaxed-JSON template from the shared state and parsing the
// resulting text. Values are escaped first, so a quote in a title cannot end its string early.
const char *const kQuorTemplate =
    "{ name: '%s', title: '%s', description: '%s', version: '%s',             http: {}, quor: {}}";
const char *const kPackageTemplate =
    "{ name: '%s', title: '%s', description: '%s', version: '%s',             dependencies: {}}";

// An unset field becomes an empty string, and text that does not parse yields an empty object, so
// callers get a tree in either case.
Json fromTemplate(const char *templ) {
    auto field = [](const Text &t) { return quoteForTemplate(t ? *t : std::string()); };
    std::string text = sfmt(templ, field(app->appName).c_str(), field(app->title).c_str(),
                            field(app->description).c_str(), field(app->version).c_str());
    auto tree = ruxParseJson(text);
    return tree ? *tree : jsonObject();
}

}  // namespace

std::string quoteForTemplate(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '\'') out += '\\';
        // A raw newline becomes a backslash and an n, which keeps the string on one line.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

Json defaultQuorConfig() { return fromTemplate(kQuorTemplate); }
Json defaultPackageInfo() { return fromTemplate(kPackageTemplate); }
