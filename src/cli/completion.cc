// Word lists for shell completion.
#include "cli/completion.h"

#include <algorithm>

#include "cli/commands.h"
#include "cli/options.h"
#include "migrate/migrate.h"
#include "rux/files.h"
#include "rux/json.h"
#include "rux/log.h"
#include "rux/paths.h"

namespace {

// The kinds that the generate command dispatches on.
const char *const kGenerateKinds[] = {"auth",     "controller", "migration", "module",
                                      "scaffold", "table",      "tarnix"};

// One of the application's JSON files in the current directory, or an empty
// tree when it is missing or does not parse: completion never reports errors.
Json appFile(const char *name) {
    // The name is relative, so it resolves against the current directory. A --chdir placed before
    // --complete has already taken effect, because options are applied in the order they are
    // parsed.
    std::optional<std::string> text = ruxReadPathContents(name);
    if (!text) return jsonObject();
    std::optional<Json> tree = ruxParseJson(*text);
    return tree ? *tree : jsonObject();
}

std::vector<std::string> optionWords() {
    std::vector<std::string> words;
    for (const auto &names : optionTableNames()) {
        for (const std::string &name : names) {
            // "#digit" is the placeholder of the numeric row, not a name to type. "?" and the
            // internal "complete" are left out of the suggestions too.
            if (name == "#digit" || name == "?" || name == "complete") continue;
            // One-letter names get a single dash and longer ones two: "v" becomes "-v" and
            // "verbose" becomes "--verbose".
            words.push_back((name.size() == 1 ? "-" : "--") + name);
        }
    }
    return words;
}

std::vector<std::string> migrateWords() {
    std::vector<std::string> words = {"forward", "backward", "status"};
    // As set-up finds it: package.json's directory before quor.json's.
    Text dir = ruxGetJson(appFile("package.json"), "directories.migrations");
    if (!dir) dir = ruxGetJson(appFile("quor.json"), "directories.migrations");
    std::vector<std::string> entries =
        ruxGetPathFiles(dir ? *dir : std::string("migrations"), RUX_FILES_NO_DIRS);
    // Sorted so that the suggestions come out in a fixed order, whatever order the directory
    // listing has.
    std::sort(entries.begin(), entries.end());
    for (const std::string &entry : entries) {
        std::string base = ruxGetPathBase(entry);
        // Tests the base name, so other files in the directory are not offered as migrations.
        if (isMigrationFile(base)) words.push_back(base);
    }
    return words;
}

std::vector<std::string> routeWords() {
    // "default" is offered even when quor.json is missing or has no routes.
    std::vector<std::string> words = {"default"};
    Json config = appFile("quor.json");
    if (const Json *routes = ruxGetJsonObj(config, "http.routes")) {
        for (const Json &route : routes->children) {
            // A route without a name has nothing to complete and is skipped.
            if (Text name = ruxGetJson(route, "name")) words.push_back(*name);
        }
    }
    return words;
}

}  // namespace

// Each list is built afresh on request. The command and option words come from the live tables, so
// a new row there shows up without a change here, whereas a new generate kind must be added to
// kGenerateKinds by hand.
std::vector<std::string> completionWords(const std::string &list) {
    if (list == "commands") return commandWords();
    if (list == "options") return optionWords();
    if (list == "generate") return std::vector<std::string>(std::begin(kGenerateKinds), std::end(kGenerateKinds));
    if (list == "migrate") return migrateWords();
    if (list == "routes") return routeWords();
    if (list == "values") return valueOptionNames();
    return {};
}

void printCompletionWords(const std::string &list) {
    for (const std::string &word : completionWords(list)) ruxPrintf("%s\n", word.c_str());
}
