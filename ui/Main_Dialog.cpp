#include "ui/Main_Dialog.h"

#include <sys/socket.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "base/log.h"
#include "protocol/defaults.h"
#include "protocol/net_config.h"

namespace zaq {

struct Main_Dialog::PlainSet {
    PlainText ipdns, port, id, pwd, time;
    PlainButton connect{"Connect"}, entry{"Site", "Remote Setup"};
    PlainProgress progress;
    PlainAlert alert;
    PlainPaneHost panes;
};

Main_Dialog::Main_Dialog(MainQueue& queue, const LiveOutlets& o)
    : LiveSession(queue), m_plain(std::make_unique<PlainSet>()) {
    m_textField_IPDNS = o.ipdns ? o.ipdns : &m_plain->ipdns;
    m_textField_Port = o.port ? o.port : &m_plain->port;
    m_textField_ID = o.id ? o.id : &m_plain->id;
    m_textField_Pwd = o.pwd ? o.pwd : &m_plain->pwd;
    m_connectButton = o.connectButton ? o.connectButton : &m_plain->connect;
    m_connPI = o.connPI ? o.connPI : &m_plain->progress;
    m_textField_Time = o.timeField ? o.timeField : &m_plain->time;
    m_entryAndSetupButton = o.entryAndSetupButton ? o.entryAndSetupButton : &m_plain->entry;
    m_alert = o.alert ? o.alert : &m_plain->alert;
    m_shell = o.shell;
    m_viewBox = o.panes ? o.panes : &m_plain->panes;
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        m_captureViews[slot].setSlot(slot);
        m_views[slot] = o.views[slot] ? o.views[slot] : &m_captureViews[slot];
        m_channelRectWidth[slot] = 0;
    }
    m_decoders =
        std::make_unique<DecoderWorkers>(*this, [this](int slot) { return getView(slot); });
    FrameRenderer::Host host;
    host.viewOf = [this](int slot) { return getView(slot); };
    host.selectedChannel = [this] { return int(m_selCh); };
    host.paneWidth = [this](int slot) { return paneWidth(slot); };
    m_renderer = std::make_unique<FrameRenderer>(*this, *m_decoders, host);
}

ChannelView* Main_Dialog::getView(int slot) const {
    return slot >= 0 && slot < kMaxSlots ? m_views[slot] : nullptr;
}

CaptureView* Main_Dialog::captureView(int slot) {
    return slot >= 0 && slot < kMaxSlots && m_views[slot] == &m_captureViews[slot]
               ? &m_captureViews[slot]
               : nullptr;
}

void Main_Dialog::setChannelUIRect(int slot, double, double, double width, double height,
                                   double pixelRatio) {
    if (slot < 0 || slot >= kMaxSlots) return;
    m_channelRectWidth[slot] = int(width);
    // The workers convert straight to what the pane paints: its size in device pixels.
    m_decoders->setTargetSize(slot, int(width * pixelRatio + 0.5), int(height * pixelRatio + 0.5));
}

void Main_Dialog::setChannelZoom(int slot, double x, double y, double width, double height) {
    m_decoders->setZoom(slot, QRectF(x, y, width, height));
}

int Main_Dialog::paneWidth(int slot) const {
    return slot >= 0 && slot < kMaxSlots ? m_channelRectWidth[slot].load() : 0;
}

void Main_Dialog::setLogoViews(bool logo) {
    for (ChannelView* v : m_views)
        v->SetLogoView(logo);
}

Main_Dialog::~Main_Dialog() {
    zlog("Main dialog dealloc0");
    reset();
    zlog("Main dialog dealloc1");
}

void Main_Dialog::awakeFromNib() {
    setErrorString("");
    m_displayChannelMask = 0xFFFF;
    m_isConnected = 0;
    m_selCh = 0;
    m_prevSelCh = 0;
    m_splitMode = m_prevSplitMode = 16;
    m_groupCount = m_prevGroupCount = 0;
    m_protVersion = -1;
    m_textField_Time->setText("Not Connected");
    {
        std::lock_guard<std::recursive_mutex> lock(m_bufferLock);
        releaseStreamBuffers();
    }
    m_device_s_addr = -1;
    copyText(m_dvr_addr, netConfigSnapshot().defaultDdnsHost.c_str());
    m_dvr_port = kDefaultDvrPort;
    copyText(m_dvr_id, kDefaultDvrId);
    copyText(m_dvr_pwd, kDefaultDvrPassword);
    for (auto& s : m_socks)
        s = -1;
    startTimer();
    placePanes(16, 0);
    updateSelectionFrame();
}

