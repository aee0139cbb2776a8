// Loading the application's JSON files.
#include "setup/config_files.h"

#include "rux/files.h"
#include "rux/paths.h"

// Reads a JSON file whole, parses it and hands back the tree; the first step that fails writes one
// line naming the path into `error` and gives nullopt, and success leaves `error` untouched.
std::optional<Json> loadConfigFile(const std::string &path, std::string *error) {
    auto text = ruxReadPathContents(path);
    if (!text) {
        *error = sfmt("Cannot read configuration from \"%s\"", path.c_str());
        return std::nullopt;
    }
    std::string where;
    auto tree = ruxParseJsonEx(*text, &where);
    if (!tree) {
        *error = sfmt("Cannot parse %s: error %s", path.c_str(), where.c_str());
        return std::nullopt;
    }
    return tree;
}

std::optional<Json> loadJsonFile(const std::string &path, std::string *error) {
    // This test comes first so that a file that is missing or not readable gets the "Cannot
    // locate" line; "Cannot read" is left for a read that fails after it.
    if (!ruxPathExists(path, RUX_PATH_READABLE)) {
        *error = sfmt("Cannot locate %s", path.c_str());
        return std::nullopt;
    }
    auto text = ruxReadPathContents(path);
    if (!text) {
        *error = sfmt("Cannot read %s", path.c_str());
        return std::nullopt;
    }
    std::string where;
    auto tree = ruxParseJsonEx(*text, &where);
    if (!tree) {
        *error = sfmt("Cannot load %s. Error: %s", path.c_str(), where.c_str());
        return std::nullopt;
    }
    return tree;
}
