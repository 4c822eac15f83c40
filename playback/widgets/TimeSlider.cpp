/*
 * Draws and drives a QSlider over the seconds of one day. Geometry comes from grooveRect:
 * positionOf and valueAt map between seconds and x, and handleRect, minuteAt, labelStep, the
 * tooltip and painting all build on them, so changing the groove's margins moves everything
 * together. A mouse press jumps to the clicked minute instead of paging, then drags while keeping
 * the grab offset. The play marker is separate state whose changes only repaint.
 */
#include "playback/widgets/TimeSlider.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace zaq {
namespace {

// From the top: the marker's triangle, the groove with the handle across it, the hour ticks,
// the hour labels.
constexpr int kTriangleTop = 1, kTriangleHeight = 6, kTriangleHalfWidth = 5;
// With these values the ticks start at y 21 and the labels at y 29.
constexpr int kGrooveTop = 12, kGrooveHeight = 6;
constexpr int kHandleWidth = 11, kHandleHeight = 20;
constexpr int kTickTop = kGrooveTop + kGrooveHeight + 3, kTickShort = 4, kTickLong = 7;
constexpr int kLabelTop = kTickTop + kTickLong + 1;
// Hours between labels, the first that leaves room between them is taken.
constexpr int kLabelSteps[] = {2, 3, 6, 12};

// The marker's colour while enabled; when disabled it takes the disabled text colour.
const QColor kMarkerColour(0xff, 0x9f, 0x1a);

// Whole hours, minutes and seconds of a second of the day: 3725 gives "01:02:05", or "01:02"
// without seconds.
QString clockText(int secondOfDay, bool seconds) {
    const int h = secondOfDay / 3600, m = secondOfDay % 3600 / 60, s = secondOfDay % 60;
    return seconds ? QString::asprintf("%02d:%02d:%02d", h, m, s)
                   : QString::asprintf("%02d:%02d", h, m);
}

}  // namespace

TimeSlider::TimeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    // Values run 0..86399, so 24:00 itself is never a value; arrows step 60 s and pages 3600 s.
    setRange(0, kDaySeconds - 1);
    setSingleStep(60);
    setPageStep(3600);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Time of day"));
    setAccessibleDescription(
        QStringLiteral("Where Go plays from; the orange mark shows the time being played"));
}

void TimeSlider::setPlayMarker(int secondOfDay) {
    // Out-of-range values are pinned, so 90000 shows at 86399 and a negative value at 0; hiding
    // the marker takes clearPlayMarker. It repaints only when the marker moves.
    secondOfDay = std::clamp(secondOfDay, 0, kDaySeconds - 1);
    if (secondOfDay == m_marker) return;
    m_marker = secondOfDay;
    update();
}

void TimeSlider::clearPlayMarker() {
    if (m_marker < 0) return;
    m_marker = -1;
    update();
}

QRect TimeSlider::grooveRect() const {
    // Room at both ends for half a label ("24") and half the handle.
    const int label = fontMetrics().horizontalAdvance(QStringLiteral("24"));
    // The margin is at least half the handle plus 2 px; with a "24" 14 px wide it is 9 px, so a
    // 480 px widget gets a groove from x 9 that is 462 px wide. The width never falls below 1.
    const int margin = std::max(kHandleWidth / 2, label / 2) + 2;
    return QRect(margin, kGrooveTop, std::max(1, width() - 2 * margin), kGrooveHeight);
}

int TimeSlider::positionOf(int secondOfDay) const {
    const QRect g = grooveRect();
    // 86400 seconds span the groove's width minus 1 pixel; with the 462 px groove, 43200 maps to 9
    // + lround(230.5) = 240.
    return g.left() + int(std::lround(double(secondOfDay) * (g.width() - 1) / kDaySeconds));
}

int TimeSlider::valueAt(int x) const {
    const QRect g = grooveRect();
    // The inverse of positionOf, rounded and clamped, so an x left of the groove gives 0 and one
    // right of it 86399; the max keeps a 1 px groove from dividing by zero.
    const double v = double(x - g.left()) * kDaySeconds / std::max(1, g.width() - 1);
    return std::clamp(int(std::lround(v)), 0, kDaySeconds - 1);
}

int TimeSlider::minuteAt(int x) const {
    // Rounds to the nearest minute but caps at 86340 (23:59), since rounding near the right edge
    // would give 86400, outside the range.
    const int minute = int(std::lround(valueAt(x) / 60.0)) * 60;
    return std::min(minute, kDaySeconds - 60);
}

int TimeSlider::labelStep() const {
    // Pixels per hour are set against the room a label needs, at least 40 px or three widths of
    // "24". With a 462 px groove and 14 px labels, an hour is about 19.2 px and the room 42, so 2
    // hours (38.4) fails and 3 (57.6) is taken. Every step divides 24, so 0 and 24 are always
    // labelled, and only those when nothing fits.
    const double hour = double(grooveRect().width() - 1) / 24;
    const int room = std::max(40, 3 * fontMetrics().horizontalAdvance(QStringLiteral("24")));
    for (int step : kLabelSteps) {
        if (step * hour >= room) return step;
    }
    return 24;
}