void Main_Dialog::connectButtonPressed() {
    zlog("connectButtonPressed [%d]", int(m_isConnected));
    // The user's hand ends a reconnect at once, waiting or under way.
    const bool waited = m_retry.waiting, attempted = m_retry.attempting;
    stopReconnect();
    if (m_isConnected) {
        disconnect();
        // An attempt cut short is the user's stop, not a failure to show.
        if (attempted) m_textField_Time->setText("Disconnected");
        return;
    }
    if (waited) {
        setLogoViews(true);
        showIdleControls();
        m_textField_Time->setText("Disconnected");
        return;
    }
    enterConnecting();
    startCommThread();
}

int Main_Dialog::reconnectDelaySeconds(int attempt) {
    static constexpr int kDelays[] = {1, 2, 4, 8, 16, 30};
    return kDelays[std::clamp(attempt, 0, int(std::size(kDelays)) - 1)];
}

void Main_Dialog::sessionLost() {
    // A refusal stays a refusal however often it is asked; and a session that never came up
    // since the user pressed Connect is a wrong address or a DVR away, for the user to see.
    if (!m_autoReconnect || !m_retry.armed || m_refused) {
        stopReconnect();
        disconnect();
        return;
    }
    // A session that ran a while starts the pauses over; one that breaks as soon as it is up
    // keeps them growing, so a DVR that drops every session is not hammered once a second.
    constexpr auto kSteadySession = std::chrono::seconds(30);
    if (m_cameUp) {
        if (std::chrono::steady_clock::now() - m_retry.upSince >= kSteadySession) m_retry.step = 0;
        willReconnect();
    }
    const std::string reason = errorString();
    m_retry.reason = reason.empty() ? "Connection Failed" : reason;
    zlog("session lost (%s): reconnect %d", m_retry.reason.c_str(), m_retry.attempts + 1);
    m_retry.attempting = false;
    m_retry.keepPictures = true;
    disconnect();
    m_retry.keepPictures = false;
    scheduleReconnect();
}

void Main_Dialog::scheduleReconnect() {
    m_retry.waiting = true;
    m_retry.secondsLeft = reconnectDelaySeconds(m_retry.step++);
    // The form stays as it was connected and the button stops the reconnect.
    m_connectButton->setTitle("Disconnect");
    m_connectButton->setEnabled(true);
    for (TextOutlet* f : {m_textField_IPDNS, m_textField_Port, m_textField_ID, m_textField_Pwd}) {
        f->setEnabled(false);
    }
    showReconnectCountdown();
    if (m_retry.timer) m_retry.timer->invalidate();
    m_retry.timer = m_queue.scheduleTimer(std::chrono::seconds(1), [this] { reconnectTick(); });
}

void Main_Dialog::showReconnectCountdown() {
    m_textField_Time->setText("Reconnecting in " + std::to_string(m_retry.secondsLeft) + " s... (" +
                              m_retry.reason + ")");
}

void Main_Dialog::reconnectTick() {
    if (!m_retry.waiting) return;
    if (--m_retry.secondsLeft > 0) return showReconnectCountdown();
    m_retry.timer->invalidate();
    reconnectNow();
}

void Main_Dialog::reconnectNow() {
    m_retry.waiting = false;
    m_retry.attempting = true;
    ++m_retry.attempts;
    enterConnecting();
    m_connectButton->setTitle("Disconnect");
    m_connectButton->setEnabled(true);
    m_textField_Time->setText("Reconnecting... (" + m_retry.reason + ")");
    startCommThread();
}

void Main_Dialog::stopReconnect() {
    if (m_retry.timer) m_retry.timer->invalidate();
    m_retry.waiting = m_retry.attempting = m_retry.armed = false;
    m_retry.attempts = m_retry.step = 0;
}

void Main_Dialog::setAutoReconnect(bool on) {
    m_autoReconnect = on;
    if (!on && m_retry.waiting) connectButtonPressed();
}

void Main_Dialog::showSessionEnd() {
    if (!m_retry.keepPictures) return setLogoViews(true);
    for (ChannelView* v : m_views)
        v->SetNoSignal(true);
}

void Main_Dialog::showIdleControls() {
    m_connectButton->setTitle("Connect");
    m_connectButton->setHighlighted(false);
    m_connectButton->setEnabled(true);
    m_connPI->stopAnimation();
    for (TextOutlet* f : {m_textField_IPDNS, m_textField_Port, m_textField_ID, m_textField_Pwd}) {
        f->setEnabled(true);
    }
}

