// bcrypt password hashes on libcrypt's crypt_gensalt_rn and crypt_r.
#include "rux/password.h"

#include <crypt.h>
#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace {

/// crypt_r's working state (about 32 KB, so on the heap), erased when done:
/// it holds the password and the derived key.
struct CryptState {
    std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
    CryptState() { memset(data.get(), 0, sizeof(crypt_data)); }
    // A plain memset before the memory is freed could be optimized away; explicit_bzero is not.
    // The destructor body runs before the member is released, so the memory is still owned here.
    ~CryptState() { explicit_bzero(data.get(), sizeof(crypt_data)); }
};

/// A NUL-terminated copy of a password, erased when done.
struct SecretCopy {
    std::string text;
    explicit SecretCopy(std::string_view s) : text(s) {}
    ~SecretCopy() { serase(text); }
};

bool usable(std::string_view password) {
    // crypt_r reads a C string, so a password with a NUL byte would be cut there and "ab", NUL,
    // "c" would match the hash of "ab".
    return password.size() <= RUX_PASSWORD_MAX && password.find('\0') == std::string_view::npos;
}

bool isBcrypt(std::string_view hash) {
    // The prefix with its cost, as in "$2b$07$", is 7 characters, so something must follow it. The
    // test also rejects libcrypt's failure strings, which start with an asterisk.
    return hash.size() > 7 &&
           (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

bool fillRandom(unsigned char *buf, size_t length) {
    while (length > 0) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal; the loop
        // goes on until the buffer is full and gives up on any other error.
        ssize_t n = getrandom(buf, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Text ruxMakePassword(std::string_view password, int saltLength, int rounds) {
    if (!usable(password)) return std::nullopt;
    // The cost is the base-2 logarithm of the rounds, from 4 to 31. For 100 rounds, 16, 32 and 64
    // are too small and 128 is enough, which gives cost 7.
    unsigned long cost = 4;
    while (cost < 31 && (1L << cost) < rounds) cost++;
    std::vector<unsigned char> salt(static_cast<size_t>(std::max(saltLength, 16)));
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    bool ok = fillRandom(salt.data(), salt.size()) &&
              crypt_gensalt_rn("$2b$", cost, reinterpret_cast<const char *>(salt.data()),
                               static_cast<int>(salt.size()), setting, sizeof(setting)) != nullptr;
    // Erased before the result is tested, so the random bytes are wiped on failure too.
    explicit_bzero(salt.data(), salt.size());
    if (!ok) return std::nullopt;

    SecretCopy secret(password);
    CryptState state;
    const char *hash = crypt_r(secret.text.c_str(), setting, state.data.get());
    // The hash points into the state, which is erased on return, so the result has to be a copy.
    if (!hash || !isBcrypt(hash)) return std::nullopt;
    return std::string(hash);
}

bool ruxCheckPassword(std::string_view password, std::string_view hash) {
    if (!usable(password) || !isBcrypt(hash)) return false;
    SecretCopy secret(password);
    // The stored hash doubles as the setting: it begins with the scheme, cost and salt, so the
    // same password produces the same text again.
    std::string setting(hash);
    CryptState state;
    const char *computed = crypt_r(secret.text.c_str(), setting.c_str(), state.data.get());
    // Equal lengths are required before the loop, which would otherwise read past the end of a
    // shorter computed text.
    if (!computed || strlen(computed) != hash.size()) return false;
    // Compared in time that does not depend on where the texts differ.
    unsigned char difference = 0;
    for (size_t i = 0; i < hash.size(); i++) {
        // Each differing byte leaves bits set that later bytes cannot clear, so the loop runs to
        // the end and the result is zero only when every byte agrees.
        difference |= static_cast<unsigned char>(computed[i] ^ hash[i]);
    }
    return difference == 0;
}
