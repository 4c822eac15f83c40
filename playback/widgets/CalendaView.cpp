/*
 * Draws what a CalendaCtrl holds with QPainter and passes left-button presses and releases back to
 * it. The control keeps its frames with the origin at the bottom left and y pointing up. toWidget
 * flips each frame into widget coordinates, and a press point is flipped back before mouseDown.
 * Painting goes in layers: the grey content panel, the white month panel, the backgrounds of
 * selected or highlighted cells, the month title, the two arrows, and then every cell's text.
 * While the control is disabled, no cell background or pressed arrow colour is drawn.
 */
#include "playback/widgets/CalendaView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

#include "playback/CalendaCtrl.h"

namespace zaq {
namespace {

// Takes channels from 0 to 1 and narrows them to float for QColor::fromRgbF.
QColor rgba(double r, double g, double b, double a) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

QFont helvetica(int size) {
    QFont f(QStringLiteral("Helvetica"));
    f.setStyleHint(QFont::SansSerif);
    // The size is set in pixels so the text matches the fixed pixel frames of the cells.
    f.setPixelSize(size);
    return f;
}

void fillRounded(QPainter& p, const QRectF& r, double radius, const QColor& colour) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, colour);
}

}  // namespace

CalendaView::CalendaView(CalendaCtrl& ctrl, QWidget* parent) : QWidget(parent), m_ctrl(ctrl) {
    setFixedSize(kWidth, kHeight);
    setAccessibleName(QStringLiteral("Recorded days calendar"));
}

// Flips the y axis. With a height of 245, a frame at y 0 with h 20 gets its top edge at 225, at
// the bottom of the widget.
QRectF CalendaView::toWidget(double x, double y, double w, double h) const {
    return QRectF(x, height() - y - h, w, h);
}

// Looks only at the first kDayCells items. If no cell has that day, it returns a default, null
// QPoint.
QPoint CalendaView::dayCentre(int day) const {
    for (int i = 0; i < CalendaCtrl::kDayCells; ++i) {
        const CalendaItem& it = m_ctrl.item(i);
        if (it.DayOfMonth != day) continue;
        const Rect& r = it.ItemRect;
        return toWidget(r.x, r.y, r.w, r.h).center().toPoint();
    }
    return {};
}

void CalendaView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = m_ctrl.isEnabled();
    auto widgetRect = [this](const Rect& r) { return toWidget(r.x, r.y, r.w, r.h); };

    const Rect c = m_ctrl.contentRect(), m = m_ctrl.monthRect();
    fillRounded(p, widgetRect(c), 5, rgba(0.77, 0.77, 0.77, 0.8));
    fillRounded(p, widgetRect(m), 10, Qt::white);

    for (int i = 0; i < CalendaCtrl::kCells; ++i) {
        const CalendaItem& it = m_ctrl.item(i);
        // Cells marked IsDayItem never get a background. When a cell is both selected and
        // highlighted, the selected colour wins.
        if (!enabled || it.IsDayItem) continue;
        if (it.Selected) {
            fillRounded(p, widgetRect(it.ItemRect), 5, rgba(0.6, 0.6, 0.9, 0.9));
        } else if (it.Highlight) {
            fillRounded(p, widgetRect(it.ItemRect), 5, rgba(0.6, 0.6, 0.6, 0.8));
        }
    }

    // The title is drawn only when a month is selected. For example, year 7 and month 3 give
    // "0007.03", which fits the 16-byte buffer.
    if (m_ctrl.selectedMonth() != 0) {
        char title[16];
        std::snprintf(title, sizeof title, "%04d.%02d", m_ctrl.getSelectedYear(),
                      m_ctrl.getSelectedMonth());
        p.setFont(helvetica(12));
        p.setPen(Qt::black);
        // The title's line is taller than its 12-point box; centring keeps it in the middle.
        p.drawText(toWidget(m.x, m.y + (m.h - 12) / 2 + 2, m.w, 12), Qt::AlignCenter,
                   QString::fromLatin1(title));
    }

    struct Arrow {
        Rect r;
        bool down;
        double dir;  // -1 back (pointing left), +1 forward
    };
    for (const Arrow& a : {Arrow{m_ctrl.backArrowRect(), m_ctrl.backButtonDown(), -1},
                           Arrow{m_ctrl.forwardArrowRect(), m_ctrl.forwardButtonDown(), +1}}) {
        // The pressed colour shows only while the control is enabled.
        QColor fill = a.down && enabled ? rgba(0.2, 0.2, 1.0, 0.8) : rgba(0.6, 0.6, 0.6, 0.7);
        QRectF r = widgetRect(a.r);
        fillRounded(p, r, 10, fill);
        // The tip sits 4 px from the centre in the arrow's direction. The base sits 2 px behind
        // it, 4.242 px above and below. For dir -1 the tip is at x-4, so the arrow points left.
        const QPointF o = r.center();
        const double d = a.dir;
        QPainterPath tri;
        tri.moveTo(o.x() + 4 * d, o.y());
        tri.lineTo(o.x() - 2 * d, o.y() - 4.242);
        tri.lineTo(o.x() - 2 * d, o.y() + 4.242);
        tri.closeSubpath();
        p.fillPath(tri, Qt::white);
    }

    for (int i = 0; i < CalendaCtrl::kCells; ++i) {
        const CalendaItem& it = m_ctrl.item(i);
        if (it.Text.empty()) continue;
        const bool big = enabled && it.Selected;
        // The shift is taken from y in control coordinates, so text that is not selected sits 2 px
        // lower. The extra 1.5 moves every text right.
        const double shift = big ? 0 : 2;
        QColor ink;
        if (it.IsDayItem) {
            ink = it.IsSunday ? QColor(Qt::red) : rgba(0.4, 0.4, 0.4, 1.0);
        } else {
            ink = big ? QColor(Qt::blue) : QColor(Qt::white);
        }
        const Rect& r = it.ItemRect;
        p.setFont(helvetica(big ? 13 : 11));
        p.setPen(ink);
        p.drawText(toWidget(r.x + 1.5, r.y - shift, r.w, r.h), Qt::AlignHCenter | Qt::AlignVCenter,
                   QString::fromStdString(it.Text));
    }
}

void CalendaView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    // Turns the widget y back into the control's y-up coordinates.
    m_ctrl.mouseDown(at.x(), height() - at.y());
}

void CalendaView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_ctrl.mouseUp();
}

}  // namespace zaq
