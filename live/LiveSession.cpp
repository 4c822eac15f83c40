#include "live/LiveSession.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/cancel.h"
#include "base/log.h"
#include "protocol/nal_class.h"
#include "protocol/wire.h"
#include "session/rtp_payload.h"

namespace zaq {

LiveSession::LiveSession(MainQueue& queue) : SessionCore(queue) {}

LiveSession::~LiveSession() {
    stopSessionThreads();
}

void LiveSession::stopSessionThreads() {
    stopPtzSendThread();
    tcpCommThread.stop();
    tcpRecvThread.stop();
    tcpSendThread.stop();
}

void LiveSession::startTcpCommThread() {
    tcpCommThread.start([this] { tcpCommTProc(); });
}

void LiveSession::startTcpRecvThread() {
    tcpRecvThread.start([this] { tcpRecvTProc(); });
}

void LiveSession::startTcpSendThread() {
    m_allSetUp = true;
    tcpSendThread.start([this] { tcpSendTProc(); });
}

int64_t LiveSession::latestDvrTime() const {
    int64_t latest = 0;
    for (const auto& p : m_searchParam)
        latest = std::max(latest, p.tv.tv_sec.load());
    return latest;
}

// --- Threads

void LiveSession::tcpCommTProc() {
    zlog("%s start", "-[Main_Dialog tcpCommTProc:]");
    if (!connectSession(KIND_LIVE)) return;

    startDecoderThreads(kMaxSlots);
    startRenderThread();
    startTcpRecvThread();
    audioInit();
    zlog("tcpCommProc startAudioThread, Audio init");
    m_isConnected = 1;
    postForSession([this] { connectComplate(); });

    if (watchSession("tcpCommThread")) return;
    zlog("End tcpCommThread!");
}

bool LiveSession::watchSession(const char* thread) {
    if (!waitWhileSessionLives()) return false;
    // A session that broke under the user (not one the user ended) is taken down the way a
    // failed connect is, so the window never shows "connected" over a dead session.
    zlog("End %s! (session lost: %d)", thread, int(m_last_errno));
    // A refusal word the session already has (a later connection's login) is what it shows.
    failureEnd(errorString().empty() ? "Connection Failed" : nullptr);
    return true;
}

void LiveSession::onConnectFailed() {
    postForSession([this] { sessionLost(); });
}

void LiveSession::tcpRecvTProc() {
    raiseThreadPriority(4);
    runRecvLoop();
    stopRenderThread();
    zlog("End tcpRecvThread!");
}

void LiveSession::tcpSendTProc() {
    raiseThreadPriority(2);
    sleepUnlessCancelled(1000);
    // Intervals run on the monotonic clock: a wall clock stepped back would hold keep-alives
    // until it caught up, and the DVR would drop the session.
    auto lastSweep = std::chrono::steady_clock::now();
    const int n = std::clamp(int(m_loginParam[0].max_channel), 1, int(kMaxSlots));
    zlog("enter - tcpSendTProc");
    while (!currentThreadCancelled()) {
        const auto period = std::chrono::milliseconds(keepAlivePeriodMs());
        if (std::chrono::steady_clock::now() - lastSweep > period) {
            lastSweep = std::chrono::steady_clock::now();
            if (!sendKeepAlives(n, 10, false)) break;
        }
        sleepMs(10);
    }
    zlog("End tcpSendThread!\n");
}

// --- The live policy

void LiveSession::playRule(int n) {
    m_connect_success = 0;
    for (int s = 0; s < n; ++s) {
        sendLiveTransfer(s, 1);  // under the slot's send lock, as the layout changes do
    }
    startTcpSendThread();
}

void LiveSession::onLoggedIn(int slot) {
    if (m_islive[slot] == KIND_LIVE) sendLiveTransfer(slot, 0);
    SessionCore::onLoggedIn(slot);
}

void LiveSession::onReply(int slot, int code, int result, const uint8_t*, size_t) {
    if (code != REPLY_LIVETRANSFER) return;
    GET_PARAMETER(slot, ASK_CHANNELNAME);
    zlog("REPLY_LIVETRANSFER m_ch = %d error_code = %d", m_ch[slot], result);
}

void LiveSession::onVideoRtcp(int slot, const uint8_t* pkt, size_t length) {
    if (length < 12) return;
    uint32_t ntp = wire::rdBE32(pkt + 8);
    m_searchParam[slot].tv.tv_sec = int64_t(int32_t(ntp - kNtpToUnix));
}

void LiveSession::onAudioPacket(int slot, const uint8_t* data, size_t length) {
    if (m_islive[slot] == KIND_BACKUP || m_selCh != m_ch[slot]) return;
    _STREAM_MGR mgr;
    mgr.type = 1;
    mgr.size = int32_t(length);
    mgr.channel = slot;
    setAudioData(mgr, data);
}

void LiveSession::onFrame(int slot, RecvSlot& rs, int count) {
    tPAYLOAD_QUEUE& q = m_buffer_mgr[slot].payload_queue;
    q.time_stamp = rs.frameInterval;
    q.payload_count = count;
    rtpPayloadTProc2(slot, q.payload_buffer, count, rs.assembly.get());
}

void LiveSession::rtpPayloadTProc2(int slot, tPAYLOAD_BUFFER* list, int count, uint8_t* out) {
    if (slot < 0 || slot >= kMaxSlots) return;
    const uint8_t payloadType = m_payload_type;
    assembleRtpFrame(
        slot, payloadType, m_find_sps[size_t(slot)], list, count, out,
        [&](size_t size, bool fragmented) {
            _STREAM_MGR mgr;
            mgr.size = int32_t(size);
            mgr.channel = slot;
            mgr.codec = codecOfPayloadType(payloadType);
            // The frame's RTP timestamp rides along to the pane, for the frame log.
            if (count > 0 && list[0].size >= 8 && list[0].payload)
                mgr.reserved4 = int32_t(wire::rdBE32(list[0].payload.get() + 4));
            // A live session starts its renderer with the first fragmented frame
            // if needed.
            if (fragmented && m_islive[0] != KIND_PLAYBACK && !isRenderThreadRunning()) {
                startRenderThread();
            }
            setVideoData(mgr, out);
            // The receive thread yields once per access unit so the decoders get
            // the core.
            std::this_thread::yield();
        });
}

// --- PTZ

void LiveSession::queuePtz(int slot, int cmd, int preset) {
    if (slot < 0 || slot >= kMaxSlots) return;
    {
        std::lock_guard<std::mutex> lock(m_ptzLock);
        m_ptzQueue.push_back({slot, cmd, preset});
    }
    m_ptzWake.notify_one();
    if (!ptzSendThread.running()) ptzSendThread.start([this] { ptzSendTProc(); });
}

void LiveSession::stopPtzSendThread() {
    ptzSendThread.stop();
    std::lock_guard<std::mutex> lock(m_ptzLock);
    m_ptzQueue.clear();
}

void LiveSession::ptzSendTProc() {
    while (!currentThreadCancelled()) {
        std::array<int, 3> next{};
        {
            std::unique_lock<std::mutex> lock(m_ptzLock);
            // Woken by a new command; the time-out only lets a stop request be seen.
            if (!m_ptzWake.wait_for(lock, std::chrono::milliseconds(100),
                                    [this] { return !m_ptzQueue.empty(); }))
                continue;
            next = m_ptzQueue.front();
            m_ptzQueue.pop_front();
        }
        ptzControl(next[0], next[1], next[2]);
    }
}

int LiveSession::ptzControl(int slot, int cmd, int preset) {
    if (slot < 0 || slot >= kMaxSlots) return -1;
    {
        std::lock_guard<std::mutex> lock(m_sendLock[slot]);
        m_ptzParam[slot].cmd = int8_t(cmd);
        m_ptzParam[slot].preset_num = int8_t(preset);
    }
    zlog("PTZ Command: %d", cmd);
    return GET_PARAMETER(slot, ASK_PTZCONTROL);
}

}  // namespace zaq
