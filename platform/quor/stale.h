// Whether a compiled module must be rebuilt from its source.
#pragma once

#include <string_view>

struct HttpRoute;

/// True when `module` is missing or older than `source` (modification times
/// to the nanosecond). `recompile`, when given, is set to the same answer.
/// A missing source counts as older than any module.
bool quorModuleIsStale(const HttpRoute *route, std::string_view source, std::string_view module,
                       bool *recompile);
