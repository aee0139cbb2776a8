// Adding, removing and showing authentication roles and their abilities.
#include "admin/role.h"

#include "admin/auth_config.h"
#include "admin/save.h"
#include "state/app_state.h"
#include "state/output.h"
#include "http/auth.h"
#include "state/shown_text.h"

namespace {

using Words = std::vector<std::string>;

void addRole(const Words &args) {
    const std::string &role = args[1];
    if (role.empty()) {
        raiseError("Role name must not be empty");
        return;
    }
    // Abilities given as one word "read,write" are two abilities.
    Words given(args.begin() + 2, args.end());
    if (setAuthMember(*app->config, "http.auth.roles", role, stringList(splitWords(given, ","))) <
        0) {
        raiseError("Cannot update %s", sfmt("http.auth.roles.%s", shownText(role).c_str()).c_str());
        return;
    }
    if (saveJsonFile(*app->config, "quor.json", 0) && !app->noupdate) {
        emitTrace("Update", "Role %s", shownText(role).c_str());
    }
    if (app->show) {
        emitTrace("Info", "%s %s", shownText(role).c_str(), shownText(sjoinList(given, " ")).c_str());
    }
}

void removeRole(const std::string &role) {
    // The role need not exist; the file is saved all the same.
    removeAuthMember(*app->config, "http.auth.roles", role);
    if (!app->noupdate && saveJsonFile(*app->config, "quor.json", 0)) {
        emitTrace("Remove", "Role %s", shownText(role).c_str());
    }
}

void showRole(HttpAuth *auth, const std::string &role) {
    HttpRole *record = httpLookupRole(auth, role);
    if (!record) {
        raiseError("Cannot find role %s", shownText(role).c_str());
        return;
    }
    std::string abilities;
    for (const std::string &ability : record->abilities) abilities += ability + " ";
    emitTrace("Info", "%s %s", shownText(record->name).c_str(), shownText(abilities).c_str());
}

}  // namespace

CommandResult roleCommand(const Words &args) {
    HttpAuth *auth = requireAuth();
    if (!auth) return CommandResult::Done;
    if (args.size() < 2) {
        return CommandResult::ShowUsage;
    }
    const std::string &command = args[0];
    if (command == "remove") {
        removeRole(args[1]);
    } else if (command == "add") {
        addRole(args);
    } else if (command == "show") {
        showRole(auth, args[1]);
    } else {
        raiseError("Unknown role command \"%s\"", shownText(command).c_str());
    }
    return CommandResult::Done;
}
