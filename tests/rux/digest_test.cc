// MD5 digests against published test vectors, and the prefixed form that
// names module caches.
#include "rux/digest.h"
#include "rux/strings.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

// Inputs are std::string rather than C strings, so the three-byte case keeps its embedded NUL. A
// failure reports only the input's length, which stays short even for the million-byte case.
TEST(Digest, KnownVectors) {
    struct Case {
        std::string data;
        const char *hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},  // NUL bytes count
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto &c : cases) EXPECT_EQ(ruxGetMD5(c.data), c.hex) << c.data.size();
}

// The prefix is not hashed: the digest of "abc" alone follows "controller_", so an empty prefix
// gives the plain digest.
TEST(Digest, PrefixGoesInFront) {
    EXPECT_EQ(ruxGetMD5WithPrefix("abc", "controller_"),
              "controller_900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(ruxGetMD5WithPrefix("abc", ""), ruxGetMD5("abc"));
    EXPECT_NE(ruxGetMD5WithPrefix("blog:controllers/post.c", "c_"),
              ruxGetMD5WithPrefix("blog:controllers/user.c", "c_"));
}

// Every length around the block and padding boundaries, against the crypto
// library's MD5.
TEST(Digest, AgreesWithTheCryptoLibraryAtEveryLength) {
    for (size_t length = 0; length <= 200; length++) {
        std::string data;
        // The bytes depend on the length as well as the position: length 3 gives 3, 10, 17 and
        // length 4 gives 4, 11, 18, 25. No input is merely the previous one with a byte added.
        for (size_t i = 0; i < length; i++) data += static_cast<char>((i * 7 + length) & 0xff);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        ASSERT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr), 1);
        std::string hex;
        // Two digits per byte keep leading zeros, so a byte of 9 becomes "09".
        for (unsigned int i = 0; i < size; i++) hex += sfmt("%02x", digest[i]);
        EXPECT_EQ(ruxGetMD5(data), hex) << length;
    }
}
