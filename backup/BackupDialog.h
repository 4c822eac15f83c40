// The backup window's controller and its session: copies the recordings of the chosen channels
// over a time range into one AVI and one SAMI file per channel, one channel after another.
// The dialog is the session object (it derives from the session core); its threads are the
// comm thread (backup_comm.cpp), the sender (backup_send.cpp) and the core's receive loop with
// the backup policy (backup_recv.cpp) and the per-frame handling (backup_payload.cpp). The
// window sees it through outlets.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backup/BackupOutlets.h"
#include "backup/manifest.h"
#include "base/MainQueue.h"
#include "base/SessionThread.h"
#include "protocol/defaults.h"
#include "session/SessionCore.h"

namespace zaq {

// The hand-over from the playback window: "IP", "PORT", "ID", "PASS" as texts, "StartDate" and
// "EndDate" as seconds since 1970 in decimal.
using LoginInfoMap = std::map<std::string, std::string>;

// State messages of BackupStateMassege.
enum BackupState : int64_t {
    BACKUP_STATE_START = 0,
    BACKUP_STATE_WORK = 1,
    BACKUP_STATE_STOP = 2,
    BACKUP_STATE_NODATA = 3,
    BACKUP_STATE_FULL = 4,
    BACKUP_STATE_COMPLATE = 5,
};

// How a chosen channel's backup ended. The job is whole when every chosen channel the DVR has
// ended Done or NoData; any other end is said on the status line and in the job's last line.
enum class ChannelOutcome : int {
    None = 0,    // not chosen, or not ended yet
    Done,        // the recording of the whole range was written
    NoData,      // the DVR has no recording of the range (its files are removed)
    NotOnDvr,    // chosen, but the DVR has fewer channels
    EndedEarly,  // the DVR sent nothing new for kStallLimit before the range was covered
    Full,        // the file reached its size limit
    FileError,   // a file could not be created or written
    NoReply,     // the DVR never started sending the channel
    Cut,         // the session broke while the channel ran
};

// An end that leaves nothing of the channel's range unsaid: written whole, nothing recorded,
// or not on this DVR.
inline bool wholeOutcome(ChannelOutcome o) {
    return o == ChannelOutcome::Done || o == ChannelOutcome::NoData ||
           o == ChannelOutcome::NotOnDvr;
}

// The files a backup writes per channel, in the order the format choice lists them.
enum class BackupFormat : int {
    Avi = 0,  // an AVI file and a SAMI subtitle file
    Mp4 = 1,  // one fragmented MP4 file with a time subtitle track
};

class Mp4Writer;

class BackupDialog : public SessionCore {
  public:
    explicit BackupDialog(MainQueue& queue);
    // Stops and joins every session thread; the receiver finishes the open files on its way out.
    ~BackupDialog() override;
    // Ends the session and waits for all its threads, as the destructor does; afterwards the
    // slots' records are quiet and can be read. Main thread.
    void endSession();

    // --- Window side (main thread)

    // Connects the controls and runs the load steps (mask from the check boxes).
    void setOutlets(const BackupOutlets& outlets);
    void LoginInfo(const LoginInfoMap& info);
    void BackupDirectoryDefaultSet();
    // The folder under which BackupDirectoryDefaultSet makes a DVR's and day's folder (the
    // user's preference); empty: Documents/ZAQ_client/Backup. Main thread.
    static void setBackupRoot(const std::string& folder);
    // True when the folder exists or was made with its parents.
    static bool DirectoryCreate(const std::string& path);
    void BackupDirectoriOpenPanelButtonPressed() { BackupDirectoryGet(); }
    void BackupDirectoryGet();
    // The check box with this tag was clicked; -1 sets every channel box to the all box's state.
    void ChannelSelectCheckBoxPressed(int tag);
    uint64_t ChannelMaskGet() const;
    bool ChannelMaskState(uint64_t slot) const;
    void BackupSatartButtonPressed();
    // Enables Start and asks the window to close (onCloseRequested).
    void BackupCloseButtonPressed();
    void startBackupCommThread();
    // Asks the comm thread to end; does not wait for the session's end.
    void stopBackupCommThread();
    void connectButtonPressed() { stopBackupCommThread(); }
    void BackupMassegeLabelTextChange(const std::string& text);
    void BackupProgressIndicatorValueChange(const std::string& text);
    // Drops the outlets; the window calls it when it closes.
    void reset();
    // Called by Close; the window closes itself (and then calls connectButtonPressed and reset).
    std::function<void()> onCloseRequested;
    // Called on the main thread once the job's last line is on the status line: the job was
    // whole ("BACKUP COMPLATE"), incomplete, or the session failed.
    std::function<void(bool whole)> onJobEnded;

