// Fuzz target for socket-address parsing: a parsed address has a port of 1 to
// 65535, a failed one an empty IP and port -1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rux/socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string ip = "unset";
    int port = -2;
    bool secure = true;
    int rc = ruxParseSocketAddress(text, &ip, &port, &secure, 4000);
    bool sound =
        rc == 0 ? port >= 1 && port <= 65535 : rc < 0 && ip.empty() && port == -1 && !secure;
    if (!sound) {
        fprintf(stderr, "address \"%.*s\": rc %d, ip \"%s\", port %d\n", (int)size,
                reinterpret_cast<const char *>(data), rc, ip.c_str(), port);
        abort();
    }
    // Without the out-parameters the answer is the same.
    if (ruxParseSocketAddress(text, nullptr, nullptr, nullptr, 4000) != rc) abort();
    return 0;
}
