// Password hashes of the runtime: bcrypt ("$2b$"), through the system's crypt
// library, with random salt and constant-time checks. Passwords are never
// logged; the buffers that held them are erased.
#pragma once

#include <string_view>

#include "rux/strings.h"

/// Longest password bcrypt reads: it ignores every byte after the 72nd, so
/// longer texts are refused rather than silently cut.
constexpr size_t RUX_PASSWORD_MAX = 72;

/// A bcrypt hash ("$2b$07$..." for 128 rounds) of `password` with random
/// salt. `rounds` is rounded up to a power of two (at least 16, bcrypt's
/// least); bcrypt's salt is 16 bytes, and a larger `saltLength` draws more
/// random bytes into it. Null when the password is longer than
/// RUX_PASSWORD_MAX, holds a NUL byte, or hashing fails.
Text ruxMakePassword(std::string_view password, int saltLength, int rounds);

/// True when `password` hashes to the bcrypt `hash`; compared in constant time.
/// Hashes of other schemes never match.
bool ruxCheckPassword(std::string_view password, std::string_view hash);
