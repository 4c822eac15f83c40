#include "ui/widgets/VideoCIView.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QStyleHints>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/log.h"
#include "media/frame_log.h"

namespace zaq {
namespace {

// The zoom steps, one per wheel notch: round factors an operator can read off the label.
constexpr double kZoomLadder[] = {1, 1.25, 1.5, 2, 2.5, 3, 4, 5, 6, VideoCIView::kMaxZoom};
constexpr int kZoomSteps = int(std::size(kZoomLadder));
// One notch of a mouse wheel, in the eighths of a degree Qt counts.
constexpr int kWheelNotch = 120;

// The pane's point `at` as a fraction of its size, 0..1 each way.
QPointF fractionOf(QPointF at, QSizeF size) {
    const double u = size.width() > 0 ? at.x() / size.width() : 0.5;
    const double v = size.height() > 0 ? at.y() / size.height() : 0.5;
    return {std::clamp(u, 0.0, 1.0), std::clamp(v, 0.0, 1.0)};
}

// `area` moved as little as needed to lie inside the picture.
QRectF insidePicture(QRectF area) {
    area.moveLeft(std::clamp(area.left(), 0.0, 1.0 - area.width()));
    area.moveTop(std::clamp(area.top(), 0.0, 1.0 - area.height()));
    return area;
}

std::optional<VideoCIView::Backend>& chosenBackend() {
    static std::optional<VideoCIView::Backend> chosen;
    return chosen;
}

// Qt's offscreen and minimal platforms have no usable OpenGL (a QOpenGLWidget crashes there),
// and remote desktops often lack it: try a context on an offscreen surface before relying on it.
VideoCIView::Backend probeBackend() {
    QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return VideoCIView::Backend::Raster;
    }
    QOpenGLContext context;
    if (!context.create()) return VideoCIView::Backend::Raster;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return VideoCIView::Backend::Raster;
    // A rasteriser in software behind OpenGL (virtual displays, machines without a driver)
    // costs several times what plain raster painting does for the same panes.
    const auto* renderer =
        reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray name = QByteArray(renderer ? renderer : "").toLower();
    context.doneCurrent();
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "software"}) {
        if (name.contains(software)) return VideoCIView::Backend::Raster;
    }
    return VideoCIView::Backend::Gpu;
}

// What both kinds of pane do beyond painting: report their size, turn clicks into selection
// and double clicks into the layout toggle or the end of a zoom, the wheel into zoom steps and
// drags into moves of the zoomed picture, and repaint on the GUI thread when asked.
template <typename Widget>
class Pane : public Widget, public VideoCIView {
  public:
    Pane(int slot, const QImage& logo, QWidget* parent) : Widget(parent), VideoCIView(slot, logo) {}
    QWidget* widget() override { return this; }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        Widget::resizeEvent(e);
        reportRect(this->width(), this->height());
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) leftPressed(e->position());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (e->buttons() & Qt::LeftButton) dragged(e->position(), QSizeF(this->size()));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) leftReleased();
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) doubleClicked();
    }
    void wheelEvent(QWheelEvent* e) override {
        wheelTurned(e->angleDelta().y(), e->position(), QSizeF(this->size()));
        e->accept();
    }
    void requestRepaint() override {
        QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
    }
};

class GpuPane final : public Pane<QOpenGLWidget> {
  public:
    using Pane::Pane;

  protected:
    void paintGL() override {
        QPainter painter(this);
        paintPane(painter, rect(), true);
    }
};

class RasterPane final : public Pane<QWidget> {
  public:
    RasterPane(int slot, const QImage& logo, QWidget* parent) : Pane(slot, logo, parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Without a GPU every pixel is scaled by the CPU: nearest-neighbour keeps 16 panes of
        // large pictures affordable.
        paintPane(painter, rect(), false);
    }
};

}  // namespace

VideoCIView::Backend VideoCIView::backend() {
    auto& chosen = chosenBackend();
    if (!chosen) {
        chosen = probeBackend();
        zlog("channel panes: %s", *chosen == Backend::Gpu ? "OpenGL" : "raster");
    }
    return *chosen;
}

void VideoCIView::setBackend(Backend backend) {
    chosenBackend() = backend;
}

VideoCIView* VideoCIView::create(int slot, const QImage& logo, QWidget* parent) {
    if (backend() == Backend::Gpu) return new GpuPane(slot, logo, parent);
    return new RasterPane(slot, logo, parent);
}

