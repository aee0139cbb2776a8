// Which process a connection was made in. The server forks its workers
// after set-up; a database connection made before the fork belongs to the
// parent and must never be used by a child, which opens its own.
#pragma once

#include <cstdint>

/// A number that changes in every child after fork(). Calling it once
/// before the first fork is what makes it follow forks.
uint64_t qelProcessGeneration();
