// The service's stage registry.
#include "http/stage.h"

#include "http/service.h"

// Registering a name again overwrites that map entry in place, and map entries never move, so a
// stage pointer handed out earlier stays valid and sees the new data.
HttpStage *httpAddStage(const std::string &name, std::shared_ptr<void> data) {
    HttpService *http = httpGetHttp();
    if (!http) return nullptr;
    HttpStage &stage = http->stages[name];
    stage.name = name;
    stage.data = std::move(data);
    return &stage;
}

HttpStage *httpLookupStage(std::string_view name) {
    HttpService *http = httpGetHttp();
    if (!http) return nullptr;
    auto it = http->stages.find(std::string(name));
    return it == http->stages.end() ? nullptr : &it->second;
}
