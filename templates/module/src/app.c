/*
    app.c -- the application source of ${TITLE}.

    Loaded once before the controllers; register application-wide actions
    here. /status answers with the application's name.
 */
#include "quor.h"

static void status(QuorRequest *rq)
{
    quorSetHeader(rq, "Content-Type", "text/plain");
    quorWrite(rq, "${NAME} is running\n");
}

QUOR_EXPORT int quor_app_${NAME}(HttpRoute *route, RuxModule *module)
{
    (void) module;
    quorDefineAction(route, "status", status);
    return 0;
}
