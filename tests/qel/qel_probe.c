/* A migration and a reader written in C99 against quor.h, loaded by the C
   interface test: they reach the database only through the exported calls. */
#include <stdio.h>
#include <string.h>

#include "quor.h"

static int forward(QelDatabase *db) {
    int result = qelAddTable(db, "note");
    result += qelAddColumn(db, "note", "id", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY);
    result += qelAddColumn(db, "note", "body", qelParseTypeString("STRING"), 0);
    return result;
}

static int backward(QelDatabase *db) {
    return qelRemoveTable(db, "note");
}

QUOR_EXPORT int quor_migration_probe(void *data, RuxModule *module) {
    QelDatabase *db = (QelDatabase *)data;
    (void)module;
    db->forward = forward;
    db->backward = backward;
    return 0;
}

/* Writes two notes, changes the first and lists the table:
   "<provider> <type name> <results> <count>: <id>=<body> ..." */
QUOR_EXPORT const char *probeRecords(QelDatabase *db) {
    static char out[512];
    QelRecord *rec = qelCreateRec(db, "note");
    QelRecord *second = qelCreateRec(db, "note");
    int results[4];
    int count, i;
    size_t used;

    qelSetField(rec, "body", "it's \"C\"");
    results[0] = qelUpdateRec(db, rec);
    qelSetField(second, "body", "second");
    results[1] = qelUpdateRec(db, second);
    qelSetField(rec, "body", "changed");
    results[2] = qelUpdateRec(db, rec);
    results[3] = qelSetField(rec, "missing", "x") + qelUpdateRec(db, rec);
    qelFreeRec(db, rec);
    qelFreeRec(db, second);

    count = qelCountRecs(db, "note");
    used = (size_t)snprintf(out, sizeof out, "%s %s %d,%d,%d,%d %d:", db->provider,
                            qelGetTypeString(QEL_TYPE_INT), results[0], results[1], results[2],
                            results[3], count);
    for (i = 0; i < count && used < sizeof out; i++) {
        QelRecord *row = qelReadRecAt(db, "note", i);
        used += (size_t)snprintf(out + used, sizeof out - used, " %s=%s", qelGetField(row, "id"),
                                 qelGetField(row, "body"));
        qelFreeRec(db, row);
    }
    return out;
}
