// Reading quor.json into routes. One function reads a configuration tree into
// route settings and checks every member's type; routes of "http.routes" are
// the parent's tree with the route definition's members blended in, read by
// the same function.
#include "quor/route_config.h"

#include <memory>
#include <set>

#include "http/auth.h"
#include "http/config_value.h"
#include "http/endpoint.h"
#include "http/host.h"
#include "http/service.h"
#include "http/registry.h"
#include "http/tls.h"
#include "quor/command.h"
#include "quor/route.h"
#include "rux/files.h"
#include "rux/log.h"
#include "rux/paths.h"
#include "rux/socket.h"

namespace {

// Directory keys of "directories", their route keys and defaults relative to
// the home directory. "contents" follows "documents" unless it is given.
struct DirectoryDefault {
    // Compared with the member names in lower case. In upper case it is also the key in the
    // route's dirs, except for "documents", which has a field of its own.
    const char *key;
    const char *relative;
};
const DirectoryDefault kDirectories[] = {
    {"documents", "dist"},  {"cache", "cache"}, {"controllers", "controllers"}, {"views", "views"},
    {"layouts", "layouts"}, {"src", "src"},     {"migrations", "migrations"},
};

// The members a route definition of "http.routes" may hold.
const std::set<std::string> kRouteMembers = {"name",   "prefix",      "documents", "home",
                                             "source", "directories", "quor",      "auth"};

// What a configuration tree sets for one route.
struct RouteSettings {
    // Like the paths in dirs, this one is already joined to the home directory and normalized.
    std::string documents;
    std::map<std::string, std::string> dirs;
    QuorRoute quor;
    std::shared_ptr<HttpAuth> auth;
};

// A member's text or an error naming it.
int readText(const Json &parent, const char *member, const std::string &where, Text *out,
             std::string *error) {
    // An absent member returns 0 and leaves *out untouched, so a caller can store a default there
    // first, as readQuor does with compileTemplate. Only a member that is present but holds no
    // text is an error.
    const Json *node = ruxGetJsonObj(parent, member);
    if (!node) return 0;
    const std::string *text = httpJsonText(*node);
    if (!text) return httpConfigError(error, where + member, "must be a string");
    *out = *text;
    return 0;
}

// Sets or clears one bit and keeps the others, so several members can share one flags word: with
// flags 0x2 and bit 0x20, true gives 0x22 and false leaves 0x2. An absent member changes nothing.
int readFlag(const Json &quor, const char *member, int bit, const std::string &where, int *flags,
             std::string *error) {
    const Json *node = ruxGetJsonObj(quor, member);
    if (!node) return 0;
    bool on = false;
    if (!httpJsonBool(*node, &on)) {
        return httpConfigError(error, where + member, "must be true or false");
    }
    *flags = on ? (*flags | bit) : (*flags & ~bit);
    return 0;
}

// Lays the given members over the defaults and only then joins each one to the home directory, so
// the settings hold the full set even when the tree names no directory. A member outside
// kDirectories is not refused but becomes a further entry of dirs.
int readDirectories(const Json &config, const std::string &home, const std::string &where,
                    RouteSettings *settings, std::string *error) {
    std::map<std::string, std::string> relative;
    for (const DirectoryDefault &entry : kDirectories) relative[entry.key] = entry.relative;
    bool contentsGiven = false;
    if (const Json *dirs = ruxGetJsonObj(config, "directories")) {
        if (dirs->type != JsonType::Object) {
            return httpConfigError(error, where + "directories", "must be an object");
        }
        for (const Json &member : dirs->children) {
            const std::string *text = httpJsonText(member);
            if (!text || text->empty()) {
                return httpConfigError(error, where + "directories." + member.name,
                                       "must be a directory name");
            }
            relative[slower(member.name)] = *text;
            if (slower(member.name) == "contents") contentsGiven = true;
        }
    }
    // This has to wait until the members are read, so that it sees the configured directory:
    // "documents": "public" alone makes contents "public" too, not "dist".
    if (!contentsGiven) relative["contents"] = relative["documents"];
    for (const auto &[key, dir] : relative) {
        std::string path = ruxNormalizePath(ruxJoinPath(home, dir));
        if (key == "documents") {
            settings->documents = path;
        } else {
            // With home "/srv/app" the default cache directory is stored as dirs["CACHE"] =
            // "/srv/app/cache".
            settings->dirs[supper(key)] = path;
        }
    }
    return 0;
}

int readEnvironment(const Json &quor, const std::string &where, QuorRoute *out,
                    std::string *error) {
    const Json *env = ruxGetJsonObj(quor, "env");
    if (!env) return 0;
    if (env->type != JsonType::Object) {
        return httpConfigError(error, where + "env", "must be an object");
    }
    for (const Json &member : env->children) {
        // An unquoted value is a Literal node whose text is kept as written, so the number 1
        // reaches the build commands as "1". Objects and arrays have no single text and are
        // refused.
        if (member.type != JsonType::String && member.type != JsonType::Literal) {
            return httpConfigError(error, where + "env." + member.name, "must be a text");
        }
        out->environment[member.name] = member.value;
    }
    return 0;
}

// A single text is taken as it stands, while a list is joined with colons: ["/usr/bin",
// "/opt/bin"] becomes "/usr/bin:/opt/bin". Without the member the search path stays null.
int readSearchPath(const Json &quor, const std::string &where, QuorRoute *out, std::string *error) {
    const Json *search = ruxGetJsonObj(quor, "search");
    if (!search) return 0;
    if (const std::string *text = httpJsonText(*search)) {
        out->searchPath = *text;
        return 0;
    }
    if (search->type != JsonType::Array) {
        return httpConfigError(error, where + "search", "must be a text or a list of directories");
    }
    std::vector<std::string> dirs;
    for (size_t i = 0; i < search->children.size(); i++) {
        const std::string *dir = httpJsonText(search->children[i]);
        if (!dir) {
            // The index in the key tells which entry is wrong, counted from 0: the second one is
            // reported as "search.1".
            return httpConfigError(error, where + "search." + std::to_string(i),
                                   "must be a directory");
        }
        dirs.push_back(*dir);
    }
    out->searchPath = sjoinList(dirs, ":");
    return 0;
}

int readDatabase(const Json &quor, const std::string &where, QuorRoute *out, std::string *error) {
    Text url;
    if (readText(quor, "database", where, &url, error) < 0) return -1;
    // Without a URL the function ends here, so "pool" is neither read nor checked.
    if (!url) return 0;
    bool known = (sstarts(*url, "mdb://") || sstarts(*url, "sdb://") || sstarts(*url, "pdb://")) &&
                 url->size() > 6;
    if (!known) {
        return httpConfigError(error, where + "database",
                               "must be \"mdb://path\", \"sdb://path\" or \"pdb://host/dbname\"");
    }
    out->databaseUrl = url;
    for (const Json &member : quor.children) {
        if (member.name != "pool") continue;
        // Only an unquoted run of digits counts, which rules out signs, fractions, true and null.
        // At most four digits keep the value within 9999, so the cast to int below cannot
        // overflow. Values such as 2.5 or 10000 leave size at 0 and are refused together with a
        // plain 0.
        bool whole = member.type == JsonType::Literal && !member.value.empty() &&
                     member.value.find_first_not_of("0123456789") == std::string::npos &&
                     member.value.size() <= 4;
        int64_t size = whole ? sinteger(member.value) : 0;
        if (size <= 0) return httpConfigError(error, where + "pool", "must be a whole number above 0");
        out->databasePool = static_cast<int>(size);
    }
    return 0;
}

// On an error *out may be partly filled. The callers pass a RouteSettings of their own and drop it
// then, so a route never receives half-read settings.
int readQuor(const Json &config, const std::string &home, const std::string &where, QuorRoute *out,
             std::string *error) {
    Text name;
    if (readText(config, "name", where, &name, error) < 0) return -1;
    QuorHandlerData *handler = quorGetHandlerData();
    // The configured name comes first, then the handler's default, then the base of the home path:
    // "/srv/blog" gives "blog".
    if (name) {
        out->appName = *name;
    } else if (handler && handler->defaultAppName) {
        out->appName = *handler->defaultAppName;
    } else {
        out->appName = ruxGetPathBase(home);
    }
    // Must be set before "compile" is read, because readText leaves it alone when the member is
    // absent and the default then survives. It also holds when the tree has no "quor" at all.
    out->compileTemplate = handler ? handler->defaultCompileTemplate : std::nullopt;
    const Json *quor = ruxGetJsonObj(config, "quor");
    if (!quor) return 0;
    // The key path grows with the nesting, so a fault in a route definition is reported as
    // "http.routes.1.quor.compile".
    std::string at = where + "quor.";
    if (quor->type != JsonType::Object) {
        return httpConfigError(error, where + "quor", "must be an object");
    }
    if (readText(*quor, "compile", at, &out->compileTemplate, error) < 0) return -1;
    if (readText(*quor, "link", at, &out->linkTemplate, error) < 0) return -1;
    if (readText(*quor, "compiler", at, &out->debugCompiler, error) < 0) return -1;
    if (readEnvironment(*quor, at, out, error) < 0) return -1;
    if (readSearchPath(*quor, at, out, error) < 0) return -1;
    // A flag can be turned off as well as on: in a blended tree the definition's false replaces
    // the parent's true before this runs.
    if (readFlag(*quor, "combine", QUOR_COMBINE, at, &out->flags, error) < 0) return -1;
    if (readFlag(*quor, "keep", QUOR_KEEP_SOURCE, at, &out->flags, error) < 0) return -1;
    return readDatabase(*quor, at, out, error);
}

// Everything one configuration tree sets for a route at `home`. `where` is
// the key path of the tree within the file ("" or "http.routes.1.").
int readSettings(const Json &config, const std::string &home, const std::string &where,
                 RouteSettings *settings, std::string *error) {
    if (readDirectories(config, home, where, settings, error) < 0) return -1;
    if (readQuor(config, home, where, &settings->quor, error) < 0) return -1;
    if (quorReadSessionSettings(config, &settings->quor.session, error) < 0) return -1;
    // httpReadAuth is not given the key path, so its message gets the prefix here. For a tree read
    // from the top of the file the prefix is empty.
    if (httpReadAuth(config, &settings->auth, error) < 0) {
        if (error) *error = where + *error;
        return -1;
    }
    return 0;
}

// Puts a fresh QuorRoute in place of the route's earlier one. Actions registered on the earlier
// record are not carried over, so settings have to be applied before modules register theirs.
void applySettings(HttpRoute *route, RouteSettings settings) {
    route->documents = std::move(settings.documents);
    route->dirs = std::move(settings.dirs);
    route->quorRoute = std::make_shared<QuorRoute>(std::move(settings.quor));
    route->auth = std::move(settings.auth);
}

// The part of a route definition that changes its configuration tree.
Json definitionPatch(const Json &definition) {
    // Takes over only what has a place in a configuration tree. The name, prefix, home and source
    // describe the route itself and are read by defineRoute.
    Json patch = jsonObject();
    if (const Json *quor = ruxGetJsonObj(definition, "quor")) ruxSetJsonObj(patch, "quor", *quor);
    if (const Json *dirs = ruxGetJsonObj(definition, "directories")) {
        ruxSetJsonObj(patch, "directories", *dirs);
    }
    // Handled after "directories", so that a "documents" given directly on the definition wins
    // over one inside that object.
    if (const Json *documents = ruxGetJsonObj(definition, "documents")) {
        if (!ruxGetJsonObj(patch, "directories")) ruxSetJsonObj(patch, "directories", jsonObject());
        ruxSetJsonObj(patch, "directories.documents", *documents);
    }
    // The route's own login settings go over those of "http.auth".
    if (const Json *auth = ruxGetJsonObj(definition, "auth")) ruxSetJsonObj(patch, "http.auth", *auth);
    return patch;
}

// Reads the settings twice, from the definition's patch alone and from the parent's tree with the
// patch blended in, and keeps only the second result. The route is created after both have passed,
// so a faulty definition leaves no route of its own behind.
int defineRoute(HttpRoute *parent, const Json &definition, const std::string &where,
                std::string *error) {
    if (definition.type != JsonType::Object) {
        // The key path ends in a dot for the members to follow; here the entry itself is meant, so
        // "http.routes.1." is cut to "http.routes.1".
        return httpConfigError(error, where.substr(0, where.size() - 1), "must be an object");
    }
    for (const Json &member : definition.children) {
        // Unknown members are refused, so a misspelt "prefx" is reported and does not quietly
        // leave the route with its default prefix.
        if (!kRouteMembers.count(member.name)) {
            return httpConfigError(error, where + member.name, "is not a route member");
        }
    }
    Text name, prefix, home, source, documents;
    if (readText(definition, "name", where, &name, error) < 0) return -1;
    if (!name) return httpConfigError(error, where + "name", "is missing");
    if (readText(definition, "prefix", where, &prefix, error) < 0) return -1;
    if (readText(definition, "home", where, &home, error) < 0) return -1;
    if (readText(definition, "source", where, &source, error) < 0) return -1;
    if (readText(definition, "documents", where, &documents, error) < 0) return -1;
    // The earlier definitions of the list are already on the host at this point, so a name used
    // twice within "http.routes" is caught as well.
    if (httpLookupRoute(parent->host, *name)) {
        return httpConfigError(error, where + "name",
                               sfmt("route \"%s\" is already defined", name->c_str()));
    }
    // The home is resolved from the parent's: "admin" under "/srv/app" gives "/srv/app/admin".
    // Without one the route shares the parent's home, and its directories are resolved from there.
    std::string routeHome =
        home ? ruxNormalizePath(ruxJoinPath(parent->home, *home)) : parent->home;

    // Check the definition's own members first, so errors name them.
    Json patch = definitionPatch(definition);
    // Serves only to find errors and is then dropped: it holds plain defaults wherever the
    // definition is silent, not the parent's settings.
    RouteSettings scratch;
    if (readSettings(patch, routeHome, where, &scratch, error) < 0) {
        // definitionPatch moved these members to other places in the tree. The message is turned
        // back to the key the user wrote, so "http.routes.1.directories.documents" reads
        // "http.routes.1.documents".
        if (error) *error = sreplace(*error, where + "directories.documents", where + "documents");
        if (error) *error = sreplace(*error, where + "http.auth", where + "auth");
        return -1;
    }
    // A copy, because the parent's tree must stay as it was for the definitions that follow.
    Json config = parent->config;
    ruxBlendJson(config, patch);
    RouteSettings settings;
    // The blended tree has the layout of the whole file, so its keys are named from the top,
    // without the route's prefix.
    if (readSettings(config, routeHome, "", &settings, error) < 0) return -1;

    // Without a prefix the route is served under its name: "admin" gets "/admin".
    HttpRoute *route =
        httpCreateRoute(parent->host, *name, prefix ? prefix : Text("/" + *name), parent);
    if (!route) return httpConfigError(error, where + "name", "cannot define the route");
    route->home = routeHome;
    route->config = std::move(config);
    route->sourceName = source;
    // Asks the definition and not the blended tree, where the parent's URL would show up too and
    // make the route look as if it had a database of its own.
    settings.quor.inheritsDatabase = !ruxGetJsonObj(definition, "quor.database");
    applySettings(route, std::move(settings));
    httpFinalizeRoute(route);
    return 0;
}

// Works in list order and stops at the first error. Routes created by then stay on the host until
// quorApplyRouteConfig removes them. A defined route's tree also contains "http.routes", but
// defineRoute does not come back here, so definitions do not nest.
int defineRoutes(HttpRoute *parent, std::string *error) {
    const Json *routes = ruxGetJsonObj(parent->config, "http.routes");
    if (!routes) return 0;
    if (routes->type != JsonType::Array) {
        return httpConfigError(error, "http.routes", "must be a list of route objects");
    }
    for (size_t i = 0; i < routes->children.size(); i++) {
        std::string where = "http.routes." + std::to_string(i) + ".";
        if (defineRoute(parent, routes->children[i], where, error) < 0) return -1;
    }
    return 0;
}

// "http.limits": the service's connection limits, each a whole number above 0.
int readLimits(const Json &config, HttpLimits *limits, std::string *error) {
    // Limits that the tree does not name keep the value the caller put into *limits.
    const Json *node = ruxGetJsonObj(config, "http.limits");
    if (!node) return 0;
    if (node->type != JsonType::Object) {
        return httpConfigError(error, "http.limits", "must be an object");
    }
    // Each row of the table sets one of the two pointers and leaves the other null, because the
    // limits differ in type. A new limit needs a row with the pointer that fits its field.
    struct Limit {
        const char *key;
        int *value;
        size_t *size;
    };
    const Limit known[] = {
        {"threads", &limits->threads, nullptr},
        {"timeout", &limits->connectionTimeout, nullptr},
        {"connections", &limits->connections, nullptr},
        {"connectionsPerIp", &limits->connectionsPerIp, nullptr},
        {"memory", nullptr, &limits->connectionMemory},
        {"body", nullptr, &limits->maxBody},
        {"parameters", &limits->parameters, nullptr},
        {"requestTime", &limits->requestTime, nullptr},
    };
    for (const Json &member : node->children) {
        const Limit *limit = nullptr;
        for (const Limit &candidate : known) {
            // The comparison is exact, case included: "connectionsperip" is not a limit and is
            // refused below.
            if (member.name == candidate.key) limit = &candidate;
        }
        std::string key = "http.limits." + member.name;
        if (!limit) return httpConfigError(error, key, "is not a limit");
        // At most nine digits, so the largest value is 999999999, which fits a 32-bit int. Quoted
        // numbers, signs and fractions fail the test, leave number at 0 and are refused like 0
        // itself.
        bool whole = member.type == JsonType::Literal && !member.value.empty() &&
                     member.value.find_first_not_of("0123456789") == std::string::npos &&
                     member.value.size() <= 9;
        int64_t number = whole ? sinteger(member.value) : 0;
        if (number <= 0) return httpConfigError(error, key, "must be a whole number above 0");
        if (limit->value) *limit->value = static_cast<int>(number);
        if (limit->size) *limit->size = static_cast<size_t>(number);
    }
    return 0;
}

// "http.server.workers": the worker processes that serve, a whole number above 0.
int readWorkers(const Json &config, HttpLimits *limits, std::string *error) {
    const Json *node = ruxGetJsonObj(config, "http.server.workers");
    if (!node) return 0;
    // Three digits still allow 999, so the range is checked as well: 256 passes, while 0 and 257
    // are refused.
    bool whole = node->type == JsonType::Literal && !node->value.empty() &&
                 node->value.find_first_not_of("0123456789") == std::string::npos &&
                 node->value.size() <= 3;
    int64_t number = whole ? sinteger(node->value) : 0;
    if (number <= 0 || number > 256) {
        return httpConfigError(error, "http.server.workers", "must be a whole number from 1 to 256");
    }
    limits->workers = static_cast<int>(number);
    return 0;
}

// An address the configuration asks the service to listen on.
struct ListenAddress {
    std::string key;  // where it was written ("http.listen.1")
    std::string ip;
    int port = 0;
    bool secure = false;  // "https://": the endpoint serves TLS
};

// "http.server.listen" (as init writes it) or "http.listen": one address or a
// list of them ("http://127.0.0.1:4000", "127.0.0.1:4000", ":8080", "4000").
int readListen(const Json &config, std::vector<ListenAddress> *addresses, std::string *error) {
    std::string base = "http.server.listen";
    const Json *node = ruxGetJsonObj(config, base);
    // When "http.server.listen" is present, "http.listen" is not looked at. The two are not
    // merged.
    if (!node) {
        base = "http.listen";
        node = ruxGetJsonObj(config, base);
    }
    if (!node) return 0;
    // Pairs each node with its key, so a single address and a list go through the same loop. The
    // nodes are pointers into config and are used only while it is alive.
    std::vector<std::pair<const Json *, std::string>> items;
    if (node->type == JsonType::Array) {
        for (size_t i = 0; i < node->children.size(); i++) {
            items.emplace_back(&node->children[i], base + "." + std::to_string(i));
        }
    } else {
        items.emplace_back(node, base);
    }
    for (const auto &[item, key] : items) {
        // A bare port may be written without quotes; 4000 is then a Literal node, and its text is
        // parsed like the string "4000".
        bool text = item->type == JsonType::String || item->type == JsonType::Literal;
        ListenAddress address{key, "", 0};
        if (!text || ruxParseSocketAddress(item->value, &address.ip, &address.port,
                                           &address.secure, 80) < 0) {
            return httpConfigError(error, key, "must be an address such as \"127.0.0.1:4000\"");
        }
        // The key travels with the address, so that addEndpoints can name the entry when the
        // endpoint cannot be created.
        addresses->push_back(std::move(address));
    }
    return 0;
}

// Opens nothing yet: adds the endpoints for the host, all or none.
int addEndpoints(const std::vector<ListenAddress> &addresses, HttpHost *host, std::string *error) {
    HttpService *http = httpGetHttp();
    if (!http) return 0;
    // The size before the loop marks where this call's endpoints begin. Cutting the list back to
    // it on a failure removes those and keeps the ones that were there.
    size_t before = http->endpoints.size();
    for (const ListenAddress &address : addresses) {
        HttpEndpoint *endpoint = httpCreateEndpoint(address.ip, address.port, nullptr);
        if (!endpoint) {
            http->endpoints.resize(before);
            return httpConfigError(
                error, address.key,
                sfmt("cannot listen on %s:%d", address.ip.c_str(), address.port));
        }
        endpoint->secure = address.secure;
        httpAddHostToEndpoint(endpoint, host);
    }
    return 0;
}

// The file's tree: an empty object when absent; null after logging why it
// cannot be read or parsed.
std::optional<Json> loadConfig(const std::string &path) {
    if (!ruxPathExists(path, RUX_PATH_EXISTS)) return jsonObject();
    std::optional<std::string> text = ruxReadPathContents(path);
    if (!text) {
        ruxLogProc("", 0, "Cannot read %s", path.c_str());
        return std::nullopt;
    }
    std::string error;
    std::optional<Json> tree = ruxParseJsonEx(*text, &error);
    if (!tree) {
        ruxLogProc("", 0, "Cannot parse %s: %s", path.c_str(), error.c_str());
        return std::nullopt;
    }
    return tree;
}

}  // namespace

