// Loadable modules: compiled controllers, pages and migrations that the tool
// opens with the dynamic loader and starts through one entry function. C code
// sees a module only as an opaque `struct RuxModule`.
#pragma once

#include <memory>
#include <string>

/// One loadable module: the file, the entry function to call once loaded,
/// and the data that the entry function receives.
struct RuxModule {
    std::string name;   // for messages
    std::string path;   // the shared object
    std::string entry;  // the entry function's symbol
    void *data = nullptr;
    void *handle = nullptr;  // the loader's handle while loaded
};

/// The entry function of every module: `int entry(void *data, RuxModule *module)`,
/// 0 on success.
extern "C" {
typedef int (*RuxModuleEntry)(void *data, struct RuxModule *module);
}

/// A module linked into the executable rather than loaded: its entry
/// function by name. A table of them ends with a null name.
extern "C" {
struct RuxLinkedModule {
    const char *entry;
    RuxModuleEntry function;
};
}

/// Makes `table` the modules linked into this executable (it must outlive
/// the run). A module record with an empty path then runs the linked entry
/// of its name instead of opening a file.
void ruxLinkModules(const RuxLinkedModule *table);

/// True when the entry function `entry` is linked into the executable.
bool ruxIsLinkedModule(const std::string &entry);

std::unique_ptr<RuxModule> ruxCreateModule(std::string name, std::string path, std::string entry,
                                           void *data);

/// Opens the module and calls its entry function with the module's data (a
/// module without a path: the linked entry function of its name).
/// Negative on failure, with the reason in `error` (when given): the loader's
/// own message, a missing entry function, or the entry's non-zero result.
/// A module that is loaded already is left as it is (0).
int ruxLoadModule(RuxModule &module, std::string *error = nullptr);

/// Closes a loaded module; 0 when it is not loaded. The caller must drop every
/// pointer into the module (actions, callbacks) first. Destroying the record
/// does not unload the module.
int ruxUnloadModule(RuxModule &module);
