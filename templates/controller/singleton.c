/*
    ${CONTROLLER}.c -- the singleton ${CONTROLLER} controller of ${TITLE}.

    A singleton resource is one record with no list: the first row of the
    ${TABLE} table, made by the first update.

    GET  /${CONTROLLER}/show     the record as a form, one field per column
    POST /${CONTROLLER}/update   takes the form (with its form token) and
                                 goes back to show, or shows the form again
                                 with the mistakes marked

    The columns are read from the database on every request, so a column
    added by a later migration shows up without changing this file.
 */
#include <string.h>

#include "quor.h"

/* The page: the form with the given texts and reasons (both may be null). */
static void ${CONTROLLER}_page(QuorRequest *rq, const QelColumnInfo *columns, int count,
                               const char **values, const char **errors, int invalid)
{
    int i;
    quorWrite(rq, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                  "<title>${TITLE}: ${MODEL}</title>\n"
                  "<style>body { font-family: system-ui, sans-serif; margin: 2rem auto; "
                  "max-width: 48rem; padding: 0 1rem; } .field label { display: inline-block; "
                  "min-width: 8rem; font-weight: 600; } .error { color: #b00020; }</style>\n"
                  "<script type=\"module\" src=\"${UCONTROLLER}Control.js\"></script>\n"
                  "</head>\n<body>\n<h1>${UCONTROLLER}</h1>\n");
    if (invalid) {
        quorWrite(rq, "<p class=\"error\" role=\"alert\">The ${MODEL} was not saved: correct the "
                      "fields marked below.</p>\n");
    }
    quorWrite(rq, "<form method=\"post\" action=\"update\" id=\"${CONTROLLER}-form\" novalidate>\n");
    quorWriteFormToken(rq);
    quorWrite(rq, "\n");
    for (i = 0; i < count; i++) {
        if (!(columns[i].flags & QEL_AUTO_INC)) {
            quorWriteInput(rq, &columns[i], values ? values[i] : NULL, errors ? errors[i] : NULL);
        }
    }
    quorWrite(rq, "<p><button type=\"submit\">Save</button></p>\n</form>\n</body>\n</html>\n");
}

/* The table's columns, or null after answering that there are none. */
static const QelColumnInfo *${CONTROLLER}_columns(QuorRequest *rq, QelDatabase *db, int *count)
{
    const QelColumnInfo *columns = db ? qelReadColumns(db, "${TABLE}", count) : NULL;
    if (!columns) {
        quorSetStatus(rq, 503);
        quorWrite(rq, db ? "The table ${TABLE} does not exist yet: run quor migrate.\n"
                         : "The application has no database: set quor.database in quor.json.\n");
    }
    return columns;
}

static void ${CONTROLLER}_show(QuorRequest *rq)
{
    QelDatabase *db = quorGetDatabase(rq);
    int count = 0, i;
    const QelColumnInfo *columns = ${CONTROLLER}_columns(rq, db, &count);
    if (!columns) {
        return;
    }
    QelRecord *rec = qelReadRecAt(db, "${TABLE}", 0);
    const char *values[count + 1];
    for (i = 0; i < count; i++) {
        values[i] = rec ? qelGetField(rec, columns[i].name) : NULL;
    }
    ${CONTROLLER}_page(rq, columns, count, values, NULL, 0);
    if (rec) {
        qelFreeRec(db, rec);
    }
    qelFreeColumns(db, columns);
}

static void ${CONTROLLER}_update(QuorRequest *rq)
{
    QelDatabase *db = quorGetDatabase(rq);
    int count = 0, i, invalid = 0;
    if (strcmp(quorGetMethod(rq), "POST") != 0) {
        quorSetStatus(rq, 405);
        quorSetHeader(rq, "Allow", "POST");
        quorWrite(rq, "Send the form of <a href=\"show\">show</a>.\n");
        return;
    }
    if (!quorCheckFormToken(rq)) {
        quorSetStatus(rq, 403);
        quorWrite(rq, "Forbidden: the form has expired or came from another site. Reload the "
                      "page and try again.\n");
        return;
    }
    const QelColumnInfo *columns = ${CONTROLLER}_columns(rq, db, &count);
    if (!columns) {
        return;
    }
    const char *values[count + 1];
    const char *errors[count + 1];
    for (i = 0; i < count; i++) {
        int typed = !(columns[i].flags & QEL_AUTO_INC);
        values[i] = typed ? quorGetFormValue(rq, &columns[i]) : NULL;
        errors[i] = typed ? qelCheckValue(columns[i].type, values[i]) : NULL;
        if (errors[i]) {
            invalid = 1;
        }
    }
    if (!invalid) {
        /* The first row, updated by its id; none yet makes it. */
        QelRecord *first = qelReadRecAt(db, "${TABLE}", 0);
        QelRecord *out = qelCreateRec(db, "${TABLE}");
        if (first) {
            qelSetField(out, "id", qelGetField(first, "id"));
        }
        for (i = 0; i < count; i++) {
            int words = columns[i].type == QEL_TYPE_STRING || columns[i].type == QEL_TYPE_TEXT;
            if (!(columns[i].flags & QEL_AUTO_INC)) {
                qelSetField(out, columns[i].name,
                            values[i] && (*values[i] || words) ? values[i] : NULL);
            }
        }
        int saved = out && qelUpdateRec(db, out) >= 0;
        qelFreeRec(db, out);
        if (first) {
            qelFreeRec(db, first);
        }
        if (saved) {
            qelFreeColumns(db, columns);
            quorRedirect(rq, 303, "show");
            return;
        }
        quorSetStatus(rq, 409);
    } else {
        quorSetStatus(rq, 422);
    }
    ${CONTROLLER}_page(rq, columns, count, values, errors, invalid);
    qelFreeColumns(db, columns);
}

QUOR_EXPORT int quor_controller_${NAME}_${CONTROLLER}(HttpRoute *route, RuxModule *module)
{
    (void) module;
    quorDefineAction(route, "${CONTROLLER}/show", ${CONTROLLER}_show);
    quorDefineAction(route, "${CONTROLLER}/update", ${CONTROLLER}_update);
    return 0;
}
