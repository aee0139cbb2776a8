// The service's registry of named records.
#include "http/registry.h"

#include "http/service.h"

// Keeps named records in the service's registry and finds them again. Both functions return a
// pointer to the stored entry, not a copy, and null when there is no service.
HttpRegistryEntry *httpRegister(const std::string &name, std::shared_ptr<void> data) {
    HttpService *http = httpGetHttp();
    if (!http) return nullptr;
    HttpRegistryEntry &entry = http->registry[name];
    entry.name = name;
    entry.data = std::move(data);
    return &entry;
}

HttpRegistryEntry *httpLookupRegistered(std::string_view name) {
    HttpService *http = httpGetHttp();
    if (!http) return nullptr;
    auto it = http->registry.find(std::string(name));
    return it == http->registry.end() ? nullptr : &it->second;
}
