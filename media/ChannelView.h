// What the media pipeline needs of a channel's pane. The live and playback windows implement it
// with their video panes; headless runs and tests use CaptureView.
#pragma once

#include <QImage>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zaq {

class ChannelView {
  public:
    virtual ~ChannelView() = default;
    // A titled picture to show (render thread), normally already at the pane's size; one of
    // another size is stretched to the pane. `rtpTime` is the frame's RTP timestamp, for the
    // frame log. The view keeps its own reference and never writes into the picture.
    virtual void setImage(const QImage& image, uint32_t rtpTime = 0) = 0;
    // Shows the logo once; the next picture replaces it (decoder worker, render thread).
    virtual void setLogo() = 0;
    // Logo mode on or off, without drawing (main thread).
    virtual void SetLogoView(bool on) = 0;
    // The session is lost and the window is reconnecting (main thread): on keeps the last
    // picture, dimmed and marked "no signal", until the next picture arrives or logo mode goes
    // on; a view with no picture keeps showing the logo. Off returns to normal.
    virtual void SetNoSignal(bool on) {}
};

// A view without a screen: keeps the last picture and counts what it was handed. Any thread.
class CaptureView : public ChannelView {
  public:
    // Writes the frame log's line: a headless view shows a picture when it is handed over.
    void setImage(const QImage& image, uint32_t rtpTime = 0) override;
    void setLogo() override;
    void SetLogoView(bool on) override;
    void SetNoSignal(bool on) override { m_noSignal = on; }
    // The slot this view shows, for the frame log's lines; -1 (none) writes no line.
    void setSlot(int slot) { m_slot = slot; }

    QImage lastImage() const;  // a copy of the last picture, any thread
    int images() const { return m_images; }
    int logos() const { return m_logos; }
    bool logoMode() const { return m_logoMode; }
    // True from SetNoSignal(true) until the next picture, logo mode or SetNoSignal(false).
    bool noSignal() const { return m_noSignal; }
    // True when the last thing handed over was the logo.
    bool showingLogo() const { return m_showingLogo; }

  private:
    mutable std::mutex m_lock;
    QImage m_last;  // --- Protected by m_lock
    std::atomic<int> m_images{0}, m_logos{0};
    std::atomic<int> m_slot{-1};
    std::atomic<bool> m_logoMode{true}, m_showingLogo{true}, m_noSignal{false};
};

}  // namespace zaq