int quorOpen(void *) {
    auto data = std::make_shared<QuorHandlerData>();
    data->defaultCompileTemplate = quorDefaultCompileTemplate();
    // quorGetHandlerData finds the data under this same name. This has to run before quorInit for
    // the default compile template to apply, since readQuor goes without one when no handler is
    // registered.
    return httpRegister("quorHandler", std::move(data)) ? 0 : -1;
}

QuorHandlerData *quorGetHandlerData() {
    HttpRegistryEntry *stage = httpLookupRegistered("quorHandler");
    // The cast relies on quorOpen having stored a QuorHandlerData under this name. The registry
    // keeps ownership, and callers must expect null.
    return stage ? static_cast<QuorHandlerData *>(stage->data.get()) : nullptr;
}

// Reads and checks the settings, limits, addresses and TLS files into locals first, and only then
// changes the service and the route. The caller must pass a real error string, since a failure
// writes to it without a null test.
bool quorApplyRouteConfig(HttpRoute *route, const Json &config, const std::string &path,
                          std::string *error) {
    std::string what;
    auto bad = [&](const std::string &reason) {
        *error = sfmt("Bad configuration in %s: %s", path.c_str(), reason.c_str());
        return false;
    };
    if (config.type != JsonType::Object) return bad("must hold an object");
    // Filled from the tree alone, so applying a configuration again does not mix in values from
    // the one before.
    RouteSettings settings;
    if (readSettings(config, route->home, "", &settings, &what) < 0) return bad(what);
    HttpService *http = httpGetHttp();
    // Starts from the service's present limits, so those the file leaves out keep their values
    // when the copy is written back.
    HttpLimits limits = http ? http->limits : HttpLimits{};
    if (readLimits(config, &limits, &what) < 0 || readWorkers(config, &limits, &what) < 0) return bad(what);
    std::vector<ListenAddress> addresses;
    if (readListen(config, &addresses, &what) < 0) return bad(what);
    HttpTlsFiles tls;
    if (httpReadTlsSettings(config, route->home, &tls, &what) < 0) return bad(what);
    if (http) http->limits = limits;
    if (http) http->tls = tls;
    // Has to be set before defineRoutes, which reads both the route list and the tree to blend
    // from the parent's config.
    route->config = config;
    // A separate copy that cannot be changed through this pointer, so later changes to
    // route->config do not reach it.
    route->configSource = std::make_shared<const Json>(route->config);
    applySettings(route, std::move(settings));

    // Routes are defined all or none: a bad definition removes the earlier ones.
    HttpHost *host = route->host;
    // Remembers how many routes the host had, so that a failure in the definitions or in the
    // endpoints can cut the list back to that number.
    size_t before = host ? host->routes.size() : 0;
    if (host && defineRoutes(route, &what) < 0) {
        host->routes.resize(before);
        return bad(what);
    }
    // A command that names its own addresses, or serves nothing, opens none.
    if (!(route->flags & HTTP_ROUTE_NO_LISTEN) && addEndpoints(addresses, host, &what) < 0) {
        // The endpoints come last, so their failure has to take back the defined routes as well.
        if (host) host->routes.resize(before);
        return bad(what);
    }
    return true;
}

