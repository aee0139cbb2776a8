// Dispatch of the generate command by kind word.
#include "state/app_state.h"
#include "state/output.h"
#include "generate/generate.h"
#include "generate/templates.h"

using Words = std::vector<std::string>;

// The error is raised here, before generateFromTemplate runs, so that it names the kind. The
// caller gets no result back.
void generateKind(const std::string &kind) {
    if (!findTemplate(kind)) {
        raiseError("No suitable package installed to generate %s", kind.c_str());
        return;
    }
    generateFromTemplate(kind, std::nullopt, nullptr);
}

CommandResult generateCommand(const Words &words) {
    // An error that is already set wins over the usage text: with no words and app->error set, the
    // result is Done, not ShowUsage.
    if (app->error) return CommandResult::Done;
    if (words.empty()) return CommandResult::ShowUsage;
    CommandResult result = CommandResult::Done;
    const std::string &kind = words[0];
    Words rest(words.begin() + 1, words.end());
    if (kind == "tarnix" || kind == "tarnix.conf") {
        generateKind("tarnix");
    } else if (kind == "controller") {
        result = generateController(rest);
    } else if (kind == "migration") {
        generateMigration(rest);
    } else if (kind == "module") {
        generateKind("module");
    } else if (kind == "scaffold") {
        result = generateScaffold(rest);
    } else if (kind == "table") {
        generateTable(rest);
    } else {
        abortWithError("Unknown generation kind \"%s\"", kind.c_str());
    }
    // Usage goes back to the caller before the notice. Steps such as generateKind return nothing
    // and leave result at Done, so app->error decides whether Complete is printed.
    if (result == CommandResult::ShowUsage) return result;
    if (!app->error) emitNotice("Generate", "Complete");
    return CommandResult::Done;
}
