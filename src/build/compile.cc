// Discrete and combined builds of the selected routes.
#include "build/compile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "build/build_source.h"
#include "build/run_command.h"
#include "state/app_state.h"
#include "state/output.h"
#include "http/route.h"
#include "quor/init.h"
#include "quor/route.h"
#include "rux/paths.h"
#include "setup/targets.h"

namespace {

void listInto(const std::string &dir) {
    app->fileList = ruxGetPathFiles(dir, RUX_FILES_DESCEND);
}

bool samePath(const std::string &a, const std::string &b) {
    return ruxGetAbsPath(a) == ruxGetAbsPath(b);
}

// A source directory that the discrete build walks: set, and not "." (the
// home itself, which holds every other directory and the cache).
Text walkedDir(const HttpRoute *route, const char *key) {
    Text dir = httpGetDir(route, key);
    if (!dir || *dir == "." || samePath(*dir, route->home)) return std::nullopt;
    return dir;
}

std::string moduleName(const HttpRoute *route) {
    if (app->appName && !app->appName->empty()) return *app->appName;
    return ruxGetPathBase(route->documents);
}

void addPending(const std::string &path, int kind) {
    for (const auto &pending : *app->pendingSources) {
        if (pending.path == path) return;
    }
    app->pendingSources->push_back({path, kind});
}

bool isPage(const std::vector<std::string> &extensions, const std::string &path) {
    std::string ext = ruxGetPathExt(path);
    for (const auto &pageExt : extensions) {
        if (pageExt == ext) return true;
    }
    return false;
}

// Gathers the application source, the controllers and the pages of the route.
void gatherSources(const HttpRoute *route) {
    if (app->route) {
        if (Text src = httpGetDir(app->route, "SRC")) {
            std::string appSource = ruxJoinPath(*src, "app.c");
            if (ruxPathExists(appSource, RUX_PATH_READABLE)) addPending(appSource, KIND_APP);
        }
    }
    Text controllers = httpGetDir(route, "CONTROLLERS");
    if (controllers && !samePath(*controllers, route->home)) {
        listInto(*controllers);
        for (const auto &entry : *app->fileList) {
            if (app->error) return;
            if (ruxGetPathExt(entry) == "c") addPending(entry, KIND_CONTROLLER);
        }
    }
    std::vector<std::string> extensions = quorPageExtensions(route);
    listInto(route->documents);
    for (const auto &entry : *app->fileList) {
        if (app->error) return;
        if (isPage(extensions, entry)) addPending(entry, KIND_VIEW);
    }
}

bool openCombinedFile() {
    const std::string &path = *app->combinedSourcePath;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    FILE *file = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!file) {
        if (fd >= 0) close(fd);
        raiseError("Cannot open %s", path.c_str());
        return false;
    }
    app->combinedSourceFile.reset(file);
    return true;
}

// Writes to the combined file; the write of a source's own text reports its
// failures in the source build.
void writeText(const std::string &text) {
    if (fwrite(text.data(), 1, text.size(), app->combinedSourceFile.get()) != text.size()) {
        raiseError("Cannot write compiled script file %s", app->combinedSourcePath->c_str());
    }
}

// Ends the combined file with the entry function and closes it.
void finishCombinedFile(const std::string &name) {
    std::string tail =
        sfmt("\nQUOR_EXPORT int quor_app_%s_combine(HttpRoute *route, RuxModule *module) {\n",
             name.c_str());
    for (const auto &init : *app->combinedInitializers)
        tail += sfmt("    %s(route, module);\n", init.c_str());
    tail += "    return 0;\n}\n";
    writeText(tail);
    FILE *file = app->combinedSourceFile.release();
    if (fclose(file) != 0) {
        raiseError("Cannot write compiled script file %s", app->combinedSourcePath->c_str());
    }
}