    // Posts the status line (and for types 0, 1, 5 the bar) to the main thread. Any thread.
    void BackupStateMassege(int64_t type, int64_t slot, int64_t value);
    // The status line text of a state message (the value already clamped at 0).
    static std::string stateText(int64_t type, int64_t slot, int64_t value);
    // Posts a status line of the job's own (not a state message). Any thread.
    void postStatus(std::string line);

    // --- The job's result, readable once onJobEnded ran (any thread)
    ChannelOutcome outcome(int slot) const {
        return ChannelOutcome(m_outcome[size_t(slot)].load());
    }
    // True when every chosen channel that the DVR has ended Done or NoData.
    bool jobWhole() const;
    // The chosen channels the DVR has that were not backed up over the whole range, with why,
    // e.g. "Channel[03] ended early at 45% (no data from the DVR for 10 s)"; empty when whole.
    std::string jobShortfall() const;
    // Returns once every manifest asked so far is written (after the session threads ended,
    // that is all of them); each that could not be has posted "Checksums not written: ...".
    // The number of those, over the dialog's life.
    int finishManifests() {
        m_manifests.waitIdle();
        return m_manifests.failures();
    }

    // --- Job parameters (main thread before Start; read-only afterwards)
    int64_t begin_time = 0, end_time = 0;
    std::string m_ip, m_id, m_pw;
    int64_t m_port = kDefaultDvrPort;
    std::atomic<uint64_t> SelectChnnalMASK{0};
    char m_dvr_BackupFilePath[kTextSize] = {};
    char m_dvr_BackupFileName[kTextSize] = {};
    // The files of the job: taken from the format choice at Start.
    std::atomic<BackupFormat> m_format{BackupFormat::Avi};
    // The texts of the format choice, in BackupFormat order.
    static const std::vector<std::string>& formatNames();

    // --- Session state
    // The slot being backed up now; 16 when every chosen slot is done.
    std::atomic<int32_t> m_get_StartBackupChannel{0};
    // Set by the sender once the job is complete and it has shut the connections down.
    std::atomic<bool> m_jobDone{false};
    // Set by the sender when every chosen channel has had its turn (whole or not).
    std::atomic<bool> m_jobComplete{false};
    // Per slot: how its backup ended (ChannelOutcome), the last progress percentage shown, and
    // the RTP packets received for it (the sender watches these for progress).
    std::array<std::atomic<int>, kMaxSlots> m_outcome{};
    std::array<std::atomic<int>, kMaxSlots> m_progress{};
    std::array<std::atomic<uint32_t>, kMaxSlots> m_mediaPackets{};
    // The slots chosen when the job started (the mask may change while it runs).
    std::atomic<uint64_t> m_chosen{0};
    // Per slot: a frame that reaches the end of the asked range has been written, so the DVR
    // has sent the whole range. Set by the receiver, read by the sender.
    std::array<std::atomic<bool>, kMaxSlots> m_rangeWritten{};
    // One bit per slot whose files are open: set when the DVR accepts the slot, cleared once
    // the files are closed and the status line said how the channel ended. Receiver writes.
    std::atomic<uint32_t> m_openFiles{0};
    // Asks the sender for a look at the job now instead of at its next keep-alive period.
    // Any thread.
    void wakeSender();

    // A slot's backup state (tBACKUP_PARAM::cmd) read and written under the slot's send lock,
    // where the request composer reads it too. Any thread.
    int32_t backupCmd(int slot);
    void setBackupCmd(int slot, int32_t cmd);
    // Sets the slot's state and sends ASK_BACKUP with it.
    int sendBackupCmd(int slot, int32_t cmd);

