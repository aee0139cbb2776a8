// Controller and scaffold generation.
#include "generate/fields.h"
#include "generate/generate.h"
#include "generate/names.h"
#include "generate/templates.h"
#include "http/route.h"
#include "quor/database.h"
#include "setup/identifier.h"
#include "state/shown_text.h"

using Words = std::vector<std::string>;

namespace {

// The controller's C file: "<controllers>/<name>.c".
Text controllerDestination(const GenerateRequest &request, Reporter &report) {
    Text dir = httpGetDir(request.route, "CONTROLLERS");
    if (!dir) {
        report.error("Cannot generate %s: the route has no controllers directory",
                     request.controllerName->c_str());
        return std::nullopt;
    }
    return sfmt("%s/%s.c", dir->c_str(), request.controllerName->c_str());
}

// The client folder of the controller in the contents directory, with a file.
Text clientDestination(const GenerateRequest &request, const char *format) {
    Text dir = httpGetDir(request.route, "CONTENTS");
    if (!dir) return std::nullopt;
    std::string title = stitle(*request.controllerName);
    return sfmt(format, dir->c_str(), request.controllerName->c_str(), title.c_str());
}

// A kind whose destination cannot be formed is passed over.
void generateTo(const GenerateRequest &request, const char *kind, const Text &destination,
                Reporter &report) {
    if (destination) generateFromTemplate(request, kind, destination, nullptr, report);
}

// The scaffold's list and edit views.
void generateClientViews(const GenerateRequest &request, Reporter &report) {
    generateFromTemplate(request, "clientList", "${CONTENTS}/${CONTROLLER}/${FILENAME}", nullptr,
                         report);
    generateFromTemplate(request, "clientEdit", "${CONTENTS}/${CONTROLLER}/${FILENAME}", nullptr,
                         report);
}

// The scaffold's migration, creating the resource's table.
void generateScaffoldMigration(const GenerateRequest &request, const Words &words,
                               Reporter &report) {
    std::string title = stitle(*request.controllerName);
    std::string comment = sfmt("Create Scaffold %s", title.c_str());
    std::string name = sfmt("create_scaffold_%s", request.table->c_str());
    writeMigration(request, name, *request.table, comment, Words(words.begin() + 1, words.end()),
                   report);
}

}  // namespace

CommandResult generateController(const GenerateRequest &given, const Words &words,
                                 Reporter &report) {
    if (words.empty()) {
        return CommandResult::ShowUsage;
    }
    std::optional<TemplateRef> ref = findTemplate(given, "controller");
    if (!ref) {
        report.error("No suitable package installed to generate controllers");
        return CommandResult::Done;
    }
    // Names become a file name and C function names: only C identifiers.
    if (!isCIdentifier(words[0])) {
        report.error("Cannot generate controller. Controller name must be a valid C identifier");
        return CommandResult::Done;
    }
    GenerateRequest request = given;
    request.controllerName = words[0];
    std::string actions, defines;
    for (size_t i = 1; i < words.size(); i++) {
        const std::string &action = words[i];
        if (!isCIdentifier(action)) {
            report.error(
                "Cannot generate controller. Action name \"%s\" must be a valid C identifier",
                shownText(action).c_str());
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
    Tokens tokens = makeTokens(request, ref->path, &extra);
    Text destination = controllerDestination(request, report);
    if (!destination) return CommandResult::Done;
    generateFromTemplate(request, "controller", destination, &tokens, report);
    return CommandResult::Done;
}

CommandResult generateScaffold(const GenerateRequest &given, const Words &words,
                               Reporter &report) {
    if (words.empty()) {
        return CommandResult::ShowUsage;
    }
    if (!findTemplate(given, "controller")) {
        report.error("No suitable package installed to generate scaffolds");
        return CommandResult::Done;
    }
    GenerateRequest request = given;
    request.controllerName = words[0];
    if (!isValidIdentifier(request.controllerName)) {
        report.error("Cannot generate scaffold. Controller name must be a valid C identifier");
        return CommandResult::Done;
    }
    if (!request.table) request.table = request.controllerName;
    if (!isCIdentifier(*request.table)) {
        report.error("Cannot generate scaffold. Table name must be a valid C identifier");
        return CommandResult::Done;
    }
    // Everything that can stop the run is checked before the first file is
    // written: the fields, and a database (configured and opened) to apply
    // the migration to.
    std::vector<FieldSpec> fields;
    if (!parseFieldWords(Words(words.begin() + 1, words.end()), &fields, report)) {
        return CommandResult::Done;
    }
    std::string error;
    if (!quorOpenRouteDatabase(request.route, &error)) {
        report.error("%s", error.c_str());
        return CommandResult::Done;
    }
    generateTo(request, request.singleton ? "controllerSingleton" : "controller",
               controllerDestination(request, report), report);
    generateTo(request, "clientController", clientDestination(request, "%s/%s/%sControl.js"),
               report);
    // Every client template the package gives is written; a singleton's
    // pages see SINGLETON 1 and decide for themselves what they show.
    generateClientViews(request, report);
    generateTo(request, "clientModel", clientDestination(request, "%s/%s/%s.js"), report);
    // Written unless a file above failed; the command applies it only without errors.
    generateScaffoldMigration(request, words, report);
    return CommandResult::Done;
}
