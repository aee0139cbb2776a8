// Build commands: template expansion, a run without a shell, and how the
// outcome is reported.
#include "compile/run_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "compile/depfile.h"
#include "state/output.h"
#include "http/route.h"
#include "quor/command.h"
#include "quor/route_config.h"
#include "quor/route.h"
#include "rux/files.h"
#include "rux/log.h"
#include "rux/paths.h"

namespace {

// Output of a successful command worth showing: not the compiler's echo of
// the file it compiles, nor a linker's note on the import library it wrote.
bool worthLogging(const std::string &output, const std::string &source) {
    if (output.empty() || output.find("Creating library ") != std::string::npos) return false;
    return strim(output, " \t\r\n", STRIM_BOTH) != ruxGetPathBase(source);
}

}  // namespace

Text routeCompileTemplate(const HttpRoute *route) {
    const QuorRoute *quor = route ? route->quorRoute.get() : nullptr;
    if (quor && quor->compileTemplate) return quor->compileTemplate;
    QuorHandlerData *handler = quorGetHandlerData();
    if (handler && handler->defaultCompileTemplate) return handler->defaultCompileTemplate;
    return std::string(quorDefaultCompileTemplate());
}

bool templateIsMissing(const Text &templ) {
    return !templ || strim(*templ, " \t\r\n", STRIM_BOTH).empty();
}

int formBuildCommand(const HttpRoute *route, const Text &templ, const std::string &source,
                     const std::string &module, bool optimized, BuildCommand *command,
                     std::string *error, const std::string &depfile) {
    QuorCompileMode mode = optimized ? QuorCompileMode::Optimized : QuorCompileMode::Debug;
    std::string why;
    Text line = templ ? quorExpandCommand(route, *templ, source, module, mode, &why) : std::nullopt;
    if (!line) {
        // A template that is absent or blank is a missing directive; one that
        // names an unknown token says which.
        if (templateIsMissing(templ)) {
            *error = sfmt("Missing QuorCompile directive for %s", source.c_str());
        } else {
            *error = sfmt("Cannot expand command for %s, error %s", source.c_str(), why.c_str());
        }
        return BUILD_NO_COMMAND;
    }
    command->line = std::move(*line);
    command->source = source;
    if (!depfile.empty()) {
        std::vector<std::string> words = ruxParseArgs(command->line);
        if (!words.empty() && compilerWritesDepfiles(words[0])) {
            command->line += " -MD -MF " + ruxQuoteArg(depfile);
            command->depfile = depfile;
        }
    }
    ruxLogProc("", 4, "command: %s", command->line.c_str());
    const QuorRoute *quor = route ? route->quorRoute.get() : nullptr;
    if (quor) {
        command->env = quor->environment;
        command->searchPath = quor->searchPath;
    }
    return 0;
}

CommandOutcome runFormedCommand(const BuildCommand &command) {
    auto cmd = ruxCreateCmd();
    if (command.searchPath) ruxSetCmdSearchPath(*cmd, command.searchPath);
    const RuxEnv *env = command.env.empty() ? nullptr : &command.env;
    CommandOutcome outcome;
    outcome.status =
        ruxRunCmd(*cmd, command.line, env, std::nullopt, &outcome.out, &outcome.err, -1, 0);
    return outcome;
}

// A compiler's output cut to its first lines: the first errors are the ones
// that matter, and thousands after them bury the message.
std::string boundedOutput(const std::string &text) {
    constexpr int kShownLines = 20;
    size_t at = 0;
    for (int shown = 0; shown < kShownLines; shown++) {
        at = text.find('\n', at);
        if (at == std::string::npos) return text;
        at++;
    }
    if (at >= text.size()) return text;
    size_t rest = static_cast<size_t>(std::count(text.begin() + static_cast<long>(at), text.end(), '\n'));
    if (text.back() != '\n') rest++;
    return text.substr(0, at) + sfmt("(%zu more lines)\n", rest);
}

int reportCommandOutcome(const BuildCommand &command, const CommandOutcome &outcome,
                         std::string *shown, std::string *error) {
    if (outcome.status != 0) {
        std::string text = boundedOutput(outcome.err.empty() ? outcome.out : outcome.err);
        *error = sfmt("Cannot run command: \n%s\nError: %s", command.line.c_str(), text.c_str());
        return BUILD_COMMAND_FAILED;
    }
    shown->clear();
    if (worthLogging(outcome.out, command.source))
        *shown += strim(boundedOutput(outcome.out), "\r\n", STRIM_END) + "\n";
    if (!outcome.err.empty()) *shown += strim(boundedOutput(outcome.err), "\r\n", STRIM_END) + "\n";
    return 0;
}