void Main_Dialog::enterConnecting() {
    // Fixed 260-byte fields: longer input is cut at a character boundary.
    copyText(m_dvr_addr, cutUtf8(m_textField_IPDNS->text(), kTextSize - 1).c_str());
    m_dvr_port = std::atoi(m_textField_Port->text().c_str());
    copyText(m_dvr_id, cutUtf8(m_textField_ID->text(), kTextSize - 1).c_str());
    copyText(m_dvr_pwd, cutUtf8(m_textField_Pwd->text(), kTextSize - 1).c_str());
    setLogoViews(false);
    m_isConnected = 1;
    ++m_sessionGeneration;
    m_cameUp = false;
    m_connectButton->setTitle("Connecting...");
    m_textField_Time->setText("Connecting...");
    m_connectButton->setEnabled(false);
    m_connPI->startAnimation();
    for (TextOutlet* f : {m_textField_IPDNS, m_textField_Port, m_textField_ID, m_textField_Pwd}) {
        f->setEnabled(false);
    }
}

void Main_Dialog::connectComplate() {
    m_cameUp = true;
    const bool wasReconnect = m_retry.attempting;
    m_retry.attempting = false;
    m_retry.armed = true;
    m_retry.attempts = 0;
    m_retry.upSince = std::chrono::steady_clock::now();
    m_connectButton->setTitle("Disconnect");
    m_connectButton->setHighlighted(true);
    m_connectButton->setEnabled(true);
    m_connPI->stopAnimation();
    m_textField_Time->setText("Receiving DVR Time...");
    alterEntrySetupButton();
    if (wasReconnect) reconnected();
}

void Main_Dialog::trimFreedMemory() {
#ifdef __GLIBC__
    // A session's threads leave their freed buffers scattered over the allocator's arenas; hand
    // the free pages back so a client that reconnects all day does not grow with every session.
    malloc_trim(0);
#endif
}

void Main_Dialog::disconnect() {
    stopPtzSendThread();
    stopRenderThread();
    stopTcpCommThread();
    stopTcpRecvThread();
    stopTcpSendThread();
    stopDecoderThreads(kMaxSlots);
    audioUninit();
    closeSockets();
    showSessionEnd();
    for (auto& k : m_keepalive)
        k = {};
    releaseFrameAreas();
    trimFreedMemory();
    showIdleControls();
    std::string error = errorString();
    m_textField_Time->setText(error.empty() ? "Disconnected" : error);
    m_isConnected = 0;
    alterEntrySetupButton();
}

void Main_Dialog::setConnInfo(const std::string& address, const std::string& port,
                              const std::string& id, const std::string& password) {
    // While a lost session is being brought back the form is the target of the next attempt:
    // a site chosen then must not send it to another DVR.
    if (m_isConnected || reconnecting()) return;
    m_textField_IPDNS->setText(address);
    m_textField_Port->setText(port);
    m_textField_ID->setText(id);
    m_textField_Pwd->setText(password);
}

void Main_Dialog::alterEntrySetupButton() {
    bool setupShown = m_entryAndSetupButton->title() == "Remote Setup";
    if (m_isConnected == 1 ? !setupShown : setupShown) m_entryAndSetupButton->swapAlternate();
}

void Main_Dialog::entryButtonPressed() {
    if (m_entryAndSetupButton->title() != "Remote Setup") {
        if (m_shell && !reconnecting()) m_shell->openSiteEntry(this);
        return;
    }
    std::string id = m_textField_ID->text();
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (id != "usher") {
        m_alert->runAlert("Remote Setup - Unauthorized ID", "Please log in as an usher.", "OK");
        return;
    }
    if (m_shell) {
        m_shell->OpenRemoteSetupDevType(m_loginParam[0].device_type < 200 ? 1 : 2, m_dvr_addr,
                                        m_loginParam[0].web_port, m_websslport,
                                        m_textField_IPDNS->text());
    }
}

void Main_Dialog::searchButtonPressed() {
    zlog("searchButtonPressed");
}

void Main_Dialog::startTimer() {
    m_timer = m_queue.scheduleTimer(std::chrono::seconds(1), [this] { timerProc(); });
}

std::string Main_Dialog::formatDvrTime(int64_t seconds) {
    time_t t = time_t(seconds);
    tm fields{};
    gmtime_r(&t, &fields);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    return text;
}

void Main_Dialog::timerProc() {
    // The clock replaces "Receiving DVR Time..." only: a sender report that arrives before the
    // session is reported up must not be overwritten by that text a moment later.
    if (!m_isConnected || !m_cameUp) return;
    int64_t latest = latestDvrTime();
    if (latest == 0) return;
    m_textField_Time->setText(formatDvrTime(latest));
}

void Main_Dialog::reset() {
    if (m_wasReset) return;
    m_wasReset = true;
    zlog("Main dialog dialog reset");
    if (m_timer) m_timer->invalidate();
    m_timer.reset();
    stopReconnect();
    setErrorString("");
    stopRenderThread();
    stopSessionThreads();
    stopDecoderThreads(kMaxSlots);
    audioUninit();
    for (auto& s : m_socks) {
        int sock = s.exchange(-1);
        if (sock != -1) close(sock);
    }
}

}  // namespace zaq

