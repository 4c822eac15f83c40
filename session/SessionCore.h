// The session core shared by the live, playback and backup controllers: the protocol engine
// plus one connection driver (name resolution, slot 0's handshake and login, the further
// connections, the failure end) and one receive loop (framing, text replies, logins, video
// packets, RTCP, audio). What a session kind does differently is the policy below: a few
// constants per kind (SessionTraits) and the hooks a controller overrides.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/MainQueue.h"
#include "base/SessionThread.h"
#include "protocol/StreamObject.h"
#include "session/payload_queue.h"
#include "session/recv_parse.h"

namespace zaq {

// How a receive loop paces itself after a read that started video frames.
enum class FramePacing {
    Yield,  // give the core away once, so the decoders keep up
    None,   // backups are read as fast as the disk takes them
};

// The constant differences between the session kinds.
struct SessionTraits {
    // Log in on every connection, whether or not the DVR's OPTIONS reply asked for it.
    bool alwaysLogsIn;
    // Ask for live pictures on a connection once it is logged in.
    bool asksLivePictures;
    // Read a command block in the reply to a request another thread's request replaced.
    bool readsStrayReplies;
    // Log lost packets and broken frames.
    bool logsVideoFaults;
    // A whole video packet too short for its headers, or with an impossible NAL header, costs
    // only the frame it belongs to and the parse goes on behind it; otherwise every byte held
    // for the connection is dropped with it.
    bool skipsBadVideoPacket;
    FramePacing pacing;
    // A connection whose stream buffer holds this many undecoded access units is not read
    // until its decoder has taken some, so that a DVR sending faster than the decoders take
    // is slowed by the connection instead of losing frames to a full buffer; 0: always read.
    int holdBackUnits;
    // Keep-alive period for devices of type 200 and above (others: 950 ms).
    int slowKeepAliveMs;
    // Log lines of slot 0's login and PLAY failures.
    const char* loginRecvFailed;
    const char* playSendFailed;
    const char* playRecvFailed;
};

// Indexed by SessionKind.
const SessionTraits& sessionTraits(int kind);

class SessionCore : public StreamObject {
  public:
    explicit SessionCore(MainQueue& queue);
    // Derived controllers stop every thread in their own destructor so that no thread calls a
    // hook of a half-destroyed object.
    ~SessionCore() override;

    // Atomic: 1 from the start of a connect until its disconnect is complete. The main thread
    // writes it; the comm thread sets it once the session is up and at a failure end.
    std::atomic<uint8_t> m_isConnected{0};
    // Atomic: counts connects (main thread); a notification posted by an earlier session's
    // comm thread is dropped when it arrives after that session was disconnected.
    std::atomic<uint32_t> m_sessionGeneration{0};
    // Atomic: RTP payload type of the latest video packet (receive thread writes, any reads).
    std::atomic<uint8_t> m_payload_type{0};
    // Atomic, per slot: the stream started with its first parameter set (receive thread writes;
    // cleared at session start by the comm thread).
    std::array<std::atomic<uint8_t>, kMaxSlots> m_find_sps;
    // Atomic: monotonic milliseconds of the last receive round in which any connection had
    // bytes (receive thread writes, the backup sender reads).
    std::atomic<int64_t> m_lastHeardMs{0};
    // The packets of each slot's frame in progress. Receive thread only, no lock (cleared at
    // session start by the comm thread before the receive thread runs).
    tPAYLOAD_MGR m_buffer_mgr[kMaxSlots];

    // Gives every slot's frame copy areas back. Main thread, once the receive thread stopped.
    void releaseFrameAreas() {
        for (auto& m : m_buffer_mgr)
            m.clear();
    }

    // Runs the parse step on the bytes held in `rs` for the slot: every complete unit is
    // taken, nothing waits and no thread is started; what the loop must do next is left in
    // rs.pending. Receive thread (or a test or fuzz target with no receive thread running).
    ParseResult parseSlot(int slot, RecvSlot& rs, int n);

  protected:
    // --- The policy: what each session kind supplies (receive thread unless said)

