// The static build: what the link takes (runtime.json of the platform
// libraries), the application's sources in one C file with the table of
// their entry functions and the executable's main, its compile and its link.
#include "compile/static_link.h"

#include <algorithm>
#include <set>

#include "compile/build_source.h"
#include "compile/run_command.h"
#include "compile/source_files.h"
#include "http/route.h"
#include "qel/database.h"
#include "quor/command.h"
#include "quor/database.h"
#include "quor/route_config.h"
#include "quor/route.h"
#include "rux/files.h"
#include "rux/json.h"
#include "rux/paths.h"
#include "rux/process.h"
#include "state/output.h"

namespace {

// The application's object: one C file compiled as it is, not as a module.
const char *const kObjectTemplate = "${CC} -c ${CFLAGS} -Wall -I${INC} -o ${MOD} ${SRC}";

BuildResult failedWith(std::string error) {
    BuildResult result;
    result.ok = false;
    result.error = std::move(error);
    return result;
}

// Reads the "file" and "package" of each entry. A null list gives no libraries, so a key absent
// from runtime.json counts as an empty one; an entry without "file" is skipped, and one without
// "package" keeps an empty package name.
std::vector<StaticLibrary> librariesOf(const Json *list) {
    std::vector<StaticLibrary> libraries;
    if (!list) return libraries;
    for (const Json &item : list->children) {
        Text file = ruxGetJson(item, "file");
        Text package = ruxGetJson(item, "package");
        if (file) libraries.push_back({*file, package.value_or("")});
    }
    return libraries;
}

// Takes the value of each child in order; like librariesOf, it treats a null list as empty, so
// callers pass ruxGetJsonObj's result unchecked.
std::vector<std::string> wordsOf(const Json *list) {
    std::vector<std::string> words;
    if (!list) return words;
    for (const Json &item : list->children) words.push_back(item.value);
    return words;
}

// The library file in the platform's library directories; "" when absent.
std::string findLibrary(const BuildPlatform &platform, const std::string &file) {
    for (const std::string &dir : platform.file.libraryDirs) {
        std::string path = ruxJoinPath(dir, file);
        if (ruxPathExists(path, RUX_PATH_READABLE)) return path;
    }
    return "";
}

// A Debian package for the platform's arch: "libpq5:arm64" when cross.
std::string packageFor(const BuildPlatform &platform, const std::string &package) {
    // An empty package stays empty instead of becoming ":arm64", because planStaticLink tests for
    // empty to decide whether to name a package at all.
    if (package.empty() || platform.native) return package;
    return package + ":" + platform.file.debianArch;
}

// The text as a C string literal.
std::string cString(const std::string &text) {
    std::string out = "\"";
    // The unsigned char matters: as a signed char, a byte from 0x80 up would be negative and reach
    // the format below as a large number.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // Exactly three octal digits, the most a C escape takes, so a digit that follows is
            // not absorbed: a newline before "1" becomes \0121, read as \012 and then 1. The bytes
            // 0xC3 0xA9 become \303\251.
            out += sfmt("\\%03o", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

/// The sources of the executable, each entry function once.
struct StaticSources {
    // Kept in the order of adding. That order reaches the tables and, through sourcePaths, the
    // executable's digest.
    std::vector<SourceRequest> sources;
    std::set<std::string> entries;
    // One set for every route gathered, so a link met under two routes is logged once.
    ReportedLinks links;
    void add(HttpRoute *route, const std::string &path, QuorSourceKind kind) {
        SourceNames names = sourceNames(route, path, kind);
        // The key is the entry function's name, not the path. All sources share one C file, where
        // a second function of the same name could not be defined, so the first source added wins
        // and later ones are dropped.
        if (entries.insert(initializerName(names.appName, path, names.cacheName, kind)).second)
            sources.push_back({route, path, kind});
    }
};

bool hasExtension(const std::vector<std::string> &extensions, const std::string &path) {
    return std::find(extensions.begin(), extensions.end(), ruxGetPathExt(path)) != extensions.end();
}

// What serving a route loads: its controllers and the application source at
// start, its pages and the views outside its layouts on request.
void gatherRoute(HttpRoute *route, StaticSources *list) {
    if (Text controllers = httpGetDir(route, "CONTROLLERS")) {
        for (const std::string &file : ruxGetPathFiles(*controllers, RUX_FILES_NO_DIRS)) {
            if (ruxGetPathExt(file) == "c") list->add(route, file, QuorSourceKind::Controller);
        }
    }
    if (Text src = httpGetDir(route, "SRC")) {
        std::string appSource = ruxJoinPath(*src, "app.c");
        // An application source is optional: without a readable app.c the route simply adds none.
        if (ruxPathExists(appSource, RUX_PATH_READABLE)) list->add(route, appSource, QuorSourceKind::App);
    }
    std::vector<std::string> extensions = quorPageExtensions(route);
    if (!route->documents.empty()) {
        for (const std::string &file : routeSourceFiles(route, route->documents, &list->links)) {
            if (hasExtension(extensions, file)) list->add(route, file, QuorSourceKind::Page);
        }
    }
    if (Text views = httpGetDir(route, "VIEWS")) {
        Text layouts = httpGetDir(route, "LAYOUTS");
        for (const std::string &file : routeSourceFiles(route, *views, &list->links)) {
            // A layout gets no entry of its own; the layouts that pages use are collected in
            // combined.inputs while the pages are planned.
            if (layouts && ruxIsPathContained(file, *layouts)) continue;
            if (hasExtension(extensions, file)) list->add(route, file, QuorSourceKind::View);
        }
    }
}

// The end of the C file: the entry functions by name, the sources loaded
// at start (relative to the application's home), and main.
std::string linkedTables(const StaticRequest &request, const StaticSources &list,
                         const CombinedFile &combined) {
    // Call this after every source has been planned, since the module table is made from
    // combined.initializers. The struct declarations written here are a contract with
    // quorLinkedMain, which reads both tables through them.
    std::string text =
        "\n/*\n    The modules linked into this executable and the sources loaded at start\n */\n"
        "typedef int (*QuorLinkedEntry)(void *data, void *module);\n"
        "struct QuorLinkedModule { const char *entry; QuorLinkedEntry function; };\n"
        "struct QuorLinkedSource { const char *path; int kind; };\n\n"
        "static const struct QuorLinkedModule quorLinkedModules[] = {\n";
    for (const std::string &entry : combined.initializers) {
        // The cast goes through void (*)(void), which GCC accepts as matching any function type in
        // its cast warnings; the table then holds the type quorLinkedMain is declared with.
        text += sfmt("    {%s, (QuorLinkedEntry)(void (*)(void))%s},\n", cString(entry).c_str(),
                     entry.c_str());
    }
    // The zero row ends a table that is passed without a count. It also keeps the array from being
    // empty, which standard C does not allow, when nothing is listed.
    text += "    {0, 0}\n};\n\nstatic const struct QuorLinkedSource quorLinkedSources[] = {\n";
    for (const SourceRequest &source : list.sources) {
        if (source.kind != QuorSourceKind::Controller && source.kind != QuorSourceKind::App) continue;
        // With the home at /srv/shop, /srv/shop/src/app.c is written as "src/app.c". The kind is
        // written as the enum's number, so quorLinkedMain has to be compiled with the same
        // numbering.
        text += sfmt("    {%s, %d},\n", cString(ruxGetRelPath(source.path, request.home->home)).c_str(),
                     static_cast<int>(source.kind));
    }
    text += "    {0, 0}\n};\n\n"
            "int quorLinkedMain(int argc, char **argv, const struct QuorLinkedModule *modules,\n"
            "                   const struct QuorLinkedSource *sources);\n\n"
            "int main(int argc, char **argv) {\n"
            "    return quorLinkedMain(argc, argv, quorLinkedModules, quorLinkedSources);\n"
            "}\n";
    return text;
}

bool writeAll(CombinedFile &combined, const std::string &text, std::string *error) {
    if (fwrite(text.data(), 1, text.size(), combined.file) == text.size()) return true;
    *error = sfmt("Cannot write compiled script file %s", combined.path.c_str());
    return false;
}

// Writes the C file of every source in the build's context (whose start
// time is taken before the first source is read); false with the first
// failure. The layouts the pages use go into `inputs`.
bool writeSources(const StaticRequest &request, const StaticSources &list, const std::string &path,
                  BuildContext &context, KnownInputs *inputs, std::string *error) {
    CombinedFile combined;
    combined.path = path;
    combined.file = fopen(path.c_str(), "w");
    if (!combined.file) {
        *error = sfmt("Cannot open %s", path.c_str());
        return false;
    }
    bool ok = writeAll(combined,
                       sfmt("/*\n    Static build of %s\n */\n\n#include \"quor.h\"\n\n",
                            request.name.c_str()),
                       error);
    // While this is set, planSource works on the combined file. It points to a local variable, so
    // it must be cleared before this function returns, on failure too.
    context.combined = &combined;
    for (const SourceRequest &source : list.sources) {
        // The first failure ends the planning but not the function: the file still has to be
        // closed and the context reset.
        if (!ok) break;
        PlannedSource planned = planSource(context, source);
        if (!planned.ok) {
            *error = planned.error;
            ok = false;
        }
    }
    context.combined = nullptr;
    if (ok) ok = writeAll(combined, linkedTables(request, list, combined), error);
    // Buffered data may only reach the disk in fclose, so a full disk can first show here. The
    // call stands before the test of ok so that the file is closed either way, and an earlier
    // error is not overwritten.
    if (fclose(combined.file) != 0 && ok) {
        *error = sfmt("Cannot write compiled script file %s", path.c_str());
        ok = false;
    }
    *inputs = std::move(combined.inputs);
    return ok;
}

std::vector<std::string> sourcePaths(const StaticSources &list) {
    std::vector<std::string> paths;
    for (const SourceRequest &source : list.sources) paths.push_back(source.path);
    return paths;
}

// What the executable is recorded under: the route's digest (its commands,
// then the tool's headers) with the link and the list of sources folded
// into its first part, so that another archive, library, flag or source set
// relinks it and a changed header of the tool is still named.
std::string executableDigest(const std::string &routeDigest, const std::string &link,
                             const std::vector<std::string> &sources) {
    // For "aa.bb.cc", "aa" is hashed with the link and the sources, and ".bb.cc" is appended
    // unchanged. Without a dot the whole digest is hashed and nothing is appended. The order of
    // the sources counts as well as their names.
    size_t dot = routeDigest.find('.');
    std::string text = routeDigest.substr(0, dot) + "\n" + link;
    for (const std::string &source : sources) text += "\n" + source;
    return textDigest(text) + (dot == std::string::npos ? "" : routeDigest.substr(dot));
}

}  // namespace

// Providers in order of first use, each once. Routes that are null, have no database or have a URL
// that does not parse are passed over without an error.
std::vector<std::string> routeProviders(const std::vector<HttpRoute *> &routes) {
    std::vector<std::string> providers;
    for (const HttpRoute *route : routes) {
        std::string provider, path;
        // This test has to come before the next line, which dereferences the route's configuration
        // and its database URL.
        if (!route || !quorRouteHasDatabase(route)) continue;
        if (!qelParseUrl(*route->quorRoute->databaseUrl, &provider, &path)) continue;
        if (std::find(providers.begin(), providers.end(), provider) == providers.end())
            providers.push_back(provider);
    }
    return providers;
}

// Turns runtime.json into archives, libraries and flags. Absent files are gathered before failing,
// so one message names them all: first the tool's archives, then the target's libraries. The plan
// is complete only when this returns true.
bool planStaticLink(const BuildPlatform &platform, const std::vector<std::string> &providers,
                    StaticLinkPlan *plan, std::string *error) {
    const std::string &dir = platform.file.runtimeDir;
    std::string description = ruxJoinPath(dir, "runtime.json");
    std::optional<std::string> content = ruxReadPathContents(description);
    if (!content) {
        *error = sfmt("the platform libraries of %s-%s are not built: %s is missing",
                      platform.file.os.c_str(), platform.file.arch.c_str(), description.c_str());
        return false;
    }
    std::string why;
    std::optional<Json> tree = ruxParseJsonEx(*content, &why);
    if (!tree) {
        *error = sfmt("Bad %s: %s", description.c_str(), why.c_str());
        return false;
    }
    *plan = StaticLinkPlan{};
    std::vector<std::string> missing;
    std::vector<std::string> archives;
    const Json *known = ruxGetJsonObj(*tree, "providers");
    if (known) {
        for (const Json &provider : known->children) {
            // A provider in use brings its libraries. One that is not in use brings its "absent"
            // archive, if it names one, so the choice of databases changes both lists.
            bool used = std::find(providers.begin(), providers.end(), provider.name) != providers.end();
            if (used) {
                for (StaticLibrary &library : librariesOf(ruxGetJsonObj(provider, "libraries")))
                    plan->libraries.push_back(std::move(library));
            } else if (Text absent = ruxGetJson(provider, "absent")) {
                archives.push_back(*absent);
            }
        }
    }
    // The general archives follow the "absent" ones, and this order is the one on the link line.
    for (const std::string &archive : wordsOf(ruxGetJsonObj(*tree, "archives"))) archives.push_back(archive);
    for (const std::string &archive : archives) {
        std::string path = ruxJoinPath(dir, archive);
        if (!ruxPathExists(path, RUX_PATH_READABLE)) missing.push_back(path);
        plan->objects.push_back(path);
    }
    // Returning here also means that missing is empty when the library check below uses it again.
    if (!missing.empty()) {
        *error = sfmt("the platform libraries of %s-%s are incomplete: %s %s missing",
                      platform.file.os.c_str(), platform.file.arch.c_str(),
                      sjoinList(missing, ", ").c_str(), missing.size() == 1 ? "is" : "are");
        return false;
    }
    // plan->libraries holds only the providers' libraries so far. The general ones go in front:
    // general A and B with a provider's C give A, B, C.
    std::vector<StaticLibrary> libraries = librariesOf(ruxGetJsonObj(*tree, "libraries"));
    libraries.insert(libraries.end(), plan->libraries.begin(), plan->libraries.end());
    plan->libraries = libraries;
    for (const StaticLibrary &library : plan->libraries) {
        if (!findLibrary(platform, library.file).empty()) continue;
        std::string package = packageFor(platform, library.package);
        // For an arm64 cross build, libpq.so.5 of package libpq5 reads "libpq.so.5 (from
        // libpq5:arm64)"; without a package only the file is named.
        missing.push_back(package.empty() ? library.file
                                          : sfmt("%s (from %s)", library.file.c_str(), package.c_str()));
    }
    plan->flags = wordsOf(ruxGetJsonObj(*tree, "flags"));
    if (!missing.empty()) {
        *error = sfmt("%s %s not installed for %s (looked in %s)", sjoinList(missing, ", ").c_str(),
                      missing.size() == 1 ? "is" : "are", platform.name.c_str(),
                      sjoinList(platform.file.libraryDirs, ", ").c_str());
        return false;
    }
    return true;
}

// Plans the link, gathers the sources, and stops if the recorded build still holds; otherwise it
// writes the C file, compiles it, links to a temporary path, installs the result and records it. A
// failure at any step returns before the record is saved.
BuildResult buildStaticExecutable(const StaticRequest &request) {
    const BuildSettings &settings = request.settings;
    auto cannot = [&](const std::string &why) {
        return failedWith(sfmt("Cannot link %s for %s: %s", request.name.c_str(),
                               request.platform.name.c_str(), why.c_str()));
    };
    StaticLinkPlan plan;
    std::string error;
    // Done before anything is written, so a missing library is reported without touching the
    // cache.
    if (!planStaticLink(request.platform, routeProviders(request.routes), &plan, &error)) {
        return cannot(error);
    }
    StaticSources list;
    for (HttpRoute *route : request.routes) gatherRoute(route, &list);
    std::vector<std::string> sources = sourcePaths(list);

    QuorCompileMode mode = settings.optimized ? QuorCompileMode::Optimized : QuorCompileMode::Debug;
    // Only the compiler is wanted, so the source and module are empty. The link line is put
    // together by hand below from this text.
    Text compiler = quorExpandCommand(request.home, "${CC}", "", "", mode, &error);
    if (!compiler) return failedWith(error);
    Text cacheDir = httpGetDir(request.home, "CACHE");
    std::string cache = cacheDir ? *cacheDir : request.home->home;
    // For the name "shop" the files are shop-static.c and shop-static.o, and the record is
    // "static_shop".
    std::string source = ruxJoinPath(cache, request.name + "-static.c");
    std::string object = ruxReplacePathExt(source, "o");
    // The link but for where it writes, and what it reads besides the object.
    std::vector<std::string> args = plan.objects;
    KnownInputs linked;
    for (const std::string &path : plan.objects) linked.emplace_back(path, 'f');
    for (const std::string &dir : request.platform.file.libraryDirs) {
        // Only directories that exist are passed. As these words enter the digest, a library
        // directory that appears later causes a relink.
        if (ruxIsDir(dir)) args.push_back("-L" + dir);
    }
    for (const StaticLibrary &library : plan.libraries) {
        // The colon makes the linker look for this exact file name instead of adding "lib" and a
        // suffix, so the description decides between a static and a shared library.
        args.push_back("-l:" + library.file);
        std::string path = findLibrary(request.platform, library.file);
        // An archive's code is copied into the executable, so a changed archive must cause a
        // relink. A shared library is loaded at run time and is not tracked as an input.
        if (ruxGetPathExt(path) == "a") linked.emplace_back(path, 'f');
    }
    args.insert(args.end(), plan.flags.begin(), plan.flags.end());
    // The compiler comes first and unquoted, as expanded; the link line below relies on it being
    // an exact prefix of this text.
    std::string linkWords = *compiler;
    for (const std::string &arg : args) linkWords += " " + ruxQuoteArg(arg);

    BuildContext context;
    context.settings = settings;
    const RouteFacts &facts = context.routeFacts(request.home);
    const std::string recordName = "static_" + request.name;
    // The digest takes linkWords, not the final link line: that one holds the temporary output
    // path with the process id, which would make every build look changed.
    std::string digest = executableDigest(facts.digest, linkWords, sources);
    std::string shownExecutable = ruxGetRelPath(request.executable);
    BuildResult result;
    result.modulePath = request.executable;
    if (!settings.rebuild) {
        std::string stale =
            executableStaleReason(context, request.home, recordName, request.executable, sources, digest);
        // An empty reason means up to date. The result then keeps its default built count, while a
        // finished build sets it to 1.
        if (stale.empty()) {
            context.why(shownExecutable, "is up to date");
            return result;
        }
        context.why(shownExecutable, stale);
    }

    ruxMakeDir(cache, 0755, true);
    KnownInputs inputs;
    if (!writeSources(request, list, source, context, &inputs, &error)) return failedWith(error);
    // Must follow writeSources, which assigns inputs anew and would discard anything added
    // earlier.
    inputs.insert(inputs.end(), linked.begin(), linked.end());

    writeOutput(stdout, progressLineText(settings.output, "Compile", ruxGetRelPath(source)));
    BuildCommand compile;
    // Only a request: compile.depfile stays empty when the compiler writes no such file, which is
    // why the clean-up tests that field and not this variable.
    std::string depfile = ruxReplacePathExt(object, "d");
    if (formBuildCommand(request.home, std::string(kObjectTemplate), source, object, settings.optimized,
                         &compile, &error, depfile) < 0)
        return failedWith(error);
    if (settings.show) emitTrace(settings.output, "Run", "%s", compile.line.c_str());
    std::string shown;
    int compiled = reportCommandOutcome(compile, runFormedCommand(compile), &shown, &error);
    writeOutput(stderr, shown);
    if (compiled < 0) {
        if (!compile.depfile.empty()) ruxRemovePath(compile.depfile);
        return failedWith(error);
    }

    // Removes the temporary executable when it goes out of scope, so the failure returns below
    // need no clean-up of it.
    ModuleOutput output(request.executable);
    BuildCommand link;
    // The object goes before the archives because a linker takes from an archive only what is
    // still undefined when it gets there. With compiler "gcc" and linkWords "gcc x.a -lm", the
    // line becomes "gcc -o TEMP OBJECT x.a -lm".
    link.line = *compiler + " -o " + ruxQuoteArg(output.path()) + " " + ruxQuoteArg(object) +
                linkWords.substr(compiler->size());
    link.source = object;
    // formBuildCommand sets these for the compile; the link does not pass through it and needs the
    // same environment and search path.
    if (const QuorRoute *quor = request.home->quorRoute.get()) {
        link.env = quor->environment;
        link.searchPath = quor->searchPath;
    }
    writeOutput(stdout, progressLineText(settings.output, "Link", shownExecutable));
    if (settings.show) emitTrace(settings.output, "Run", "%s", link.line.c_str());
    bool linkedOk = reportCommandOutcome(link, runFormedCommand(link), &shown, &error) >= 0;
    if (linkedOk) {
        // Written only on success: a failed link leaves shown as the compile filled it, and that
        // text has already been printed.
        writeOutput(stderr, shown);
        linkedOk = output.install(&error);
    }
    // Removed whether or not the link succeeded, as the next build compares the record, not the
    // object.
    ruxRemovePath(object);
    if (!linkedOk) {
        // On success the depfile stays, because recordModule is given its path.
        if (!compile.depfile.empty()) ruxRemovePath(compile.depfile);
        return failedWith(error);
    }
    if (!settings.keep) ruxRemovePath(source);
    // What the executable was linked from, so that the next build of an
    // unchanged application links nothing.
    SourceJob job;
    job.compileSource = source;
    // The inputs are moved from here and must not be used afterwards. The start time was fixed
    // before the first source was read; one taken now would be later than edits made during the
    // build.
    job.record = {facts.records, recordName, digest, context.startTime(facts.cacheDir), sources,
                  std::move(inputs), compile.depfile, &context.freshClock()};
    recordModule(job, request.executable);
    context.records.saveAll();
    result.built = 1;
    return result;
}
