// The backup receiver's parse step on slot 0: the handshake replies, the backup replies that
// open and close the channel's files, sender reports with the end marker, audio and video
// frames written into the files. Input: fuzz::LoopHead (bit 2: the slot waits for the DVR's
// accept, so a backup reply opens its files; bit 3: the picture size is already known, as it is
// after a channel's first key frame, so no frame is trial-decoded), then the reads as records.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "backup/BackupDialog.h"
#include "backup/backup_writer.h"
#include "base/MainQueue.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/recv_feed.h"
#include "tests/fuzz/recv_session.h"

namespace {

// The files of slot 0.
const std::string& fileStem() {
    static const std::string stem = zaq::fuzz::scratchFolder() + "/CH01";
    return stem;
}

}  // namespace

// The one dialog of the run, reused from input to input as the backup window's controller is
// from job to job: building one per input costs more than its parse.
class FuzzBackupDialog : public zaq::fuzz::LoopHolder, public zaq::BackupDialog {
  public:
    FuzzBackupDialog() : BackupDialog(loop) {}
    using BackupDialog::onSessionReset;
    using BackupDialog::resetSession;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zaq;
    fuzz::quietLog();
    // The size probe decodes the first key frame with FFmpeg, which reports every broken one.
    if (!std::getenv("ZAQ_FUZZ_LOG")) av_log_set_level(AV_LOG_QUIET);
    fuzz::LoopHead head;
    if (!fuzz::readHead(data, size, &head)) return 0;
    static FuzzBackupDialog* dialog = new FuzzBackupDialog;  // never destroyed: it holds the sink
    dialog->begin_time = 1700000000;
    dialog->end_time = dialog->begin_time + 3600;
    dialog->resetSession(KIND_BACKUP);
    dialog->onSessionReset();
    dialog->m_last_errno = 0;
    dialog->m_payload_type = 0;
    dialog->setErrorString("");
    fuzz::prepareSlot0(*dialog, head);
    // As the comm thread leaves the slots: a backup of one hour (nothing chosen in the mask),
    // slot 0 chosen when bit 2 says.
    tBACKUP_PARAM& p = dialog->m_backupParam[0];
    p.BackupFileName1 = fileStem() + ".avi";
    p.BackupFileName2 = fileStem() + ".smi";
    if (head.extra2) {
        p.AVI_width = 704;
        p.AVI_height = 480;
    }
    if (head.extra) {
        dialog->setBackupCmd(0, 1);
        p.tv.tv_sec = -1;
    }

    // One receive buffer for the whole run: a new one per input costs more than its parse.
    static RecvSlot* rs = new RecvSlot;
    fuzz::resetRecvSlot(*rs);
    dialog->resetReceiver();
    fuzz::feedReads(*rs, fuzz::splitRecords(data, size),
                    [&](RecvSlot& slot) { return dialog->parseSlot(0, slot, head.connections); });

    BackupCloseOutputFile(p, 0);
    BackupDeleteFile(p, 0);
    // The status lines the parse posted run as the window's event loop would run them.
    bool drained = false;
    dialog->loop.post([&drained] { drained = true; });
    dialog->loop.runUntilTrue([&drained] { return drained; }, std::chrono::seconds(5));
    return 0;
}
