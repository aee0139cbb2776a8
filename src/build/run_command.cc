// Build commands: template expansion, a run without a shell, and how the
// outcome is reported.
#include "build/run_command.h"

#include <unistd.h>

#include <cstdio>

#include "state/app_state.h"
#include "state/output.h"
#include "http/route.h"
#include "quor/command.h"
#include "quor/init.h"
#include "quor/route.h"
#include "rux/log.h"
#include "rux/paths.h"
#include "rux/process.h"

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

int runBuildCommand(const HttpRoute *route, const Text &templ, const std::string &source,
                    const std::string &module) {
    QuorHandlerData *handler = quorGetHandlerData();
    bool optimized = handler ? handler->compileMode == 1 : app->optimized != 0;
    QuorCompileMode mode = optimized ? QuorCompileMode::Optimized : QuorCompileMode::Debug;
    std::string why;
    app->compileCommand =
        templ ? quorExpandCommand(route, *templ, source, module, mode, &why) : std::nullopt;
    if (!app->compileCommand) {
        // A template that is absent or blank is a missing directive; one that
        // names an unknown token says which.
        if (templateIsMissing(templ)) {
            raiseError("Missing QuorCompile directive for %s", source.c_str());
        } else {
            raiseError("Cannot expand command for %s, error %s", source.c_str(), why.c_str());
        }
        return BUILD_NO_COMMAND;
    }
    const std::string &command = *app->compileCommand;
    ruxLogProc("", 4, "command: %s", command.c_str());

    const QuorRoute *quor = route ? route->quorRoute.get() : nullptr;
    const RuxEnv *env = quor && !quor->environment.empty() ? &quor->environment : nullptr;
    auto cmd = ruxCreateCmd();
    if (quor && quor->searchPath) ruxSetCmdSearchPath(*cmd, quor->searchPath);
    if (app->show) emitTrace("Run", "%s", command.c_str());

    std::string out, err;
    if (ruxRunCmd(*cmd, command, env, std::nullopt, &out, &err, -1, 0) != 0) {
        const std::string &text = err.empty() ? out : err;
        raiseError("Cannot run command: \n%s\nError: %s", command.c_str(), text.c_str());
        return BUILD_COMMAND_FAILED;
    }
    // The log adds its own line end.
    if (worthLogging(out, source)) ruxLogProc("", 0, "%s", strim(out, "\r\n", STRIM_END).c_str());
    if (!err.empty()) ruxLogProc("", 0, "%s", strim(err, "\r\n", STRIM_END).c_str());
    return 0;
}

ModuleOutput::ModuleOutput(std::string module) : module_(std::move(module)) {
    std::string base = ruxReplacePathExt(module_, "");
    std::string ext = ruxGetPathExt(module_);
    temp_ = sfmt("%s.tmp-%d", base.c_str(), static_cast<int>(getpid()));
    if (!ext.empty()) temp_ += "." + ext;
}

ModuleOutput::~ModuleOutput() {
    if (installed_) return;
    ruxRemovePath(temp_);
    ruxRemovePath(ruxReplacePathExt(temp_, "o"));
}

bool ModuleOutput::install() {
    if (!ruxPathExists(temp_, RUX_PATH_EXISTS)) {
        raiseError("Cannot find %s: the build commands did not write the module", temp_.c_str());
        return false;
    }
    if (rename(temp_.c_str(), module_.c_str()) < 0) {
        raiseError("Cannot replace %s", module_.c_str());
        return false;
    }
    installed_ = true;
    return true;
}