VideoCIView::VideoCIView(int slot, QImage logo) : m_ch(slot), m_logo(std::move(logo)) {}

void VideoCIView::setImage(const QImage& image, uint32_t rtpTime) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_image = image;
        m_kept = image;
        m_rtpTime = rtpTime;
        ++m_imageSerial;
        m_noSignal = false;
    }
    ++m_imagesHandedOver;
    queueRepaint();
}

void VideoCIView::setLogo() {
    zlog("setLogo [%d]", m_ch);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_image = QImage();
    }
    queueRepaint();
}

void VideoCIView::SetLogoView(bool on) {
    m_logoMode = on;
    if (on) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_image = QImage();
        m_kept = QImage();
        m_noSignal = false;
    }
    resetZoom();
    widget()->update();
}

void VideoCIView::SetNoSignal(bool on) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_noSignal = on;
    }
    widget()->update();
}

void VideoCIView::queueRepaint() {
    // One repaint in the event queue at a time; it draws whatever is newest by then.
    if (!m_repaintQueued.exchange(true)) requestRepaint();
}

bool VideoCIView::showingLogo() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_logoMode || (m_image.isNull() && (!m_noSignal || m_kept.isNull()));
}

QImage VideoCIView::image() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_image;
}

void VideoCIView::paintPane(QPainter& painter, const QRect& target, bool smoothScaling) {
    // Cleared before the image is read, so an image handed over from now on queues a repaint.
    m_repaintQueued = false;
    QImage source;
    uint32_t rtpTime = 0;
    uint64_t serial = 0;
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_logoMode) {
            source = m_image;
            // The picture of a lost session stays, through the logo the session's end brought.
            if (m_noSignal && source.isNull()) source = m_kept;
            lost = m_noSignal && !source.isNull();
        }
        rtpTime = m_rtpTime;
        serial = m_imageSerial;
    }
    const bool picture = !source.isNull();
    if (!picture) source = m_logo;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (source.isNull()) {
        painter.fillRect(target, Qt::black);
    } else if (ratio == 1.0 &&
               (source.width() == target.width() || source.width() == target.width() + 1) &&
               (source.height() == target.height() || source.height() == target.height() + 1)) {
        // Converted for this pane by its decoder worker (a pixel wider or taller for a pane of
        // odd size): a plain copy to the screen.
        painter.drawImage(target.topLeft(), source, QRect(0, 0, target.width(), target.height()));
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, smoothScaling);
        painter.drawImage(target, source);
    }
    if (lost) paintNoSignal(painter, target);
    if (picture && m_zoomStep > 0) paintZoomText(painter, target);
    ++m_paints;
    if (picture && serial != m_paintedSerial) {
        m_paintedSerial = serial;
        framelog::record(m_ch, rtpTime);
    }
}

