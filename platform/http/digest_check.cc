// Nonces and responses of Digest login, with GnuTLS's hashes.
#include "http/digest_check.h"

#include <gnutls/crypto.h>
#include <sys/random.h>

#include <cstring>
#include <ctime>

namespace {

// Mints and checks Digest nonces, and computes the response hash a login is compared with. A nonce
// carries its own issue time and a MAC over its first 20 bytes, so httpReadNonce needs only the
// key to judge it and does not look in the table. Minting records the nonce under an id made from
// its first eight random bytes, and reading recovers that same id from the text. The nonce-count
// is not checked here; that takes the id and the table's take().
constexpr size_t kRandomBytes = 16;
constexpr size_t kMacBytes = 16;
// random bytes, the time (4 bytes, big-endian), the truncated MAC
constexpr size_t kNonceBytes = kRandomBytes + 4 + kMacBytes;

constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Takes bits from the top, six per character, without padding: a 36-byte nonce becomes 48
// characters.
std::string base64Url(const uint8_t *data, size_t size) {
    std::string out;
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < size; i++) {
        bits = bits << 8 | data[i];
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += kBase64Url[(bits >> held) & 63];
        }
    }
    // Left-over bits are filled up with zeros on the right; a nonce's 288 bits divide evenly by
    // six and leave none.
    if (held > 0) out += kBase64Url[(bits << (6 - held)) & 63];
    return out;
}

// Only the one text that base64Url gives for `size` bytes is read.
bool fromBase64Url(std::string_view text, uint8_t *out, size_t size) {
    static_assert(kNonceBytes % 3 == 0, "whole quanta: no spare bits to check");
    if (text.size() != size / 3 * 4) return false;
    uint32_t bits = 0;
    int held = 0;
    size_t written = 0;
    for (char c : text) {
        // strchr also finds the terminating NUL, so a NUL in the text must be kept from it or it
        // would decode as index 64.
        const char *at = c ? strchr(kBase64Url, c) : nullptr;
        if (!at) return false;
        bits = bits << 6 | static_cast<uint32_t>(at - kBase64Url);
        held += 6;
        if (held >= 8) {
            held -= 8;
            if (written == size) return false;
            out[written++] = static_cast<uint8_t>(bits >> held);
        }
    }
    return written == size;
}

// Writes the first kMacBytes of the HMAC-SHA256, so `mac` needs room for 16 bytes, not 32.
void sign(const HttpDigestNonces &nonces, const uint8_t *data, size_t size, uint8_t *mac) {
    uint8_t full[32];
    gnutls_hmac_fast(GNUTLS_MAC_SHA256, nonces.key(), HttpDigestNonces::kKeyBytes, data, size,
                     full);
    memcpy(mac, full, kMacBytes);
}

uint64_t idOf(const uint8_t *random) {
    uint64_t id;
    memcpy(&id, random, sizeof(id));
    return id;
}

// The buffer fits the larger hash; MD5 fills 16 bytes of it and gives 32 hex characters, SHA-256
// gives 64.
std::string hexDigest(HttpDigestAlgorithm algorithm, std::string_view text) {
    uint8_t digest[32];
    gnutls_digest_algorithm_t kind =
        algorithm == HttpDigestAlgorithm::Md5 ? GNUTLS_DIG_MD5 : GNUTLS_DIG_SHA256;
    gnutls_hash_fast(kind, text.data(), text.size(), digest);
    size_t size = algorithm == HttpDigestAlgorithm::Md5 ? 16 : 32;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; i++) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace

uint32_t httpNonceClock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec);
}

std::string httpMintNonce(HttpDigestNonces &nonces, uint32_t now) {
    uint8_t nonce[kNonceBytes];
    if (getrandom(nonce, kRandomBytes, 0) != static_cast<ssize_t>(kRandomBytes)) {
        // Without fresh random bytes the nonce would repeat: none is handed out.
        return "";
    }
    // Highest byte first: 0x00012345 is stored as 00 01 23 45, the order httpReadNonce reads back.
    for (int i = 0; i < 4; i++) nonce[kRandomBytes + i] = static_cast<uint8_t>(now >> (24 - 8 * i));
    sign(nonces, nonce, kRandomBytes + 4, nonce + kRandomBytes + 4);
    // Recorded before the text is returned, so the first answer to this nonce can find its entry.
    nonces.remember(idOf(nonce), now);
    return base64Url(nonce, sizeof(nonce));
}

// `*id` is set for Valid and Expired, and left untouched for Forged.
HttpNonceState httpReadNonce(const HttpDigestNonces &nonces, std::string_view text, uint32_t now,
                             uint32_t lifetime, uint64_t *id) {
    uint8_t nonce[kNonceBytes];
    if (!fromBase64Url(text, nonce, sizeof(nonce))) return HttpNonceState::Forged;
    uint8_t mac[kMacBytes];
    sign(nonces, nonce, kRandomBytes + 4, mac);
    std::string_view given(reinterpret_cast<const char *>(nonce + kRandomBytes + 4), kMacBytes);
    if (!httpSameSecret(given, std::string_view(reinterpret_cast<const char *>(mac), kMacBytes))) {
        return HttpNonceState::Forged;
    }
    uint32_t issued = 0;
    for (int i = 0; i < 4; i++) issued = issued << 8 | nonce[kRandomBytes + i];
    *id = idOf(nonce);
    // Unsigned subtraction stays right when the clock wraps: issued at 0xFFFFFFFE and read at 3 is
    // an age of 5. A time later than `now` gives a huge age and counts as expired.
    return now - issued >= lifetime ? HttpNonceState::Expired : HttpNonceState::Valid;
}

std::string httpDigestResponse(HttpDigestAlgorithm algorithm, std::string_view ha1,
                               std::string_view nonce, std::string_view nc,
                               std::string_view cnonce, std::string_view method,
                               std::string_view uri) {
    std::string ha2 = hexDigest(algorithm, std::string(method) + ":" + std::string(uri));
    std::string text;
    // The separators and "auth" take 9 of the 24 bytes, leaving 15 for `nc`. Growing the text
    // would leave a copy of HA1 in freed memory that the wipe below does not reach.
    text.reserve(ha1.size() + nonce.size() + cnonce.size() + ha2.size() + 24);
    text.append(ha1).append(":").append(nonce).append(":").append(nc).append(":");
    text.append(cnonce).append(":auth:").append(ha2);
    std::string response = hexDigest(algorithm, text);
    explicit_bzero(text.data(), text.size());
    return response;
}

// Differences are gathered with OR and there is no early exit, so the time does not tell where the
// texts first differ. Unequal lengths start it at 1, which no later byte can clear.
bool httpSameSecret(std::string_view a, std::string_view b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    size_t size = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < size; i++) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}
