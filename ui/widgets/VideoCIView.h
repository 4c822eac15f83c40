// The channel pane of the live window: shows its channel's newest titled image, or the logo,
// filling the whole pane. An image already at the pane's pixel size is painted as it is; any
// other is stretched. The render thread hands images over; the pane keeps the newest
// one under a small lock and asks the GUI thread for a repaint, which draws it.
//
// A lost session leaves the last picture on the pane, dimmed and marked "no signal". The wheel
// zooms the picture (x1 to x8) around the pointer and a drag with the left button moves the
// zoomed picture; the pane keeps the zoom and tells the controller which part of the camera's
// picture to convert for it (onZoom), so a zoomed pane shows the camera's own pixels.
//
// Two kinds of pane share this behaviour: a GPU pane (QOpenGLWidget, painted with QPainter on
// the GL paint engine) and a raster pane (a plain QWidget). One kind is chosen per process.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

#include "media/ChannelView.h"

class QPainter;
class QWidget;

namespace zaq {

class VideoCIView : public ChannelView {
  public:
    enum class Backend { Gpu, Raster };

    // The kind of pane of this process. Chosen at the first call, after the QGuiApplication
    // exists: raster on the "offscreen" and "minimal" platforms, wherever an OpenGL context
    // cannot be made current and where OpenGL is rendered in software; GPU otherwise. GUI
    // thread.
    static Backend backend();
    // Fixes the kind before the first pane is made (a command-line choice). GUI thread.
    static void setBackend(Backend backend);
    // A pane of the process's kind for `slot`. GUI thread.
    static VideoCIView* create(int slot, const QImage& logo, QWidget* parent = nullptr);

    ~VideoCIView() override = default;

    virtual QWidget* widget() = 0;
    int slot() const { return m_ch; }

    // A press selects (1), a double click on an unzoomed pane toggles the single-channel
    // layout (2); a double click on a zoomed pane only returns it to x1. GUI thread.
    std::function<void(int slot, int clickCount)> onClicked;
    // The rectangle the pane draws into, in its own coordinates, after each size change.
    std::function<void(int slot, const QRectF& rect)> onRect;
    // The part of the camera's picture the pane shows, in fractions of the picture (the whole
    // picture is QRectF(0, 0, 1, 1)), after each zoom or pan. GUI thread.
    std::function<void(int slot, const QRectF& area)> onZoom;

    // Render thread: the newest image replaces one not yet drawn; a repaint is queued.
    void setImage(const QImage& image, uint32_t rtpTime = 0) override;
    // Decoder worker or render thread: the logo until the next image.
    void setLogo() override;
    // GUI thread: logo mode on (every repaint shows the logo; the last image is dropped) or off.
    // Either way the channel may mean something else now: the zoom goes back to x1.
    void SetLogoView(bool on) override;
    // GUI thread: on keeps painting the last picture, dimmed, with a "no signal" mark (a pane
    // that never had a picture shows the logo); the next image, logo mode or off ends it.
    void SetNoSignal(bool on) override;
    bool noSignal() const { return m_noSignal; }

    // --- Zoom (GUI thread)
    static constexpr double kMaxZoom = 8.0;
    double zoom() const;
    // The part of the camera's picture shown, in fractions of it.
    QRectF zoomArea() const { return m_zoomArea; }
    // The label a zoomed pane shows in its corner ("x2.5"); empty at x1.
    QString zoomText() const;
    // Back to the whole picture (x1), telling the controller if it was zoomed.
    void resetZoom();

    // What the next repaint shows: the logo, or else the image. Any thread.
    bool showingLogo() const;
    QImage image() const;
    int imagesHandedOver() const { return m_imagesHandedOver; }
    int paints() const { return m_paints; }

  protected:
    VideoCIView(int slot, QImage logo);

    // Draws the logo or the image into `target`, and writes the frame log's line for an image
    // painted for the first time. GUI thread, from the paint event.
    void paintPane(QPainter& painter, const QRect& target, bool smoothScaling);
    void reportRect(int width, int height);
    void clicked(int clickCount);
    // Mouse handling of both kinds of pane, in the pane's coordinates (GUI thread).
    void wheelTurned(int angleDelta, QPointF at, QSizeF paneSize);
    void leftPressed(QPointF at);
    // True while the press moves a zoomed picture.
    bool dragged(QPointF at, QSizeF paneSize);
    void leftReleased();
    void doubleClicked();
    bool panning() const { return m_panning; }
    // Queues a repaint on the GUI thread. Any thread.
    virtual void requestRepaint() = 0;

  private:
    void queueRepaint();
    // Zooms to the ladder's step `step`, keeping the picture's point under `at` where it is.
    void zoomTo(int step, QPointF at, QSizeF paneSize);
    void setZoomArea(const QRectF& area);
    void paintNoSignal(QPainter& painter, const QRect& target);
    void paintZoomText(QPainter& painter, const QRect& target);

    const int m_ch;
    const QImage m_logo;  // shared, read-only

    // --- Protected by m_lock
    mutable std::mutex m_lock;
    QImage m_image;  // the newest image; null until one arrives and after setLogo
    QImage m_kept;   // the last image handed over, kept through setLogo for "no signal"
    uint32_t m_rtpTime = 0;
    uint64_t m_imageSerial = 0;    // counts images handed over
    uint64_t m_paintedSerial = 0;  // GUI thread only: the last image painted

    std::atomic<bool> m_logoMode{true};
    std::atomic<bool> m_noSignal{false};  // changed under m_lock
    std::atomic<bool> m_repaintQueued{false};
    std::atomic<int> m_imagesHandedOver{0};
    std::atomic<int> m_paints{0};

    // --- GUI thread only: the zoom
    int m_zoomStep = 0;  // index into the zoom ladder
    QRectF m_zoomArea{0, 0, 1, 1};
    int m_wheelAngle = 0;  // wheel turn not yet a whole notch (touchpads send fractions)
    bool m_pressed = false, m_panning = false;
    QPointF m_pressAt, m_dragFrom;
};

}  // namespace zaq