QRect TimeSlider::handleRect() const {
    const int x = positionOf(value());
    const int centreY = kGrooveTop + kGrooveHeight / 2;
    // An 11 by 20 px box centred on the value's x and on the groove's middle at y 15.
    return QRect(x - kHandleWidth / 2, centreY - kHandleHeight / 2, kHandleWidth, kHandleHeight);
}

QSize TimeSlider::sizeHint() const {
    // Tall enough for the label row under the ticks.
    return {480, kLabelTop + fontMetrics().height() + 1};
}

QSize TimeSlider::minimumSizeHint() const {
    return {200, sizeHint().height()};
}

bool TimeSlider::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        // The time under the pointer, to aim before clicking; the played time on the marker.
        const auto* help = static_cast<QHelpEvent*>(e);
        const int x = help->pos().x();
        QString text;
        // Within the triangle's half width of the marker the tooltip names the played second;
        // elsewhere it names the minute a click there would take. Returning true keeps the event
        // from going on to QSlider.
        if (m_marker >= 0 && std::abs(x - positionOf(m_marker)) <= kTriangleHalfWidth) {
            text = QStringLiteral("Playing %1").arg(clockText(m_marker, true));
        } else {
            text = clockText(minuteAt(x), false);
        }
        QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QSlider::event(e);
}

void TimeSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const bool enabled = isEnabled();
    const QRect g = grooveRect();
    const QColor ink =
        pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);

    // Hour ticks, longer where a label stands.
    const int step = labelStep();
    QColor tick = ink;
    tick.setAlphaF(0.6f);
    const QFontMetrics fm = fontMetrics();
    for (int h = 0; h <= 24; ++h) {
        const int x = positionOf(h * 3600);
        const bool labelled = h % step == 0;
        p.setPen(QPen(tick, 1));
        p.drawLine(QPointF(x + 0.5, kTickTop),
                   QPointF(x + 0.5, kTickTop + (labelled ? kTickLong : kTickShort)));
        if (!labelled) continue;
        const QString label = QString::number(h);
        const int w = fm.horizontalAdvance(label);
        p.setPen(ink);
        p.drawText(QRect(x - w / 2 - 1, kLabelTop, w + 2, fm.height()), Qt::AlignCenter, label);
    }

    // The groove.
    p.setPen(QPen(pal.color(QPalette::Mid), 1));
    p.setBrush(pal.color(QPalette::Base));
    p.drawRoundedRect(QRectF(g).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);

    // The marker of the time being played: a line across the groove under the handle and a
    // triangle above it, which the handle never hides.
    if (m_marker >= 0) {
        const double x = positionOf(m_marker) + 0.5;
        const QColor marker =
            enabled ? kMarkerColour : pal.color(QPalette::Disabled, QPalette::WindowText);
        p.setPen(QPen(marker, 2));
        p.drawLine(QPointF(x, kGrooveTop - 3), QPointF(x, kGrooveTop + kGrooveHeight + 3));
        QPainterPath triangle;
        triangle.moveTo(x - kTriangleHalfWidth, kTriangleTop);
        triangle.lineTo(x + kTriangleHalfWidth, kTriangleTop);
        triangle.lineTo(x, kTriangleTop + kTriangleHeight);
        triangle.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(marker);
        p.drawPath(triangle);
    }

    // The handle: the operator's time.
    const QRectF handle = QRectF(handleRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool focused = hasFocus();
    p.setPen(QPen(focused ? pal.color(QPalette::Highlight) : pal.color(QPalette::Light),
                  focused ? 2 : 1));
    p.setBrush(pal.color(enabled ? QPalette::Active : QPalette::Disabled,
                         isSliderDown() ? QPalette::Highlight : QPalette::Button));
    p.drawRoundedRect(handle, 3, 3);
    p.setPen(QPen(ink, 1));
    const double cx = handle.center().x();
    p.drawLine(QPointF(cx, handle.top() + 5), QPointF(cx, handle.bottom() - 5));
}

void TimeSlider::mousePressEvent(QMouseEvent* e) {
    // Only a left press on a non-empty range is taken; other presses are ignored so they pass on
    // to the parent.
    if (e->button() != Qt::LeftButton || maximum() == minimum()) {
        e->ignore();
        return;
    }
    const QPoint at = e->position().toPoint();
    // The handle counts as hit with 2 px of slack around it.
    const QRect handle = handleRect().adjusted(-2, -2, 2, 2);
    if (!handle.contains(at)) {
        // The clicked minute, not a page towards it; the press goes on as a drag from there.
        setValue(minuteAt(at.x()));
    }
    // The offset from the handle's x to the press is kept so the drag moves the handle without a
    // jump; after a click on the groove it is close to zero.
    m_grab = at.x() - positionOf(value());
    m_dragging = true;
    setSliderDown(true);
    e->accept();
}

void TimeSlider::mouseMoveEvent(QMouseEvent* e) {
    if (!m_dragging) {
        e->ignore();
        return;
    }
    // The handle follows the pointer, less the grab offset, in whole minutes; with tracking on, as
    // QSlider has by default, each move also changes the value.
    setSliderPosition(minuteAt(e->position().toPoint().x() - m_grab));
    e->accept();
}

void TimeSlider::mouseReleaseEvent(QMouseEvent* e) {
    // Only the left button's release ends the drag, and only while one is running.
    if (!m_dragging || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    m_dragging = false;
    setSliderDown(false);
    e->accept();
}

}  // namespace zaq