    // --- Threads
    void BackupCommProc();
    void RTPSendTProc();
    void RTPRecvTProc();
    void startRTPSendThread() {
        m_allSetUp = true;
        RTPSendThread.start([this] { RTPSendTProc(); });
    }
    void stopRTPSendThread() { RTPSendThread.stop(); }
    void waitForRTPSendThreadToFinish() { RTPSendThread.wait(); }
    void startRTPRecvThread() {
        RTPRecvThread.start([this] { RTPRecvTProc(); });
    }
    void stopRTPRecvThread() { RTPRecvThread.stop(); }
    void waitForRTPRecvThreadToFinish() { RTPRecvThread.wait(); }

    // The backup handling of one frame's packets: assembles the access unit and writes it,
    // with the audio collected before a key frame, into the slot's AVI file; `unitArea`
    // (kAssemblyBytes) is the assembler's output area. Receiver thread.
    void rtpPayloadTProc2(int slot, tPAYLOAD_BUFFER* list, int count, uint8_t* unitArea);

    // Forgets the receiver's per-slot timing and buffers, as the receive thread does when it
    // starts. For fuzz targets and tests that run parseSlot with no receive thread.
    void resetReceiver();

    // Microseconds between two frames from their 90 kHz RTP time stamps, bounded (below).
    static int64_t frameIntervalMicros(uint32_t previous, uint32_t current);
    // Appends a packet's sound to the slot's block while its files are open; what would not fit
    // is written first as a chunk of the slot's file. Receiver thread.
    void appendAudio(int slot, const uint8_t* data, size_t length);
    // Sound bytes of the slot waiting for the next audio chunk. Receiver thread (or no thread).
    size_t heldAudioBytes(int slot) const { return m_slotAudio[size_t(slot)].held.size(); }
    // A channel whose media and recording time stand still this long before its range is
    // covered is given up; a DVR that does not start a channel within it is given up too.
    static constexpr auto kStallLimit = std::chrono::seconds(10);
    // Sound bytes one audio chunk holds at most (3 s of µ-law).
    static constexpr size_t kAudioBlockBytes = 24000;
    // tv_sec after the DVR's end-marker report: it has nothing (more) for the channel.
    static constexpr int64_t kEndMarkerTime = -271981836;
    // Longest stretch of stream time one frame may stand for; a larger step of the time stamp
    // is a jump of the recording, not a frame interval.
    static constexpr uint32_t kMaxFrameIntervalMs = 60000;
    // Microseconds of an AVI frame (the writer's header says 33333).
    static constexpr int64_t kAviFrameMicros = 33333;

    // Files bigger than this are refused by the size check (tests make it small).
    uint64_t m_aviMaxSize = 2147483648ull;

