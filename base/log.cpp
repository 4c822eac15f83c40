/*
 * Formats each line into a 1024-byte buffer, truncating longer output, then hands it under a lock
 * to the sink or syslog; the off flag is checked before any formatting.
 */
#include "base/log.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace zaq {
namespace {

std::mutex g_sinkLock;
LogSink g_sink;  // --- Protected by g_sinkLock
std::atomic<bool> g_off{false};

}  // namespace

void zlog(const char* fmt, ...) {
    if (g_off.load(std::memory_order_relaxed)) return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // Lines reach the sink one at a time.
    std::lock_guard<std::mutex> lock(g_sinkLock);
    if (g_sink) {
        g_sink(line);
    } else {
        syslog(LOG_INFO, "%s", line);
    }
}

void setLogOff(bool off) {
    g_off = off;
}

void setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    g_sink = std::move(sink);
}

}  // namespace zaq
