// The service's registry: records that a library hangs on the service under
// a name (the framework registers its handler's as "quorHandler"), so that
// other code can reach them by that name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

/// A registered record; `data` is the registering library's.
struct HttpRegistryEntry {
    std::string name;
    std::shared_ptr<void> data;
};

/// Registers `data` on the service under `name`, replacing an entry of the
/// same name. Null when there is no service.
HttpRegistryEntry *httpRegister(const std::string &name, std::shared_ptr<void> data);

/// The entry of that name, or null.
HttpRegistryEntry *httpLookupRegistered(std::string_view name);