namespace zaq {

void Main_Dialog::placePanes(int mode, int group) {
    Rect box = m_viewBox->boxFrame();
    std::vector<PanePlacement> panes = layoutPanes(mode, group, box.w, box.h);
    // Every view outside the group goes, whatever was on screen before: a pane left over from
    // another layout would sit frozen over the wall.
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        bool placed = std::any_of(panes.begin(), panes.end(),
                                  [slot](const PanePlacement& p) { return p.view == slot; });
        if (!placed) m_viewBox->setViewHidden(slot, true);
    }
    for (const PanePlacement& p : panes) {
        m_viewBox->setViewFrame(p.view, p.frame);
        m_viewBox->setViewHidden(p.view, false);
    }
}

bool Main_Dialog::setSplitMode(int mode, int channel, int group) {
    Rect box = m_viewBox->boxFrame();
    zlog("viewBox Bounds[%.0f %.0f %.0f %.0f]", box.x, box.y, box.w, box.h);
    int old = m_groupCount, next = 0;
    if (group == 0 && mode != m_splitMode) {
        if (mode == 10) zlog("split Mode To 10");
        next = mode == 1 ? channel : 0;
    } else if (mode <= 10) {
        next = group != 0 ? group : nextGroup(mode, old);
        zlog("[prev] %d ~ %d => [curr] %d ~ %d", old * mode, old * mode + mode, next * mode,
             next * mode + mode);
    }
    // A group the layout does not page through would show channels no button can bring up.
    if (next < 0 || next >= groupsOf(mode)) next = 0;
    // The layout and group a double click on the single channel returns to: the last
    // multi-pane one on screen, so the remembered group always belongs to the remembered layout.
    if (m_splitMode != 1) {
        m_prevSplitMode = m_splitMode;
        m_prevGroupCount = old;
    }
    m_groupCount = next;
    placePanes(mode, next);
    m_splitMode = mode;
    zlog("setSplitMode : %d selch : %d", mode, int(m_selCh));
    updateSelectionFrame();

    if (m_islive[0] == KIND_LIVE) {
        for (int slot = 0; slot < kMaxSlots; ++slot) {
            if (m_socks[slot] == -1) continue;
            sendLiveTransfer(slot, 0);
        }
        int start = m_groupCount * m_splitMode, end = start + m_splitMode;
        zlog("live transfer -> start : %d, end : %d", start, end);
        for (int i = start; i < end; ++i) {
            int slot = wrapChannel(i);
            if (slot < 0 || slot >= kMaxSlots) continue;
            sendLiveTransfer(slot, 1);
        }
    }
    return true;
}

void Main_Dialog::relayout() {
    placePanes(m_splitMode, m_groupCount);
    updateSelectionFrame();
}

void Main_Dialog::setSelectChannel(int slot) {
    if (slot < 0 || slot >= kMaxSlots) return;
    m_prevSelCh = int(m_selCh);
    m_selCh = slot;
    if (m_splitMode == 1) m_groupCount = slot;
    m_audio.channelChanged();
    zlog("setSelectChannel0 : [%d][%d]", slot, 1);
    updateSelectionFrame();
}

void Main_Dialog::paneClicked(int slot, int clickCount) {
    setSelectChannel(slot);
    if (clickCount != 2) return;
    if (m_splitMode == 1) {
        // 1-pane steps may have moved past the remembered group: then the group of the
        // remembered layout that shows this channel, so the zoomed channel stays in view.
        setSplitMode(m_prevSplitMode, slot, groupShowing(m_prevSplitMode, slot, m_prevGroupCount));
    } else {
        setPrevGroupCount(m_groupCount);
        setSplitMode(1, slot, 0);
    }
}

bool Main_Dialog::selectionFrame(Rect* frame) const {
    int start = m_groupCount * m_splitMode, end = start + m_splitMode;
    int sel = m_selCh;
    bool inView = (start <= sel && sel < end) || (end >= 16 && start <= sel + 16 && sel + 16 < end);
    if (!inView) return false;
    Rect box = m_viewBox->boxFrame();
    for (const PanePlacement& p : layoutPanes(m_splitMode, m_groupCount, box.w, box.h)) {
        if (p.view == sel) {
            if (frame) *frame = p.frame;
            return true;
        }
    }
    return false;
}

void Main_Dialog::updateSelectionFrame() {
    Rect frame;
    bool visible = selectionFrame(&frame);
    m_viewBox->setSelectionFrame(visible, frame);
}

void Main_Dialog::ptzPressed(int command) {
    zlog("PTZ cmd = %d", command);
    queuePtz(m_selCh, command, 1);
}

void Main_Dialog::ptzReleased() {
    zlog("PTZ cmd = %d", 0);
    queuePtz(m_selCh, 0, 1);
}

}  // namespace zaq
