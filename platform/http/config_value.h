// Typed reads of configuration members for the code that turns configuration
// trees into records, with errors that name the member's key path.
#pragma once

#include <string>

#include "rux/json.h"

/// The text of a member that holds a text: a quoted string or a bare word.
/// Null for numbers, true, false, null, objects and arrays.
const std::string *httpJsonText(const Json &node);

/// True for the literals true and false; `*value` gets which.
bool httpJsonBool(const Json &node, bool *value);

/// Sets `*error` to "key: what" and gives -1, for one-line returns.
int httpConfigError(std::string *error, const std::string &key, const std::string &what);
