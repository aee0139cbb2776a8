/* A controller module the handler's unit tests load as built: its one
 * action writes "second". */
#include "quor.h"

static void list(QuorRequest *rq) { quorWrite(rq, "second"); }

QUOR_EXPORT int quor_controller_shop_post(HttpRoute *route, RuxModule *module) {
    (void) module;
    quorDefineAction(route, "/post/list", list);
    return 0;
}
