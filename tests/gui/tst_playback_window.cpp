// The playback window against an in-process simulated DVR: the month's recorded days marked on
// the calendar and the date picker, a day picked on either, Go at the slider's time, the
// slider's marker following playback, a zoomed pane, FF moving the status line on, pause
// freezing it, the backup range opening the backup window, and the shell's menu opening the
// window. Without a DVR: the time slider under the mouse and the keys.
#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QtTest>

#include <QSettings>
#include <QTemporaryDir>

#include <ctime>

#include "app/AppShell.h"
#include "backup/widgets/BackupWindow.h"
#include "playback/CalendaCtrl.h"
#include "playback/widgets/CalendaView.h"
#include "playback/widgets/HLDatePicker.h"
#include "playback/widgets/PlaybackWindow.h"
#include "playback/widgets/TimeSlider.h"
#include "sim/dvr_sim.h"
#include "tests/gui/pane_input.h"
#include "ui/Main_Dialog.h"
#include "ui/widgets/MainWindow.h"
#include "ui/widgets/VideoCIView.h"

using namespace zaq;

namespace {

constexpr int kUpTimeoutMs = 20000;

// The playback time on the status line, or 0 while it shows anything else.
int64_t shownTime(const PlaybackWindow& w) {
    tm f{};
    const QByteArray text = w.statusField()->text().toLatin1();
    const char* end = strptime(text.constData(), "%Y-%m-%d %H:%M:%S", &f);
    return end && *end == 0 ? int64_t(timegm(&f)) : 0;
}

}  // namespace

