// Loadable modules on the dynamic loader, and modules linked into the
// executable (a static build), which run without it.
//
// RTLD_NOW: a module that needs a symbol nobody provides fails here, with the
// loader's message naming the symbol, instead of crashing at its first call.
// RTLD_LOCAL: a module's own symbols stay its own, so two controllers that
// both define a helper of the same name never bind to each other's, and a
// rebuilt module that is loaded again gets its new code. The symbols that the
// executable exports (its C interface) are visible to every module either way.
#include "rux/module.h"

#include <dlfcn.h>

#include "rux/strings.h"

std::unique_ptr<RuxModule> ruxCreateModule(std::string name, std::string path, std::string entry,
                                           void *data) {
    auto module = std::make_unique<RuxModule>();
    module->name = std::move(name);
    module->path = std::move(path);
    module->entry = std::move(entry);
    module->data = data;
    return module;
}

static int fail(std::string *error, std::string message) {
    if (error) *error = std::move(message);
    return -1;
}

static std::string loaderError() {
    const char *text = dlerror();
    return text ? text : "unknown loader error";
}

namespace {

const RuxLinkedModule *linkedModules = nullptr;

RuxModuleEntry linkedEntry(const std::string &entry) {
    for (const RuxLinkedModule *linked = linkedModules; linked && linked->entry; ++linked) {
        if (entry == linked->entry) return linked->function;
    }
    return nullptr;
}

// Stands for the loader's handle of a linked module: there is nothing to close.
char linkedHandle;

}  // namespace

void ruxLinkModules(const RuxLinkedModule *table) {
    linkedModules = table;
}

bool ruxIsLinkedModule(const std::string &entry) {
    return linkedEntry(entry) != nullptr;
}

int ruxLoadModule(RuxModule &module, std::string *error) {
    if (module.handle) return 0;
    if (module.entry.empty()) {
        return fail(error, sfmt("Module %s has no entry function", module.name.c_str()));
    }
    if (module.path.empty()) {
        RuxModuleEntry entry = linkedEntry(module.entry);
        if (!entry) {
            return fail(error, sfmt("Module %s is not linked into this executable (no entry \"%s\")",
                                    module.name.c_str(), module.entry.c_str()));
        }
        module.handle = &linkedHandle;
        int rc = entry(module.data, &module);
        if (rc != 0) {
            return fail(error, sfmt("Module %s entry \"%s\" returned %d", module.name.c_str(),
                                    module.entry.c_str(), rc));
        }
        return 0;
    }
    dlerror();
    void *handle = dlopen(module.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return fail(error,
                    sfmt("Cannot load module %s: %s", module.name.c_str(), loaderError().c_str()));
    }
    dlerror();
    void *symbol = dlsym(handle, module.entry.c_str());
    if (!symbol) {
        std::string reason = loaderError();
        dlclose(handle);
        return fail(error, sfmt("Cannot find entry \"%s\" in module %s: %s", module.entry.c_str(),
                                module.name.c_str(), reason.c_str()));
    }
    module.handle = handle;
    auto entry = reinterpret_cast<RuxModuleEntry>(symbol);
    int rc = entry(module.data, &module);
    if (rc != 0) {
        // The module stays loaded: its entry may have handed out pointers into
        // its code before it failed. ruxUnloadModule closes it.
        return fail(error, sfmt("Module %s entry \"%s\" returned %d", module.name.c_str(),
                                module.entry.c_str(), rc));
    }
    return 0;
}

int ruxUnloadModule(RuxModule &module) {
    if (!module.handle) return 0;
    if (module.handle == &linkedHandle) {
        module.handle = nullptr;
        return 0;
    }
    int rc = dlclose(module.handle);
    module.handle = nullptr;
    return rc == 0 ? 0 : -1;
}
