// Socket address words: every accepted form and the ones refused.
#include "rux/socket.h"

#include <gtest/gtest.h>

// Parses each address with a default port of 80 and compares the result, IP, port and secure flag.
// The outputs are preset to values no matching row expects, so a row passes only if all three were
// written. A bare number is a port, a bare host takes the default, and https without a port takes
// 443 instead. An unbracketed text with several colons is all IP, so "fe80::1:2" has no port 2.
TEST(SocketAddress, Forms) {
    struct Case {
        const char *address;
        int rc;
        const char *ip;
        int port;
        bool secure;
    } cases[] = {
        {"4000", 0, "", 4000, false},
        {"127.0.0.1:4000", 0, "127.0.0.1", 4000, false},
        {"127.0.0.1", 0, "127.0.0.1", 80, false},
        {":4000", 0, "", 4000, false},
        {"*:4000", 0, "", 4000, false},
        {"*", 0, "", 80, false},
        {"[::1]:4000", 0, "::1", 4000, false},
        {"[::1]", 0, "::1", 80, false},
        {"::1", 0, "::1", 80, false},
        {"fe80::1:2", 0, "fe80::1:2", 80, false},
        {"localhost:8080", 0, "localhost", 8080, false},
        {"localhost", 0, "localhost", 80, false},
        {"http://127.0.0.1:4000", 0, "127.0.0.1", 4000, false},
        {"http://example.com", 0, "example.com", 80, false},
        {"http://example.com:81/app/", 0, "example.com", 81, false},
        {"https://host:443", 0, "host", 443, true},
        {"https://host", 0, "host", 443, true},
        {"HTTPS://host:8443", 0, "host", 8443, true},
        {"https://[::1]", 0, "::1", 443, true},
        {" 4000\n", 0, "", 4000, false},
        {"65535", 0, "", 65535, false},
        // refused
        {"0", -1, "", -1, false},
        {"65536", -1, "", -1, false},
        {"99999999999", -1, "", -1, false},
        {"host:", -1, "", -1, false},
        {"host:http", -1, "", -1, false},
        {"host:-1", -1, "", -1, false},
        {"host:80x", -1, "", -1, false},
        {"[::1", -1, "", -1, false},
        {"[::1]4000", -1, "", -1, false},
        {"[::1]:0", -1, "", -1, false},
        {"ftp://host:21", -1, "", -1, false},
        {"https://host:0", -1, "", -1, false},
        {"https://", -1, "", -1, false},
        {"", -1, "", -1, false},
    };
    for (const auto &c : cases) {
        std::string ip = "stale";
        int port = 12345;
        bool secure = !c.secure;
        EXPECT_EQ(ruxParseSocketAddress(c.address, &ip, &port, &secure, 80), c.rc) << c.address;
        EXPECT_EQ(ip, c.ip) << c.address;
        EXPECT_EQ(port, c.port) << c.address;
        EXPECT_EQ(secure, c.secure) << c.address;
    }
}

// A default other than 80 shows that the argument is used. Null is accepted for an output the
// caller does not want, and a port in the address wins over the default.
TEST(SocketAddress, DefaultPortAndOptionalOutputs) {
    std::string ip;
    int port = 0;
    EXPECT_EQ(ruxParseSocketAddress("10.0.0.1", &ip, &port, nullptr, 4100), 0);
    EXPECT_EQ(ip, "10.0.0.1");
    EXPECT_EQ(port, 4100);
    EXPECT_EQ(ruxParseSocketAddress("10.0.0.1:81", nullptr, &port, nullptr, 4100), 0);
    EXPECT_EQ(port, 81);
}