    // Every connection is logged in and playing: switch the media on and start the sender.
    virtual void playRule(int n) = 0;
    // A further connection's login was accepted; the default sends its PLAY.
    virtual void onLoggedIn(int slot);
    // Whether the kind takes command blocks with this reply code (others are skipped whole).
    virtual bool takesReply(int code) const { return true; }
    // A command block (`length` bytes of `body`) was applied; `result` is its result byte.
    virtual void onReply(int slot, int code, int result, const uint8_t* body, size_t length) {}
    // An RTCP packet of the video stream, `length` bytes, complete.
    virtual void onVideoRtcp(int slot, const uint8_t* pkt, size_t length) {}
    // An RTCP unit of the audio stream, seen before it is complete.
    virtual void onAudioRtcp(int slot) {}
    // The sound of an audio packet, its RTP header removed.
    virtual void onAudioPacket(int slot, const uint8_t* data, size_t length) {}
    // A video or audio RTP unit arrived on the slot (before it is checked).
    virtual void onMediaPacket(int slot) {}
    // The first packet of a frame, with its RTP time stamp, was taken.
    virtual void onFrameStart(int slot, uint32_t timeStamp) {}
    // A frame is complete: its `count` packets are in m_buffer_mgr[slot]; the loop reuses
    // them once this returns.
    virtual void onFrame(int slot, RecvSlot& rs, int count) = 0;
    // True once the session has done its work and its connections are being closed on
    // purpose: the loop then ends quietly. Any thread.
    virtual bool sessionFinished() const { return false; }
    // Called by the connection driver after the reset of a new session, before any
    // connection is made. Comm thread.
    virtual void onSessionReset() {}
    // Slot 0 is logged in and plays; `n` is the DVR's channel count. Comm thread.
    virtual void onFirstLogin(int n) {}
    // The connect failed: its text is set and m_isConnected is 1. Comm thread.
    virtual void onConnectFailed() = 0;

    // --- The connection driver (comm thread)

    // Resets every slot and the controller-wide state for a new session of `kind`.
    void resetSession(int kind);
    // The connect of a session of `kind`: reset, name resolution, slot 0's handshake, login
    // and PLAY, the further connections with their OPTIONS. False after failureEnd.
    bool connectSession(int kind);
    // Returns once the session broke (m_last_errno < 0) or the thread was cancelled; true
    // when it broke under the user.
    bool waitWhileSessionLives();
    // 3 seconds in 10 ms steps; a step is skipped once the thread is cancelled.
    void failurePause();
    // The failure end of a connect: text (null keeps the one set), m_isConnected, then
    // onConnectFailed.
    void failureEnd(const char* text);

    // --- The sender (the kind's sender thread)

    // Milliseconds between two keep-alive sweeps for the DVR of this session.
    int keepAlivePeriodMs() const;
    // Sends one keep-alive on each of the first `n` connections (a GET_PARAMETER where the
    // DVR takes them, else the 4-byte RTCP unit), `gapMs` apart. A closed connection is
    // skipped, or ends the sweep as a lost network when `closedIsLost`. False when the network
    // was lost: the session is failed.
    bool sendKeepAlives(int n, int gapMs, bool closedIsLost);

    // --- The receive loop (receive thread)

    // Reads every connection of the session in turn until the session ends; a loop that ends
    // for any reason but the user, or the kind's own end, fails the session.
    void runRecvLoop();

    // Runs fn on the main thread unless this controller is gone by then. Any thread.
    void postToMain(std::function<void()> fn);
    // Drops whatever this controller posted and has not run yet. Main thread, first thing in
    // a destructor.
    void detachFromMain() { *m_alive = false; }
    // Posts fn for the main thread; it runs only while this session is still the current one
    // and connected. Any thread.
    void postForSession(std::function<void()> fn);

    // Set at construction; the queue is safe for any thread to post to.
    MainQueue& m_queue;
    // Atomic: the kind of the session being set up or running (the comm thread writes it at
    // reset; every thread of the session reads it).
    std::atomic<int> m_kind{KIND_LIVE};

  private:
    uint32_t sessionSeed() const;
    void recvLoop(std::vector<RecvSlot>& slots, int n);
    // What the parse step left for the loop to do: the PLAY rule and the pacing.
    void runPending(RecvSlot& rs, int n);
    UnitResult handleTextReply(int slot, RecvSlot& rs, const uint8_t* unit, size_t avail, int n);
    // False when the reply ends the loop (a refused login).
    bool handleReplyBody(int slot, const uint8_t* body, size_t length);
    UnitResult handleInterleaved(int slot, RecvSlot& rs, const uint8_t* unit, size_t avail);
    UnitResult handleVideoPacket(int slot, RecvSlot& rs, const uint8_t* unit, size_t avail);

    std::shared_ptr<std::atomic<bool>> m_alive;
};

}  // namespace zaq
