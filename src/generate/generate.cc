// The generate command: the request from the tool's state and dispatch by
// kind word.
#include "generate/generate.h"
#include "generate/templates.h"
#include "migrate/migrate.h"
#include "state/app_state.h"
#include "state/output.h"
#include "state/shown_text.h"
#include "state/suggest.h"

using Words = std::vector<std::string>;

std::vector<std::string> generationKinds() {
    return {"auth", "controller", "migration", "module", "scaffold", "table", "tarnix"};
}

// The template is looked up first so that a missing package gives an error naming the kind. No
// destination or tokens are passed; generateFromTemplate has to manage without them.
void generateKind(const GenerateRequest &request, const std::string &kind, Reporter &report) {
    if (!findTemplate(request, kind)) {
        report.error("No suitable package installed to generate %s", kind.c_str());
        return;
    }
    generateFromTemplate(request, kind, std::nullopt, nullptr, report);
}

GenerateRequest generateRequestFromAppState() {
    GenerateRequest request;
    request.route = app->route;
    // This points at the object held inside app->config, so the request must not be used after
    // that optional is reset or app is gone.
    request.config = app->config ? &*app->config : nullptr;
    request.appName = app->appName;
    request.title = app->title;
    request.binDir = app->binDir;
    request.database = app->database;
    request.listen = app->listen;
    request.dorvsDir = app->dorvsDir.value_or("");
    // An unset migrations directory becomes "migrations", while an unset dorvsDir above becomes an
    // empty string.
    request.migrationsDir = app->migrationsDir.value_or("migrations");
    request.controllerName = app->controllerName;
    request.table = app->table;
    request.force = app->force != 0;
    request.singleton = app->singleton != 0;
    request.output = commandOutputLevel();
    return request;
}

CommandResult generateCommand(const Words &words, Reporter &report) {
    if (words.empty()) return CommandResult::ShowUsage;
    const GenerateRequest request = generateRequestFromAppState();
    CommandResult result = CommandResult::Done;
    const std::string &kind = words[0];
    // The empty check above makes begin() + 1 valid. With the kind word alone, rest is empty, and
    // the controller and scaffold steps then answer ShowUsage.
    Words rest(words.begin() + 1, words.end());
    bool scaffold = false;
    // Both spellings pass on the kind "tarnix". generationKinds lists only the short one, so a
    // suggestion never offers "tarnix.conf".
    if (kind == "tarnix" || kind == "tarnix.conf") {
        generateKind(request, "tarnix", report);
    } else if (kind == "auth") {
        generateAuth(request, report);
    } else if (kind == "controller") {
        result = generateController(request, rest, report);
    } else if (kind == "migration") {
        generateMigration(request, rest, report);
    } else if (kind == "module") {
        generateKind(request, "module", report);
    } else if (kind == "scaffold") {
        result = generateScaffold(request, rest, report);
        scaffold = true;
    } else if (kind == "table") {
        generateTable(request, rest, report);
    } else {
        // Suggestions come from generationKinds, so a branch added to this chain needs its word
        // there too.
        report.error("Unknown generation kind \"%s\"%s", shownText(kind).c_str(),
                     didYouMean(kind, generationKinds()).c_str());
        return CommandResult::UnknownWord;
    }
    // A step that fails can still return Done, as generateController does for a bad name, so the
    // reporter must be asked as well before anything is applied or called complete.
    if (result == CommandResult::ShowUsage || report.failed()) return result;
    // A scaffold's migration is applied at once, unless a step failed.
    std::string error;
    // For other kinds the && stops before the call, so "generate migration" applies nothing here.
    // A failed apply also skips the Complete notice.
    if (scaffold && !applyPendingMigrations(&error)) {
        report.error("%s", error.c_str());
        return CommandResult::Done;
    }
    emitNotice("Generate", "Complete");
    return CommandResult::Done;
}
