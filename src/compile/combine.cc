// Writing, judging and building the combined module.
#include "compile/combine.h"

#include <fcntl.h>
#include <unistd.h>

#include "compile/build_source.h"
#include "compile/job_pool.h"
#include "state/output.h"
#include "http/route.h"
#include "rux/files.h"
#include "rux/paths.h"

namespace {

std::string sourceList(const std::vector<SourceRequest> &sources) {
    std::string list;
    for (const SourceRequest &source : sources) list += source.path + "\n";
    return list;
}

std::vector<std::string> sourcePaths(const std::vector<SourceRequest> &sources) {
    std::vector<std::string> paths;
    for (const SourceRequest &source : sources) paths.push_back(source.path);
    return paths;
}

// True when the module exists, was built from exactly these sources under
// the same command, and none of them nor of its inputs (headers, layouts)
// changed; --why explains either way.
bool isUpToDate(BuildContext &context, const CombinedRequest &request, const std::string &module) {
    std::optional<std::string> recorded = ruxReadPathContents(combinedSourcesPath(module));
    if (!recorded || *recorded != sourceList(request.sources)) return false;
    if (!combinedStaleReason(context, request.route, request.name, module,
                             sourcePaths(request.sources))
             .empty())
        return false;
    for (const SourceRequest &source : request.sources) context.why(source.path, "is up to date");
    return true;
}

bool openCombinedFile(CombinedFile &combined, std::string *error) {
    int fd = open(combined.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    combined.file = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!combined.file) {
        if (fd >= 0) close(fd);
        *error = sfmt("Cannot open %s", combined.path.c_str());
        return false;
    }
    return true;
}

// Writes to the combined file; the first failure is kept in `error`.
void writeText(CombinedFile &combined, const std::string &text, std::string *error) {
    if (fwrite(text.data(), 1, text.size(), combined.file) != text.size() && error->empty()) {
        *error = sfmt("Cannot write compiled script file %s", combined.path.c_str());
    }
}

// Ends the combined file with the entry function and closes it.
void finishCombinedFile(CombinedFile &combined, const std::string &name, std::string *error) {
    std::string tail =
        sfmt("\nQUOR_EXPORT int quor_app_%s_combine(HttpRoute *route, RuxModule *module) {\n",
             name.c_str());
    for (const auto &init : combined.initializers) tail += sfmt("    %s(route, module);\n", init.c_str());
    tail += "    return 0;\n}\n";
    writeText(combined, tail, error);
    if (fclose(combined.file) != 0 && error->empty()) {
        *error = sfmt("Cannot write compiled script file %s", combined.path.c_str());
    }
    combined.file = nullptr;
}

BuildResult failedWith(std::string error) {
    BuildResult result;
    result.ok = false;
    result.error = std::move(error);
    return result;
}

}  // namespace

std::string combinedSourcesPath(const std::string &modulePath) {
    return ruxReplacePathExt(modulePath, "sources");
}

BuildResult buildCombined(const CombinedRequest &request) {
    BuildResult result;
    if (request.sources.empty()) return result;
    Text cacheDir = httpGetDir(request.route, "CACHE");
    std::string cache = cacheDir ? *cacheDir : std::string();
    std::string module = ruxNormalizePath(sfmt("%s/%s%s", cache.c_str(), request.name.c_str(), ".so"));
    result.modulePath = module;
    OrderedOutput output;
    BuildContext context;
    context.settings = request.settings;
    context.output = &output;
    std::string error;
    if (!request.settings.rebuild && isUpToDate(context, request, module)) return result;

    ruxMakeDir(cache, 0755, true);
    CombinedFile combined;
    combined.path = ruxJoinPath(cache, request.name + ".c");
    if (!openCombinedFile(combined, &error)) return failedWith(error);
    writeText(combined, sfmt("/*\n    Combined compilation of %s\n */\n\n", request.name.c_str()),
              &error);
    writeText(combined, "#include \"quor.h\"\n\n", &error);
    context.combined = &combined;
    for (const SourceRequest &source : request.sources) {
        if (!error.empty()) break;
        PlannedSource planned = planSource(context, source);
        if (!planned.ok) error = planned.error;
    }
    context.combined = nullptr;
    // The file is completed even after a failed source, so it shows what
    // was appended; but a module that lacks a source is never built.
    std::string closing;
    finishCombinedFile(combined, request.name, &closing);
    if (error.empty()) error = closing;
    if (!error.empty()) return failedWith(error);

    std::unique_ptr<CommandRunner> runner = createProcessRunner();
    BuildSettings one = request.settings;
    one.jobs = 1;
    std::optional<std::string> failure;
    {
        JobPool pool(*runner, one, output);
        pool.start(0, combinedJob(context, request.route, combined.path, module, request.name,
                                  sourcePaths(request.sources), std::move(combined.inputs)));
        failure = pool.finish();
    }
    output.flush();
    context.records.saveAll();
    if (failure) return failedWith(*failure);
    // Written only after the module is in place: a list without its module
    // never makes the next build skip.
    ruxReplacePathContents(combinedSourcesPath(module), sourceList(request.sources), 0644);
    result.built = 1;
    return result;
}
