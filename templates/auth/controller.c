/*
    auth.c -- the login controller of ${TITLE}.

    The login page (login.quor) and the logout page (logout.quor) are in the
    documents directory. This controller answers scripts of the pages:

    /auth/who   who is logged in, as JSON: {"user": "alice"} or {"user": null}
 */
#include "quor.h"

static void auth_who(QuorRequest *rq)
{
    QuorJson *reply = quorNewJson(rq, QUOR_JSON_OBJECT);
    quorSetHeader(rq, "Cache-Control", "no-store");
    quorSetJsonText(reply, "user", quorGetUser(rq));
    quorWriteJson(rq, reply);
}

QUOR_EXPORT int quor_controller_${NAME}_auth(HttpRoute *route, RuxModule *module)
{
    (void) module;
    quorDefineAction(route, "/auth/who", auth_who);
    return 0;
}
