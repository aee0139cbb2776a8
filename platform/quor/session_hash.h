// SHA-256, for what the session store keeps of a session id: the store holds
// the digest, never the id itself, so that reading the table gives nobody a
// session to take over.
#pragma once

#include <string>
#include <string_view>

/// The hexadecimal SHA-256 digest of `data` (64 lower-case digits).
std::string quorSha256Hex(std::string_view data);
