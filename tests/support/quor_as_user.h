// End-to-end test support for permission failures: runs the built quor as an
// unprivileged user, since a superuser may write files that are read-only.
#pragma once

#include <string>
#include <vector>

#include "support/quor_run.h"

/// The user that unprivileged runs use (nobody).
constexpr int kUnprivilegedId = 65534;

/// As runQuor, but as kUnprivilegedId when the tests run as the superuser.
QuorResult runQuorUnprivileged(const std::string &dir, const std::vector<std::string> &args,
                               const std::string &home);
