// Client addresses as text, with a per-thread memo of the last IPv4 one:
// this runs for every request.
#include "http/peer_address.h"

#include <arpa/inet.h>

namespace {

struct PeerMemo {
    in_addr_t address = 0;
    std::string text;  // empty until the first
};

thread_local PeerMemo threadPeer;

}  // namespace

// Without inet_ntop's locale-free but slower general path.
std::string httpIpv4Text(const in_addr &address) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&address.s_addr);
    char text[16];
    char *out = text;
    for (int i = 0; i < 4; i++) {
        unsigned value = bytes[i];
        if (value >= 100) *out++ = static_cast<char>('0' + value / 100);
        if (value >= 10) *out++ = static_cast<char>('0' + value / 10 % 10);
        *out++ = static_cast<char>('0' + value % 10);
        if (i < 3) *out++ = '.';
    }
    return std::string(text, static_cast<size_t>(out - text));
}

std::string httpPeerAddress(const sockaddr *address) {
    if (!address) return "";
    if (address->sa_family == AF_INET) {
        const in_addr &ip = reinterpret_cast<const sockaddr_in *>(address)->sin_addr;
        PeerMemo &memo = threadPeer;
        if (memo.text.empty() || memo.address != ip.s_addr) {
            memo.address = ip.s_addr;
            memo.text = httpIpv4Text(ip);
        }
        return memo.text;
    }
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text,
                  sizeof(text));
    }
    return text;
}
