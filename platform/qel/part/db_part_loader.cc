// The tool's side of the database part: the providers' functions, each
// loading quor-db.so (beside the executable, in ../lib/quor) on first use
// and calling into it. Only the quor executable links this file; test
// programs link the providers themselves.
#include <mutex>

#include "qel/part/db_part.h"
#include "qel/store.h"
#include "rux/tool_part.h"

namespace {

/// The loaded part, or why it could not be loaded; made once.
struct LoadedPart {
    const QelDbPart *part = nullptr;
    std::string error;
};

const LoadedPart &loadedPart() {
    static LoadedPart loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        loaded.part = static_cast<const QelDbPart *>(
            ruxLoadToolPart("quor-db.so", "database", QEL_DB_PART_ENTRY, &loaded.error));
    });
    return loaded;
}

}  // namespace

std::unique_ptr<QelStore> qelOpenSdbStore(const std::string &path, bool create, std::string *error) {
    const LoadedPart &loaded = loadedPart();
    if (!loaded.part) {
        if (error) *error = loaded.error;
        return nullptr;
    }
    return loaded.part->openSdb(path, create, error);
}

std::unique_ptr<QelStore> qelOpenPdbStore(const std::string &path, bool create, std::string *error) {
    const LoadedPart &loaded = loadedPart();
    if (!loaded.part) {
        if (error) *error = loaded.error;
        return nullptr;
    }
    return loaded.part->openPdb(path, create, error);
}

std::string pdbShownUrl(std::string_view path) {
    const LoadedPart &loaded = loadedPart();
    // Without the part nothing can be opened either; the URL is not shown,
    // as it may hold a password.
    return loaded.part ? loaded.part->shownPdbUrl(path) : std::string("pdb://");
}