void VideoCIView::paintNoSignal(QPainter& painter, const QRect& target) {
    painter.save();
    // Dark enough to tell at a glance that the picture is old, light enough to still read it.
    painter.fillRect(target, QColor(0, 0, 0, 153));
    QFont font = painter.font();
    const int px = std::clamp(target.height() / 14, 10, 20);
    font.setPixelSize(px);
    font.setBold(true);
    painter.setFont(font);
    const QFontMetrics fm(font);
    const QString text = QStringLiteral("no signal");
    const int icon = fm.height(), pad = px / 2;
    QRect box(0, 0, pad + icon + pad + fm.horizontalAdvance(text) + pad, fm.height() + pad);
    box.moveCenter(target.center());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.drawRoundedRect(box, 4, 4);
    // A screen with a stroke through it.
    const QRectF screen(box.left() + pad, box.top() + (box.height() - icon * 0.7) / 2, icon,
                        icon * 0.7);
    const QColor ink(0xe6, 0xe6, 0xe6);
    painter.setPen(QPen(ink, std::max(1.5, px / 9.0)));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(screen, 2, 2);
    painter.setPen(
        QPen(QColor(0xff, 0x55, 0x55), std::max(2.0, px / 7.0), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(screen.left() - 1, screen.bottom() + 2),
                     QPointF(screen.right() + 1, screen.top() - 2));
    painter.setPen(ink);
    painter.drawText(QRect(box.left() + pad + icon + pad, box.top(),
                           fm.horizontalAdvance(text) + pad, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();
}

void VideoCIView::paintZoomText(QPainter& painter, const QRect& target) {
    painter.save();
    QFont font = painter.font();
    const int px = std::clamp(target.height() / 16, 9, 16);
    font.setPixelSize(px);
    font.setBold(true);
    painter.setFont(font);
    const QFontMetrics fm(font);
    const QString text = zoomText();
    // Top right: the channel title takes the top left.
    const int pad = std::max(3, px / 3), margin = 6;
    QRect box(0, 0, fm.horizontalAdvance(text) + 2 * pad, fm.height() + pad);
    box.moveTopRight(QPoint(target.right() - margin, target.top() + margin));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    painter.drawRoundedRect(box, 3, 3);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

double VideoCIView::zoom() const {
    return kZoomLadder[m_zoomStep];
}

QString VideoCIView::zoomText() const {
    if (m_zoomStep == 0) return {};
    return QStringLiteral("x") + QString::number(kZoomLadder[m_zoomStep], 'g', 3);
}

void VideoCIView::resetZoom() {
    m_zoomStep = 0;
    m_wheelAngle = 0;
    setZoomArea(QRectF(0, 0, 1, 1));
}

void VideoCIView::setZoomArea(const QRectF& area) {
    if (area == m_zoomArea) return;
    m_zoomArea = area;
    QWidget* w = widget();
    if (m_panning) {
        w->setCursor(Qt::ClosedHandCursor);
    } else if (m_zoomStep > 0) {
        w->setCursor(Qt::OpenHandCursor);
    } else {
        w->unsetCursor();
    }
    w->update();
    if (onZoom) onZoom(m_ch, area);
}

void VideoCIView::zoomTo(int step, QPointF at, QSizeF paneSize) {
    step = std::clamp(step, 0, kZoomSteps - 1);
    if (step == m_zoomStep) return;
    m_zoomStep = step;
    if (step == 0) return setZoomArea(QRectF(0, 0, 1, 1));
    // The picture's point under the pointer, then the new area around it.
    const QPointF f = fractionOf(at, paneSize);
    const QRectF& was = m_zoomArea;
    const QPointF point(was.left() + f.x() * was.width(), was.top() + f.y() * was.height());
    const double side = 1.0 / kZoomLadder[step];
    setZoomArea(
        insidePicture(QRectF(point.x() - f.x() * side, point.y() - f.y() * side, side, side)));
}

void VideoCIView::wheelTurned(int angleDelta, QPointF at, QSizeF paneSize) {
    // Nothing to zoom on the logo, nor on a lost session's picture: no worker converts it.
    if (showingLogo() || m_noSignal) {
        m_wheelAngle = 0;
        return;
    }
    m_wheelAngle += angleDelta;
    const int notches = m_wheelAngle / kWheelNotch;
    m_wheelAngle -= notches * kWheelNotch;
    if (notches != 0) zoomTo(m_zoomStep + notches, at, paneSize);
}

void VideoCIView::leftPressed(QPointF at) {
    m_pressed = true;
    m_panning = false;
    m_pressAt = m_dragFrom = at;
    clicked(1);
}

bool VideoCIView::dragged(QPointF at, QSizeF paneSize) {
    if (!m_pressed || m_zoomStep == 0 || paneSize.isEmpty()) return false;
    if (!m_panning) {
        // A click that trembles is still a click.
        if ((at - m_pressAt).manhattanLength() < QGuiApplication::styleHints()->startDragDistance())
            return false;
        m_panning = true;
        widget()->setCursor(Qt::ClosedHandCursor);
    }
    // The picture follows the pointer: a drag to the right shows more of the left.
    const QPointF delta = at - m_dragFrom;
    m_dragFrom = at;
    QRectF area = m_zoomArea;
    area.translate(-delta.x() / paneSize.width() * area.width(),
                   -delta.y() / paneSize.height() * area.height());
    setZoomArea(insidePicture(area));
    return true;
}

void VideoCIView::leftReleased() {
    m_pressed = false;
    if (!m_panning) return;
    m_panning = false;
    if (m_zoomStep > 0) {
        widget()->setCursor(Qt::OpenHandCursor);
    } else {
        widget()->unsetCursor();
    }
}

void VideoCIView::doubleClicked() {
    // Out of a zoom first; the layout changes on a double click of the whole picture only.
    if (m_zoomStep > 0) return resetZoom();
    clicked(2);
}

void VideoCIView::reportRect(int width, int height) {
    if (onRect) onRect(m_ch, QRectF(0, 0, width, height));
}

void VideoCIView::clicked(int clickCount) {
    if (onClicked) onClicked(m_ch, clickCount);
}

}  // namespace zaq
