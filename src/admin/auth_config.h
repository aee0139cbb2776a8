// The authentication part of quor.json as the user and role commands change
// it: members of "http.auth.users" and "http.auth.roles", addressed by name
// rather than by dotted key, so that any name is stored as it was given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rux/json.h"

struct HttpAuth;

/// The route's authentication record, after reporting that there is none.
HttpAuth *requireAuth();

/// Sets the member `name` of the object at the dotted `section`, creating the
/// section when absent. Negative when a node on the way is not an object.
int setAuthMember(Json &config, std::string_view section, const std::string &name, Json value);

/// Removes the member `name` of the object at `section`; negative when absent.
int removeAuthMember(Json &config, std::string_view section, std::string_view name);

/// The non-empty pieces of `words` split at any character of `delims`.
std::vector<std::string> splitWords(const std::vector<std::string> &words, std::string_view delims);

/// A JSON list of strings.
Json stringList(const std::vector<std::string> &items);
