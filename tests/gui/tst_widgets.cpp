// The widget pieces without a DVR: the main-thread queue, the video box with the controller's
// layouts, and the channel pane's image hand-over and painting.
#include <QtTest>

#include <QApplication>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/log.h"
#include "ui/Main_Dialog.h"
#include "ui/widgets/Artwork.h"
#include "ui/widgets/PaneHost.h"
#include "ui/widgets/QtMainQueue.h"
#include "ui/widgets/VideoCIView.h"

using namespace zaq;

namespace {

// Images are RGB32 so the colour read back from the painted pane matches the fill exactly; the
// default size is 64 x 48.
QImage solid(QColor colour, QSize size = QSize(64, 48)) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

// A controller on the real video box with real panes; every other control is a plain one.
struct BoxRig {
    // Each slot gets a real pane showing the logo, placed in the host. The controller is then
    // given the host and the same panes, and awakeFromNib lays them out.
    explicit BoxRig(QSize boxSize) {
        host.resize(boxSize);
        for (int slot = 0; slot < kMaxSlots; ++slot) {
            panes[slot] = VideoCIView::create(slot, art::logoImage());
            host.setPane(slot, panes[slot]->widget());
        }
        LiveOutlets o;
        o.panes = &host;
        for (int slot = 0; slot < kMaxSlots; ++slot)
            o.views[slot] = panes[slot];
        dialog = std::make_unique<Main_Dialog>(queue, o);
        // Each resize of the host calls relayout, so the panes follow the box's size.
        host.onResized = [this] { dialog->relayout(); };
        dialog->awakeFromNib();
    }
    // The controller holds the host and the panes, so it is released first, before either of them.
    ~BoxRig() { dialog.reset(); }

    // Slots in order whose pane widget is not hidden after the layout.
    QList<int> visibleSlots() const {
        QList<int> shown;
        for (int slot = 0; slot < kMaxSlots; ++slot) {
            if (!panes[slot]->widget()->isHidden()) shown.append(slot);
        }
        return shown;
    }

    QtMainQueue queue;
    PaneHost host;
    VideoCIView* panes[kMaxSlots] = {};
    std::unique_ptr<Main_Dialog> dialog;
};

}  // namespace

