// The playback session's life: connect, the comm thread, the connected hand-over, disconnect
// and close.
#include "playback/SearchDialog.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/cancel.h"
#include "base/log.h"
#include "playback/play_codes.h"

namespace zaq {

struct SearchDialog::PlainSet {
    PlainText currPlaySpeed{"Stopped"}, selectTime{"00:00:00"}, startTime, endTime;
    PlainButton goBack{"Go"}, play{"pause", "play"}, rew{"REW"}, ff{"FF"}, reverseFrame{"<|"},
        fowardFrame{"|>"}, startTimeButton{"Start"}, endTimeButton{"End"}, backupButton{"Backup"};
    PlainSlider slider;
    PlainBox backupBox;
    PlainChoice channelCombo;
};

SearchDialog::SearchDialog(MainQueue& queue, const SearchOutlets& o,
                           std::function<int64_t()> wallClock)
    : Main_Dialog(queue, o.live),
      m_plainSearch(std::make_unique<PlainSet>()),
      m_calenda(queue, std::move(wallClock)) {
    PlainSet& p = *m_plainSearch;
    m_textField_currPlaySpeed = o.currPlaySpeed ? o.currPlaySpeed : &p.currPlaySpeed;
    m_goBackButton = o.goBack ? o.goBack : &p.goBack;
    m_playButton = o.play ? o.play : &p.play;
    m_rewButton = o.rew ? o.rew : &p.rew;
    m_ffButton = o.ff ? o.ff : &p.ff;
    m_reverseFrameButton = o.reverseFrame ? o.reverseFrame : &p.reverseFrame;
    m_fowardFrameButton = o.fowardFrame ? o.fowardFrame : &p.fowardFrame;
    SearchTimeLineSlider = o.slider ? o.slider : &p.slider;
    SelectTimeTextField = o.selectTime ? o.selectTime : &p.selectTime;
    StartTimeTextField = o.startTime ? o.startTime : &p.startTime;
    EndTimeTextField = o.endTime ? o.endTime : &p.endTime;
    StartTimeButoon = o.startTimeButton ? o.startTimeButton : &p.startTimeButton;
    EndTimeButoon = o.endTimeButton ? o.endTimeButton : &p.endTimeButton;
    BackupButton = o.backupButton ? o.backupButton : &p.backupButton;
    BackupBox = o.backupBox ? o.backupBox : &p.backupBox;
    SearchChannelComboBox = o.channelCombo ? o.channelCombo : &p.channelCombo;
    m_searchShell = o.shell;
    m_calenda.setProgress(o.logDatePI);
}

SearchDialog::~SearchDialog() {
    // The session threads call this class's hooks: they end before any member goes.
    reset();
}

void SearchDialog::awakeFromNib(double calendarWidth, double calendarHeight) {
    Main_Dialog::awakeFromNib();
    // The playback window shows the playback time every half second instead of the clock.
    if (m_timer) m_timer->invalidate();
    m_timer = m_queue.scheduleTimer(std::chrono::milliseconds(500), [this] { searchTimerProc(); });
    for (auto& k : m_islive)
        k = KIND_PLAYBACK;

    SearchTimeLineSlider->setIntValue(0);
    SearchTimeLineSliderValueChacged();
    m_currPlaySpeed = PLAY_STOPPED;
    m_closeSearch = false;
    m_selCh = 0;
    m_AudioSelectChannel = 0;
    m_calenda.awakeFromNib(calendarWidth, calendarHeight);
    m_calenda.setParent(this);
    m_calenda.setEnabled(false);
    setGoBackEnabled(false);
    m_textField_currPlaySpeed->setText("Stopped");
    setPlayEnabled(false);
    setSpeedEnabled(false);
    setFrameEnabled(false);
    SearchChannelComboBoxItemChannelSet(0);
}

void SearchDialog::SearchChannelComboBoxItemChannelSet(int count) {
    // Playback always runs every channel: "All" is the choice that counts. Channel items
    // follow it for a count above 0 (the window loads with none).
    std::vector<std::string> items{"All"};
    for (int ch = 1; ch <= std::min(count, int(kMaxSlots)); ++ch)
        items.push_back("CH-" + std::to_string(ch));
    SearchChannelComboBox->setItems(items);
    SearchChannelComboBox->selectItem(0);
}

void SearchDialog::statusDisplay(const std::string& text) {
    postToMain([this, text] { m_textField_Time->setText(text); });
}

// --- Connect and disconnect

void SearchDialog::startSearchCommThread() {
    // Starting joins the previous comm thread first, so that the old session's thread never
    // runs beside the new session's sockets.
    searchCommThread.start([this] { searchCommProc(); });
}

void SearchDialog::startSearchRecvThread() {
    searchRecvThread.start([this] { searchRecvProc(); });
}

void SearchDialog::searchCommProc() {
    zlog("%s start", "searchCommProc");
    if (!connectSession(KIND_PLAYBACK)) return;

    int n = std::clamp(int(m_loginParam[0].max_channel), 1, int(kMaxSlots));
    startDecoderThreads(n);
    startRenderThread();
    startSearchRecvThread();
    audioInit();
    m_isConnected = 1;
    uint32_t generation = m_sessionGeneration;
    postToMain([this, generation] {
        if (generation != m_sessionGeneration || !m_isConnected) return;
        connectComplate();
        SearchConnectComplate();
    });

    // A broken session ends as a live one does: the posted disconnect stops the threads and
    // closes the sockets.
    if (watchSession("searchCommThread")) return;
    zlog("End searchCommThread!");
}

void SearchDialog::SearchConnectComplate() {
    m_textField_Time->setText("Connected");
    setGoBackEnabled(true);
    BackupDefaultSet();
    BackupBox->setHidden(false);
    m_calenda.setEnabled(true);
    m_calenda.setParent(this);
    m_calenda.requestLogDate();
    if (m_resume.pending) {
        // After the calendar's own reset, which the request above has just posted.
        postToMain([this] { resumePlayback(); });
    }
}

void SearchDialog::willReconnect() {
    m_resume.time = m_shownTime;
    m_resume.slider = m_selectTimeTag;
    m_resume.pauseTicks = 0;
}

void SearchDialog::reconnected() {
    m_resume.pending = true;
}

void SearchDialog::resumePlayback() {
    m_resume.pending = false;
    if (!m_isConnected) return;
    SearchTimeLineSlider->setIntValue(m_resume.slider);
    SearchTimeLineSliderValueChacged();
    if (m_resume.time == 0) return;
    followPlaybackDay(m_resume.time);
    statusDisplay(formatDvrTime(m_resume.time));
    // The DVR has no "show this time paused": play from it, and pause with the first picture.
    if (m_playButton->title() == "play") m_playButton->swapAlternate();
    setPlayEnabled(true);
    searchTransfer(PLAY_X1, goRequestTime(int32_t(m_resume.time), m_calenda.getDlsBegin(),
                                          m_calenda.getDlsEnd()));
    m_resume.pauseTicks = 10;
}

void SearchDialog::disconnect() {
    // Every thread that reads the sockets, the buffers or the views ends first; the decoder
    // workers too, so that no worker outlives the session's buffers.
    stopPtzSendThread();
    stopSearchCommThread();
    stopRenderThread();
    stopSearchRecvThread();
    audioUninit();
    stopTcpSendThread();
    stopDecoderThreads(kMaxSlots);
    closeSockets();
    showSessionEnd();
    alterEntrySetupButton();
    for (auto& k : m_keepalive)
        k = {};
    {
        std::lock_guard<std::recursive_mutex> lock(m_bufferLock);
        releaseStreamBuffers();
    }
    releaseFrameAreas();
    trimFreedMemory();
    m_audioStage = false;
    m_resume.pending = false;
    m_resume.pauseTicks = 0;
    SearchTimeLineSlider->clearPlayMarker();

    m_isConnected = 0;
    showIdleControls();
    // A failure (a refused login, a lost connection) stays readable on the status line; a
    // plain disconnect leaves the last playback time.
    if (std::string error = errorString(); !error.empty()) m_textField_Time->setText(error);
    m_calenda.setEnabled(false);
    setGoBackEnabled(false);
    m_currPlaySpeed = PLAY_STOPPED;
    m_textField_currPlaySpeed->setText("Stopped");
    if (m_playButton->title() == "play") m_playButton->swapAlternate();
    setPlayEnabled(false);
    setSpeedEnabled(false);
    setFrameEnabled(false);
}

void SearchDialog::windowShouldClose() {
    zlog("SearchWindow windowShouldClose");
    if (m_isConnected) disconnect();
    reset();
    m_closeSearch = true;
}

void SearchDialog::reset() {
    if (m_searchReset) return;
    m_searchReset = true;
    if (m_timer) m_timer->invalidate();
    searchCommThread.stop();
    searchRecvThread.stop();
    m_currPlaySpeed = PLAY_STOPPED;
    Main_Dialog::reset();
    closeSockets();
}

}  // namespace zaq
