// When each live video frame left the DVR, for latency measurements: one line
// "CHANNEL RTP_TIMESTAMP MONO_NS" per frame (0-based DVR channel, the frame's RTP time stamp as
// on the wire, CLOCK_MONOTONIC in ns just after the write that carried the frame's last packet
// returned). Connection threads append; the lines are held in a large buffer and reach the file
// in big writes, never one per line, and what is held is written when the log closes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace zaq::sim {

class FrameLog {
  public:
    FrameLog() = default;
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    // Starts a new file at `path` (truncating it). False with a reason when it cannot.
    bool open(const std::string& path, std::string* error);
    // Writes what is held and closes the file. Idempotent.
    void close();

    // The frame of `channel` with RTP time stamp `timestamp` went out whole at `mono_ns`. Does
    // nothing while no file is open. Any thread.
    void frameSent(int channel, uint32_t timestamp, int64_t mono_ns);

    // CLOCK_MONOTONIC now, in ns.
    static int64_t monotonicNs();

  private:
    static constexpr size_t kBufferBytes = 1u << 20;

    // --- Protected by mu_
    std::mutex mu_;
    std::FILE* file_ = nullptr;
    char* buffer_ = nullptr;  // the file's stdio buffer, ours to free after fclose
};

}  // namespace zaq::sim
