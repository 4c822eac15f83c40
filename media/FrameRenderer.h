// The render thread: as soon as a decoder worker has a new picture (already at its pane's size
// and titled) it hands it to the channel's view; every 50 ms it also checks every pane's title,
// colour and width, and has the worker redraw a picture whose title is out of date.
#pragma once

#include <QImage>

#include <array>
#include <atomic>
#include <functional>

#include "base/SessionThread.h"
#include "media/DecoderWorkers.h"
#include "media/pane_title.h"

namespace zaq {

class ChannelView;

class FrameRenderer {
  public:
    struct Host {
        std::function<ChannelView*(int slot)> viewOf;
        std::function<int()> selectedChannel;    // its title is drawn in yellow
        std::function<int(int slot)> paneWidth;  // points; 0 while the pane is unknown
    };

    // Also makes the host the decoder workers' source of titles.
    FrameRenderer(StreamObject& session, DecoderWorkers& decoders, Host host);
    ~FrameRenderer() { stopRenderThread(); }

    // Stops any render thread of this session, then starts one ("renderTProc").
    void startRenderThread();
    void stopRenderThread() { renderThread.stop(); }
    void waitForRenderThreadToFinish() { renderThread.wait(); }
    bool isRunning() const { return renderThread.running(); }

    // Hands slot's newest picture to its view unless the view has it already, and asks the
    // slot's worker to draw it again when its title, colour or pane width changed (render
    // thread).
    void render(int slot);
    // Title font size in pixels for a picture `width` wide shown in a pane `paneWidth` wide.
    static int titleSize(int width, int paneWidth) { return zaq::titleSize(width, paneWidth); }

    std::array<std::atomic<uint64_t>, kMaxSlots> imagesRendered;

  private:
    void renderTProc();
    // The title slot's pictures should carry now. Any thread.
    static void currentTitle(StreamObject& session, const Host& host, int slot, PaneTitle& title);

    StreamObject& m_session;
    DecoderWorkers& m_decoders;
    Host m_host;
    ThreadRef renderThread{"renderTProc"};
    std::array<uint64_t, kMaxSlots> m_shownSerial{};  // render thread only
    PaneTitle m_want;                                 // render thread only
};

}  // namespace zaq
