// The payload assembler on one frame's packets. Input: a byte of flags (bit 0 H.265, else
// H.264; bit 1 the stream start was already seen), then the RTP packets as records.
#include <atomic>
#include <cstring>
#include <memory>

#include "live/LiveSession.h"
#include "session/rtp_payload.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zaq;
    fuzz::quietLog();
    if (size < 1) return 0;
    const uint8_t payloadType = (data[0] & 1) ? 98 : 96;
    std::atomic<uint8_t> findSps{uint8_t((data[0] >> 1) & 1)};
    auto records = fuzz::splitRecords(data + 1, size - 1);
    if (records.empty() || records.size() > size_t(kMaxPayloadCount)) return 0;

    // Each packet in an area of its own exact size, so that a read past a packet's end shows.
    std::vector<tPAYLOAD_BUFFER> list(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        list[i].size = uint32_t(records[i].size());
        list[i].payload.reset(new uint8_t[std::max<size_t>(1, records[i].size())]);
        std::memcpy(list[i].payload.get(), records[i].data(), records[i].size());
    }
    static const std::unique_ptr<uint8_t[]> out(new uint8_t[kAssemblyBytes]);
    assembleRtpFrame(0, payloadType, findSps, list.data(), int(list.size()), out.get(),
                     [&](size_t unitSize, bool) {
                         // Every stored unit lies in the output area and opens with a start code.
                         static const uint8_t kStart[4] = {0, 0, 0, 1};
                         if (unitSize < 5 || unitSize > kAssemblyBytes) __builtin_trap();
                         if (std::memcmp(out.get(), kStart, 4) != 0) __builtin_trap();
                     });
    return 0;
}
