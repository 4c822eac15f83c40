/*
 * Writes one line per shown picture to a log file while one is open: open and close swap the file
 * under g_lock, and g_on mirrors whether a file is open, so record can return early without taking
 * the lock.
 */
#include "media/frame_log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace zaq::framelog {
namespace {

std::mutex g_lock;
std::FILE* g_file = nullptr;  // --- Protected by g_lock
std::atomic<bool> g_on{false};

}  // namespace

bool open(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_file) std::fclose(g_file);
    g_file = std::fopen(path.c_str(), "w");
    g_on = g_file != nullptr;
    return g_file != nullptr;
}

void close() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_on = false;
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
}

bool enabled() {
    return g_on.load(std::memory_order_relaxed);
}

void record(int slot, uint32_t rtpTime) {
    if (!enabled()) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds to nanoseconds: 2 s and 500 ns give 2000000500.
    const long long ns = (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_file) std::fprintf(g_file, "%d %u %lld\n", slot, unsigned(rtpTime), ns);
}

}  // namespace zaq::framelog
