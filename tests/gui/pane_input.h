// What a user's mouse does to a channel pane beyond clicks: wheel notches and a drag.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest>

namespace zaq::test {

// `notches` turns of the wheel over `at` (positive: away from the user, zooming in).
inline void turnWheel(QWidget* pane, QPoint at, int notches) {
    QWheelEvent e(QPointF(at), QPointF(pane->mapToGlobal(at)), QPoint(), QPoint(0, notches * 120),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pane, &e);
}

// A press at `from`, the pointer moved to `to` with the button held, and the release there.
inline void dragOn(QWidget* pane, QPoint from, QPoint to) {
    QTest::mousePress(pane, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(pane->mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane, &move);
    QTest::mouseRelease(pane, Qt::LeftButton, {}, to);
}

}  // namespace zaq::test
