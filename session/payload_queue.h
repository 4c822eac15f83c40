// The packets of one video frame, queued by the receive loop for the payload assembler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zaq {

constexpr int kMaxPayloadCount = 500;
constexpr size_t kPayloadAreaBytes = 65536;

struct tPAYLOAD_BUFFER {
    uint32_t size = 0;                   // bytes of the RTP packet, header included
    std::unique_ptr<uint8_t[]> payload;  // 64 KiB copy area, allocated on first use
};

struct tPAYLOAD_QUEUE {
    int32_t time_stamp = 0;  // frame interval in ms when handed over
    int32_t payload_count = 0;
    int32_t usable = 0;
    tPAYLOAD_BUFFER payload_buffer[kMaxPayloadCount];
};

struct tPAYLOAD_MGR {
    int32_t display_pos = 0;
    tPAYLOAD_QUEUE payload_queue;
    void clear() {
        display_pos = 0;
        payload_queue.time_stamp = payload_queue.payload_count = payload_queue.usable = 0;
        for (auto& e : payload_queue.payload_buffer) {
            e.size = 0;
            e.payload.reset();
        }
    }
};

}  // namespace zaq
