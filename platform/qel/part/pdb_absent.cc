// The PostgreSQL provider of an executable that links the platform libraries
// statically but whose application names no pdb:// database: linked in its
// place, so that neither the provider nor the PostgreSQL client library is
// linked.
#include "qel/store.h"

std::unique_ptr<QelStore> qelOpenPdbStore(const std::string &, bool, std::string *error) {
    if (error) *error = "the PostgreSQL provider (pdb) is not linked into this executable";
    return nullptr;
}

std::string pdbShownUrl(std::string_view) {
    return "pdb://";
}
