#include "media/FrameRenderer.h"

#include <algorithm>
#include <chrono>

#include "base/cancel.h"
#include "base/log.h"
#include "media/ChannelView.h"

namespace zaq {
namespace {

// A pass over every slot at least this often, for titles and selection changes.
constexpr int kTitlePassMs = 50;

}  // namespace

FrameRenderer::FrameRenderer(StreamObject& session, DecoderWorkers& decoders, Host host)
    : m_session(session), m_decoders(decoders), m_host(std::move(host)) {
    for (auto& n : imagesRendered)
        n = 0;
    // The workers keep their own copy of the host's callbacks, which outlive this renderer.
    m_decoders.setTitleSource([&session, host = m_host](int slot, PaneTitle& title) {
        currentTitle(session, host, slot, title);
    });
}

void FrameRenderer::currentTitle(StreamObject& session, const Host& host, int slot,
                                 PaneTitle& title) {
    title.text = session.channelName(slot);
    title.selected = host.selectedChannel && host.selectedChannel() == slot;
    title.paneWidth = host.paneWidth ? host.paneWidth(slot) : 0;
}

void FrameRenderer::startRenderThread() {
    renderThread.start([this] { renderTProc(); });
}

void FrameRenderer::render(int slot) {
    if (m_decoders.cur_width[slot] <= 0 || m_decoders.cur_height[slot] <= 0) return;
    ChannelView* view = m_host.viewOf ? m_host.viewOf(slot) : nullptr;
    if (!view) return;
    currentTitle(m_session, m_host, slot, m_want);
    QImage image;
    uint32_t rtpTime = 0;
    bool stale = false;
    {
        SlotPicture& pic = m_decoders.picture(slot);
        std::lock_guard<std::mutex> lock(pic.lock);
        if (pic.image.isNull()) return;
        stale = pic.title != m_want;
        if (pic.serial != m_shownSerial[size_t(slot)]) {
            image = pic.image;
            rtpTime = pic.rtpTime;
            m_shownSerial[size_t(slot)] = pic.serial;
        }
    }
    if (stale) m_decoders.requestRedraw(slot);
    if (image.isNull()) return;
    view->setImage(image, rtpTime);
    ++imagesRendered[slot];
}

void FrameRenderer::renderTProc() {
    raiseThreadPriority(2);
    zlog("begin - renderTProc()");
    int n = std::clamp(int(m_session.m_loginParam[0].max_channel), 0, int(kMaxSlots));
    m_shownSerial.fill(0);
    // Every new picture is handed over as soon as its worker has it: a pane shows every frame,
    // and a pane whose renderer fell behind gets only the newest (a pane never queues
    // pictures). At least every kTitlePassMs a pass over all slots also catches a changed
    // title or selection.
    using Clock = std::chrono::steady_clock;
    auto lastFullPass = Clock::now();
    while (!currentThreadCancelled() && m_session.m_last_errno >= 0) {
        const uint32_t ready = m_decoders.waitPictures(kTitlePassMs);
        const auto now = Clock::now();
        const bool fullPass = now - lastFullPass >= std::chrono::milliseconds(kTitlePassMs);
        if (fullPass) lastFullPass = now;
        for (int slot = 0; slot < n; ++slot) {
            if (m_session.m_lastFrameTime[slot] == 0) continue;
            if (fullPass || (ready & (1u << slot))) render(slot);
        }
    }
    zlog("renderThread Cancelled");
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        if (ChannelView* view = m_host.viewOf ? m_host.viewOf(slot) : nullptr) view->setLogo();
    }
    zlog("end render thread !!");
}

}  // namespace zaq
