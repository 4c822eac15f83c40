// The backup sender: keeps every connection alive and schedules the job. It asks the DVR for
// one chosen channel at a time, stops that channel once its last frame is written (or, when the
// DVR's stream does not reach the range's end, once its range is covered and nothing moves for
// a keep-alive period, or once nothing has moved for kStallLimit), moves on to the next chosen
// channel and reports how the job ended. Besides its look at every keep-alive period, the
// receiver wakes it for a look at once when a channel's range is written or its files close.
#include <algorithm>
#include <chrono>

#include "backup/BackupDialog.h"
#include "base/cancel.h"
#include "base/log.h"

namespace zaq {
namespace {

// A sender waiting for a wake-up looks at its cancel flag this often.
constexpr int64_t kCancelLookMs = 100;

int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void BackupDialog::wakeSender() {
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        m_woken = true;
    }
    m_wake.notify_all();
}

bool BackupDialog::waitForWake(int64_t untilMs) {
    std::unique_lock<std::mutex> lock(m_wakeLock);
    for (;;) {
        if (m_woken) {
            m_woken = false;
            return true;
        }
        const int64_t now = nowMillis();
        if (now >= untilMs || currentThreadCancelled()) return false;
        m_wake.wait_for(lock, std::chrono::milliseconds(std::min(untilMs - now, kCancelLookMs)));
    }
}

void BackupDialog::RTPSendTProc() {
    auto finish = [this](bool pause) {
        if (pause) sleepMs(100);
        // The receiver ends on the shut-down connections without taking it for a failure; the
        // comm thread closes them once both threads are gone.
        m_jobDone = true;
        shutdownAllSockets();
        zlog("End RTPSendTProc");
    };
    int64_t periodStart = nowMillis();
    const int n = std::min(int(m_loginParam[0].max_channel), int(kMaxSlots));
    zlog("enter - RTPSendTProc");
    // What the current channel showed at the last periodic look, and since when nothing moved.
    struct Watch {
        int slot = -1;
        int32_t cmd = -1;
        int64_t tv = 0;
        uint32_t media = 0;
        int64_t since = 0;
    } watch;
    int asked = -1;  // the last channel asked for with ASK_LOGINFO
    const int64_t stallMs = std::chrono::milliseconds(kStallLimit).count();
    // A DVR that sends nothing at all, not even keep-alive replies, has gone away: the
    // receiver's quiet limit ends that session as the lost connection it is. A channel is
    // given up while its DVR still talks, or once that limit is well past.
    const int64_t quietMs = std::chrono::milliseconds(kRecvQuietLimit).count();
    constexpr int64_t kHeardMs = 3000;
    // The first look is at once; later ones at every keep-alive period ("periodic": keep-alives
    // go out and the rules that need a period without news apply) or when woken in between.
    bool periodic = false;
    while (!currentThreadCancelled()) {
        if (n > 0) {
            if (periodic) {
                if (!sendKeepAlives(n, 1, true)) return finish(true);
                sleepMs(10);
            }
            for (int j = 0; j < n; ++j) {
                if (m_socks[j] == -1 || m_ch[j] < 0) {
                    zlog("INVALID_SOCKET...");
                    failSession(-2);
                    return finish(true);
                }
                if (m_islive[j] != KIND_BACKUP) continue;
                const int cur = m_get_StartBackupChannel;
                if (j != cur && cur >= kMaxSlots) {
                    zlog("ASK_BACKUP COMPLATE");
                    for (int k = 0; k < kMaxSlots; ++k) {
                        if (m_socks[k] != -1)
                            sendBackupCmd(k, 0);
                        else
                            setBackupCmd(k, 0);
                        sleepMs(1);
                    }
                    // The stop replies close the channels' files and say so before the job's
                    // last line; a DVR that does not answer gets one period.
                    const int64_t until = nowMillis() + keepAlivePeriodMs();
                    while (m_openFiles != 0 && waitForWake(until)) {
                    }
                    finishJob(n);
                    return finish(false);
                }
                if (j != cur) continue;
                // A channel ends when its last frame is written; when nothing moved during one
                // period once its range is covered; or when nothing moved for kStallLimit
                // before that: a DVR that sends at real time moves the recording time only once
                // a second, but its packets keep coming.
                const int32_t cmd = backupCmd(j);
                const int64_t t = m_backupParam[j].tv.tv_sec;
                const uint32_t media = m_mediaPackets[size_t(j)];
                const int64_t now = nowMillis();
                const bool moved =
                    watch.slot != j || watch.cmd != cmd || t != watch.tv || media != watch.media;
                if (periodic && moved) watch = {j, cmd, t, media, now};
                const bool heard = now - m_lastHeardMs.load() < kHeardMs;
                const bool stalled =
                    periodic && now - watch.since >= stallMs + (heard ? 0 : quietMs);
                bool stop = false;
                if (cmd == 1) {
                    if (periodic || asked != j) {
                        GET_PARAMETER(j, ASK_LOGINFO);
                        zlog("ASK_LOGINFO ch[%d]", j);
                        asked = j;
                    }
                    if (stalled) {
                        endChannel(j, ChannelOutcome::NoReply);
                        stop = true;
                    }
                } else if (cmd == 2) {
                    const tBACKUP_PARAM& p = m_backupParam[j];
                    const bool covered = t == kEndMarkerTime || t >= int64_t(p.end_time) - 1;
                    if (m_rangeWritten[size_t(j)] || (periodic && !moved && covered)) {
                        endChannel(j, ChannelOutcome::Done);
                        stop = true;
                    } else if (stalled) {
                        endChannel(j, ChannelOutcome::EndedEarly);
                        stop = true;
                    }
                } else {
                    stop = true;  // stopped by the receiver: its file is full or cannot be written
                }
                if (!stop) continue;
                if (cmd != 0) sendBackupCmd(j, 0);
                int next = cur;
                do {
                    ++next;
                    m_get_StartBackupChannel = next;
                } while (next < kMaxSlots && backupCmd(next) != 1);
                zlog("Backup change[%02d]", next);
                // The next channel, or the job's end, is looked at without waiting a period.
                wakeSender();
            }
        }
        const int64_t due = periodStart + keepAlivePeriodMs() + 1;
        waitForWake(due);
        periodic = nowMillis() >= due;
        if (periodic) periodStart = nowMillis();
    }
    zlog("RTPSendTProc RTPSendThread isCancelled");
    finish(true);
}

}  // namespace zaq
