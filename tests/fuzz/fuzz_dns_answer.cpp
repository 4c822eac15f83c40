// The answer to our own DNS query. The input's first byte places the end of the question (the
// query's length), as the resolver passes it; the rest is the datagram.
#include "protocol/dns_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t queryLength = data[0];
    zaq::parseDnsAnswer(data + 1, size - 1, queryLength);
    return 0;
}
