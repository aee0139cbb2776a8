// The option table and its parser.
#include "cli/options.h"

#include <unistd.h>

#include <cctype>
#include <functional>

#include "state/app_state.h"
#include "cli/commands.h"
#include "cli/completion.h"
#include "state/output.h"
#include "cli/usage.h"
#include "rux/log.h"
#include "rux/runtime.h"
#include "setup/identifier.h"
#include "version/tool_version.h"
#include "state/shown_text.h"

namespace {

/// One row of the option table: the names it answers to, whether it takes the
/// next word as its value, and what it does.
struct OptionRow {
    // Without dashes; the parser strips one or two of them, so "-force" and "--force" are the same
    // option.
    std::vector<std::string> names;
    bool takesValue;
    // Gets an empty string when the option takes no value. Empty for the digit row, which the
    // parser must handle before it calls apply.
    std::function<void(const std::string &value)> apply;
    bool digitRow = false;  // matches any name that begins with a decimal digit
};

// Fills only what is still unset, so an explicit --log or --trace holds on either side of a
// verbosity switch: given earlier it is kept, given later it overwrites the default.
void fillUnsetLogs(const std::string &setting) {
    if (!app->logSetting) app->logSetting = setting;
    if (!app->traceSetting) app->traceSetting = setting;
}

const std::vector<OptionRow> &optionTable() {
    // Built once on first use. The order of the rows is also the order of optionTableNames and
    // valueOptionNames, and so of the completion lists.
    static const std::vector<OptionRow> rows = {
        {{"chdir", "home"}, true,
         [](const std::string &dir) {
             // Takes effect at once, so options parsed later already work in the new directory.
             if (chdir(dir.c_str()) < 0) raiseError("Cannot change directory to %s", shownText(dir).c_str());
         }},
        {{"cipher"}, true, [](const std::string &v) { app->cipher = v; }},
        {{"combine"}, false, [](const std::string &) { app->combine = 1; }},
        {{"database"}, true,
         [](const std::string &v) {
             // The value is stored even when it is unknown; the error raised next is what stops
             // parsing.
             app->database = v;
             if (v != "mdb" && v != "sdb") {
                 raiseError("Unknown database \"%s\"", shownText(v).c_str());
                 showUsage();
             }
         }},
        {{"debugger", "D"}, false, [](const std::string &) { ruxSetDebugMode(true); }},
        {{"force", "f"}, false, [](const std::string &) { app->force = 1; }},
        {{"keep", "k"}, false, [](const std::string &) { app->keep = 1; }},
        {{"listen", "l"}, true, [](const std::string &v) { app->listen = v; }},
        {{"log"}, true, [](const std::string &v) { app->logSetting = v; }},
        {{"name"}, true,
         [](const std::string &v) {
             if (isValidIdentifier(v)) {
                 app->appName = v;
                 // The title follows the name, so both are set together; an invalid name changes
                 // neither.
                 app->title = stitle(v);
             } else {
                 raiseError("Application name must be a valid C identifier");
             }
         }},
        {{"noupdate"}, false, [](const std::string &) { app->noupdate = 1; }},
        {{"optimize", "optimized"}, false,
         [](const std::string &) {
             // Shares its flag with --symbols, so the later of the two wins. compileModeGiven
             // records that the user chose a mode at all, which the flag's value alone cannot
             // show.
             app->optimized = 1;
             app->compileModeGiven = 1;
         }},
        {{"overwrite"}, false, [](const std::string &) { app->force = 1; }},
        {{"platform"}, true, [](const std::string &v) { app->platform = v; }},
        {{"quiet", "q"}, false, [](const std::string &) { app->quiet = 1; }},
        {{"rebuild", "r"}, false, [](const std::string &) { app->rebuild = 1; }},
        {{"route", "routeName"}, true, [](const std::string &v) { app->routeName = v; }},
        {{"routePrefix"}, true, [](const std::string &v) { app->routePrefix = v; }},
        {{"show", "s"}, false, [](const std::string &) { app->show += 1; }},
        {{"silent"}, false,
         [](const std::string &) {
             // Silent implies quiet, so both flags are set.
             app->silent = 1;
             app->quiet = 1;
         }},
        {{"singleton", "single"}, false, [](const std::string &) { app->singleton = 1; }},
        {{"static"}, false, [](const std::string &) { app->staticBuild = 1; }},
        {{"symbols"}, false,
         [](const std::string &) {
             app->optimized = 0;
             app->compileModeGiven = 1;
         }},
        {{"table"}, true, [](const std::string &v) { app->table = v; }},
        {{"trace"}, true, [](const std::string &v) { app->traceSetting = v; }},
        {{"verbose", "v"}, false,
         [](const std::string &) {
             app->verbose += 1;
             fillUnsetLogs("stdout:2");
         }},
        {{"version", "V"}, false,
         [](const std::string &) {
             ruxPrintf("%s\n", QUOR_TOOL_VERSION);
             // Ends the process during parsing: later options are not applied and no command runs.
             endProcess(0);
         }},
        {{}, false, nullptr, true},  // -N: verbose at log level N, applied below
        {{"why", "w"}, false, [](const std::string &) { app->why = 1; }},
        {{"?", "help"}, false, [](const std::string &) { showUsage(); }},
        // Not in the usage: the word lists of the bash completion script.
        {{"complete"}, true,
         [](const std::string &list) {
             printCompletionWords(list);
             endProcess(0);
         }},
    };
    return rows;
}

// Goes through the rows in order and returns the first match. The digit row has no names and is
// tested by the first character instead, so "4" and "12" both find it.
const OptionRow *findOption(const std::string &name) {
    for (const auto &row : optionTable()) {
        if (row.digitRow) {
            if (!name.empty() && isdigit(static_cast<unsigned char>(name[0]))) return &row;
            continue;
        }
        for (const auto &candidate : row.names) {
            if (smatch(candidate.c_str(), name.c_str())) return &row;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<std::vector<std::string>> optionTableNames() {
    std::vector<std::vector<std::string>> out;
    for (const auto &row : optionTable()) {
        // The digit row has no names, so a placeholder keeps one list per table row.
        out.push_back(row.digitRow ? std::vector<std::string>{"#digit"} : row.names);
    }
    return out;
}

std::vector<std::string> valueOptionNames() {
    std::vector<std::string> out;
    for (const auto &row : optionTable()) {
        // Every alias is included, so both "chdir" and "home" appear for that row.
        if (row.takesValue) out.insert(out.end(), row.names.begin(), row.names.end());
    }
    return out;
}

// Applies the leading options and returns the index of the first word after them, which quorMain
// uses as the start of the command words. For "quor --log stdout:2 compile" the option is read at
// 1, its value at 2, and the result is 3. Parsing stops as soon as an error is set.
int parseOptions(int argc, char **argv) {
    int index = 1;
    while (index < argc && !app->error) {
        std::string word = argv[index];
        // The first word without a dash ends the options, so a later dash word, as in "compile
        // --help", is left to the command.
        if (word.empty() || word[0] != '-') break;
        std::string name = word.substr(word.size() > 1 && word[1] == '-' ? 2 : 1);
        index++;
        const OptionRow *row = findOption(name);
        if (!row) {
            raiseError("Unknown switch \"%s\"", shownText(name).c_str());
            showUsage();
            break;
        }
        // Handled apart from the other rows because this one has no apply function. Each such
        // switch raises verbose by one, while the number in it only sets log destinations that are
        // still unset.
        if (row->digitRow) {
            app->verbose += 1;
            fillUnsetLogs(sfmt("stdout:%d", ruxLogLevelOf(name)));
            continue;
        }
        std::string value;
        if (row->takesValue) {
            if (index >= argc) {
                raiseError("Option \"%s\" needs a value", shownText(name).c_str());
                // The usage lists the local packages as it does for --help: the
                // runtime that finds them starts only while no error is set.
                app->error = 0;
                showUsage();
                break;
            }
            // The next word is taken whatever it looks like, so in "--log -v" the value is "-v"
            // and not another option.
            value = argv[index++];
        }
        row->apply(value);
    }
    // Classification comes after all options because it reads what they set: init keeps a name
    // given by --name, and an error raised above makes it return at once.
    std::vector<std::string> words(argv + index, argv + argc);
    classifyCommand(words);
    return index;
}
