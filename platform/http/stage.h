// Stages: named request-processing components that a library registers with
// the service (the framework registers "quorHandler"), each with its own data
// record that other code can reach by the stage's name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

/// A registered stage; `data` is the registering library's record.
struct HttpStage {
    std::string name;
    std::shared_ptr<void> data;
};

/// Registers a stage on the service, replacing one of the same name. Null when
/// there is no service.
HttpStage *httpAddStage(const std::string &name, std::shared_ptr<void> data);

/// The stage of that name, or null.
HttpStage *httpLookupStage(std::string_view name);
