// One decoder worker per channel slot: takes access units from the slot's stream buffer as soon
// as they are stored, decodes them (H.264 or H.265), converts each picture in one pass straight
// to the size and pixel format its pane paints, burns the channel title in, and wakes the
// renderer. The decoded picture stays at the camera's own size for snapshots and for a pane
// that changes size or zooms (a zoomed pane gets its area of the camera's picture scaled up
// from the camera's own pixels, not a stretched pane picture). A channel that had video and stays
// silent for more than 30 s goes back to the logo.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <QImage>
#include <QRectF>

#include "media/pane_title.h"
#include "protocol/StreamObject.h"

struct AVFrame;

namespace zaq {

class ChannelView;

// The newest complete picture of a slot. The worker converts and titles into an image nobody
// else holds and publishes it under the lock, so no reader sees a half-written picture; the
// image is never written again while anyone else holds it.
struct SlotPicture {
    std::mutex lock;
    // --- Protected by lock (all fields)
    QImage image;     // titled, at the pane's size (Format_RGB32); null when none
    PaneTitle title;  // the title `image` carries
    uint32_t rtpTime = 0;
    uint64_t serial = 0;         // grows with every new picture
    AVFrame* decoded = nullptr;  // the newest decoded picture at the camera's size, or null
};

class DecoderWorkers {
  public:
    using SecondsClock = std::function<int64_t()>;
    using ViewOf = std::function<ChannelView*(int slot)>;
    // Fills in the title a slot's pictures carry now. Called on the workers' threads.
    using TitleOf = std::function<void(int slot, PaneTitle& title)>;

    // The session whose stream buffers feed the workers; the views get the logo.
    DecoderWorkers(StreamObject& session, ViewOf viewOf, SecondsClock clock = {});
    ~DecoderWorkers();

    // Stops any running workers, then starts one for each slot 0 to count - 1. Main thread or
    // comm thread.
    void startDecoderThreads(int count);
    // Stops and joins the workers of slots 0 to count - 1. Returns within a few 10 ms passes.
    void stopDecoderThreads(int count);

    SlotPicture& picture(int slot) { return m_pictures[size_t(slot)]; }

    // Where the titles come from; unset: the channel name, unselected, no pane known.
    // Taken by each worker when it starts.
    void setTitleSource(TitleOf titleOf) { m_titleOf = std::move(titleOf); }
    // The size in pixels a slot's pane paints; 0 x 0 (the default) keeps the camera's size.
    // An odd width or height gets pictures a pixel wider or taller. Any thread; a worker converts
    // its newest picture again within 10 ms of a change.
    void setTargetSize(int slot, int width, int height);
    // Asks the slot's worker to convert and title its newest picture again (a title or the
    // selection changed while no frame comes, e.g. in a paused playback). Any thread.
    void requestRedraw(int slot);
    // The part of the camera's picture a slot's pane shows, in fractions of the picture
    // (0..1 both ways; the whole picture is QRectF(0, 0, 1, 1), the default). The worker crops
    // the decoded picture to it before scaling to the pane's size; the title is drawn on the
    // pane's picture as always, and cameraPicture stays the whole picture. An area outside
    // the picture is cut to it; an empty or invalid one is the whole picture. Any thread; the
    // worker converts its newest picture again within 10 ms of a change.
    void setZoom(int slot, const QRectF& area);
    QRectF zoom(int slot) const;
    // The slot's newest picture at the camera's own size with its title, or a null image.
    // Any thread.
    QImage cameraPicture(int slot);
    // Returns the slots (bit per slot) whose worker swapped in a new picture since the last
    // call, waiting up to `ms` for one when there is none. The renderer's thread.
    uint32_t waitPictures(int ms);
    // Camera size of the last picture; 0 when none, or after the fall-back to the logo.
    std::array<std::atomic<int>, kMaxSlots> cur_width, cur_height;
    // Pictures decoded per slot since the workers started.
    std::array<std::atomic<uint64_t>, kMaxSlots> framesDecoded;

  private:
    void decoderTProc(int slot);
    // Releases the slot's decoded and shown pictures (the fall-back to the logo).
    void dropDecoded(int slot);

    StreamObject& m_session;
    ViewOf m_viewOf;
    SecondsClock m_clock;
    std::array<std::thread, kMaxSlots> decoderThreads;
    std::array<std::atomic<uint8_t>, kMaxSlots> bDecThxStop;
    std::array<SlotPicture, kMaxSlots> m_pictures;
    std::array<std::atomic<uint32_t>, kMaxSlots> m_target;  // width << 16 | height
    std::array<std::atomic<bool>, kMaxSlots> m_redraw;
    // left, top, right, bottom in 1/65535ths of the picture, 16 bits each from the high end
    std::array<std::atomic<uint64_t>, kMaxSlots> m_zoom;
    TitleOf m_titleOf;
    std::mutex m_readyLock;
    std::condition_variable m_readyWake;
    uint32_t m_ready = 0;  // --- Protected by m_readyLock
};

}  // namespace zaq