int quorInit(HttpRoute *route, void *, const char *configName) {
    if (!route) return -1;
    // The configuration is looked for in the route's home, as "quor.json" unless the caller names
    // another file.
    std::string path = ruxJoinPath(route->home, configName ? configName : "quor.json");
    std::optional<Json> config = loadConfig(path);
    // Null means the file could not be read or parsed, which loadConfig has already logged. A
    // missing file comes back as an empty object and leads to a route with default settings.
    if (!config) return -1;
    std::string error;
    if (!quorApplyRouteConfig(route, *config, path, &error)) {
        // quorApplyRouteConfig only returns its message, so it is logged here, once.
        ruxLogProc("", 0, "%s", error.c_str());
        return -1;
    }
    return 0;
}

// Accepts a list or a single value: ["quor", "htm"] gives both, "htm" gives one. The route must
// not be null.
std::vector<std::string> quorPageExtensions(const HttpRoute *route) {
    std::vector<std::string> out;
    if (const Json *list = ruxGetJsonObj(route->config, "http.pipeline.handlers.quorHandler")) {
        if (list->type == JsonType::Array) {
            for (const auto &item : list->children) {
                // Empty entries are skipped, so a list may end up giving no extensions.
                if (!item.value.empty()) out.push_back(item.value);
            }
        } else if (!list->value.empty()) {
            out.push_back(list->value);
        }
    } else {
        // The default holds only when the key is absent. An empty list or an empty text gives no
        // extensions at all.
        out.push_back("quor");
    }
    return out;
}
