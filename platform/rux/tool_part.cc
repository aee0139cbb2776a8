// Loading a part of the tool from beside the executable.
#include "rux/tool_part.h"

#include <dlfcn.h>

#include "rux/paths.h"
#include "rux/runtime.h"
#include "rux/strings.h"

// Turns a file name into a part's table by opening the shared object under the application
// directory, then finding and calling its entry function. The handle is not closed on success,
// since the returned pointer may refer to memory inside the object.
const void *ruxLoadToolPart(const char *file, const char *what, const char *entry, std::string *error) {
    std::string path = ruxNormalizePath(ruxJoinPath(ruxGetAppDir(), sfmt("../lib/quor/%s", file)));
    // RTLD_NOW resolves all undefined symbols here, so a missing one is reported as a load error
    // instead of failing at a later call.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        *error = sfmt("Cannot load the %s part %s: %s", what, path.c_str(), why ? why : "");
        return nullptr;
    }
    using Entry = const void *(*)();
    auto function = reinterpret_cast<Entry>(dlsym(handle, entry));
    if (!function) {
        *error = sfmt("Cannot load the %s part %s: no function %s", what, path.c_str(), entry);
        return nullptr;
    }
    return function();
}