int runBuildCommand(const HttpRoute *route, const Text &templ, const std::string &source,
                    const std::string &module, const BuildSettings &settings, std::string *error) {
    BuildCommand command;
    int formed = formBuildCommand(route, templ, source, module, settings.optimized, &command, error);
    if (formed < 0) return formed;
    if (settings.show) emitTrace(settings.output, "Run", "%s", command.line.c_str());
    std::string shown;
    int status = reportCommandOutcome(command, runFormedCommand(command), &shown, error);
    writeOutput(stderr, shown);
    return status;
}

namespace {

// FNV-1a: a digest that stays the same from one build of the tool to the next.
uint64_t fnv1a(std::string_view data, uint64_t hash = 14695981039346656037ull) {
    for (unsigned char c : data) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

std::string buildCommandDigest(const HttpRoute *route, bool optimized) {
    // The source and module stand in as fixed names: a module's name follows
    // from its source, so the command of one source differs from another
    // build's only where this text does.
    const char *source = "/@source@.c";
    const char *module = "/@module@.so";
    QuorCompileMode mode = optimized ? QuorCompileMode::Optimized : QuorCompileMode::Debug;
    std::string text;
    auto add = [&](std::string_view part) {
        text.append(part);
        text.push_back('\0');
    };
    const QuorRoute *quor = route ? route->quorRoute.get() : nullptr;
    Text templates[] = {routeCompileTemplate(route), quor ? quor->linkTemplate : std::nullopt};
    for (const Text &templ : templates) {
        std::string why;
        Text line = templ ? quorExpandCommand(route, *templ, source, module, mode, &why) : std::nullopt;
        add(line ? *line : "-");
    }
    if (quor) {
        for (const auto &[name, value] : quor->environment) {
            add(name);
            add(value);
        }
        add(quor->searchPath ? *quor->searchPath : "-");
    }
    return textDigest(text);
}

std::string textDigest(std::string_view text) {
    return sfmt("%016llx", static_cast<unsigned long long>(fnv1a(text)));
}

std::vector<std::string> toolHeaders() {
    std::string include = quorGetIncludeDir();
    return {ruxJoinPath(include, "quor.h"), ruxJoinPath(include, "quorversion.h")};
}

namespace {
// Builds of one process that run at once (the serve command's request
// threads, a parallel compile) each get a temporary path of their own.
std::atomic<unsigned> temporaryCounter{0};
}  // namespace

ModuleOutput::ModuleOutput(std::string module) : module_(std::move(module)) {
    std::string base = ruxReplacePathExt(module_, "");
    std::string ext = ruxGetPathExt(module_);
    temp_ = sfmt("%s.tmp-%d-%u", base.c_str(), static_cast<int>(getpid()), temporaryCounter++);
    if (!ext.empty()) temp_ += "." + ext;
}

ModuleOutput::~ModuleOutput() {
    ruxRemovePath(ruxReplacePathExt(temp_, "d"));
    if (installed_) return;
    ruxRemovePath(temp_);
    ruxRemovePath(ruxReplacePathExt(temp_, "o"));
}

bool ModuleOutput::install(std::string *error) {
    if (!ruxPathExists(temp_, RUX_PATH_EXISTS)) {
        *error = sfmt("Cannot find %s: the build commands did not write the module", temp_.c_str());
        return false;
    }
    // An existing module is swapped with the new one and the old one then
    // removed, rather than renamed over: replacing a file by rename makes
    // ext4 write the new file's data out inside the rename, which a reload
    // waits for. The name holds one whole module throughout either way.
    struct stat existing {};
    if (lstat(module_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, module_.c_str(), RENAME_EXCHANGE) == 0) {
        installed_ = true;
        ruxRemovePath(temp_);
        return true;
    }
    if (rename(temp_.c_str(), module_.c_str()) < 0) {
        *error = sfmt("Cannot replace %s", module_.c_str());
        return false;
    }
    installed_ = true;
    return true;
}
