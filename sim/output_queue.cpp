/*
 * Keeps one connection's outgoing units in a single FIFO deque under one mutex, with separate byte
 * totals for replies and media so that only media is held to the budget. Pushes append under the
 * lock and then wake the connection's poll outside it. pop takes the front item and, for media,
 * notifies threads blocked in waitForMediaRoom. close and seal both set closed_ and notify those
 * waiters, and close also discards what is queued.
 */
#include "sim/output_queue.h"

namespace zaq::sim {

OutputQueue::OutputQueue(size_t media_budget) : media_budget_(media_budget) {}

bool OutputQueue::pushControl(std::vector<uint8_t> bytes) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return false;
        control_bytes_ += bytes.size();
        items_.push_back({std::move(bytes), false});
    }
    wake();
    return true;
}

bool OutputQueue::pushMedia(std::vector<uint8_t> unit) {
    {
        std::lock_guard lock(mu_);
        // Only queued media counts against the budget; e.g. with 4,194,000 bytes queued, a
        // 400-byte unit would reach 4,194,400, above 4,194,304, and is dropped.
        if (closed_ || media_bytes_ + unit.size() > media_budget_) {
            dropped_media_.fetch_add(1);
            return false;
        }
        media_bytes_ += unit.size();
        items_.push_back({std::move(unit), true});
    }
    wake();
    return true;
}

bool OutputQueue::pop(std::vector<uint8_t>& out) {
    bool media;
    {
        std::lock_guard lock(mu_);
        if (items_.empty()) return false;
        Item& item = items_.front();
        media = item.media;
        (media ? media_bytes_ : control_bytes_) -= item.bytes.size();
        out = std::move(item.bytes);
        items_.pop_front();
    }
    // Only a media pop can make room for a waiter, so control pops skip the notify.
    if (media) popped_.notify_all();
    return true;
}

size_t OutputQueue::mediaBytes() const {
    std::lock_guard lock(mu_);
    return media_bytes_;
}

bool OutputQueue::waitForMediaRoom(size_t bytes, size_t limit, const std::atomic<bool>& stop,
                                   std::chrono::milliseconds slice) {
    std::unique_lock lock(mu_);
    for (;;) {
        if (closed_ || media_bytes_ == 0 || (bytes <= limit && media_bytes_ <= limit - bytes))
            return true;
        if (stop) return false;
        popped_.wait_for(lock, slice);
    }
}

bool OutputQueue::empty() const {
    std::lock_guard lock(mu_);
    return items_.empty();
}

size_t OutputQueue::controlBytes() const {
    std::lock_guard lock(mu_);
    return control_bytes_;
}

void OutputQueue::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        items_.clear();
        control_bytes_ = media_bytes_ = 0;
    }
    popped_.notify_all();
}

void OutputQueue::seal() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    popped_.notify_all();
}

}  // namespace zaq::sim
