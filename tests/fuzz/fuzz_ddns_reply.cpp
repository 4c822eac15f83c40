// The DDNS web service's reply, which names the DVR's host in a link.
#include <cstring>
#include <vector>

#include "protocol/dns_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the reply's end is caught.
    std::vector<char> text(data, data + size);
    char host[64];
    std::memset(host, 0x5A, sizeof host);
    // The last byte of the host area is a guard the parser must never reach.
    const size_t capacity = sizeof host - 1;
    int rc = zaq::parseDdnsReply(text.data(), text.size(), host, capacity);
    if (host[capacity] != 0x5A) __builtin_trap();
    if (rc == 0 && (std::strlen(host) == 0 || std::strlen(host) >= capacity)) __builtin_trap();
    return 0;
}
