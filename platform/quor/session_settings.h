// How long a visitor's session lasts: the "http.session" settings of
// quor.json, read with the rest of a route's configuration.
#pragma once

#include <string>

#include "rux/json.h"

/// Lifetimes of a route's sessions, in seconds.
struct QuorSessionSettings {
    int idle = 1800;         // a session unused this long is over
    int lifetime = 86400;    // and any session once this old
    int remember = 2592000;  // ... except one kept with "remember me": this old, unused or not
};

/// Reads "http.session" ({ idle, lifetime, remember }, whole numbers of
/// seconds from 1) of a configuration tree; absent members keep their
/// defaults. Negative with `error` naming the member.
int quorReadSessionSettings(const Json &config, QuorSessionSettings *settings, std::string *error);
