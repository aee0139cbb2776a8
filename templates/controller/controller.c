/*
    ${CONTROLLER}.c -- the ${CONTROLLER} controller of ${TITLE}.

    Each action answers at /${CONTROLLER}/<action> below the route's prefix.
    Read request parameters with quorGetParam and answer with quorWrite
    (text as it is) or quorWriteSafe (HTML-escaped).
 */
#include "quor.h"

${ACTIONS}QUOR_EXPORT int quor_controller_${NAME}_${CONTROLLER}(HttpRoute *route, RuxModule *module)
{
    (void) module;
${DEFINE_ACTIONS}    return 0;
}