  protected:
    // --- The backup policy (receive thread unless said)
    void playRule(int n) override;
    void onReply(int slot, int code, int result, const uint8_t* body, size_t length) override;
    void onVideoRtcp(int slot, const uint8_t* pkt, size_t length) override;
    void onAudioPacket(int slot, const uint8_t* data, size_t length) override {
        appendAudio(slot, data, length);
    }
    void onMediaPacket(int slot) override {
        // The receiver is the only writer: a plain store, no locked increment per packet.
        auto& count = m_mediaPackets[size_t(slot)];
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    void onFrameStart(int slot, uint32_t timeStamp) override;
    void onFrame(int slot, RecvSlot& rs, int count) override;
    bool sessionFinished() const override { return m_jobDone; }
    void onSessionReset() override;                                // comm thread
    void onFirstLogin(int n) override { skipMissingChannels(n); }  // comm thread
    void onConnectFailed() override;                               // comm thread

  private:
    // Wakes every thread blocked on a connection; the descriptors stay valid. Any thread.
    void shutdownAllSockets();
    // Stops the sender and the receiver, then closes the connections. Comm thread.
    void endSessionThreads();
    // The backup reply of a slot: opens the channel's files at the DVR's accept, closes them
    // at the stop reply.
    void onBackupReply(int slot);
    // Writes the held sound as one chunk. When none came since the last flush and `fill` is
    // set, silence stands for the time the pictures have covered beyond the sound written so
    // far. Receiver thread.
    void flushAudio(int slot, bool fill);
    // The size check with the slot's send lock held; the stop request goes out after it. A
    // refusal records the slot's outcome and says it once. Receiver thread.
    bool lengthCheck(int slot, uint32_t length);
    // False when the frame was refused. Receiver thread.
    bool writeVideo(int slot, const uint8_t* data, size_t length, bool key);
    // Records a channel's end (the first one counts) and, when `say`, puts a shortfall on the
    // status line.
    void endChannel(int slot, ChannelOutcome why, bool say = true);
    // The status line of a channel that ended short of its range.
    std::string shortfallLine(int slot) const;
    // The job's last line and its end: completion or shortfall. Sender thread.
    void finishJob(int n);
    // After the job's last line: Start back unless the job was whole, then onJobEnded.
    void postJobEnd(bool whole);
    // Writes the held sound, finishes and closes the slot's files (of either format), and
    // writes their manifest unless they are to be deleted (`keep` false). Receiver thread.
    void closeChannelFiles(int slot, bool keep = true);
    // The slot's files are closed: the manifest beside them lists them (any file format adds
    // its finished files here). With `keep` false the slot gets none, and one of that name goes:
    // its files are deleted or made anew.
    void channelFilesFinished(int slot, const std::vector<std::string>& files, bool keep);
    // Creates the slot's files in the job's format. False, with file_error set, when they
    // cannot be. Receiver thread.
    bool openChannelFiles(int slot);
    // True while the slot's files (of either format) are open. Receiver thread.
    bool channelFilesOpen(int slot) const;
    // The MP4 path of a frame: the access unit at its stream time, and a subtitle at every
    // new second. False when the frame was refused. Receiver thread.
    bool writeVideoMp4(int slot, const uint8_t* data, size_t length, bool key);
    // The session ended without finishing the job: its text, and which channel was cut.
    void failJob();
    // Marks the chosen slots the DVR does not have and says so once. Comm thread, after login.
    void skipMissingChannels(int n);
    void probeSize(int slot, const uint8_t* data, size_t length, VideoCodec codec);
    // Clears the slot's bit of m_openFiles and wakes the sender. Receiver thread.
    void filesClosed(int slot);
    // Sleeps until wakeSender, the steady clock's `untilMs`, or a cancel (seen within 100 ms).
    // True when woken. Sender thread.
    bool waitForWake(int64_t untilMs);
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_woken = false;  // --- Protected by m_wakeLock
    BackupOutlets m_out;
    ThreadRef BackupCommThread{"BackupCommProc"};
    ThreadRef RTPRecvThread{"RTPRecvTProc"};
    ThreadRef RTPSendThread{"RTPSendTProc"};
    // Receiver only: stream time not yet matched by AVI frames, per slot, in microseconds.
    std::array<int64_t, kMaxSlots> m_pendingMicros{};
    std::vector<uint8_t> m_frame;  // receiver only: the frame being written
    mutable std::mutex m_outcomeLock;
    std::array<std::string, kMaxSlots> m_outcomeWhy;  // --- Protected by m_outcomeLock
    struct SlotAudio {
        std::vector<uint8_t> held;  // sound since the last audio chunk
        uint64_t written = 0;       // sound bytes in the file, silence included
    };
    std::array<SlotAudio, kMaxSlots> m_slotAudio;  // receiver only
    // The channels' manifests, written off the receiver; drained before a job makes files again
    // (onSessionReset) and when the dialog goes.
    ManifestWriter m_manifests;
    // The open MP4 file of each slot of an MP4 job, and the stream second of its last
    // subtitle (-1: none yet). Receiver only.
    std::array<std::unique_ptr<Mp4Writer>, kMaxSlots> m_mp4;
    std::array<int64_t, kMaxSlots> m_mp4Second{};
    struct Timing {
        bool havePrev = false;    // a written frame of this backup set prevTs
        uint32_t prevTs = 0;      // RTP time stamp of the previous frame
        int64_t intervalUs = 0;   // of the frame being collected
        int64_t totalUs = 0;      // stream time since the slot's first frame
        bool openedHere = false;  // this session created the slot's files
        bool started = false;     // the DVR accepted the slot and no stop reply came yet
        // The last sender report: its DVR time in 90 kHz ticks and its RTP time stamp, which
        // place every frame on the DVR's clock.
        bool haveReport = false;
        int64_t reportTicks = 0;
        uint32_t reportTs = 0;
    };
    std::array<Timing, kMaxSlots> m_timing{};  // receiver only
};

}  // namespace zaq