class TestWidgets : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // Log output is dropped so the tests print only their own results.
        setLogSink([](const std::string&) {});
    }

    // Qt's offscreen platform crashes a QOpenGLWidget: its panes must be raster ones.
    void panesSuitThePlatform() {
        // Backend is the pane type this build chose; it is printed, and on the offscreen platform
        // it must be raster.
        const bool gpu = VideoCIView::backend() == VideoCIView::Backend::Gpu;
        qInfo("channel panes on %s: %s", qPrintable(QGuiApplication::platformName()),
              gpu ? "OpenGL" : "raster");
        if (QGuiApplication::platformName() == "offscreen") QVERIFY(!gpu);
    }

    void queueRunsWorkOnTheGuiThreadInOrder() {
        QtMainQueue queue;
        constexpr int kThreads = 4, kEach = 500;
        // Each poster has its own list, and the lists are only written by work running on the GUI
        // thread, so they need no lock.
        std::vector<std::vector<int>> seen(kThreads);  // GUI thread only
        std::atomic<int> offThread{0};
        const auto gui = std::this_thread::get_id();
        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([&, t] {
                for (int k = 0; k < kEach; ++k) {
                    queue.post([&, t, k] {
                        // Counts any work that ran away from the GUI thread; atomic because such
                        // work would run on another thread.
                        if (std::this_thread::get_id() != gui) ++offThread;
                        seen[size_t(t)].push_back(k);
                    });
                }
            });
        }
        // All posts are made before the event loop runs again; the QTRY loop then runs the queued
        // work until every list has 500 entries, or fails after 10 seconds.
        for (auto& p : posters)
            p.join();
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(seen.begin(), seen.end(), [](auto& s) { return s.size() == kEach; }),
            10000);
        QCOMPARE(offThread.load(), 0);
        // Sorted lists show that each poster's work ran in the order it was posted.
        for (const auto& s : seen)
            QVERIFY(std::is_sorted(s.begin(), s.end()));
    }

    void queueTimerRepeatsUntilInvalidated() {
        QtMainQueue queue;
        int ticks = 0;
        auto timer = queue.scheduleTimer(std::chrono::milliseconds(20), [&] { ++ticks; });
        QVERIFY(timer->isValid());
        // At 20 ms per tick, three ticks normally come well within the 5-second limit.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 5000);
        timer->invalidate();
        QVERIFY(!timer->isValid());
        int stopped = ticks;
        // 100 ms is five periods; no tick in that time shows that invalidate stopped the timer.
        QTest::qWait(100);
        QCOMPARE(ticks, stopped);
    }

    // Box 1000 x 800: the controller's frames (origin bottom left) land top-left in Qt.
    void boxPlacesPanes_data() {
        // A margin of 11 on each side and a gap of 2 between panes. With 16 panes: (1000 - 22 - 3
        // x 2) / 4 = 243 wide and (800 - 22 - 6) / 4 = 193 high, so the last pane starts at 11 + 3
        // x 245 = 746 and 11 + 3 x 195 = 596. With 4 panes: (1000 - 24) / 2 = 488 x 388.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<int>("visible");
        QTest::newRow("16: first pane top left") << 16 << 0 << QRect(11, 11, 243, 193) << 16;
        QTest::newRow("16: last pane bottom right") << 16 << 15 << QRect(746, 596, 243, 193) << 16;
        QTest::newRow("4: third pane bottom left") << 4 << 2 << QRect(11, 401, 488, 388) << 4;
        QTest::newRow("10: large pane bottom left") << 10 << 8 << QRect(11, 402, 488, 387) << 10;
        QTest::newRow("10: small pane second row") << 10 << 4 << QRect(11, 206, 243, 193) << 10;
        QTest::newRow("1: the whole box") << 1 << 0 << QRect(11, 11, 978, 778) << 1;
    }
    void boxPlacesPanes() {
        QFETCH(int, mode);
        QFETCH(int, slot);
        QFETCH(QRect, geometry);
        QFETCH(int, visible);
        BoxRig rig(QSize(1000, 800));
        rig.dialog->setSplitMode(mode, 0, 0);
        QCOMPARE(rig.panes[slot]->widget()->geometry(), geometry);
        QCOMPARE(rig.visibleSlots().size(), visible);
        // After a mode change, the selection frame sits exactly on pane 0.
        QCOMPARE(rig.host.selectionRect(), rig.panes[0]->widget()->geometry());
    }

    void boxFollowsItsSize() {
        BoxRig rig(QSize(1000, 800));
        // Shown and exposed so the resize reaches onResized through the event loop; the QTRY then
        // waits for the relayout.
        rig.host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
        // Channel 5 is selected first, so the selection frame should follow pane 5 to its new
        // place.
        rig.dialog->setSelectChannel(5);
        rig.host.resize(600, 480);
        // 16 panes of (600 - 28) / 4 x (480 - 28) / 4; channel 5 is row 1, column 1.
        QTRY_COMPARE(rig.panes[5]->widget()->geometry(), QRect(156, 126, 143, 113));
        // (600 - 28) / 4 = 143 and (480 - 28) / 4 = 113; row 1, column 1 starts at 11 + 143 + 2 =
        // 156 across and 11 + 113 + 2 = 126 down.
        QCOMPARE(rig.host.selectionRect(), QRect(156, 126, 143, 113));
    }

    // Each row: what the pane is handed, in order, then what it shows.
    void paneShowsNewestOrLogo_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("shown");
        QTest::newRow("logo mode at start") << QStringList{"red"} << "logo";
        QTest::newRow("image once logo mode is off") << QStringList{"off", "red"} << "red";
        QTest::newRow("newest wins") << QStringList{"off", "red", "blue"} << "blue";
        QTest::newRow("logo replaces a pending image")
            << QStringList{"off", "red", "setLogo"} << "logo";
        QTest::newRow("next image replaces the logo")
            << QStringList{"off", "red", "setLogo", "blue"} << "blue";
        QTest::newRow("logo mode drops the last image")
            << QStringList{"off", "red", "on", "off"} << "logo";
    }
    void paneShowsNewestOrLogo() {
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        const QImage logo = solid(Qt::green);
        // A green logo, so it cannot be confused with the red or blue images.
        std::unique_ptr<VideoCIView> pane(VideoCIView::create(3, logo));
        pane->widget()->resize(160, 120);
        for (const QString& step : steps) {
            if (step == "off") pane->SetLogoView(false);
            if (step == "on") pane->SetLogoView(true);
            if (step == "setLogo") pane->setLogo();
            if (step == "red") pane->setImage(solid(Qt::red));
            if (step == "blue") pane->setImage(solid(Qt::blue));
        }
        QColor expected = shown == "logo" ? QColor(Qt::green) : QColor(shown);
        QCOMPARE(pane->showingLogo(), shown == "logo");
        // Stretched over the whole pane: every corner has the source's colour.
        QImage drawn = pane->widget()->grab().toImage();
        QCOMPARE(drawn.size(), QSize(160, 120));
        for (QPoint p : {QPoint(0, 0), QPoint(159, 0), QPoint(0, 119), QPoint(159, 119)}) {
            QCOMPARE(drawn.pixelColor(p), expected);
        }
    }

    // Each row: what the pane is handed, in order ("lost" and "found" are SetNoSignal(true)
    // and (false); "setLogo" is the session's end), then what it paints.
    void paneWithoutSignalKeepsItsLastPictureDimmed_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("shown");
        QTest::newRow("never had a picture: the plain logo")
            << QStringList{"off", "lost"} << "logo";
        QTest::newRow("after the session's logo: the last picture")
            << QStringList{"off", "red", "setLogo", "lost"} << "dimmed";
        QTest::newRow("before the session's logo") << QStringList{"off", "red", "lost"} << "dimmed";
        QTest::newRow("the next picture ends it")
            << QStringList{"off", "red", "setLogo", "lost", "blue"} << "blue";
        QTest::newRow("signal back, no picture yet: the logo")
            << QStringList{"off", "red", "setLogo", "lost", "found"} << "logo";
        QTest::newRow("logo mode ends it and drops the picture")
            << QStringList{"off", "red", "lost", "on", "off", "lost"} << "logo";
    }
    void paneWithoutSignalKeepsItsLastPictureDimmed() {
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        std::unique_ptr<VideoCIView> pane(VideoCIView::create(3, solid(Qt::green)));
        pane->widget()->resize(160, 120);
        for (const QString& step : steps) {
            if (step == "off") pane->SetLogoView(false);
            if (step == "on") pane->SetLogoView(true);
            if (step == "setLogo") pane->setLogo();
            if (step == "lost") pane->SetNoSignal(true);
            if (step == "found") pane->SetNoSignal(false);
            if (step == "red") pane->setImage(solid(Qt::red));
            if (step == "blue") pane->setImage(solid(Qt::blue));
        }
        const bool dimmed = shown == "dimmed";
        // noSignal is expected exactly when "lost" is the last step: in the rows, a new image or
        // "found" after it clears the state.
        QCOMPARE(pane->noSignal(), steps.last() == "lost");
        QCOMPARE(pane->showingLogo(), shown == "logo");
        const QImage drawn = pane->widget()->grab().toImage();
        for (QPoint p : {QPoint(0, 0), QPoint(159, 0), QPoint(0, 119), QPoint(159, 119)}) {
            const QColor c = drawn.pixelColor(p);
            if (!dimmed) {
                QCOMPARE(c, shown == "logo" ? QColor(Qt::green) : QColor(shown));
                continue;
            }
            // The red picture at well under its brightness, still recognisable; not the logo.
            QVERIFY2(c.red() > 60 && c.red() < 150 && c.green() < 20 && c.blue() < 20,
                     qPrintable(c.name()));
        }
        // The mark's light text crosses the middle row, on a dimmed pane only.
        int light = 0;
        // Counts near-white pixels along row 60, the middle of the 120-high pane.
        for (int x = 0; x < 160; ++x) {
            const QColor c = drawn.pixelColor(x, 60);
            light += c.red() > 180 && c.green() > 180 && c.blue() > 180;
        }
        QCOMPARE(light > 0, dimmed);
        // A lost session's picture does not zoom: no worker would convert it.
        QWheelEvent wheel(QPointF(80, 60), QPointF(80, 60), QPoint(), QPoint(0, 360), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pane->widget(), &wheel);
        QCOMPARE(pane->zoom(), shown == "blue" ? 2.0 : 1.0);
    }

    void paneTakesImagesFromAnotherThread() {
        std::unique_ptr<VideoCIView> pane(VideoCIView::create(0, solid(Qt::green)));
        pane->widget()->resize(160, 120);
        pane->widget()->show();
        QVERIFY(QTest::qWaitForWindowExposed(pane->widget()));
        pane->SetLogoView(false);
        const int paintsBefore = pane->paints();
        constexpr int kImages = 300;
        std::thread renderer([&] {
            for (int k = 1; k <= kImages; ++k) {
                // The red channel is k modulo 256, so the last image (k = 300) has red 44; the
                // final checks expect that colour.
                pane->setImage(solid(QColor(k % 256, 0, 0), QSize(32, 24)));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // The GUI thread keeps painting while the images arrive.
        while (pane->imagesHandedOver() < kImages)
            QTest::qWait(5);
        renderer.join();
        QTRY_VERIFY(pane->paints() > paintsBefore);
        // image() holds the newest image handed over, so it must be the last one sent.
        QCOMPARE(pane->image().pixelColor(0, 0), QColor(kImages % 256, 0, 0));
        QTRY_COMPARE(pane->widget()->grab().toImage().pixelColor(80, 60),
                     QColor(kImages % 256, 0, 0));
    }

    void paneClicksReachTheController_data() {
        QTest::addColumn<bool>("doubleClick");
        QTest::addColumn<int>("clickCount");
        QTest::newRow("press selects") << false << 1;
        QTest::newRow("double click toggles") << true << 2;
    }
    void paneClicksReachTheController() {
        QFETCH(bool, doubleClick);
        QFETCH(int, clickCount);
        std::unique_ptr<VideoCIView> pane(VideoCIView::create(7, solid(Qt::green)));
        QList<QPair<int, int>> clicks;
        // Each click is recorded with the pane's slot and its click count.
        pane->onClicked = [&](int slot, int count) { clicks.append({slot, count}); };
        if (doubleClick) {
            // A double click may first report single presses, so only the last record is checked.
            QTest::mouseDClick(pane->widget(), Qt::LeftButton);
        } else {
            QTest::mouseClick(pane->widget(), Qt::LeftButton);
        }
        QVERIFY(!clicks.isEmpty());
        QCOMPARE(clicks.last(), qMakePair(7, clickCount));
        // A right click leaves the last record as it was, so the right button does not report a
        // different click.
        QTest::mouseClick(pane->widget(), Qt::RightButton);
        QCOMPARE(clicks.last(), qMakePair(7, clickCount));
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
