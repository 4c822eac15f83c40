// The playback window's time of day: a second of the chosen day (0..86399) on a groove marked
// with the hours. A click on the groove takes the clicked minute and goes on as a drag of the
// handle; the arrows step a minute, Page Up / Page Down an hour. A marker apart from the handle
// shows the time being played, which never moves the handle: that stays where the operator
// put it, for Go. GUI thread only.
#pragma once

#include <QSlider>

namespace zaq {

class TimeSlider : public QSlider {
    Q_OBJECT
  public:
    static constexpr int kDaySeconds = 86400;

    explicit TimeSlider(QWidget* parent = nullptr);

    // The playback marker at a second of the day, or hidden.
    void setPlayMarker(int secondOfDay);
    void clearPlayMarker();
    // The marker's second of the day; -1 while hidden.
    int playMarker() const { return m_marker; }

    // The groove, in the widget's coordinates: 00:00 at its left edge, 24:00 at its right.
    QRect grooveRect() const;
    // The x of a second of the day on the groove, and the second of the day under an x.
    int positionOf(int secondOfDay) const;
    int valueAt(int x) const;
    // Hours from one label to the next at the present width.
    int labelStep() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    QRect handleRect() const;
    // The minute nearest to the x, as a second of the day.
    int minuteAt(int x) const;

    int m_marker = -1;
    bool m_dragging = false;
    int m_grab = 0;  // where the press took the handle, from its centre
};

}  // namespace zaq