class TestPlaybackWindow : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        // The preferences and what the windows remember go to a folder of the test's own.
        QVERIFY(m_config.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    }
    void init() { QSettings().clear(); }

    void playsARecordedDayFromTheCalendar() {
        // The window's calendar opens on the machine's month (GMT): the recordings lie there.
        const int64_t now = time(nullptr);
        const int year = CalendaCtrl::extractYear(now), month = CalendaCtrl::extractMonth(now);
        const int64_t day10 = CalendaCtrl::dvrTimeOf(year, month, 10);
        const int64_t day11 = CalendaCtrl::dvrTimeOf(year, month, 11);
        sim::SimOptions o;
        o.port = 0;
        o.max_channel = 4;
        o.width = 352;
        o.height = 240;
        o.fps = 10;
        o.gop = 10;
        o.recorded_days = {day10, day11};
        sim::DvrSim sim(o);
        QVERIFY(sim.start());

        // The screenshot shows the program's own look.
        if (qEnvironmentVariableIsSet("ZAQ_SCREENSHOT")) AppShell::applyLook(*qApp);
        PlaybackWindow w;
        w.resize(1280, 900);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.goButton()->isEnabled());
        QVERIFY(!w.playButton()->isEnabled());
        QCOMPARE(w.playStateField()->text(), QString("Stopped"));
        QCOMPARE(w.channelCombo()->count(), 1);
        QCOMPARE(w.channelCombo()->currentText(), QString("All"));

        w.addressField()->setText("127.0.0.1");
        w.portField()->setText(QString::number(sim.port()));
        w.idField()->setText("usher");
        w.passwordField()->setText("7394");
        QTest::mouseClick(w.connectButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w.connectButton()->text(), QString("Disconnect"), kUpTimeoutMs);

        // The month's recorded days, on the calendar and outlined on the picker; paused.
        const int32_t days = (1 << 9) | (1 << 10);
        CalendaCtrl& cal = w.dialog().calenda();
        QTRY_COMPARE_WITH_TIMEOUT(cal.highlightedDays(), days, kUpTimeoutMs);
        QCOMPARE(w.datePicker()->m_dayMask(), days);
        QVERIFY(w.datePicker()->isOutlined(QDate(year, month, 10)));
        QVERIFY(!w.datePicker()->isOutlined(QDate(year, month, 12)));
        QCOMPARE(w.playStateField()->text(), QString("Paused"));

        // Pick the 10th on the calendar: its time line comes, Go is offered.
        QPoint at = w.calendaView()->dayCentre(10);
        QVERIFY(!at.isNull());
        QTest::mouseClick(w.calendaView(), Qt::LeftButton, {}, at);
        QCOMPARE(cal.getSelectedDay(), 10);
        QTRY_VERIFY_WITH_TIMEOUT(sim.connections()[0].loginfo_day == day10, kUpTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(w.goButton()->isEnabled(), kUpTimeoutMs);
        QCOMPARE(w.datePicker()->selectedDate(), QDate(year, month, 10));

        // 01:00:00 on the slider, then Go.
        w.timeSlider()->setValue(3600);
        QCOMPARE(w.selectTimeField()->text(), QString("01:00:00"));
        QTest::mouseClick(w.goButton(), Qt::LeftButton);
        QCOMPARE(w.playStateField()->text(), QString("Play (X1)"));
        QVERIFY(w.playButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(shownTime(w) >= day10 + 3600, kUpTimeoutMs);
        QVERIFY(shownTime(w) < day11);
        QTRY_VERIFY_WITH_TIMEOUT(w.pane(0)->imagesHandedOver() > 0, kUpTimeoutMs);

        // The slider marks the time being played, as the status line shows it, and follows it;
        // its value stays where Go was pressed.
        TimeSlider* slider = w.timeSlider();
        QTRY_VERIFY_WITH_TIMEOUT(slider->playMarker() >= 3600, kUpTimeoutMs);
        QCOMPARE(slider->playMarker(), int(shownTime(w) - day10));
        const int marked = slider->playMarker();
        QTRY_VERIFY_WITH_TIMEOUT(slider->playMarker() > marked, kUpTimeoutMs);
        QCOMPARE(slider->playMarker(), int(shownTime(w) - day10));
        QCOMPARE(slider->value(), 3600);
        QCOMPARE(w.selectTimeField()->text(), QString("01:00:00"));

        // Channel 1 zoomed to x2 around its middle: the worker converts the middle of the
        // camera's picture.
        QWidget* pane0 = w.pane(0)->widget();
        test::turnWheel(pane0, pane0->rect().center(), 3);
        QCOMPARE(w.pane(0)->zoomText(), QString("x2"));
        const QRectF middle = w.dialog().decoders().zoom(0);
        QVERIFY(std::abs(middle.left() - 0.25) < 0.01 && std::abs(middle.width() - 0.5) < 0.01);

        // FF: the status line moves on.
        QTest::mouseClick(w.ffButton(), Qt::LeftButton);
        QCOMPARE(w.playStateField()->text(), QString("FF X1"));
        const int64_t atFf = shownTime(w);
        QTRY_VERIFY_WITH_TIMEOUT(shownTime(w) > atFf + 2, kUpTimeoutMs);
        QCOMPARE(slider->value(), 3600);

        if (qEnvironmentVariableIsSet("ZAQ_SCREENSHOT")) {
            // The operator aims at 06:00 while 01:00 plays: handle and marker apart.
            slider->setValue(6 * 3600);
            QTest::qWait(300);
            QVERIFY(w.grab().save(qEnvironmentVariable("ZAQ_SCREENSHOT"), "PNG"));
        }

        // Pause: the picture to show is "play", the frame steps are offered, the time stands.
        QTest::mouseClick(w.playButton(), Qt::LeftButton);
        QCOMPARE(w.playStateField()->text(), QString("Paused"));
        QCOMPARE(w.playButton()->accessibleName(), QString("play"));
        QVERIFY(w.fowardFrameButton()->isEnabled());
        QVERIFY(!w.ffButton()->isEnabled());
        const QString frozen = w.statusField()->text();
        QTest::qWait(1500);  // three display ticks
        QCOMPARE(w.statusField()->text(), frozen);
        QCOMPARE(slider->playMarker(), -1);  // nothing plays

        // A zoom on the paused picture: the worker draws it again, with no frame coming.
        const int handed = w.pane(0)->imagesHandedOver();
        test::turnWheel(pane0, pane0->rect().center(), -1);
        QCOMPARE(w.pane(0)->zoomText(), QString("x1.5"));
        QTRY_VERIFY_WITH_TIMEOUT(w.pane(0)->imagesHandedOver() > handed, kUpTimeoutMs);

        // The picker's month arrows move the calendar too, so the reply's days are drawn on
        // the month they belong to.
        const QDate next = QDate(year, month, 1).addMonths(1);
        w.datePicker()->showNextMonth();
        QCOMPARE(cal.getSelectedMonth(), next.month());
        const int64_t nextStart = CalendaCtrl::dvrTimeOf(next.year(), next.month(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(sim.connections()[0].logdate_month == nextStart, kUpTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(w.datePicker()->m_month(), next, kUpTimeoutMs);
        QCOMPARE(cal.highlightedDays(), 0);
        QCOMPARE(w.datePicker()->m_dayMask(), 0);
        w.datePicker()->showPreviousMonth();
        QTRY_COMPARE_WITH_TIMEOUT(cal.highlightedDays(), days, kUpTimeoutMs);
        QCOMPARE(w.datePicker()->m_dayMask(), days);

        // A day picked on the picker is the calendar's day too, and resets the controls with
        // a day chosen: paused, slider at 0, Go offered once its time line is in.
        const int timeLines = cal.timeLineReplies();
        emit w.datePicker()->clicked(QDate(year, month, 11));
        QCOMPARE(cal.getSelectedDay(), 11);
        QTRY_VERIFY_WITH_TIMEOUT(cal.timeLineReplies() > timeLines, kUpTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(w.goButton()->isEnabled(), kUpTimeoutMs);
        QCOMPARE(sim.connections()[0].loginfo_day, day11);
        QCOMPARE(w.selectTimeField()->text(), QString("00:00:00"));
        QVERIFY(!w.playButton()->isEnabled());

        // The backup range 00:01:00 to 00:02:00 of the 11th goes to the backup window, and the
        // playback session ends.
        w.timeSlider()->setValue(60);
        QTest::mouseClick(w.startTimeButton(), Qt::LeftButton);
        QCOMPARE(w.endTimeField()->text(), QString("Not Setting"));
        w.timeSlider()->setValue(120);
        QTest::mouseClick(w.endTimeButton(), Qt::LeftButton);
        QCOMPARE(w.endTimeField()->text(), QString("00:02:00"));
        QTest::mouseClick(w.backupButton(), Qt::LeftButton);
        QCOMPARE(w.connectButton()->text(), QString("Connect"));
        QCOMPARE(slider->playMarker(), -1);
        QCOMPARE(w.pane(0)->zoom(), 1.0);  // the session's end: the panes show the logo
        QPointer<BackupWindow> backup = w.backupWindow();
        QVERIFY(backup && backup->isVisible());
        const QDateTime from(QDate(year, month, 11), QTime(0, 1, 0));
        QCOMPARE(backup->startEdit()->dateTime(), from);
        QCOMPARE(backup->endEdit()->dateTime(), from.addSecs(60));
        backup->close();
        QTRY_VERIFY(!backup);
    }

    // Rows: where on the groove the click lands (a fraction of it), the minute it takes.
    void timeSliderClickTakesTheClickedMinute_data() {
        QTest::addColumn<double>("at");
        QTest::addColumn<int>("minute");
        QTest::newRow("06:00") << 0.25 << 6 * 60;
        QTest::newRow("13:30") << 13.5 / 24 << 13 * 60 + 30;
        QTest::newRow("20:17") << (20 * 60 + 17) / 1440.0 << 20 * 60 + 17;
        QTest::newRow("before the groove: 00:00") << -0.02 << 0;
        QTest::newRow("past the groove: 23:59") << 1.02 << 23 * 60 + 59;
    }
    void timeSliderClickTakesTheClickedMinute() {
        QFETCH(double, at);
        QFETCH(int, minute);
        PlaybackWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        TimeSlider* slider = w.timeSlider();
        // Labels every 2 or 3 hours at the window's width.
        QVERIFY2(slider->labelStep() <= 3, qPrintable(QString::number(slider->width())));
        const QRect groove = slider->grooveRect();
        const int x = groove.left() + int(std::lround(at * (groove.width() - 1)));
        const double secondsPerPixel = 86400.0 / (groove.width() - 1);
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(x, groove.center().y()));
        // The clicked time to the minute (a pixel covers about two minutes), not a page on.
        const int value = slider->value();
        QCOMPARE(value % 60, 0);
        QVERIFY2(std::abs(value - minute * 60) <= secondsPerPixel + 30,
                 qPrintable(QString::number(value)));
        QCOMPARE(w.selectTimeField()->text(),
                 QString::asprintf("%02d:%02d:00", value / 3600, value % 3600 / 60));

        // The keys step a minute and an hour.
        slider->setValue(12 * 3600);
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(slider->value(), 12 * 3600 + 60);
        QTest::keyClick(slider, Qt::Key_PageUp);
        QCOMPARE(slider->value(), 13 * 3600 + 60);

        // The handle drags by whole minutes from where it was taken; the marker is apart.
        slider->setPlayMarker(3 * 3600);
        const QPoint handle(slider->positionOf(slider->value()), groove.center().y());
        QTest::mousePress(slider, Qt::LeftButton, {}, handle);
        QCOMPARE(slider->value(), 13 * 3600 + 60);  // taking it does not move it
        QMouseEvent move(QEvent::MouseMove, QPointF(handle + QPoint(40, 0)),
                         QPointF(slider->mapToGlobal(handle + QPoint(40, 0))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, handle + QPoint(40, 0));
        QCOMPARE(slider->value() % 60, 0);
        QVERIFY(std::abs(slider->value() - (13 * 3600 + 60 + 40 * secondsPerPixel)) <=
                secondsPerPixel + 30);
        QCOMPARE(slider->playMarker(), 3 * 3600);
    }

    void pickerOutlinesOnlyTheMonthItIsGiven_data() {
        QTest::addColumn<QDate>("month");
        QTest::addColumn<int>("mask");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<bool>("outlined");
        const int firstAndLast = int(1u | (1u << 30));
        QTest::newRow("no month: nothing") << QDate() << -1 << QDate(2024, 3, 1) << false;
        QTest::newRow("day 1") << QDate(2024, 3, 1) << firstAndLast << QDate(2024, 3, 1) << true;
        QTest::newRow("day 31") << QDate(2024, 3, 1) << firstAndLast << QDate(2024, 3, 31) << true;
        QTest::newRow("unmarked day")
            << QDate(2024, 3, 1) << firstAndLast << QDate(2024, 3, 2) << false;
        QTest::newRow("other month's day 1")
            << QDate(2024, 3, 1) << firstAndLast << QDate(2024, 4, 1) << false;
    }
    void pickerOutlinesOnlyTheMonthItIsGiven() {
        QFETCH(QDate, month);
        QFETCH(int, mask);
        QFETCH(QDate, date);
        QFETCH(bool, outlined);
        HLDatePicker picker;
        picker.setM_month(month);
        picker.setM_dayMask(mask);
        QCOMPARE(picker.isOutlined(date), outlined);
    }

    void shellMenuOpensPlaybackWindows() {
        AppShell shell;
        MainWindow* live = shell.newLiveWindow();
        QVERIFY(QTest::qWaitForWindowExposed(live));
        auto* bar = live->findChild<QToolBar*>("windowsToolbar");
        QVERIFY(bar);
        QAction* playback = nullptr;
        for (QAction* a : bar->actions()) {
            if (a->text() == "Playback") playback = a;
        }
        QVERIFY(playback && playback->isEnabled());
        playback->trigger();
        QCOMPARE(shell.playbackWindows().size(), 1);
        QPointer<PlaybackWindow> w = shell.playbackWindows().first();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(w->findChild<QToolBar*>("windowsToolbar"));
        w->close();
        QTRY_VERIFY(!w);
        QCOMPARE(shell.playbackWindows().size(), 0);
    }

  private:
    QTemporaryDir m_config;
};

QTEST_MAIN(TestPlaybackWindow)
#include "tst_playback_window.moc"
