// The backup window's controller: job parameters, channel mask, destination folder, Start and
// Close, and the state messages the session threads post.
#include "backup/BackupDialog.h"

#include <sys/stat.h>

#include <QStandardPaths>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "backup/mp4_writer.h"
#include "base/log.h"
#include "protocol/dvr_time.h"

namespace zaq {
namespace {

// Folder texts longer than this leave no room for "/[CHnn]HH_mm_ss.avi" in a 260-byte path.
constexpr size_t kMaxFolderBytes = 242;

// A missing key gives an empty text, which atol and atoll below read as 0.
std::string valueOf(const LoginInfoMap& info, const char* key) {
    auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
}

}  // namespace

// The manifest writer reports a failed checksum file through this callback with its path and an
// errno value; only the part after the last '/' is shown, followed by the system's text for the
// error.
BackupDialog::BackupDialog(MainQueue& queue)
    : SessionCore(queue), m_manifests([this](const std::string& manifest, int err) {
          // The files are whole; only the proof that they are unchanged is missing, and the
          // operator must not count on it.
          const size_t slash = manifest.rfind('/');
          postStatus("Checksums not written: " +
                     (slash == std::string::npos ? manifest : manifest.substr(slash + 1)) + ": " +
                     std::strerror(err));
      }) {}

BackupDialog::~BackupDialog() {
    detachFromMain();
    endSession();
}

void BackupDialog::endSession() {
    BackupCommThread.stop();  // its end stops the sender and the receiver as well
    endSessionThreads();
}

// Fills the format list, preselects AVI and reads the mask from the new check boxes, so
// SelectChnnalMASK matches what the window shows.
void BackupDialog::setOutlets(const BackupOutlets& outlets) {
    m_out = outlets;
    if (m_out.fileFormat) {
        m_out.fileFormat->setItems(formatNames());
        m_out.fileFormat->selectItem(int(BackupFormat::Avi));
    }
    SelectChnnalMASK = ChannelMaskGet();
}

const std::vector<std::string>& BackupDialog::formatNames() {
    static const std::vector<std::string> names = {"AVI with SAMI subtitles",
                                                   "MP4 with time subtitles"};
    return names;
}

void BackupDialog::reset() {
    // Every later use checks its outlet for null, so after a reset the widget updates become
    // no-ops.
    m_out = BackupOutlets{};
}

// Absent dates and port become 0. The default folder is set last because it is built from m_ip and
// the start date just read.
void BackupDialog::LoginInfo(const LoginInfoMap& info) {
    m_ip = valueOf(info, "IP");
    m_port = std::atol(valueOf(info, "PORT").c_str());
    m_id = valueOf(info, "ID");
    m_pw = valueOf(info, "PASS");
    if (m_out.startTime)
        m_out.startTime->setDateValue(std::atoll(valueOf(info, "StartDate").c_str()));
    if (m_out.endTime) m_out.endTime->setDateValue(std::atoll(valueOf(info, "EndDate").c_str()));
    BackupDirectoryDefaultSet();
    zlog("LoginInfo [%s][%ld][%s][%s]", m_ip.c_str(), long(m_port), m_id.c_str(), m_pw.c_str());
}

namespace {
// Set and read on the main thread only.
std::string& backupRoot() {
    static std::string root;
    return root;
}
}  // namespace

void BackupDialog::setBackupRoot(const std::string& folder) {
    backupRoot() = folder;
}

void BackupDialog::BackupDirectoryDefaultSet() {
    std::filesystem::path path = backupRoot();
    // With no root set, the documents folder's ZAQ_client/Backup is used; either way the DVR
    // address and the start day follow as two more levels.
    if (path.empty()) {
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
        path /= "ZAQ_client";
        path /= "Backup";
    }
    int64_t start = m_out.startTime ? m_out.startTime->dateValue() : 0;
    path /= m_ip;
    path /= formatDvrTime(start, "%Y-%m-%d");
    // The text field changes only when the folder exists or could be made; otherwise it keeps its
    // earlier text.
    if (DirectoryCreate(path.string()) && m_out.filePath) m_out.filePath->setText(path.string());
    zlog("BackupDirectoryDefaultSet path[%s]", path.c_str());
}

bool BackupDialog::DirectoryCreate(const std::string& path) {
    std::error_code ec;
    // True for any existing path, even a file. Errors land in `ec` rather than throwing; an empty
    // path is always refused.
    if (!path.empty() && std::filesystem::exists(path, ec)) return true;
    if (!path.empty() && std::filesystem::create_directories(path, ec)) return true;
    zlog("DirectoryCreate fail path[%s]", path.c_str());
    return false;
}

void BackupDialog::BackupDirectoryGet() {
    if (!m_out.folderChooser) return;
    auto chosen = m_out.folderChooser->chooseFolder(m_out.filePath ? m_out.filePath->text() : "");
    // A cancelled chooser leaves the folder text unchanged.
    if (!chosen) return;
    zlog("BackupDirectoryGet[%s]", chosen->c_str());
    if (m_out.filePath) m_out.filePath->setText(*chosen);
}

void BackupDialog::ChannelSelectCheckBoxPressed(int tag) {
    // Tag -1 is the all-channels box; its state is copied to each channel box whose tag is a valid
    // slot.
    if (tag == -1 && m_out.allChannels) {
        const bool on = m_out.allChannels->state();
        for (CheckBoxOutlet* box : m_out.channels) {
            if (box && box->tag() >= 0 && box->tag() < kMaxSlots) box->setState(on);
        }
    }
    SelectChnnalMASK = ChannelMaskGet();
}

uint64_t BackupDialog::ChannelMaskGet() const {
    uint64_t mask = 0;
    for (const CheckBoxOutlet* box : m_out.channels) {
        if (!box) continue;
        int t = box->tag();
        // Each checked box sets the bit of its tag: boxes 0 and 2 checked give 0b101, that is 5.
        if (t >= 0 && t < kMaxSlots && box->state()) mask |= uint64_t(1) << t;
    }
    return mask;
}

bool BackupDialog::ChannelMaskState(uint64_t slot) const {
    // `% 64` keeps the shift within the 64 bits of the mask.
    return (SelectChnnalMASK.load() >> (slot % 64)) & 1;
}

void BackupDialog::BackupSatartButtonPressed() {
    const std::string folder = m_out.filePath ? m_out.filePath->text() : std::string();
    // The folder and the start time as HH_MM_SS are stored before the checks, so a refused start
    // still leaves them copied.
    copyText(m_dvr_BackupFilePath, folder.c_str());
    int64_t start = m_out.startTime ? m_out.startTime->dateValue() : 0;
    copyText(m_dvr_BackupFileName, formatDvrTime(start, "%H_%M_%S").c_str());
    // A job that cannot write its files is not started: the operator is told why instead.
    if (folder.size() > kMaxFolderBytes) {
        BackupMassegeLabelTextChange("The folder path is too long (242 bytes at most)");
        return;
    }
    if (folder.empty()) {
        BackupMassegeLabelTextChange("Choose a folder for the backup");
        return;
    }
    if (!DirectoryCreate(folder)) {
        BackupMassegeLabelTextChange("Cannot create the folder " + folder);
        return;
    }
    BackupMassegeLabelTextChange("Backup Start");
    // Disabled so a second press cannot start another job; Close, or a job that ends short,
    // enables it again.
    if (m_out.startButton) m_out.startButton->setEnabled(false);
    startBackupCommThread();
}

void BackupDialog::BackupCloseButtonPressed() {
    if (m_out.startButton) m_out.startButton->setEnabled(true);
    if (onCloseRequested) onCloseRequested();
}

void BackupDialog::startBackupCommThread() {
    begin_time = m_out.startTime ? m_out.startTime->dateValue() : 0;
    end_time = m_out.endTime ? m_out.endTime->dateValue() : 0;
    // Any selection other than the MP4 entry, or no format box at all, means AVI.
    m_format = m_out.fileFormat && m_out.fileFormat->selectedIndex() == int(BackupFormat::Mp4)
                   ? BackupFormat::Mp4
                   : BackupFormat::Avi;
    stopBackupCommThread();
    // The previous session must be gone before the slots are prepared again; its comm thread
    // ends the sender and the receiver on its way out.
    BackupCommThread.stop();
    RTPSendThread.stop();
    RTPRecvThread.stop();
    closeSockets();
    m_isConnected = 0;
    BackupCommThread.start([this] { BackupCommProc(); });
}

void BackupDialog::stopBackupCommThread() {
    // Only asks: the comm thread notices within 0.5 s and closes the sockets, which ends the
    // sender and the receiver. The destructor joins all three.
    if (auto t = BackupCommThread.get()) t->cancel();
}

std::string BackupDialog::stateText(int64_t type, int64_t slot, int64_t v) {
    char text[64];
    // Slots are shown from 1 with two digits: a WORK state for slot 2 at 40 reads "Channel[03]
    // WORK 40%". An unknown type gives an empty text.
    const long ch = long(slot + 1);
    switch (type) {
        case BACKUP_STATE_START:
            std::snprintf(text, sizeof text, "Channel[%02ld] START %ld%%", ch, long(v));
            break;
        case BACKUP_STATE_WORK:
            std::snprintf(text, sizeof text, "Channel[%02ld] WORK %ld%%", ch, long(v));
            break;
        case BACKUP_STATE_STOP:
            std::snprintf(text, sizeof text, "Channel[%02ld] STOP", ch);
            break;
        case BACKUP_STATE_NODATA:
            std::snprintf(text, sizeof text, "Channel[%02ld] NODATA", ch);
            break;
        case BACKUP_STATE_FULL:
            std::snprintf(text, sizeof text, "Channel[%02ld] Data Full", ch);
            break;
        case BACKUP_STATE_COMPLATE:
            std::snprintf(text, sizeof text, "BACKUP COMPLATE");
            break;
        default:
            text[0] = 0;
            break;
    }
    return text;
}

void BackupDialog::BackupStateMassege(int64_t type, int64_t slot, int64_t value) {
    // A negative value is shown as 0. Only START, WORK and the completion state move the progress
    // bar, and its update is posted ahead of the label's.
    const int64_t v = value < 0 ? 0 : value;
    std::string line = stateText(type, slot, v);
    if (type == BACKUP_STATE_START || type == BACKUP_STATE_WORK || type == BACKUP_STATE_COMPLATE) {
        char number[32];
        std::snprintf(number, sizeof number, "%ld", long(v));
        postToMain(
            [this, text = std::string(number)] { BackupProgressIndicatorValueChange(text); });
    }
    postToMain([this, line = std::move(line)] { BackupMassegeLabelTextChange(line); });
}

void BackupDialog::postStatus(std::string line) {
    postToMain([this, line = std::move(line)] { BackupMassegeLabelTextChange(line); });
}

bool BackupDialog::jobWhole() const {
    return jobShortfall().empty();
}

std::string BackupDialog::jobShortfall() const {
    std::string text;
    // Trace: with channels 2 and 5 chosen, 2 cut at 40% and 5 never begun, the text is
    // "Channel[02] 40% (the connection was lost), Channel[05] not backed up".
    const uint64_t chosen = m_chosen;
    for (int s = 0; s < kMaxSlots; ++s) {
        // Channels not chosen, and channels whose outcome counts as whole, add nothing.
        if (!((chosen >> s) & 1) || wholeOutcome(outcome(s))) continue;
        char line[48];
        if (outcome(s) == ChannelOutcome::None) {
            std::snprintf(line, sizeof line, "Channel[%02d] not backed up", s + 1);
        } else {
            std::snprintf(line, sizeof line, "Channel[%02d] %d%%", s + 1,
                          m_progress[size_t(s)].load());
        }
        std::string why;
        {
            // The reason texts are written by endChannel under this lock, so each is copied out
            // while holding it.
            std::lock_guard<std::mutex> lock(m_outcomeLock);
            why = m_outcomeWhy[size_t(s)];
        }
        if (!text.empty()) text += ", ";
        text += line;
        if (!why.empty()) text += " (" + why + ")";
    }
    return text;
}

std::string BackupDialog::shortfallLine(int slot) const {
    std::string why;
    {
        std::lock_guard<std::mutex> lock(m_outcomeLock);
        why = m_outcomeWhy[size_t(slot)];
    }
    char head[48];
    // Full reuses the "Data Full" state text; a write error shows just its reason after the
    // channel; any other outcome also gives the percent reached.
    switch (outcome(slot)) {
        case ChannelOutcome::Full:
            return stateText(BACKUP_STATE_FULL, slot, 0);
        case ChannelOutcome::FileError:
            std::snprintf(head, sizeof head, "Channel[%02d] ", slot + 1);
            break;
        default:
            std::snprintf(head, sizeof head, "Channel[%02d] STOPPED AT %d%%: ", slot + 1,
                          m_progress[size_t(slot)].load());
            break;
    }
    return head + why;
}

void BackupDialog::endChannel(int slot, ChannelOutcome why, bool say) {
    int none = int(ChannelOutcome::None);
    // Only the first outcome set for a slot counts: once it is no longer None, later calls return
    // here and change nothing.
    if (!m_outcome[size_t(slot)].compare_exchange_strong(none, int(why))) return;
    std::string text;
    switch (why) {
        case ChannelOutcome::EndedEarly:
            text = "no data from the DVR for 10 s";
            break;
        case ChannelOutcome::NoReply:
            text = "the DVR did not start sending it";
            break;
        case ChannelOutcome::Cut:
            text = "the connection was lost";
            break;
        case ChannelOutcome::Full:
            text = "Data Full";
            break;
        case ChannelOutcome::FileError: {
            const tBACKUP_PARAM& p = m_backupParam[slot];
            char buf[128];
            // The reason names only the file's last path part and the system's text for the error
            // code the channel recorded.
            text = "cannot write " + std::filesystem::path(p.file_error_name).filename().string() +
                   ": " + strerror_r(p.file_error, buf, sizeof buf);
            break;
        }
        default:
            break;
    }
    {
        std::lock_guard<std::mutex> lock(m_outcomeLock);
        m_outcomeWhy[size_t(slot)] = text;
    }
    zlog("Backup channel[%02d] ended: %d", slot, int(why));
    // A channel that ended whole, or whose caller reports it another way (say false), posts no
    // line of its own.
    if (say && !wholeOutcome(why)) postStatus(shortfallLine(slot));
}

void BackupDialog::finishJob(int n) {
    // Set before waiting, so the flag is already true while the checksums are still being written.
    m_jobComplete = true;
    // The job is done once the last channel's manifest is written too: hashing a large file
    // takes seconds, and an operator who closes the window at "BACKUP COMPLATE" must not wait
    // for it nor go without it.
    if (m_manifests.busy()) {
        postStatus("Writing checksums...");
        m_manifests.waitIdle();
    }
    const bool whole = jobWhole();
    if (whole)
        BackupStateMassege(BACKUP_STATE_COMPLATE, n, 100);
    else
        postStatus("BACKUP INCOMPLETE: " + jobShortfall());
    postJobEnd(whole);
}

void BackupDialog::postJobEnd(bool whole) {
    postToMain([this, whole] {
        // Only a job that fell short enables Start again; after a whole job the button stays off
        // until Close.
        if (!whole && m_out.startButton) m_out.startButton->setEnabled(true);
        if (onJobEnded) onJobEnded(whole);
    });
}

void BackupDialog::failJob() {
    std::string line = errorString();
    if (line.empty()) line = "Connection Failed";
    const int cur = m_get_StartBackupChannel;
    // Only a channel that was being written was cut; one still waiting was not backed up.
    if (cur >= 0 && cur < kMaxSlots && backupCmd(cur) == 2 &&
        outcome(cur) == ChannelOutcome::None) {
        endChannel(cur, ChannelOutcome::Cut, false);
        char tail[48];
        std::snprintf(tail, sizeof tail, ": Channel[%02d] cut at %d%%", cur + 1,
                      m_progress[size_t(cur)].load());
        line += tail;
    }
    postStatus(line);
    postJobEnd(false);
}

void BackupDialog::skipMissingChannels(int n) {
    std::string list;
    for (int s = n; s < kMaxSlots; ++s) {
        // Only channels still waiting (cmd 1) at or above the DVR's count n are skipped.
        if (backupCmd(s) != 1) continue;
        setBackupCmd(s, 0);
        m_outcome[size_t(s)] = int(ChannelOutcome::NotOnDvr);
        // Runs of neighbours read as one range: "Channel[09]-[16]".
        char item[32];
        // Trace with n = 8 and slots 8 to 15 waiting: slot 8 adds "Channel[09]", slots 9 to 14 add
        // nothing, slot 15 adds "-[16]".
        const bool follows = s > n && m_outcome[size_t(s - 1)] == int(ChannelOutcome::NotOnDvr);
        const bool followed = s + 1 < kMaxSlots && backupCmd(s + 1) == 1;
        if (!follows)
            std::snprintf(item, sizeof item, "%sChannel[%02d]", list.empty() ? "" : ", ", s + 1);
        else if (!followed)
            std::snprintf(item, sizeof item, "-[%02d]", s + 1);
        else
            item[0] = 0;
        list += item;
    }
    // The backup restarts from the lowest waiting channel below n, or from kMaxSlots when none
    // waits.
    int first = kMaxSlots;
    for (int s = 0; s < n && first == kMaxSlots; ++s)
        if (backupCmd(s) == 1) first = s;
    m_get_StartBackupChannel = first;
    if (list.empty()) return;
    char head[64];
    std::snprintf(head, sizeof head, "This DVR has %d channels; skipped: ", n);
    zlog("%s%s", head, list.c_str());
    postStatus(head + list);
}

void BackupDialog::BackupMassegeLabelTextChange(const std::string& text) {
    if (m_out.message) m_out.message->setText(text);
}

void BackupDialog::BackupProgressIndicatorValueChange(const std::string& text) {
    if (m_out.progress) m_out.progress->setValue(double(std::atol(text.c_str())));
}

int32_t BackupDialog::backupCmd(int slot) {
    // The per-slot lock keeps a read from seeing the command half-way through a change by
    // setBackupCmd.
    std::lock_guard<std::mutex> lock(m_sendLock[slot]);
    return m_backupParam[slot].cmd;
}

void BackupDialog::setBackupCmd(int slot, int32_t cmd) {
    std::lock_guard<std::mutex> lock(m_sendLock[slot]);
    m_backupParam[slot].cmd = cmd;
}

// The command is stored first so the request built for this slot carries it; the result is
// whatever GET_PARAMETER returns.
int BackupDialog::sendBackupCmd(int slot, int32_t cmd) {
    setBackupCmd(slot, cmd);
    return GET_PARAMETER(slot, ASK_BACKUP);
}

}  // namespace zaq
