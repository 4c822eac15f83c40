// The protocol engine: one session object with 16 channel slots. Opens the connections,
// composes every request, reads replies, holds the per-slot stream buffers and resolves names.
// The live, playback and backup controllers derive from it through the session core
// (session/SessionCore.h).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/command_block.h"
#include "protocol/defaults.h"
#include "protocol/records.h"
#include "protocol/stream_buffer.h"

namespace zaq {

// Opens a non-blocking IPv4 TCP socket with the DVR socket options (no delay, the given send
// buffer, 64 KiB receive buffer) and connects it, waiting at most waitMs for the connection;
// the wait ends early when the calling session thread is cancelled. Socket or -1.
int openTcpSocket(uint32_t addrNetOrder, int port, int sendBuffer, int waitMs,
                  bool* connectedAtOnce, bool* cancelled);

class StreamObject {
  public:
    StreamObject();
    virtual ~StreamObject();
    StreamObject(const StreamObject&) = delete;
    StreamObject& operator=(const StreamObject&) = delete;

    // --- Connections and sending (any thread)

    // Connected non-blocking socket to address:port, or -1. Resolves names once per session
    // (m_device_s_addr caches the result).
    int connectToDvr(const char* address, int port);
    // Resets every open connection (no graceful close) and sets its slot to -1.
    void closeSockets();
    // 0 when all bytes went out, -1 after a poll error or 9 s unwritable, -2 on socket -1,
    // a session already failed or a hard send error (which sets m_last_errno to -2).
    int tcpSend(int sock, const uint8_t* data, int length);

    // --- Requests: compose in the slot's buffer and send on m_socks[slot] (any thread;
    // serialised per slot). 0 on success, -1 on failure; GET_PARAMETER may return -2.
    int OPTION(int slot);
    int DESCRIBE(int slot);
    int SETUP(int slot);
    int PLAY(int slot);
    int GET_PARAMETER(int slot, int code);
    int send_rtcp(int slot);  // the 4-byte interleaved keep-alive; always 0
    // Sets the slot's live video (or audio) flag and sends ASK_LIVETRANSFER (ASK_AUDIOTRANSFER);
    // the flag is written under the slot's send lock, as the composer reads it there.
    int sendLiveTransfer(int slot, uint8_t video);
    int sendAudioTransfer(int slot, uint8_t audio);
    bool isSearchTransfer2() const {
        return m_protVersion.load() >= cmdblock::search_ask::kMaskVersion;
    }

    // --- Replies: recvRTSP on the comm thread (slot 0's handshake); the apply functions also on
    // the receive thread (the receive loop's text replies)

    // Reads one reply on the slot and applies it by m_last_command: 0 taken, -1 no socket or
    // login refused, -3 connection failed or reply unusable.
    int recvRTSP(int slot);
    // Version named by "User-Agent: ZAQC-" or "User-Agent: ZORMAX-" in text; 1 when none.
    int getProtVersion(const char* text, int slot);
    // An OPTIONS reply header of `length` bytes: when it names GET_PARAMETER, the slot takes
    // keep-alive requests and the protocol version is read from it.
    void applyOptionsReply(int slot, const char* header, size_t length);
    // Keeps the "Session:" value of a SETUP reply header as the slot's session.
    void storeSessionHeader(int slot, const char* header, size_t length);

    // Applies the command block of a GET_PARAMETER reply body (shared by every reader).
    // Returns the reply code (cmdblock::kCodeAt) and stores the result byte (cmdblock::kResultAt)
    // in *result. A refused login writes the refusal word into m_errorString.
    int applyCommandReply(int slot, const uint8_t* body, size_t length, int* result);
    // The word shown for a refused login result.
    static const char* loginRefusalText(int result);

    // --- Stream buffers (any thread; under m_bufferLock)

    void setVideoData(const _STREAM_MGR& mgr, const uint8_t* payload);
    // 0 with one access unit in mgr/dst (dst grows as needed), -1 when none or when the one
    // taken was dropped waiting for a key frame.
    int getVideoData(_STREAM_MGR& mgr, std::vector<uint8_t>& dst);
    // Access units stored in the slot's stream buffer and not yet taken. Any thread.
    int videoUnitsHeld(int slot);
    // Returns at once when the slot's stream buffer holds an access unit, else waits until
    // one is stored or `ms` passed; true when one is there. Any thread (the decoder workers)
    // that does not hold m_bufferLock.
    bool waitVideoData(int slot, int ms);
    // Start-code family (2 Annex B, 0 MPEG-4 visual, -1 unknown); *key set for key frames.
    static int getCodecType(const uint8_t* data, size_t length, int codec, int* key);
    void setAudioData(const _STREAM_MGR& mgr, const uint8_t* payload);
    // Called under m_bufferLock with each live/playback audio packet; must not block.
    virtual void playAudioData(const uint8_t* data, int length) {}
    // Releases every buffer's storage (window load, playback disconnect; a session start releases
    // each slot's own in resetSessionSlot).
    void releaseStreamBuffers();

