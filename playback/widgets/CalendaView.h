// The month calendar of the playback window on screen: draws what its CalendaCtrl holds (the
// rounded panels, the month title, the arrows and the 49 cells) and hands the mouse to it. The
// control keeps its cells' frames from load, so the view has a fixed size. GUI thread only.
#pragma once

#include <QWidget>

namespace zaq {

class CalendaCtrl;

class CalendaView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 210;
    static constexpr int kHeight = 245;

    explicit CalendaView(CalendaCtrl& ctrl, QWidget* parent = nullptr);

    // A frame of the control's coordinates (origin bottom left, y up) in widget coordinates.
    QRectF toWidget(double x, double y, double w, double h) const;
    // The widget point at the centre of the cell showing `day`; null when the month has none.
    QPoint dayCentre(int day) const;

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    CalendaCtrl& m_ctrl;
};

}  // namespace zaq
