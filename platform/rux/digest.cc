// MD5 digests (RFC 1321), computed here: module cache names need one per
// source on every build, and linking a crypto library for them would load it
// (and its initialization) at the start of every command.
#include "rux/digest.h"

#include <cstdint>
#include <cstring>

namespace {

/// The running state of one digest.
struct Md5 {
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

    static uint32_t rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

    void block(const unsigned char *data) {
        static const uint32_t k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
            0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
            0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
            0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
            0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
            0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
            0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
            0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
            0xeb86d391};
        static const int shift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22,
                                      5,  9,  14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 5,  9,  14, 20,
                                      4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                                      6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
        uint32_t m[16];
        for (int i = 0; i < 16; i++) {
            m[i] = uint32_t(data[4 * i]) | uint32_t(data[4 * i + 1]) << 8 |
                   uint32_t(data[4 * i + 2]) << 16 | uint32_t(data[4 * i + 3]) << 24;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        // One loop per round with its own mixing function and word order, so
        // each unrolls into straight code (a cache name is one per source).
        auto step = [&](uint32_t f, int i, int g) {
            uint32_t next = d;
            d = c;
            c = b;
            b = b + rotate(a + f + k[i] + m[g], shift[i]);
            a = next;
        };
#pragma GCC unroll 16
        for (int i = 0; i < 16; i++) step((b & c) | (~b & d), i, i);
#pragma GCC unroll 16
        for (int i = 16; i < 32; i++) step((d & b) | (~d & c), i, (5 * i + 1) % 16);
#pragma GCC unroll 16
        for (int i = 32; i < 48; i++) step(b ^ c ^ d, i, (3 * i + 5) % 16);
#pragma GCC unroll 16
        for (int i = 48; i < 64; i++) step(c ^ (b | ~d), i, (7 * i) % 16);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
};

}  // namespace

std::string ruxGetMD5WithPrefix(std::string_view data, std::string_view prefix) {
    Md5 md5;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    size_t whole = data.size() / 64 * 64;
    for (size_t at = 0; at < whole; at += 64) md5.block(bytes + at);
    // The tail, the 0x80 byte, zeros and the length in bits (little-endian).
    unsigned char tail[128] = {};
    size_t left = data.size() - whole;
    if (left) memcpy(tail, bytes + whole, left);
    tail[left] = 0x80;
    size_t tailSize = left < 56 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    for (int i = 0; i < 8; i++) tail[tailSize - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    for (size_t at = 0; at < tailSize; at += 64) md5.block(tail + at);

    static const char hex[] = "0123456789abcdef";
    std::string out(prefix.size() + 32, '\0');
    memcpy(out.data(), prefix.data(), prefix.size());
    char *at = out.data() + prefix.size();
    for (uint32_t word : md5.state) {
        for (int i = 0; i < 4; i++) {
            unsigned char byte = static_cast<unsigned char>(word >> (8 * i));
            *at++ = hex[byte >> 4];
            *at++ = hex[byte & 0xf];
        }
    }
    return out;
}

std::string ruxGetMD5(std::string_view data) {
    return ruxGetMD5WithPrefix(data, "");
}
