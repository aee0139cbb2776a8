/* A controller module whose initialization fails, for the handler's unit
 * tests. */
#include "quor.h"

QUOR_EXPORT int quor_controller_shop_post(HttpRoute *route, RuxModule *module) {
    (void) route;
    (void) module;
    return -1;
}
