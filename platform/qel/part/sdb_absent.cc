// The SQLite provider of an executable that links the platform libraries
// statically but whose application names no sdb:// database: linked in its
// place, so that neither the provider nor the SQLite library is linked.
#include "qel/store.h"

std::unique_ptr<QelStore> qelOpenSdbStore(const std::string &, bool, std::string *error) {
    if (error) *error = "the SQLite provider (sdb) is not linked into this executable";
    return nullptr;
}
