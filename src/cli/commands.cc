// Classification and dispatch of command words.
#include "cli/commands.h"

#include <cctype>
#include <cstdio>
#include <functional>

#include "admin/edit.h"
#include "admin/init.h"
#include "admin/role.h"
#include "admin/user.h"
#include "compile/clean.h"
#include "compile/compile.h"
#include "cli/help.h"
#include "cli/setup_report.h"
#include "cli/usage.h"
#include "state/app_state.h"
#include "state/output.h"
#include "generate/generate.h"
#include "migrate/migrate.h"
#include "rux/json.h"
#include "rux/paths.h"
#include "serve/serve.h"
#include "setup/setup.h"
#include "state/shown_text.h"
#include "state/suggest.h"

namespace {

using Words = std::vector<std::string>;
using Handler = std::function<void(const Words &args)>;

/// One command word: what set-up prepares for it and what runs it.
struct CommandRow {
    const char *word;
    // NEEDS_ bits that classifyCommand copies to app->requirements before set-up runs; 0 asks for
    // nothing.
    int requirements;
    // Receives the words after the command word, except for a leading-digit word, which
    // dispatchCommand passes on itself.
    Handler handler;
};

// The cast matters: isdigit is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
bool startsWithDigit(const std::string &word) {
    return !word.empty() && isdigit(static_cast<unsigned char>(word[0]));
}

void printConfig(const Words &) {
    auto text = [](const Text &t) { return t ? t->c_str() : ""; };
    printf("QUOR configuration:\n");
    printf("Dorv cache dir \"%s\"\n", text(app->dorvsCacheDir));
    printf("Dorvs dir      \"%s\"\n", text(app->dorvsDir));
    printf("Binaries dir  \"%s\"\n", text(app->binDir));
}

void printMode() {
    Text mode;
    if (app->packageInfo) mode = ruxGetJson(*app->packageInfo, "dorv.mode");
    printf("%s\n", mode ? mode->c_str() : "undefined");
}

void modeWord(const Words &args) {
    if (args.empty()) {
        printMode();
        return;
    }
    modeCommand(args[0]);
}

// The serve command with what it needs of the tool's state; its failure
// becomes the command's.
void serveWord(const Words &args) {
    // An error already recorded keeps the server from starting and stays the exit status.
    if (app->error) return;
    ServeRequest request;
    request.args = args;
    request.host = app->host;
    request.route = app->route;
    request.show = app->show;
    request.build = buildSettingsFromAppState();
    std::string error;
    // A failure with a message is reported through raiseError. One without a message still has to
    // fail the process, so the status is set to 1 directly.
    if (serveApplication(request, &error)) return;
    if (!error.empty()) {
        raiseError("%s", error.c_str());
    } else {
        app->error = 1;
    }
}

// What the command layer does at a handler's end: shows the usage text its
// words called for, or sets the exit status its end asks for.
void finishCommand(CommandResult result) {
    // ShowUsage and Done set no status here. An unknown word exits with 2 and an interrupted
    // command with 255, replacing whatever status was there before.
    switch (result) {
    case CommandResult::Done: break;
    case CommandResult::ShowUsage: showUsage(); break;
    case CommandResult::UnknownWord: app->error = 2; break;
    case CommandResult::Interrupted: app->error = 255; break;
    }
}

// Adapts a handler that returns a CommandResult to the void signature of the table. The function
// pointer is captured by value, so the returned closure stays valid after this call.
Handler withUsage(CommandResult (*handler)(const Words &)) {
    return [handler](const Words &args) { finishCommand(handler(args)); };
}

// The generate steps count their failures in the reporter; the count is
// the exit status.
void generateWord(const Words &args) {
    Reporter report(commandOutputLevel());
    CommandResult result = generateCommand(args, report);
    // The failure status is stored before finishCommand runs, so that the 2 or 255 of an unknown
    // word or an interruption takes precedence over it.
    if (report.failed()) app->error = report.status();
    finishCommand(result);
}

// Rows in the order the classifier compares them.
const std::vector<CommandRow> &commandTable() {
    // Built once on first use and never changed, so the row pointers that findCommand hands out
    // stay valid for the whole run.
    static const std::vector<CommandRow> rows = {
        {"config", 0, printConfig},
        {"clean", NEEDS_TARGETS | NEEDS_ROUTE, cleanRoutes},
        {"compile", NEEDS_TARGETS | NEEDS_ROUTE, compileRoutes},
        {"generate", NEEDS_CONFIG, generateWord},
        {"edit", NEEDS_CONFIG, withUsage(editCommand)},
        {"init", NEEDS_NAME, initCommand},
        {"migrate", NEEDS_ROUTE, migrateCommand},
        {"mode", NEEDS_ROUTE | NEEDS_CONFIG, modeWord},
        {"role", NEEDS_CONFIG, withUsage(roleCommand)},
        {"serve", NEEDS_SERVE, serveWord},
        {"run", NEEDS_SERVE, serveWord},
        {"user", NEEDS_CONFIG, withUsage(userCommand)},
    };
    return rows;
}

const CommandRow *findCommand(const std::string &word) {
    for (const auto &row : commandTable()) {
        if (word == row.word) return &row;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> commandWords() {
    std::vector<std::string> words;
    for (const auto &row : commandTable()) words.push_back(row.word);
    words.push_back("help");  // answered before set-up, so not a row
    return words;
}

// Runs at the end of option parsing, before set-up, because the bits it stores tell set-up what to
// prepare. A help request returns without setting bits, as dispatchCommand answers it before
// set-up.
void classifyCommand(const Words &words) {
    if (app->error) return;
    if (words.empty()) {
        app->requirements = NEEDS_SERVE;
        return;
    }
    const std::string &word = words[0];
    if (isHelpRequest(words)) return;
    if (const CommandRow *row = findCommand(word)) {
        app->requirements = row->requirements;
        // Extra words replace the row's bits instead of adding to them: "serve" keeps NEEDS_SERVE,
        // while "serve 8080" gets NEEDS_LISTEN alone.
        if ((word == "serve" || word == "run") && words.size() > 1) app->requirements = NEEDS_LISTEN;
        if (word == "init") {
            // A name given by the --name option wins over the word. Otherwise "init blog 1.2.0"
            // takes "blog" as the name and "1.2.0" as the version, and a bare "init" uses the
            // current directory's base name.
            if (!app->appName) {
                app->appName = words.size() >= 2 ? words[1] : ruxGetPathBase(ruxGetCurrentPath());
            }
            if (words.size() >= 3) app->version = words[2];
        }
    } else if (startsWithDigit(word)) {
        // A leading digit, as in "8080", means serving without a command word.
        app->requirements = NEEDS_LISTEN | NEEDS_SERVE;
    } else if (!word.empty()) {
        raiseError("Unknown command \"%s\"%s", shownText(word).c_str(), didYouMean(word, commandWords()).c_str());
    }
}

void dispatchCommand(const Words &words) {
    // Help reads nothing of the application, so it works anywhere.
    if (!app->error && isHelpRequest(words)) {
        showHelp(words);
        return;
    }
    // Errors from option parsing or classification end here, before set-up touches the
    // application.
    if (app->error) return;
    SetupFailure failure;
    if (!setupApplication(words, &failure)) {
        reportSetupFailure(failure);
        return;
    }
    // Looked up for the two forms that have no command word; the result is used without a null
    // test because the table holds a "serve" row.
    const CommandRow *serve = findCommand("serve");
    if (words.empty()) {
        serve->handler({});
        return;
    }
    const std::string &word = words[0];
    Words args(words.begin() + 1, words.end());
    if (const CommandRow *row = findCommand(word)) {
        row->handler(args);
    } else if (startsWithDigit(word)) {
        // The first word is itself the argument here, not a command name, so it is passed on
        // instead of args.
        serve->handler({word});
    }
}
