// Creating a new application's files.
#include "admin/init.h"

#include <cerrno>
#include <cstring>

#include "admin/save.h"
#include "state/app_state.h"
#include "state/output.h"
#include "rux/files.h"
#include "rux/paths.h"
#include "setup/default_config.h"
#include "setup/identifier.h"
#include "state/shown_text.h"

namespace {

const char *const kConfigHeader =
    "/*\n"
    "   quor.json - QUOR Application configuration file\n"
    "\n"
    "   See https://quor.dev/docs/quor.json for a commented sample.\n"
    " */\n";

// The starting configuration: the framework's application switch, the
// request pipeline, one loopback endpoint and empty TLS settings.
const char *const kConfigText =
    "{\n"
    "    quor: { app: true },\n"
    "    http: {\n"
    "        pipeline: { handlers: 'quorHandler' },\n"
    "        server: { listen: [ 'http://127.0.0.1:4000' ] },\n"
    "        ssl: { certificate: '', key: '' },\n"
    "    },\n"
    "}\n";

std::string field(const Text &text) {
    return quoteForTemplate(text ? *text : std::string());
}

// Writes one new file, and says so once it is on disk; reports "Cannot
// save" with the reason when it cannot be made.
void createFile(const char *name, const std::string &data) {
    std::string path = appFilePath(name);
    if (ruxCreatePathContents(path, data, 0644) < 0) {
        raiseError("Cannot save %s: %s", path.c_str(), strerror(errno));
        return;
    }
    emitTrace("Create", "%s", name);
}

}  // namespace

void initCommand(const std::vector<std::string> &words) {
    // Inside an application set-up takes the name from its files, so the
    // name word is checked here too: a path or a phrase is never a name.
    if (!words.empty() && !isValidIdentifier(words[0])) {
        raiseError("Application name must be a valid C identifier: \"%s\"", shownText(words[0]).c_str());
        return;
    }
    if (!ruxPathExists("quor.json", RUX_PATH_READABLE)) {
        auto tree = ruxParseJson(kConfigText);
        if (!tree) {
            raiseError("Cannot parse config");
            return;
        }
        createFile("quor.json", kConfigHeader + ruxJsonToString(*tree, JSON_PRETTY) + "\n");
    }
    if (!ruxPathExists("package.json", RUX_PATH_READABLE)) {
        // Values are quoted for the single-quoted strings of the template, so
        // a quote or backslash in a name or description reads back unchanged.
        std::string text =
            sfmt("{name: '%s',title: '%s',description: '%s',version: '%s',dependencies: {},}",
                 field(app->appName).c_str(), field(app->title).c_str(),
                 field(app->description).c_str(), field(app->version).c_str());
        auto tree = ruxParseJson(text);
        if (!tree) {
            raiseError("Cannot parse config");
            return;
        }
        createFile("package.json", ruxJsonToString(*tree, JSON_PRETTY) + "\n");
    }
    ruxMakeDir("dist", 0755, true);
}
