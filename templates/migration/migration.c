/*
    ${COMMENT}

    Applied and reversed by quor migrate. forward and backward return a
    negative number on failure.
 */
#include "quor.h"

static int forward(QelDatabase *db)
{
${FORWARD}    return 0;
}

static int backward(QelDatabase *db)
{
${BACKWARD}    return 0;
}

QUOR_EXPORT int quor_migration_${MIGRATION}(QelDatabase *db, RuxModule *module)
{
    (void) module;
    db->forward = forward;
    db->backward = backward;
    return 0;
}
