/*
 * Implements the parts of the session core that need no socket parsing: the per-kind constants,
 * the posting of work to the main thread, the reset of a new session, the pause and end of a
 * failed connect, and the keep-alive sweep. Posted work is guarded twice: by a shared liveness
 * flag that the destructor clears, and by the session generation and connected flag read when the
 * work runs. resetSession must run before any connection of the session is made, because it clears
 * the per-slot frame state.
 */
#include "session/SessionCore.h"

#include <algorithm>

#include "base/cancel.h"
#include "base/log.h"

namespace zaq {

namespace {

// A third of a second of 30 fps video waiting for a playback decoder.
constexpr int kPlaybackHoldBackUnits = 10;

}  // namespace

const SessionTraits& sessionTraits(int kind) {
    static const SessionTraits kTraits[] = {
        // KIND_PLAYBACK
        {false, false, false, false, false, FramePacing::Yield, kPlaybackHoldBackUnits, 4750,
         "RTSP Reply-Login Recv Failed\n", "Rtsp Play Send Failed.", "Rtsp Play Recv Failed."},
        // KIND_LIVE
        {false, true, false, true, false, FramePacing::Yield, 0, 4750,
         "rtsp reply_login recv failed.", "rtsp play send failed.", "rtsp play recv failed."},
        // KIND_BACKUP
        {true, false, true, true, true, FramePacing::None, 0, 3800,
         "RTSP Reply-Login Recv Failed\n", "Rtsp Play Send Failed.", "Rtsp Play Recv Failed."},
    };
    // Kinds outside the table map to its nearest end: anything below KIND_PLAYBACK reads the
    // playback row, anything above KIND_BACKUP the backup row.
    return kTraits[std::clamp(kind, int(KIND_PLAYBACK), int(KIND_BACKUP))];
}

SessionCore::SessionCore(MainQueue& queue)
    : m_queue(queue), m_alive(std::make_shared<std::atomic<bool>>(true)) {
    for (auto& f : m_find_sps)
        f = 0;
}

SessionCore::~SessionCore() {
    *m_alive = false;
}

void SessionCore::postToMain(std::function<void()> fn) {
    // The lambda holds its own share of the flag, so it can still test the flag after the
    // controller is destroyed.
    m_queue.post([alive = m_alive, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

void SessionCore::postForSession(std::function<void()> fn) {
    // The generation is captured when the work is posted. A connect started after that changes it,
    // and the work is then dropped on arrival.
    const uint32_t generation = m_sessionGeneration;
    postToMain([this, generation, fn = std::move(fn)] {
        if (generation == m_sessionGeneration && m_isConnected) fn();
    });
}

uint32_t SessionCore::sessionSeed() const {
    // Bits 16 to 31 of the controller's address: differs between controllers, fixed for one.
    return uint32_t((reinterpret_cast<uintptr_t>(this) >> 16) & 0xFFFF);
}

void SessionCore::resetSession(int kind) {
    m_kind = kind;
    const uint32_t seed = sessionSeed();
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        m_lastFrameTime[slot] = 0;
        m_find_sps[slot] = 0;
        resetSessionSlot(slot, seed, kind);
        m_buffer_mgr[slot].restart();
    }
    // Only the audio buffer is released here, under the buffer lock the stream buffer operations
    // hold.
    std::lock_guard<std::recursive_mutex> lock(m_bufferLock);
    m_audioBuffer.release();
    m_device_s_addr = -1;
    m_connect_success = 0;
    m_allSetUp = false;
}

void SessionCore::failurePause() {
    for (int i = 0; i < 300; ++i) {
        // Once the thread is cancelled, the remaining steps pass without sleeping, so the pause
        // ends at once.
        if (currentThreadCancelled()) continue;
        sleepMs(10);
    }
}

void SessionCore::failureEnd(const char* text) {
    if (text) setErrorString(text);
    m_isConnected = 1;
    zlog("end_tcp_comm tcpCommThread!\n ");
    onConnectFailed();
}

int SessionCore::keepAlivePeriodMs() const {
    // For example, a device of type 200 in a backup session is kept alive every 3800 ms, and a
    // device of type 100 every 950 ms in any kind.
    return m_loginParam[0].device_type >= 200 ? sessionTraits(m_kind).slowKeepAliveMs : 950;
}

bool SessionCore::sendKeepAlives(int n, int gapMs, bool closedIsLost) {
    // Never more than kMaxSlots connections, whatever n is.
    for (int slot = 0; slot < std::min(n, int(kMaxSlots)); ++slot) {
        // A slot counts as closed when it has no socket (-1) or no channel (negative).
        if (m_socks[slot] == -1 || m_ch[slot] < 0) {
            if (!closedIsLost) continue;
            zlog("INVALID_SOCKET...");
            failSession(-2);
            return false;
        }
        if (m_get_parameter[slot] == 1) {
            const int rc = GET_PARAMETER(slot, m_bLogin[slot] == 1 ? ASK_KEEPALIVE : 0);
            if (rc == -1) zlog("keep alive failed...");
            // Only -2 ends the sweep; -1 is logged and the sweep goes on to the next slot.
            if (rc == -2) {
                zlog("Network loss...");
                failSession(-2);
                return false;
            }
        } else {
            send_rtcp(slot);
        }
        sleepMs(gapMs);
    }
    return true;
}

}  // namespace zaq