    // --- Name resolution (session comm thread)

    // 0 with the DVR's host in m_dvr_addr, -2 when the service does not know the name, -1
    // on any other failure.
    int req_morva_ddns(int slot, const char* name);

    // --- Shared session state readers (any thread)

    std::string errorString() const;
    void setErrorString(const char* text);
    std::string channelName(int slot) const;
    void setChannelName(int slot, const uint8_t* text, size_t length);
    // Sets m_last_errno to value unless it is already negative; only the first failure counts.
    void failSession(int value);

    // --- Fields (names as the system's vocabulary has them). Each says which thread writes it
    // and what guards it. "At session start" means the comm thread's reset and slot 0's
    // handshake (SessionCore::connectSession), before that session's other threads run.

    // Atomic: the comm thread opens each; closeSockets (disconnect, backup end) swaps in -1.
    std::array<std::atomic<int32_t>, kMaxSlots> m_socks;
    // Any sending thread composes here; --- Protected by m_sendLock[slot].
    char m_send_buffer[kMaxSlots][kTextSize];
    // CSeq, counted by the composer (any sending thread); --- Protected by m_sendLock[slot]
    std::array<uint32_t, kMaxSlots> m_rtsp_seq{};
    // Atomic: set by each request under m_sendLock[slot]; read by the slot's reply reader.
    std::array<std::atomic<int32_t>, kMaxSlots> m_last_command;
    // Set at session start by the comm thread (always the slot itself); read-only afterwards.
    std::array<int32_t, kMaxSlots> m_ch{};
    // Session kind per slot: set at session start by the comm thread (the playback window also
    // at load); atomic, as any thread reads it, the main thread too (Main_Dialog::setSplitMode).
    std::array<std::atomic<int32_t>, kMaxSlots> m_islive{};
    // Set to 1 at session start by the comm thread; read-only afterwards.
    std::array<uint8_t, kMaxSlots> m_bLogin{};
    // Set to 1 at session start by the comm thread; read-only afterwards.
    std::array<int32_t, kMaxSlots> m_device{};
    // Set to 1 at session start by the comm thread; read-only afterwards.
    std::array<uint8_t, kMaxSlots> m_rtp_protocol{};
    // "Session:" values, by the thread running the slot's handshake; --- Protected by m_sessionLock
    char m_session[kMaxSlots][kTextSize];
    // Slot 0: the comm thread during its handshake; others: the receive thread during theirs.
    SESSION_DESCRIPTION_PROTOCOL m_sdp[kMaxSlots];
    // Atomic: each OPTIONS reply (comm thread for slot 0, receive thread for the others).
    std::atomic<int32_t> m_protVersion{-1};
    // Atomic: set by the slot's OPTIONS reply reader; read by the keep-alive sweep.
    std::array<std::atomic<uint8_t>, kMaxSlots> m_get_parameter;

    // The main thread before it starts the comm thread (backup: the comm thread itself), the
    // DDNS lookup on the comm thread before any connection; read-only afterwards.
    char m_dvr_addr[kTextSize];
    // Atomic: set with m_dvr_addr; read by connectToDvr and the composer.
    std::atomic<int32_t> m_dvr_port{kDefaultDvrPort};
    // Set with m_dvr_addr, before the comm thread connects; read by the login request.
    char m_dvr_id[kTextSize];
    // Set with m_dvr_addr, before the comm thread connects; read by the login request.
    char m_dvr_pwd[kTextSize];
    // Atomic: the address connectToDvr resolved (comm thread); -1 at session start.
    std::atomic<int32_t> m_device_s_addr{-1};
    // Atomic: 0 at connect (comm thread); any thread fails the session through failSession.
    std::atomic<int32_t> m_last_errno{0};
    // The DVR answered this session with a refusal (a login refused, a DDNS name it does not
    // know): trying again cannot help. Cleared when a session starts.
    std::atomic<bool> m_refused{false};
    // Atomic: logins counted by the reply readers (comm thread, receive thread); the PLAY rule
    // and the session start reset it.
    std::atomic<int32_t> m_connect_success{0};
    // Atomic: keep-alive replies taken so far (the receive thread's reply reader); the receive
    // loops tell a DVR that went silent from one that never answers keep-alives by it.
    std::atomic<uint32_t> m_keepAliveReplies{0};
    // Atomic: set once every connection of the session is set up and its keep-alive sender
    // starts (from the PLAY rule, receive thread); cleared at session start (comm thread).
    std::atomic<bool> m_allSetUp{false};
    // Atomic: from a keep-alive reply (receive thread); read by the main thread (Remote Setup).
    std::atomic<uint16_t> m_websslport{0};

