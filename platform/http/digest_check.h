// Digest login (RFC 7616, qop=auth, MD5 and SHA-256) on nonces of the
// server's own: each nonce is random bytes and the time it was handed out,
// signed with the server's key, and its nonce-counts are tracked in the
// shared table (digest_nonces.h), so a replayed count is refused and any
// worker can check a nonce that another handed out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "http/digest_nonces.h"

enum class HttpDigestAlgorithm { Md5, Sha256 };

/// A fresh nonce, remembered in the table; `now` in seconds of the steady
/// clock.
std::string httpMintNonce(HttpDigestNonces &nonces, uint32_t now);

enum class HttpNonceState { Valid, Expired, Forged };

/// Whether `nonce` is one this server signed, and younger than `lifetime`
/// seconds; `*id` is its table id.
HttpNonceState httpReadNonce(const HttpDigestNonces &nonces, std::string_view nonce,
                             uint32_t now, uint32_t lifetime, uint64_t *id);

/// The expected `response` of qop=auth credentials for the stored HA1 (hex),
/// in lower-case hex.
std::string httpDigestResponse(HttpDigestAlgorithm algorithm, std::string_view ha1,
                               std::string_view nonce, std::string_view nc,
                               std::string_view cnonce, std::string_view method,
                               std::string_view uri);

/// Compares two texts in time that depends on their length only.
bool httpSameSecret(std::string_view a, std::string_view b);

/// Seconds of the steady clock, the same in every process of the machine.
uint32_t httpNonceClock();
