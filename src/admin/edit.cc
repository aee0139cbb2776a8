// Showing and setting configuration keys, and the application's mode.
#include "admin/edit.h"

#include <cstdio>

#include "admin/save.h"
#include "compile/clean.h"
#include "state/app_state.h"
#include "state/output.h"
#include "state/shown_text.h"

bool setConfigKey(Json &tree, const std::string &key, const std::string &value) {
    if (ruxSetJson(tree, key, value, 0) < 0) {
        raiseError("Cannot update %s with %s", shownText(key).c_str(), shownText(value).c_str());
        return false;
    }
    return true;
}

namespace {

// The "Set" line, printed once the change is made and saved: never for a
// change that did not reach the file.
void announceSet(const std::string &key, const std::string &value) {
    std::string line = sfmt("Key \"%s\" to \"%s\"", shownText(key).c_str(), shownText(value).c_str());
    emitNotice("Set", "%s", line.c_str());
}

}  // namespace

CommandResult editCommand(const std::vector<std::string> &args) {
    if (args.empty()) {
        return CommandResult::ShowUsage;
    }
    for (const std::string &arg : args) {
        std::string value;
        std::string key = ssplit(arg, "=", &value);
        if (!value.empty()) {
            bool set = setConfigKey(*app->config, key, value);
            // Saved after every assignment, also one that failed, so the file
            // always matches what the command reported.
            bool saved = app->noupdate || writeJsonFile(*app->config, appFilePath("quor.json"), JSON_PRETTY);
            if (set && saved) announceSet(key, value);
        } else {
            Text shown;
            if (app->config) shown = ruxGetJson(*app->config, key);
            printf("%s\n", shown ? shown->c_str() : "undefined");
            fflush(stdout);
        }
    }
    return CommandResult::Done;
}

void modeCommand(const std::string &mode) {
    // An option word or a phrase is a slip on the command line, not a mode.
    if (mode.empty() || mode[0] == '-' || mode.find_first_of(" \t\r\n") != std::string::npos) {
        raiseError("Bad mode name \"%s\": a mode must not be empty, start with \"-\" or hold a blank",
                   shownText(mode).c_str());
        return;
    }
    bool set = setConfigKey(*app->packageInfo, "dorv.mode", mode);
    bool saved = app->noupdate || writeJsonFile(*app->packageInfo, appFilePath("package.json"), JSON_PRETTY);
    if (set && saved) announceSet("dorv.mode", mode);
    // The caches hold modules built for the previous mode.
    cleanRoutes({});
}
