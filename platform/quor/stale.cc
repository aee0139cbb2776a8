// Module staleness from modification times.
#include "quor/stale.h"

#include <cstdint>

#include "rux/paths.h"

// Compares the two modification times: a negative module time means stale whatever the source's
// time is, and equal times count as fresh.
bool quorModuleIsStale(const HttpRoute *, std::string_view source, std::string_view module,
                       bool *recompile) {
    int64_t moduleTime = ruxGetPathModified(module);
    int64_t sourceTime = ruxGetPathModified(source);
    bool stale = moduleTime < 0 || (sourceTime >= 0 && sourceTime > moduleTime);
    if (recompile) *recompile = stale;
    return stale;
}
