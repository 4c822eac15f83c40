// The live session kind: the session core with the threads of a live controller (the comm
// thread that connects and logs in, the receive loop, the keep-alive sender and the PTZ sender;
// the playback controller runs its own comm and receive threads and shares the others) and the
// live policy: live pictures of every channel into the stream buffers, the
// selected channel's sound, the DVR clock from the sender reports. Media and window work is
// reached through the virtual hooks below, which the controllers fill in.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/MainQueue.h"
#include "base/SessionThread.h"
#include "session/SessionCore.h"

namespace zaq {

class LiveSession : public SessionCore {
  public:
    explicit LiveSession(MainQueue& queue);
    // Derived controllers stop every thread in their own destructor (stopSessionThreads) so
    // that no thread calls a hook of a half-destroyed object.
    ~LiveSession() override;

    // --- Thread triples (main thread)
    void startTcpCommThread();
    void stopTcpCommThread() { tcpCommThread.stop(); }
    void waitForTcpCommThreadToFinish() { tcpCommThread.wait(); }
    void startTcpRecvThread();
    void stopTcpRecvThread() { tcpRecvThread.stop(); }
    void waitForTcpRecvThreadToFinish() { tcpRecvThread.wait(); }
    void startTcpSendThread();
    void stopTcpSendThread() { tcpSendThread.stop(); }
    void waitForTcpSendThreadToFinish() { tcpSendThread.wait(); }

    // --- Thread bodies
    virtual void tcpCommTProc();
    void tcpRecvTProc();
    void tcpSendTProc();

    // Sends a PTZ command for the slot at once on the caller's thread: 0, -1 or -2.
    int ptzControl(int slot, int cmd, int preset);
    // Queues a PTZ command for the slot. The PTZ thread sends the queue in order, so a send
    // that waits behind a stalled connection never freezes the window (at worst a stop comes
    // late). Main thread.
    void queuePtz(int slot, int cmd, int preset);
    // Stops the PTZ thread and drops what it had not sent. Main thread.
    void stopPtzSendThread();

    // Channel whose audio is played (main thread writes, receive thread reads).
    std::atomic<int32_t> m_selCh{0};

    // The newest DVR clock of all slots (seconds), 0 when none arrived yet.
    int64_t latestDvrTime() const;

  protected:
    // Machinery started by the comm thread once the session is up, and stopped by the
    // disconnect; the defaults do nothing (sessions without pictures or sound).
    virtual void startDecoderThreads(int count) {}
    virtual void stopDecoderThreads(int count) {}
    virtual void startRenderThread() {}
    virtual void stopRenderThread() {}
    virtual void audioInit() {}
    virtual void audioUninit() {}
    // Main-thread notifications posted by the comm thread.
    virtual void connectComplate() {}
    virtual void connectButtonPressed() {}
    // The session failed or broke by itself (not by the user's hand); the default takes it
    // down as the Connect button would.
    virtual void sessionLost() { connectButtonPressed(); }
    // Whether the render thread runs; the assembler starts it with the first frame otherwise.
    virtual bool isRenderThreadRunning() const { return true; }

  public:
    // The payload assembler: rebuilds the access unit of one frame's RTP packets (each with
    // its 12-byte header) in `out` (768 KiB) and stores it in the slot's stream buffer.
    // Receive thread.
    void rtpPayloadTProc2(int slot, tPAYLOAD_BUFFER* list, int count, uint8_t* out);

  protected:
    // Stops the comm, receive, send and PTZ threads and joins them.
    void stopSessionThreads();
    ThreadRef tcpCommThread{"tcpCommTProc"};
    ThreadRef tcpRecvThread{"tcpRecvTProc"};
    ThreadRef tcpSendThread{"tcpSendTProc"};
    ThreadRef ptzSendThread{"ptzSendTProc"};
    void ptzSendTProc();
    std::mutex m_ptzLock;
    std::condition_variable m_ptzWake;
    std::deque<std::array<int, 3>> m_ptzQueue;  // slot, command, preset; --- Protected by m_ptzLock

    // --- The live policy (receive thread)
    void playRule(int n) override;
    void onLoggedIn(int slot) override;
    bool takesReply(int code) const override { return code != REPLY_BACKUP; }
    void onReply(int slot, int code, int result, const uint8_t* body, size_t length) override;
    void onVideoRtcp(int slot, const uint8_t* pkt, size_t length) override;
    void onAudioPacket(int slot, const uint8_t* data, size_t length) override;
    void onFrame(int slot, RecvSlot& rs, int count) override;
    // Posts sessionLost, which takes the failed session down. Comm thread.
    void onConnectFailed() override;
    // Waits on the running session; one that broke under the user takes the failure end
    // ("Connection Failed" unless it has its own word). `thread` names the comm thread in the
    // log; true when the session broke. Comm thread.
    bool watchSession(const char* thread);
};

}  // namespace zaq
