/*
 * Runs a main loop without a toolkit. post() queues work under a mutex from any thread and wakes
 * the loop. scheduleTimer() shares each Timer between the loop's list and the returned handle.
 * Each pass of runUntilTrue() checks the predicate, then runs due timers. It then sleeps until the
 * next timer, the deadline, posted work or quit(), and runs at most one job.
 */
#include "base/MainQueue.h"

#include <algorithm>

namespace zaq {

struct HeadlessLoop::Timer {
    std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point next;
    std::function<void()> fn;
    bool valid = true;
};

class HeadlessLoop::TimerHandle : public RepeatingTimer {
  public:
    explicit TimerHandle(std::shared_ptr<Timer> t) : m_timer(std::move(t)) {}
    // Dropping the handle stops the timer; the loop frees the Timer when it prunes invalid
    // entries.
    ~TimerHandle() override { invalidate(); }
    void invalidate() override { m_timer->valid = false; }
    bool isValid() const override { return m_timer->valid; }

  private:
    std::shared_ptr<Timer> m_timer;
};

HeadlessLoop::HeadlessLoop() = default;
HeadlessLoop::~HeadlessLoop() = default;

void HeadlessLoop::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_work.push_back(std::move(fn));
    }
    m_wake.notify_one();
}

std::unique_ptr<RepeatingTimer> HeadlessLoop::scheduleTimer(std::chrono::milliseconds interval,
                                                            std::function<void()> fn) {
    auto t = std::make_shared<Timer>();
    t->interval = interval;
    t->next = std::chrono::steady_clock::now() + interval;
    t->fn = std::move(fn);
    m_timers.push_back(t);
    return std::make_unique<TimerHandle>(t);
}

void HeadlessLoop::quit() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
    }
    m_wake.notify_one();
}

bool HeadlessLoop::runUntil(std::chrono::steady_clock::time_point deadline) {
    // The predicate never holds, so this returns true only through quit(); a deadline already past
    // still allows one pass.
    return runUntilTrue([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now()));
}

bool HeadlessLoop::runUntilTrue(const std::function<bool()>& pred, std::chrono::milliseconds span) {
    auto deadline = std::chrono::steady_clock::now() + span;
    for (;;) {
        if (pred()) return true;
        auto now = std::chrono::steady_clock::now();
        // Timers that are due, in order; a timer may invalidate itself or others.
        m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                      [](const auto& t) { return !t->valid; }),
                       m_timers.end());
        // Iterates a copy, so a callback that schedules a new timer does not disturb the
        // iteration; the validity test skips timers invalidated by an earlier callback.
        auto due = m_timers;
        for (auto& t : due) {
            if (t->valid && t->next <= now) {
                t->next += t->interval;
                // Missed periods are not made up: with interval 100 ms, next 0 and now 350, next
                // becomes 450, not 100.
                if (t->next <= now) t->next = now + t->interval;
                t->fn();
            }
        }
        if (pred()) return true;
        auto wakeAt = deadline;
        for (auto& t : m_timers) {
            if (t->valid) wakeAt = std::min(wakeAt, t->next);
        }
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // The predicate catches work or quit posted before the wait began.
            m_wake.wait_until(lock, wakeAt, [&] { return m_quit || !m_work.empty(); });
            if (m_quit) {
                // Cleared so the loop can be run again.
                m_quit = false;
                return true;
            }
            if (!m_work.empty()) {
                job = std::move(m_work.front());
                m_work.pop_front();
            }
        }
        // Runs outside the lock, so a job may post more work.
        if (job) job();
        if (std::chrono::steady_clock::now() >= deadline) return pred();
    }
}

}  // namespace zaq
