// MD5 digests through the crypto library's EVP interface.
#include "rux/digest.h"

#include <openssl/evp.h>

std::string ruxGetMD5WithPrefix(std::string_view data, std::string_view prefix) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return std::string();
    }
    static const char hex[] = "0123456789abcdef";
    std::string out(prefix);
    out.reserve(prefix.size() + 2 * length);
    for (unsigned int i = 0; i < length; i++) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

std::string ruxGetMD5(std::string_view data) {
    return ruxGetMD5WithPrefix(data, "");
}
