/*
    ${CONTROLLER}.c -- the singleton ${CONTROLLER} controller of ${TITLE}.

    A singleton resource has one record and no list: /${CONTROLLER}/show shows
    it and /${CONTROLLER}/update takes its new values.
 */
#include "quor.h"

static void show(QuorRequest *rq)
{
    quorWrite(rq, "<h1>${UCONTROLLER}</h1>\n");
}

static void update(QuorRequest *rq)
{
    quorWrite(rq, "<p>Updated ");
    quorWriteSafe(rq, quorGetParam(rq, "id", "${CONTROLLER}"));
    quorWrite(rq, "</p>\n");
}

QUOR_EXPORT int quor_controller_${NAME}_${CONTROLLER}(HttpRoute *route, RuxModule *module)
{
    (void) module;
    quorDefineAction(route, "${CONTROLLER}/show", show);
    quorDefineAction(route, "${CONTROLLER}/update", update);
    return 0;
}
