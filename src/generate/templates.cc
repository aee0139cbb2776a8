// Template lookup, tokens and generation of one file.
#include "generate/templates.h"

#include "state/output.h"
#include "generate/writer.h"
#include "http/route.h"
#include "rux/files.h"
#include "rux/json.h"
#include "rux/paths.h"
#include "rux/runtime.h"

namespace {

// Turns an absent setting into an empty string, so its token is still defined and expands to
// nothing.
std::string text(const Text &t) {
    return t ? *t : std::string();
}

// A key value that turns a kind off instead of naming a template.
bool isOff(const std::string &value) {
    return value.empty() || value == "false" || value == "null";
}

// Finds a kind in the starter package's manifest. A manifest that is unreadable, does not parse or
// lacks the key gives no template and no message; reporting is left to the caller.
std::optional<TemplateRef> starterTemplate(const std::string &kind) {
    std::string dir = starterPackageDir();
    std::optional<std::string> manifest = ruxReadPathContents(ruxJoinPath(dir, "package.json"));
    if (!manifest) return std::nullopt;
    std::optional<Json> tree = ruxParseJson(*manifest);
    if (!tree) return std::nullopt;
    Text path = ruxGetJson(*tree, "quor.generate." + kind);
    if (!path || isOff(*path)) return std::nullopt;
    // The path starts with the package's own name, which is this directory.
    return TemplateRef{*path, dir, ruxJoinPath(dir, ruxTrimPathComponents(*path, 1))};
}

// Destinations stay inside the application: its home or one of its directories.
bool isInsideApplication(const HttpRoute *route, const std::string &path) {
    // Without a route there is no application to be inside, so every path is refused.
    if (!route) return false;
    if (ruxIsPathContained(path, route->home)) return true;
    if (!route->documents.empty() && ruxIsPathContained(path, route->documents)) return true;
    for (const auto &[key, dir] : route->dirs) {
        if (ruxIsPathContained(path, dir)) return true;
    }
    return false;
}

}  // namespace

// Prefers the templates installed beside the program's directory and falls back to the source tree
// path fixed at compile time. A readable package.json decides, so a bare directory does not count
// as installed.
std::string starterPackageDir() {
    std::string installed =
        ruxNormalizePath(ruxJoinPath(ruxGetAppDir(), "../share/quor/templates"));
    if (ruxPathExists(ruxJoinPath(installed, "package.json"), RUX_PATH_READABLE)) return installed;
    return QUOR_SOURCE_DIR "/templates";
}

std::optional<TemplateRef> findTemplate(const GenerateRequest &request, const std::string &kind) {
    if (request.config) {
        if (Text path = ruxGetJson(*request.config, "quor.generate." + kind)) {
            // An "off" value ends the search instead of falling through to the starter package,
            // which lets an application disable a kind.
            if (isOff(*path)) return std::nullopt;
            const std::string &root = request.dorvsDir;
            // With no package directory the reference keeps its path but has an empty file, which
            // readTemplate treats as nothing to read.
            return TemplateRef{*path, root,
                               root.empty() ? std::string() : ruxJoinPath(root, *path)};
        }
    }
    // Reached only when there is no configuration or it has no key for this kind.
    return starterTemplate(kind);
}

Tokens makeTokens(const GenerateRequest &request, const Text &templatePath, const Tokens *extra) {
    const HttpRoute *route = request.route;
    std::string controller = text(request.controllerName);
    std::string list = text(request.table);
    if (request.controllerName && smatch(request.controllerName, request.table)) list = controller + "s";
    Tokens tokens = {
        {"NAME", text(request.appName)},
        {"TITLE", text(request.title)},
        {"HOME", route ? route->home : std::string()},
        {"DOCUMENTS", route ? route->documents : std::string()},
        {"CONTENTS", route ? text(httpGetDir(route, "CONTENTS")) : std::string()},
        {"BINDIR", text(request.binDir)},
        {"DATABASE", text(request.database)},
        {"FILENAME", templatePath ? ruxGetPathBase(*templatePath) : std::string()},
        {"LIST", list},
        {"LISTEN", text(request.listen)},
        {"CONTROLLER", controller},
        {"UCONTROLLER", stitle(controller)},
        {"MODEL", controller},
        {"UMODEL", stitle(controller)},
        {"TABLE", text(request.table)},
        {"ACTIONS", ""},
        {"DEFINE_ACTIONS", ""},
        {"SINGLETON", request.singleton ? "1" : "0"},
    };
    if (extra) {
        for (const auto &[name, value] : *extra) tokens[name] = value;
    }
    return tokens;
}

// An absent template or package directory gives nullopt silently, while a template file that is
// named but cannot be read is reported. Callers that need to tell the two apart must look at the
// reporter.
std::optional<std::string> readTemplate(const GenerateRequest &request, const std::string &kind,
                                        const Tokens &tokens, Reporter &report) {
    std::optional<TemplateRef> ref = findTemplate(request, kind);
    if (!ref) return std::nullopt;
    if (ref->root.empty() || !ruxPathExists(ref->root, RUX_PATH_READABLE)) return std::nullopt;
    if (ref->file.empty()) return std::nullopt;
    std::optional<std::string> contents = ruxReadPathContents(ref->file);
    if (!contents) {
        report.error("Cannot open template file \"%s\"", ref->file.c_str());
        return std::nullopt;
    }
    // A zero byte marks the contents as binary, and they are returned untouched because token
    // expansion is meant for text.
    if (contents->find('\0') != std::string::npos) return contents;
    emitVerbose(report.level(), "Info", "Using template %s", ref->file.c_str());
    return stemplate(*contents, tokens);
}

void generateFromTemplate(const GenerateRequest &request, const std::string &kind,
                          const Text &destination, const Tokens *tokens, Reporter &report) {
    // Makes later calls do nothing once a step has failed, so generateScaffold can chain its files
    // without testing after each one.
    if (report.failed()) return;
    std::optional<TemplateRef> ref = findTemplate(request, kind);
    if (!ref) return;
    // Declared outside the block because tokens may point to it until the function ends.
    Tokens standard;
    if (!tokens) {
        standard = makeTokens(request, ref->path, nullptr);
        tokens = &standard;
    }
    std::optional<std::string> contents = readTemplate(request, kind, *tokens, report);
    if (!contents) return;
    // The destination may hold tokens too, such as "${CONTENTS}/${CONTROLLER}/${FILENAME}".
    // Without one, the first two components of the template path are dropped, so "a/b/c.conf"
    // becomes "c.conf" and "a/b" leaves nothing, which the next test reports.
    std::string path =
        stemplate(destination ? *destination : ruxTrimPathComponents(ref->path, 2), *tokens);
    if (path.empty()) {
        report.error("Cannot generate %s: the template path %s names no file", kind.c_str(),
                   ref->path.c_str());
        return;
    }
    // Must follow the expansion, since token values help decide where the path leads.
    if (!isInsideApplication(request.route, path)) {
        report.error("Cannot generate %s: %s is outside the application directory", kind.c_str(),
                   path.c_str());
        return;
    }
    writeGeneratedFile(path, *contents, request.force, report);
}
