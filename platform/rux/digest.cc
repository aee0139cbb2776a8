// MD5 digests through the crypto library's one-shot MD5 function. The EVP
// interface would serve as well, but its first use loads the library's
// providers and name tables, which costs more than a whole no-op build of a
// large application; the one-shot function needs no initialization.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "rux/digest.h"

#include <openssl/md5.h>

std::string ruxGetMD5WithPrefix(std::string_view data, std::string_view prefix) {
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out(prefix);
    out.reserve(prefix.size() + 2 * MD5_DIGEST_LENGTH);
    for (unsigned char byte : digest) {
        out += hex[byte >> 4];
        out += hex[byte & 0xf];
    }
    return out;
}

std::string ruxGetMD5(std::string_view data) {
    return ruxGetMD5WithPrefix(data, "");
}
