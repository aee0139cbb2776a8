// The database part's entry: the table of its providers.
#include "qel/part/db_part.h"

#include "qel/store.h"

// Returned untyped: the loader takes every part's table through one signature.
extern "C" __attribute__((visibility("default"))) const void *qel_db_part() {
    static const QelDbPart part = {qelOpenSdbStore, qelOpenPdbStore, pdbShownUrl};
    return &part;
}
