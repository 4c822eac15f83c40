/*
 * Records when each frame was sent, one text line per frame, through a 1 MiB stdio buffer the log
 * allocates itself; mu_ guards the file and buffer so connection threads can append while open and
 * close swap them.
 */
#include "sim/frame_log.h"

#include <time.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace zaq::sim {

FrameLog::~FrameLog() {
    close();
}

bool FrameLog::open(const std::string& path, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    char* buffer = static_cast<char*>(std::malloc(kBufferBytes));
    // If malloc fails, the file keeps stdio's default buffering; setvbuf must come before any
    // write.
    if (buffer) std::setvbuf(f, buffer, _IOFBF, kBufferBytes);
    // Called before locking because close() takes mu_ itself.
    close();
    std::lock_guard lock(mu_);
    file_ = f;
    buffer_ = buffer;
    return true;
}

void FrameLog::close() {
    std::lock_guard lock(mu_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
    // Freed only after fclose, which flushes through this buffer.
    std::free(buffer_);
    buffer_ = nullptr;
}

void FrameLog::frameSent(int channel, uint32_t timestamp, int64_t mono_ns) {
    std::lock_guard lock(mu_);
    if (file_) std::fprintf(file_, "%d %" PRIu32 " %" PRId64 "\n", channel, timestamp, mono_ns);
}

int64_t FrameLog::monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // For example, 2 s and 5 ns give 2000000005.
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace zaq::sim
