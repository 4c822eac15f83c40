/*
 * Keeps each thread's cancel flag pointer in thread-local storage; a thread without one never
 * counts as cancelled.
 */
#include "base/cancel.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace zaq {
namespace {
thread_local const std::atomic<bool>* t_cancelFlag = nullptr;
}

void setCurrentCancelFlag(const std::atomic<bool>* flag) {
    t_cancelFlag = flag;
}

bool currentThreadCancelled() {
    return t_cancelFlag && t_cancelFlag->load();
}

bool sleepUnlessCancelled(int ms) {
    while (ms > 0) {
        if (currentThreadCancelled()) return false;
        // Slices of at most 10 ms bound the reaction time: 25 ms sleeps 10, 10, 5.
        int step = std::min(ms, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        ms -= step;
    }
    return !currentThreadCancelled();
}

void sleepMs(double ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000)));
}

}  // namespace zaq