    // Request records, filled by the callers before GET_PARAMETER; all cleared at session start.
    // Flags set by sendLiveTransfer / sendAudioTransfer; --- Protected by m_sendLock[slot]
    tLIVE_PARAM m_liveParam[kMaxSlots];
    // Main thread (SearchDialog::searchTransfer fills and sends it); tv: atomic, the receive
    // thread stores the DVR clock there, the main thread reads, clears and sets it.
    tSEARCH_PARAM m_searchParam[kMaxSlots];
    // Main thread only: SearchDialog::searchTransfer fills and sends it.
    tSEARCH_PARAM2 m_searchParam2[kMaxSlots];
    // month: main thread (logDate, sent from there); day_mask: receive thread (reply and use).
    tLOGDATE_PARAM m_logdateParam[kMaxSlots];
    // day: main thread (logTimeLine, sent from there); the rest: receive thread only.
    tLOGINFO_PARAM m_loginfoParam[kMaxSlots];
    // Written by ptzControl (PTZ thread); --- Protected by m_sendLock[slot]
    tPTZ_PARAM m_ptzParam[kMaxSlots];
    // cmd: m_sendLock[slot]; tv: atomic; range and file names: comm thread at session start;
    // files and counters: the backup receive thread only (see tBACKUP_PARAM).
    tBACKUP_PARAM m_backupParam[kMaxSlots];
    // Cleared at session start (comm thread); nothing else writes it.
    tALARM_PARAM m_alarmParam[kMaxSlots];
    // Reply records.
    // [0]: the comm thread during slot 0's login, before other threads run; the other slots:
    // the receive thread (the login request clears the slot's under m_sendLock[slot]).
    tLOGIN_PARAM m_loginParam[kMaxSlots];
    // The receive thread's reply reader only; cleared at session start and by a disconnect
    // after the session's threads stopped.
    tKEEP_ALIVE m_keepalive[kMaxSlots];

    // Stream buffers and the key-frame rule. Recursive: a holder may call another buffer
    // function. It also serialises FFmpeg's codec open and close (decoder workers, backup).
    std::recursive_mutex m_bufferLock;
    // Notified with every stored access unit of the slot (waits under m_bufferLock).
    std::condition_variable_any m_videoStored[kMaxSlots];
    // Receive thread stores, decoder workers take; --- Protected by m_bufferLock
    _STREAM_BUFFER m_stBuffer[kMaxSlots];
    // Receive thread stores (live and playback sound); --- Protected by m_bufferLock
    _STREAM_BUFFER m_audioBuffer;
    // Set by the stores and resets, cleared by the decoders' take; --- Protected by m_bufferLock
    std::array<uint8_t, kMaxSlots> m_bIFrame{};
    // Atomic: wall-clock second of each slot's last decoded picture; 0 = none yet (decoder
    // workers write, the renderer reads, session start clears).
    std::array<std::atomic<int64_t>, kMaxSlots> m_lastFrameTime;
    // Atomic: access units stored per slot since the session started (receive thread counts;
    // diagnostics).
    std::array<std::atomic<uint64_t>, kMaxSlots> m_framesStored;

  protected:
    // Resets the per-slot request/reply state of a new session (the drivers call it first).
    void resetSessionSlot(int slot, uint32_t seed, int kind);

    // Serialises the compose and send of each slot's requests (see the fields it guards).
    std::mutex m_sendLock[kMaxSlots];
    mutable std::mutex m_sessionLock;  // guards m_session texts
    mutable std::mutex m_textLock;     // guards m_errorString and m_channelName
    // Any thread (a refused login, the session's end); --- Protected by m_textLock
    char m_errorString[kErrorSize];
    // Receive thread (channel names), decoder workers ("CH-n"); --- Protected by m_textLock
    char m_channelName[kMaxSlots][kTextSize];

  private:
    // Composes into m_send_buffer[slot]: returns the byte count or -1 when it would not fit.
    // `protVersion`: the snapshot of m_protVersion the whole request is built with (the block
    // size behind Content-Length and the block itself must agree); -2 takes it now.
    int composeRequest(int slot, int method, int code, int protVersion = -2);
    int sendComposed(int slot, int length);
    std::string sessionOfSlot0() const;
    int recvBody(int slot, std::vector<char>& buf, size_t& held);
    void applyReply(int slot, const char* text, size_t held);
};

}  // namespace zaq
