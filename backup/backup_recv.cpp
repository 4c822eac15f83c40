// The backup policy of the receive loop: opens and closes a channel's files on the DVR's
// backup replies, takes the recording time from the sender reports, collects audio, and hands
// every complete video frame to the per-frame handling (backup_payload.cpp).
#include <algorithm>
#include <cstring>

#include "backup/BackupDialog.h"
#include "backup/backup_writer.h"
#include "base/cancel.h"
#include "base/log.h"
#include "protocol/command_block.h"
#include "protocol/wire.h"

namespace zaq {
namespace {

constexpr uint32_t kEndMarker = 0x73746174;  // "stat" in the NTP seconds word: no more data
constexpr int64_t kVideoTicksPerSecond = 90000;
// A frame that ends this close to the range's end reaches it: time stamps of a rate that does
// not divide the 90 kHz clock are rounded down.
constexpr int64_t kRangeEndSlackTicks = 90;

}  // namespace

int64_t BackupDialog::frameIntervalMicros(uint32_t previous, uint32_t current) {
    // A step back of the time stamp (a new recording, a restarted clock) stands for no time
    // at all, and a jump for at most kMaxFrameIntervalMs; the difference is taken modulo 2^32,
    // so a clock that wraps still steps forward.
    const int32_t ticks = int32_t(current - previous);
    if (ticks < 0) return 0;
    return std::min<int64_t>(int64_t(ticks) * 100 / 9, int64_t(kMaxFrameIntervalMs) * 1000);
}

void BackupDialog::resetReceiver() {
    std::lock_guard<std::recursive_mutex> lock(m_bufferLock);
    m_audioBuffer.release();
    for (auto& b : m_stBuffer)
        b.release();
    m_timing = {};
}

void BackupDialog::RTPRecvTProc() {
    resetReceiver();
    runRecvLoop();
    for (int s = 0; s < kMaxSlots; ++s)
        closeChannelFiles(s);
    m_openFiles = 0;
    wakeSender();
    sleepUnlessCancelled(1000);
    resetReceiver();
    // The session's frame areas go back until the next one.
    releaseFrameAreas();
    m_frame = {};
    zlog("End RTPRecvTProc");
}

void BackupDialog::playRule(int n) {
    m_connect_success = 0;
    startRTPSendThread();
}

void BackupDialog::onReply(int slot, int code, int result, const uint8_t* body, size_t length) {
    switch (code) {
        case MSG_RTSP_STORLOGINFO:
            GET_PARAMETER(slot, ASK_BACKUP);
            zlog("MSG_RTSP_STORLOGINFO1 m_ch = %d error_code = %d \n", m_ch[slot], result);
            break;
        case REPLY_BACKUP:
            onBackupReply(slot);
            zlog("REPLY_BACKUP m_ch[%02d] packet_size[%u]", m_ch[slot],
                 wire::le32At(body, length, cmdblock::kLengthAt));
            break;
        default:
            break;
    }
}

void BackupDialog::onBackupReply(int slot) {
    Timing& timing = m_timing[size_t(slot)];
    if (backupCmd(slot) == 1) {
        if (openChannelFiles(slot)) {
            // A manifest of an earlier backup by these names would vouch for files that are
            // no longer there, should this one never finish.
            channelFilesFinished(slot, {m_backupParam[slot].BackupFileName1}, false);
            m_slotAudio[size_t(slot)] = {};
            timing = {};
            timing.openedHere = true;
            timing.started = true;
            m_pendingMicros[slot] = 0;
            m_rangeWritten[size_t(slot)] = false;
            m_openFiles.fetch_or(1u << slot);
            setBackupCmd(slot, 2);
            BackupStateMassege(BACKUP_STATE_START, slot, 0);
        } else {
            // No file to write into: the channel is stopped at once.
            zlog("REPLY_BACKUP[%02d] files cannot be created", slot);
            endChannel(slot, ChannelOutcome::FileError);
            sendBackupCmd(slot, 0);
        }
    } else if (backupCmd(slot) == 0 && timing.started) {
        // Only a channel that ran reports its stop: the stop requests that close the job go
        // to every slot, and their replies must not bury "BACKUP COMPLATE".
        timing.started = false;
        closeChannelFiles(slot);
        // A channel that ended short of its range keeps saying so.
        const ChannelOutcome o = outcome(slot);
        if (o == ChannelOutcome::None || wholeOutcome(o))
            BackupStateMassege(BACKUP_STATE_STOP, slot, 0);
        else
            postStatus(shortfallLine(slot));
        filesClosed(slot);
    }
}

void BackupDialog::onVideoRtcp(int slot, const uint8_t* pkt, size_t length) {
    if (length < 16) return;
    // Sender report: NTP seconds at 8, fraction at 12.
    tBACKUP_PARAM& p = m_backupParam[slot];
    const uint32_t word = wire::rdBE32(pkt + 8);
    const uint32_t seconds = word - kNtpToUnix;
    if (word == kEndMarker) {
        Timing& timing = m_timing[size_t(slot)];
        if (p.backup_FrameCount == 0 && timing.openedHere) {
            closeChannelFiles(slot, false);
            BackupDeleteFile(p, slot);
            timing.openedHere = false;
            endChannel(slot, ChannelOutcome::NoData);
            BackupStateMassege(BACKUP_STATE_NODATA, slot, 0);
            filesClosed(slot);
        }
        zlog("RTCP1 ch[%d=%d] rtcp[%02x:%02x:%02x:%02x]", slot, int32_t(seconds), pkt[8], pkt[9],
             pkt[10], pkt[11]);
    }
    p.tv.tv_sec = int64_t(int32_t(seconds));
    p.tv.tv_usec = int32_t(wire::rdBE32(pkt + 12));
    if (word != kEndMarker && length >= 20) {
        // RTP time stamp at 16: the same instant on the video clock.
        Timing& timing = m_timing[size_t(slot)];
        timing.haveReport = true;
        timing.reportTicks =
            int64_t(int32_t(seconds)) * kVideoTicksPerSecond +
            int64_t((uint64_t(wire::rdBE32(pkt + 12)) * kVideoTicksPerSecond) >> 32);
        timing.reportTs = wire::rdBE32(pkt + 16);
    }
}

void BackupDialog::filesClosed(int slot) {
    m_openFiles.fetch_and(~(1u << slot));
    wakeSender();
}

void BackupDialog::onFrameStart(int slot, uint32_t timeStamp) {
    Timing& timing = m_timing[size_t(slot)];
    timing.intervalUs = 0;
    if (timing.havePrev) timing.intervalUs = frameIntervalMicros(timing.prevTs, timeStamp);
    timing.prevTs = timeStamp;
    timing.havePrev = true;
}

void BackupDialog::onFrame(int slot, RecvSlot& rs, int count) {
    tBACKUP_PARAM& p = m_backupParam[slot];
    Timing& timing = m_timing[size_t(slot)];
    if (!channelFilesOpen(slot)) {
        // Not running (before the DVR's accept or after the stop): the next written frame
        // starts the time line afresh.
        timing.havePrev = false;
        return;
    }
    if (lengthCheck(slot, 0)) return;
    timing.totalUs += timing.intervalUs;
    m_pendingMicros[slot] += timing.intervalUs;
    p.Total_Interval = uint32_t(timing.totalUs / 1000);
    rtpPayloadTProc2(slot, m_buffer_mgr[slot].payload_queue.payload_buffer, count,
                     rs.assembly.get());
    // A frame that lasts to the range's end (on the DVR's clock, through the last sender
    // report) is the range's last: the sender need not wait for the DVR to fall quiet.
    if (timing.haveReport && !m_rangeWritten[size_t(slot)]) {
        const int64_t frameEnd = timing.reportTicks + int32_t(timing.prevTs - timing.reportTs) +
                                 timing.intervalUs * kVideoTicksPerSecond / 1000000;
        if (frameEnd + kRangeEndSlackTicks >= int64_t(p.end_time) * kVideoTicksPerSecond) {
            m_rangeWritten[size_t(slot)] = true;
            wakeSender();
        }
    }
}

}  // namespace zaq
