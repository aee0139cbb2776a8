// Loading the application's JSON files.
#include "setup/config_files.h"

#include "state/output.h"
#include "rux/files.h"
#include "rux/paths.h"

// Turns a file on disk into a parsed tree by reading and then parsing it, and gives nullopt at the
// first step that fails, once raiseError has printed the path and set the shared error flag.
std::optional<Json> loadConfigFile(const std::string &path) {
    auto text = ruxReadPathContents(path);
    if (!text) {
        raiseError("Cannot read configuration from \"%s\"", path.c_str());
        return std::nullopt;
    }
    std::string error;
    auto tree = ruxParseJsonEx(*text, &error);
    if (!tree) {
        raiseError("Cannot parse %s: error %s", path.c_str(), error.c_str());
        return std::nullopt;
    }
    return tree;
}

// The opening test asks for readability and not for mere existence, so a file that exists but may
// not be read is also reported as not located.
std::optional<Json> loadJsonFile(const std::string &path) {
    if (!ruxPathExists(path, RUX_PATH_READABLE)) {
        raiseError("Cannot locate %s", path.c_str());
        return std::nullopt;
    }
    auto text = ruxReadPathContents(path);
    if (!text) {
        raiseError("Cannot read %s", path.c_str());
        return std::nullopt;
    }
    std::string error;
    auto tree = ruxParseJsonEx(*text, &error);
    if (!tree) {
        raiseError("Cannot load %s. Error: %s", path.c_str(), error.c_str());
        return std::nullopt;
    }
    return tree;
}
