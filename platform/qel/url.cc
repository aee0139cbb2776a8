// Database URLs of the application configuration: "mdb://db/app.mdb" names
// the provider and the file, relative to the application's home;
// "pdb://host/dbname" a PostgreSQL database.
#include "qel/database.h"
#include "qel/store.h"
#include "rux/paths.h"

bool qelParseUrl(const std::string &url, std::string *provider, std::string *path) {
    size_t mark = url.find("://");
    if (mark == std::string::npos || mark == 0 || mark + 3 == url.size()) return false;
    for (size_t i = 0; i < mark; i++) {
        char c = url[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    *provider = url.substr(0, mark);
    *path = url.substr(mark + 3);
    return true;
}

std::string qelShownUrl(const std::string &url) {
    return qelIsServerUrl(url) ? pdbShownUrl(url.substr(6)) : url;
}

bool qelIsServerUrl(const std::string &url) {
    return url.rfind("pdb://", 0) == 0;
}

QelDatabase *qelOpenUrl(const std::string &url, const std::string &home, int flags,
                        std::string *reason) {
    std::string provider, path;
    if (!qelParseUrl(url, &provider, &path)) {
        if (reason) *reason = "not a database URL";
        return nullptr;
    }
    // ruxJoinPath keeps an absolute path as it is; a server's URL is no path.
    if (provider == "pdb") return qelOpen(path, provider, flags, reason);
    return qelOpen(ruxJoinPath(home, path), provider, flags, reason);
}
