// The database part's entry: the table of its providers.
#include "qel/part/db_part.h"

#include "qel/store.h"

extern "C" __attribute__((visibility("default"))) const QelDbPart *qel_db_part() {
    static const QelDbPart part = {qelOpenSdbStore, qelOpenPdbStore, pdbShownUrl};
    return &part;
}
