// Controller and scaffold generation.
#include "state/app_state.h"
#include "state/output.h"
#include "generate/fields.h"
#include "generate/generate.h"
#include "generate/names.h"
#include "generate/templates.h"
#include "http/route.h"
#include "migrate/migrate.h"
#include "migrate/route_database.h"
#include "setup/identifier.h"

using Words = std::vector<std::string>;

namespace {

// The controller's C file: "<controllers>/<name>.c".
Text controllerDestination() {
    Text dir = httpGetDir(app->route, "CONTROLLERS");
    if (!dir) {
        raiseError("Cannot generate %s: the route has no controllers directory",
                   app->controllerName->c_str());
        return std::nullopt;
    }
    return sfmt("%s/%s.c", dir->c_str(), app->controllerName->c_str());
}

// The client folder of the controller in the contents directory, with a file.
Text clientDestination(const char *format) {
    Text dir = httpGetDir(app->route, "CONTENTS");
    if (!dir) return std::nullopt;
    std::string title = stitle(*app->controllerName);
    return sfmt(format, dir->c_str(), app->controllerName->c_str(), title.c_str());
}

// A kind whose destination cannot be formed is passed over.
void generateTo(const char *kind, const Text &destination) {
    if (destination) generateFromTemplate(kind, destination, nullptr);
}

}  // namespace

CommandResult generateController(const Words &words) {
    if (words.empty()) {
        return CommandResult::ShowUsage;
    }
    std::optional<TemplateRef> ref = findTemplate("controller");
    if (!ref) {
        raiseError("No suitable package installed to generate controllers");
        return CommandResult::Done;
    }
    // Names become a file name and C function names: only C identifiers.
    if (!isCIdentifier(words[0])) {
        raiseError("Cannot generate controller. Controller name must be a valid C identifier");
        return CommandResult::Done;
    }
    app->controllerName = words[0];
    std::string actions, defines;
    for (size_t i = 1; i < words.size(); i++) {
        const std::string &action = words[i];
        if (!isCIdentifier(action)) {
            raiseError(
                "Cannot generate controller. Action name \"%s\" must be a valid C identifier",
                action.c_str());
            return CommandResult::Done;
        }
        // The function carries the controller's name so that an action such as
        // "index" or "open" never collides with a C library function.
        std::string function = words[0] + "_" + action;
        actions += sfmt("static void %s(QuorRequest *rq) {\n    (void) rq;\n}\n\n", function.c_str());
        defines += sfmt("    quorDefineAction(route, \"%s/%s\", %s);\n", words[0].c_str(),
                        action.c_str(), function.c_str());
    }
    Tokens extra = {{"ACTIONS", actions}, {"DEFINE_ACTIONS", defines}};
    Tokens tokens = makeTokens(ref->path, &extra);
    Text destination = controllerDestination();
    if (!destination) return CommandResult::Done;
    generateFromTemplate("controller", destination, &tokens);
    return CommandResult::Done;
}

void generateClientViews() {
    generateFromTemplate("clientList", "${CONTENTS}/${CONTROLLER}/${FILENAME}", nullptr);
    generateFromTemplate("clientEdit", "${CONTENTS}/${CONTROLLER}/${FILENAME}", nullptr);
}

void generateScaffoldMigration(const Words &words) {
    std::string title = stitle(*app->controllerName);
    std::string comment = sfmt("Create Scaffold %s", title.c_str());
    std::string name = sfmt("create_scaffold_%s", app->table->c_str());
    writeMigration(name, *app->table, comment, Words(words.begin() + 1, words.end()));
}

CommandResult generateScaffold(const Words &words) {
    if (words.empty()) {
        return CommandResult::ShowUsage;
    }
    if (!findTemplate("controller")) {
        raiseError("No suitable package installed to generate scaffolds");
        return CommandResult::Done;
    }
    app->controllerName = words[0];
    if (!isValidIdentifier(app->controllerName)) {
        raiseError("Cannot generate scaffold. Controller name must be a valid C identifier");
        return CommandResult::Done;
    }
    if (!app->table) app->table = app->controllerName;
    if (!isCIdentifier(*app->table)) {
        raiseError("Cannot generate scaffold. Table name must be a valid C identifier");
        return CommandResult::Done;
    }
    // Everything that can stop the run is checked before the first file is
    // written: the fields, and a database (configured and opened) to apply
    // the migration to.
    std::vector<FieldSpec> fields;
    if (!parseFieldWords(Words(words.begin() + 1, words.end()), &fields)) return CommandResult::Done;
    if (!routeDatabase()) return CommandResult::Done;
    generateTo(app->singleton ? "controllerSingleton" : "controller", controllerDestination());
    generateTo("clientController", clientDestination("%s/%s/%sControl.js"));
    // A singleton's controller shows and updates its one record itself: the
    // list and edit pages, made for many records, are left out.
    if (!app->singleton) generateClientViews();
    generateTo("clientModel", clientDestination("%s/%s/%s.js"));
    // The migration is written even when a file above failed; it is applied only without errors.
    generateScaffoldMigration(words);
    applyPendingMigrations();
    return CommandResult::Done;
}
