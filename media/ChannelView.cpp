#include "media/ChannelView.h"

#include "media/frame_log.h"

namespace zaq {

void CaptureView::setImage(const QImage& image, uint32_t rtpTime) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_last = image;
        ++m_images;
        m_showingLogo = false;
        m_noSignal = false;
    }
    if (m_slot >= 0) framelog::record(m_slot, rtpTime);
}

void CaptureView::SetLogoView(bool on) {
    m_logoMode = on;
    if (on) m_noSignal = false;
}

void CaptureView::setLogo() {
    ++m_logos;
    m_showingLogo = true;
}

QImage CaptureView::lastImage() const {
    // A deep copy: the caller's pixels are its own. A shared copy would leave the picture's
    // release to whichever thread drops it last, ordered only by the image library's own
    // reference count.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_last.copy();
}

}  // namespace zaq