// Compiles and links the combined file into the combined module.
void buildCombinedModule(const HttpRoute *route, const std::string &name) {
    const QuorRoute *quor = route->quorRoute.get();
    Text cache = httpGetDir(route, "CACHE");
    app->modulePath =
        ruxNormalizePath(sfmt("%s/%s%s", cache ? cache->c_str() : "", name.c_str(), ".so"));
    emitTrace("Compile", "%s", name.c_str());
    ModuleOutput output(*app->modulePath);
    const std::string &source = *app->combinedSourcePath;
    if (runBuildCommand(route, routeCompileTemplate(route), source, output.path()) < 0) return;
    if (quor && quor->linkTemplate) {
        emitTrace("Link", "%s", ruxGetRelPath(ruxReplacePathExt(*app->modulePath, "")).c_str());
        if (runBuildCommand(route, quor->linkTemplate, source, output.path()) < 0) return;
    }
    output.install();
}

}  // namespace

void compileRoutes(const std::vector<std::string> &) {
    if (app->error) return;
    if (!app->combine && app->quorRoute)
        app->combine = (app->quorRoute->flags & QUOR_COMBINE) ? 1 : 0;
    emitVerbose("Info", "Compiling in %s mode", app->combine ? "combine" : "discrete");
    app->compiledSources.emplace();
    if (app->selectedRoutes) {
        for (HttpRoute *route : *app->selectedRoutes) {
            if (app->combine) {
                combineRoute(route);
                break;
            }
            compileRoute(route);
        }
    }
    app->compiledSources.reset();
    if (app->targets) {
        for (const auto &[path, mark] : *app->targets) {
            if (!mark) raiseError("Cannot find target %s to compile", path.c_str());
        }
    }
}

void compileRoute(HttpRoute *route) {
    int count = 0;
    if (Text controllers = walkedDir(route, "CONTROLLERS")) {
        listInto(*controllers);
        for (const auto &entry : *app->fileList) {
            if (app->error) break;
            if (sourceMatchesTargets(entry, "c")) buildSource(route, entry, KIND_CONTROLLER);
            count++;
        }
    }
    if (Text views = walkedDir(route, "VIEWS")) {
        Text layouts = httpGetDir(route, "LAYOUTS");
        listInto(*views);
        for (const auto &entry : *app->fileList) {
            if (app->error) break;
            if (layouts && ruxIsPathContained(entry, *layouts)) continue;
            if (sourceMatchesTargets(entry, "quor")) buildSource(route, entry, KIND_VIEW);
            count++;
        }
    }
    if (Text src = httpGetDir(route, "SRC")) {
        std::string appSource = ruxJoinPath(*src, "app.c");
        if (ruxPathExists(appSource, RUX_PATH_READABLE) && sourceMatchesTargets(appSource, "c")) {
            buildSource(route, appSource, KIND_APP);
            count++;
        }
    }
    if (!route->documents.empty()) {
        listInto(route->documents);
        for (const auto &entry : *app->fileList) {
            if (app->error) break;
            if (pageMatchesTargets(route, entry)) buildSource(route, entry, KIND_PAGE);
            count++;
        }
    }
    if (route->sourceName) {
        std::string routeSource = ruxJoinPath(route->home, *route->sourceName);
        if (ruxPathExists(routeSource, RUX_PATH_READABLE)) {
            buildSource(route, routeSource, KIND_CONTROLLER);
            count++;
        }
    }
    if (count == 0 && !app->error) {
        emitTrace("Info", "No files to compile for route \"%s\"", route->name.c_str());
    }
}

void combineRoute(HttpRoute *route) {
    std::string name = moduleName(route);
    app->pendingSources.emplace();
    app->combinedInitializers.emplace();
    Text cache = httpGetDir(route, "CACHE");
    app->combinedSourcePath = ruxJoinPath(cache ? *cache : std::string(), name + ".c");

    gatherSources(route);
    if (!app->pendingSources->empty() && !app->error) {
        ruxMakeDir(cache ? *cache : std::string(), 0755, true);
        if (!openCombinedFile()) return;
        writeText(sfmt("/*\n    Combined compilation of %s\n */\n\n", name.c_str()));
        writeText("#include \"quor.h\"\n\n");
        for (const auto &pending : *app->pendingSources) {
            buildSource(route, pending.path, pending.kind);
        }
        // The file is completed even after a failed source, so it shows what
        // was appended; but a module that lacks a source is never built.
        finishCombinedFile(name);
        if (app->error) return;
        buildCombinedModule(route, name);
        if (app->error) return;
    }
    app->combinedInitializers.reset();
    app->combinedSourceFile.reset();
    app->combinedSourcePath.reset();
    app->pendingSources.reset();
}
