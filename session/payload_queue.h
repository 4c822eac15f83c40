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
    // The copy area of entry i (0 <= i < kMaxPayloadCount), allocated on first use.
    uint8_t* area(int i) {
        tPAYLOAD_BUFFER& e = payload_queue.payload_buffer[i];
        if (!e.payload) {
            e.payload.reset(new uint8_t[kPayloadAreaBytes]);
            if (i >= m_areas) m_areas = i + 1;
        }
        return e.payload.get();
    }
    // Forgets the frame; the copy areas stay for the next one.
    void restart() {
        display_pos = 0;
        payload_queue.time_stamp = payload_queue.payload_count = payload_queue.usable = 0;
        for (int i = 0; i < m_areas; ++i)
            payload_queue.payload_buffer[i].size = 0;
    }
    // Forgets the frame and gives the copy areas back.
    void clear() {
        display_pos = 0;
        payload_queue.time_stamp = payload_queue.payload_count = payload_queue.usable = 0;
        for (int i = 0; i < m_areas; ++i) {
            payload_queue.payload_buffer[i].size = 0;
            payload_queue.payload_buffer[i].payload.reset();
        }
        m_areas = 0;
    }

  private:
    int32_t m_areas = 0;  // entries below this may hold a copy area
};

}  // namespace zaq
