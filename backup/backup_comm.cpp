// The backup comm thread: copies the job's connection fields, connects through the session
// core (which resets the slots; the job's own per-slot state is prepared in onSessionReset),
// starts the receiver and watches until it is cancelled or the session fails; then it ends
// the sender and the receiver and closes every socket.
#include <sys/socket.h>

#include <cstdio>

#include "backup/BackupDialog.h"
#include "base/cancel.h"
#include "base/log.h"

namespace zaq {

void BackupDialog::shutdownAllSockets() {
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        int sock = m_socks[slot];
        if (sock != -1) shutdown(sock, SHUT_RDWR);
    }
}

void BackupDialog::endSessionThreads() {
    // The sender and the receiver still use the sockets: wake them with a shutdown, wait for
    // both (the receiver finishes the open files), and only then give the descriptors back.
    if (auto t = RTPSendThread.get()) t->cancel();
    if (auto t = RTPRecvThread.get()) t->cancel();
    shutdownAllSockets();
    RTPSendThread.stop();
    RTPRecvThread.stop();
    closeSockets();
}

void BackupDialog::onSessionReset() {
    // The files this job makes may carry the names of files whose manifest is still hashed.
    m_manifests.waitIdle();
    uint64_t chosen = 0;
    for (int s = 0; s < kMaxSlots; ++s) {
        m_outcome[size_t(s)] = int(ChannelOutcome::None);
        m_progress[size_t(s)] = 0;
        m_mediaPackets[size_t(s)] = 0;
        m_rangeWritten[size_t(s)] = false;
        {
            std::lock_guard<std::mutex> lock(m_outcomeLock);
            m_outcomeWhy[size_t(s)].clear();
        }
        m_pendingMicros[s] = 0;
        tBACKUP_PARAM& p = m_backupParam[s];
        p.begin_time = int32_t(begin_time);
        p.end_time = int32_t(end_time);
        p.total_time = p.end_time - p.begin_time;
        p.backup_type = 0;
        p.connection_id = s;
        if (ChannelMaskState(uint64_t(s))) {
            setBackupCmd(s, 1);
            p.tv.tv_sec = -1;
            chosen |= uint64_t(1) << s;
        }
        char name[3 * kTextSize];
        const bool mp4 = m_format == BackupFormat::Mp4;
        std::snprintf(name, sizeof name, "%s/[CH%02d]%s.%s", m_dvr_BackupFilePath, s + 1,
                      m_dvr_BackupFileName, mp4 ? "mp4" : "avi");
        p.BackupFileName1 = name;
        std::snprintf(name, sizeof name, "%s/[CH%02d]%s.smi", m_dvr_BackupFilePath, s + 1,
                      m_dvr_BackupFileName);
        // An MP4 file holds its subtitles itself.
        p.BackupFileName2 = mp4 ? std::string() : std::string(name);
    }
    m_chosen = chosen;
    // With nothing chosen the job is complete at once.
    m_get_StartBackupChannel = kMaxSlots;
    for (int s = 0; s < kMaxSlots; ++s) {
        if (m_backupParam[s].cmd == 1) {
            m_get_StartBackupChannel = s;
            break;
        }
    }
    zlog("iN[%d] begin[%d] end[%d][%s]", int(m_get_StartBackupChannel), int(begin_time),
         int(end_time), m_dvr_BackupFileName);
    m_jobDone = false;
    m_jobComplete = false;
    m_openFiles = 0;
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        m_woken = false;
    }
}

void BackupDialog::onConnectFailed() {
    closeSockets();
    if (!currentThreadCancelled()) failJob();
}

void BackupDialog::BackupCommProc() {
    copyText(m_dvr_addr, m_ip.c_str());
    copyText(m_dvr_id, m_id.c_str());
    copyText(m_dvr_pwd, m_pw.c_str());
    m_dvr_port = int32_t(m_port);
    zlog("BackupCommProc start [%s][%d][%s][%s]", m_dvr_addr, int(m_dvr_port), m_dvr_id, m_dvr_pwd);
    if (!connectSession(KIND_BACKUP)) return;

    startRTPRecvThread();
    m_isConnected = 1;

    // A session that broke under the user says so, as a failed connect does.
    const bool broke = waitWhileSessionLives() && !m_jobComplete;
    if (broke && errorString().empty()) setErrorString("Connection Failed");
    endSessionThreads();
    // The receiver has finished the files: now the window may say what was cut.
    if (broke) failJob();
    zlog("End BackupCommThread!");
}

}  // namespace zaq
