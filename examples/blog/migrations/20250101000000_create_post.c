/*
    Creates the post table with two posts to start from; the way back
    removes the table with its posts.
 */
#include "quor.h"

/* Leaves id unset, so the database numbers the row. The result of the write is kept across the
   free and returned, negative on failure. */
static int addPost(QelDatabase *db, const char *title, const char *body)
{
    QelRecord *rec = qelCreateRec(db, "post");
    int rc;

    if (!rec) {
        return -1;
    }
    qelSetField(rec, "title", title);
    qelSetField(rec, "body", body);
    rc = qelUpdateRec(db, rec);
    qelFreeRec(db, rec);
    return rc;
}

static int forward(QelDatabase *db)
{
    /* The columns must exist before addPost runs, because writing a field the table lacks fails.
       The first failure ends the chain. */
    if (qelAddTable(db, "post") < 0 ||
        qelAddColumn(db, "post", "id", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY) < 0 ||
        qelAddColumn(db, "post", "title", QEL_TYPE_STRING, 0) < 0 ||
        qelAddColumn(db, "post", "body", QEL_TYPE_TEXT, 0) < 0) {
        return -1;
    }
    if (addPost(db, "Hello, world", "The first post of this blog, made by its migration.") < 0 ||
        addPost(db, "Pages and actions",
                "The list you are reading is an action of controllers/post.c; the home page is "
                "dist/index.quor in the layout layouts/default.quor.") < 0) {
        return -1;
    }
    return 0;
}

static int backward(QelDatabase *db)
{
    /* Turns every negative result, such as the one for a missing table, into -1. */
    return qelRemoveTable(db, "post") < 0 ? -1 : 0;
}

QUOR_EXPORT int quor_migration_create_post(QelDatabase *db, RuxModule *module)
{
    (void) module;
    /* Loading the module only installs the two operations; the table changes when one of them is
       called. */
    db->forward = forward;
    db->backward = backward;
    return 0;
}
