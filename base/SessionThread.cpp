/*
 * Runs each session procedure on its own named thread, with that thread's cancel flag installed
 * for cancel-aware waits; ThreadRef keeps the current thread behind a mutex so start, stop and
 * wait can come from any thread.
 */
#include "base/SessionThread.h"
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include "base/log.h"

#include <pthread.h>

#include <chrono>

#include "base/cancel.h"

namespace zaq {

SessionThread::SessionThread(std::string name, std::function<void()> proc)
    : m_name(std::move(name)) {
    m_thread = std::thread([this, proc = std::move(proc)] {
        // Thread names are limited to 15 characters plus the terminator.
        pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
        setCurrentCancelFlag(&m_cancelled);
        proc();
        setCurrentCancelFlag(nullptr);
        m_finished = true;
    });
}

SessionThread::~SessionThread() {
    join();
    // Destroying a joinable std::thread terminates the process, so a thread destroying its own
    // SessionThread detaches it.
    if (m_thread.joinable()) m_thread.detach();  // only when destroyed from its own thread
}

void SessionThread::join() {
    std::lock_guard<std::mutex> lock(m_joinLock);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void ThreadRef::start(std::function<void()> proc) {
    stop();
    auto thread = std::make_shared<SessionThread>(m_name, std::move(proc));
    std::lock_guard<std::mutex> lock(m_lock);
    m_thread = std::move(thread);
}

void ThreadRef::stop() {
    std::shared_ptr<SessionThread> thread;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        thread = m_thread;
    }
    if (!thread) return;
    thread->cancel();
    // Joins without holding m_lock, so get() and running() do not block meanwhile.
    thread->join();
    std::lock_guard<std::mutex> lock(m_lock);
    // A thread started by another caller during the join is kept.
    if (m_thread == thread) m_thread.reset();
}

void ThreadRef::wait() {
    for (;;) {
        auto thread = get();
        if (!thread || thread->isFinished()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (thread->isCancelled()) return;
    }
}

std::shared_ptr<SessionThread> ThreadRef::get() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_thread;
}

bool ThreadRef::running() const {
    auto thread = get();
    return thread && !thread->isFinished();
}

void raiseThreadPriority(int steps) {
    static std::atomic<bool> refusedLogged{false};
    const pid_t tid = pid_t(syscall(SYS_gettid));
    errno = 0;
    // getpriority may legitimately return -1, so errno, cleared first, tells a failure apart.
    const int now = getpriority(PRIO_PROCESS, id_t(tid));
    if (now == -1 && errno != 0) return;
    // Nice values stop at -20: now -18 with steps 5 gives -20; only the first refusal is logged.
    if (setpriority(PRIO_PROCESS, id_t(tid), std::max(-20, now - steps)) != 0 &&
        !refusedLogged.exchange(true)) {
        zlog("thread priority not raised: %s (threads run at the process's own)", strerror(errno));
    }
}

}  // namespace zaq
