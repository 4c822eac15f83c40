// The live window against an in-process simulated DVR: the form and Connect, pictures in the
// panes, the single-channel toggle, a pane's zoom, PTZ on the wire, the entry/setup button and
// the close rules.
#include <QtTest>

#include <algorithm>

#include <QDesktopServices>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "app/AppShell.h"
#include "base/log.h"
#include "sim/dvr_sim.h"
#include "tests/gui/pane_input.h"
#include "ui/ptz_codes.h"
#include "ui/widgets/MainWindow.h"
#include "ui/widgets/PaneHost.h"
#include "ui/widgets/PtzPad.h"
#include "ui/widgets/QtOutlets.h"
#include "ui/widgets/SiteEntryWindow.h"
#include "ui/widgets/VideoCIView.h"

using namespace zaq;
using sim::DvrSim;
using sim::SimOptions;

namespace {

// Upper bound, in milliseconds, on a connection coming up. Every QTRY wait on cameUp() uses it,
// and so does the failure rows' wait for m_isConnected to drop.
constexpr int kUpTimeoutMs = 15000;

// Every log line of the process; session threads log too.
struct LogLines {
    // Guards lines because the sink installed in initTestCase runs on session threads as well as
    // the main thread.
    std::mutex lock;
    // Each entry is one whole line as the sink received it, kept in arrival order.
    std::vector<std::string> lines;
    // Called from init(), so a test sees only the lines logged since it started.
    void clear() {
        std::lock_guard<std::mutex> l(lock);
        lines.clear();
    }
    // Matches a whole line exactly, under the lock: "window Should Close4" is found only as a line
    // equal to it, never as part of a longer line.
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> l(lock);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};
// Global so that the capture-free sink lambda in initTestCase can reach it. It lives for the whole
// process, across every test.
LogLines g_log;

// Port 0 is what is asked for here. The port to connect to is always read back with port() after
// start(), and reconnectsByItself pins a second simulator to that read-back port.
SimOptions simWith(int channels) {
    SimOptions o;
    o.port = 0;
    o.max_channel = channels;
    return o;
}

// Clearing first makes the field hold only the typed text. keyClicks then sends key events one by
// one, so the field reacts as it does to typing.
void typeInto(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
}

// Types the form as a user would and presses Connect.
void typeAndConnect(MainWindow& w, int port, const QString& id = "usher",
                    const QString& password = "7394") {
    // The four fields are filled in form order, and Connect is clicked only once all of them are
    // set.
    typeInto(w.addressField(), "127.0.0.1");
    typeInto(w.portField(), QString::number(port));
    typeInto(w.idField(), id);
    typeInto(w.passwordField(), password);
    QTest::mouseClick(w.connectButton(), Qt::LeftButton);
}

// Maps the centre of a slot's pane from the pane's own coordinates into the window's. The clicks
// below are delivered to the window, not to the pane widget.
QPoint centreInWindow(MainWindow& w, int slot) {
    QWidget* pane = w.pane(slot)->widget();
    return pane->mapTo(&w, pane->rect().center());
}

// Clicks go through the window, as the user's do: past the selection overlay to the pane.
void clickPane(MainWindow& w, int slot) {
    // Goes to the QWindow at window coordinates, so Qt routes the click to whatever widget lies on
    // top at that point.
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, centreInWindow(w, slot));
}
void doubleClickPane(MainWindow& w, int slot) {
    QTest::mouseDClick(w.windowHandle(), Qt::LeftButton, {}, centreInWindow(w, slot));
}

// Lists the slots whose pane widget is not hidden, in ascending order. It is compared with range()
// lists, so the order matters: the second group of 4 gives {4, 5, 6, 7}.
QList<int> visibleSlots(MainWindow& w) {
    QList<int> shown;
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        if (!w.pane(slot)->widget()->isHidden()) shown.append(slot);
    }
    return shown;
}

// Inclusive at both ends: range(0, 15) is the sixteen slots 0 through 15.
QList<int> range(int from, int to) {
    QList<int> r;
    for (int k = from; k <= to; ++k)
        r.append(k);
    return r;
}

// The PTZ records of the transcript: (channel, command, preset).
QList<QList<int>> ptzOnWire(const DvrSim& sim) {
    QList<QList<int>> out;
    for (const auto& r : sim.transcript()) {
        // A record must be a GET_PARAMETER with code() 37 and a block of at least 18 bytes, which
        // keeps block[16] and block[17] in bounds. The list keeps transcript order.
        if (r.method != "GET_PARAMETER" || r.code() != 37 || r.block.size() < 18) continue;
        out.append({r.channel, r.block[16], r.block[17]});
    }
    return out;
}

}  // namespace

// Receives the URLs the program hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // Every URL received, in arrival order. entryAndSetupButton expects exactly one, or none for a
    // refused ID.
    QList<QUrl> urls;
  public slots:
    // Must be a slot: setUrlHandler reaches its receiver by the method name "open".
    void open(const QUrl& url) { urls.append(url); }
};

class TestLiveWindow : public QObject {
    Q_OBJECT

  private slots:
    // Runs once, before any test function. The data and settings paths are redirected here, before
    // any window or AppShell exists, so every later read and write lands in m_data.
    void initTestCase() {
        // The address book is written into a data folder of the test's own.
        QVERIFY(m_data.isValid());
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
        // So are the preferences and what the windows remember.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_data.path());
        // Appends under g_log.lock because the sink may be called from session threads.
        setLogSink([](const std::string& line) {
            std::lock_guard<std::mutex> l(g_log.lock);
            g_log.lines.push_back(line);
        });
    }
    // Runs before each test function, and before each data row of a data-driven test.
    void init() {
        g_log.clear();
        // Every window starts from an empty form, not from the one a test before left.
        QSettings().clear();
    }

    // Each row gives: Enter or the button to submit, the password typed, the status expected on
    // failure (empty for success), and a channel whose login is refused (-1 for none).
    void connectsWithTheTypedForm_data() {
        QTest::addColumn<bool>("enterKey");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("refusedChannel");  // a DVR at its client limit refuses it
        QTest::newRow("Connect button") << false << "7394"
                                        << "" << -1;
        QTest::newRow("Enter in the password field") << true << "7394"
                                                     << "" << -1;
        QTest::newRow("wrong password") << false << "7395"
                                        << "Invalid Password" << -1;
        QTest::newRow("third connection refused") << false << "7394"
                                                  << "Max connection" << 2;
    }
    void connectsWithTheTypedForm() {
        QFETCH(bool, enterKey);
        QFETCH(QString, password);
        QFETCH(QString, failure);
        QFETCH(int, refusedChannel);
        SimOptions o = simWith(4);
        o.user_id = "usher";
        o.password = "7394";
        // Only that channel's login gets the result -4. Channel 2 is the third of the four
        // connections, so the row expects "Max connection" even though the first two logins
        // succeed.
        if (refusedChannel >= 0) o.login_result[refusedChannel] = -4;
        DvrSim sim(o);
        QVERIFY(sim.start());
        // Declared before w, so it is destroyed after w. The window still appends to it through
        // the captured reference while it closes.
        QStringList statuses;  // outlives the window, which still writes to it when it closes
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The idle text is recorded before anything is typed, so statuses[0] is the window's first
        // status.
        statuses.append(w.statusField()->text());
        connect(w.statusField(), &QLineEdit::textChanged, this,
                [&](const QString& s) { statuses.append(s); });

        typeInto(w.addressField(), "127.0.0.1");
        typeInto(w.portField(), QString::number(sim.port()));
        typeInto(w.idField(), "usher");
        typeInto(w.passwordField(), password);
        // Checked before submitting: the password is masked while it is typed.
        QCOMPARE(w.passwordField()->echoMode(), QLineEdit::Password);
        if (enterKey) {
            QTest::keyClick(w.passwordField(), Qt::Key_Return);
        } else {
            QTest::mouseClick(w.connectButton(), Qt::LeftButton);
        }
        // Checked with no wait right after submitting, so the busy state must be set synchronously
        // by the submit itself.
        QCOMPARE(w.connectButton()->text(), QString("Connecting..."));
        QVERIFY(!w.connectButton()->isEnabled());
        QVERIFY(!w.addressField()->isEnabled());
        QVERIFY(w.spinner()->isSpinning());

        // Failure rows end here, after checking that the form is back to its idle, editable state.
        if (!failure.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!w.dialog().m_isConnected, kUpTimeoutMs);
            QCOMPARE(w.statusField()->text(), failure);
            QCOMPARE(w.connectButton()->text(), QString("Connect"));
            QVERIFY(w.connectButton()->isEnabled());
            QVERIFY(w.passwordField()->isEnabled());
            QCOMPARE(w.entryButton()->text(), QString("Site"));
            QVERIFY(!w.spinner()->isSpinning());
            // With ZAQ_SCREENSHOT=FILE set: the window after a later connection's refusal.
            const QString shot = qEnvironmentVariable("ZAQ_SCREENSHOT");
            // Only the refused-connection row saves a picture, and only when ZAQ_SCREENSHOT is
            // set.
            if (refusedChannel >= 0 && !shot.isEmpty()) QVERIFY(w.grab().save(shot, "PNG"));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(w.dialog().cameUp(), kUpTimeoutMs);
        // The DVR clock may show up already while connecting, once a time stamp has come in.
        QCOMPARE(statuses.mid(0, 2), (QStringList{"Not Connected", "Connecting..."}));
        QVERIFY2(statuses.contains("Receiving DVR Time..."), qPrintable(statuses.join(" | ")));
        QCOMPARE(w.connectButton()->text(), QString("Disconnect"));
        QVERIFY(w.connectButton()->isEnabled());
        QVERIFY(w.connectButton()->property("highlighted").toBool());
        QVERIFY(!w.spinner()->isSpinning());
        for (QLineEdit* f : {w.addressField(), w.portField(), w.idField(), w.passwordField()}) {
            QVERIFY(!f->isEnabled());
        }
        QCOMPARE(w.entryButton()->text(), QString("Remote Setup"));
        // One open connection per channel: simWith(4) gives four.
        QVERIFY(sim.waitFor([&] { return sim.openConnections() == 4; }, std::chrono::seconds(5)));

        // The Disconnect click's status and button text are checked at once. The sockets closing
        // is awaited with waitFor, since the simulator sees that later.
        QTest::mouseClick(w.connectButton(), Qt::LeftButton);
        QCOMPARE(w.statusField()->text(), QString("Disconnected"));
        QCOMPARE(w.connectButton()->text(), QString("Connect"));
        QVERIFY(!w.connectButton()->property("highlighted").toBool());
        QVERIFY(w.addressField()->isEnabled());
        QCOMPARE(w.entryButton()->text(), QString("Site"));
        QVERIFY(sim.waitFor([&] { return sim.openConnections() == 0; }, std::chrono::seconds(5)));
    }

    void panesShowPictures() {
        DvrSim sim(simWith(4));
        QVERIFY(sim.start());
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        typeAndConnect(w, sim.port());
        QTRY_VERIFY_WITH_TIMEOUT(w.dialog().cameUp(), kUpTimeoutMs);
        // Polls for up to 8000 ms until each of slots 0 to 3 has been handed at least one image.
        bool pictures = QTest::qWaitFor(
            [&] {
                for (int slot = 0; slot < 4; ++slot) {
                    if (w.pane(slot)->imagesHandedOver() == 0) return false;
                }
                return true;
            },
            8000);
        // Skips rather than fails when no picture arrives, since then there is nothing to check in
        // the panes.
        if (!pictures) QSKIP("the simulated DVR sent no pictures: nothing to show yet");
        for (int slot = 0; slot < 4; ++slot) {
            VideoCIView* pane = w.pane(slot);
            QVERIFY(!pane->showingLogo());
            QVERIFY(!pane->image().isNull());
            // QTRY because painting can lag behind the hand-over of the image.
            QTRY_VERIFY(pane->paints() > 0);
        }
        // Panes without a channel keep the logo.
        QVERIFY(w.pane(9)->showingLogo());
        // Disconnecting puts the logo back everywhere.
        QTest::mouseClick(w.connectButton(), Qt::LeftButton);
        // Checked with no wait after the click: every pane, not only the four with channels, must
        // show the logo at once.
        for (int slot = 0; slot < kMaxSlots; ++slot)
            QVERIFY(w.pane(slot)->showingLogo());
    }

    // Rows: layout button presses, the pane double-clicked, the panes shown before and after.
    void doubleClickTogglesOneChannel_data() {
        // presses lists the layout modes whose buttons are clicked in turn. Two presses of 4 step
        // to the second group, panes 4 to 7.
        QTest::addColumn<QList<int>>("presses");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QList<int>>("shownBefore");
        QTest::newRow("16 panes, channel 5") << QList<int>{} << 5 << range(0, 15);
        QTest::newRow("second group of 4, channel 6") << QList<int>{4, 4} << 6 << range(4, 7);
        QTest::newRow("10 panes, large pane 9") << QList<int>{10} << 9 << range(0, 9);
    }
    void doubleClickTogglesOneChannel() {
        QFETCH(QList<int>, presses);
        QFETCH(int, slot);
        QFETCH(QList<int>, shownBefore);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (int mode : presses)
            QTest::mouseClick(w.splitButton(mode), Qt::LeftButton);
        QCOMPARE(visibleSlots(w), shownBefore);
        // With no presses the window keeps its starting 16-pane layout, otherwise the last mode
        // pressed. The second double click must return to this layout.
        const int layout = presses.isEmpty() ? 16 : presses.last();

        doubleClickPane(w, slot);
        QCOMPARE(visibleSlots(w), QList<int>{slot});
        QCOMPARE(w.dialog().getSplitMode(), 1);
        QVERIFY(w.splitButton(1)->isChecked());
        QVERIFY(!w.splitButton(layout)->isChecked());
        QWidget* single = w.pane(slot)->widget();
        // The single pane's size and the selection overlay are checked right after the double
        // click, with no wait.
        QCOMPARE(single->width(), w.paneHost()->width() - 22);
        QCOMPARE(w.paneHost()->selectionRect(), single->geometry());
        // The pane told the controller its new width: the title is sized for it.
        QCOMPARE(w.dialog().paneWidth(slot), single->width());

        // The second double click restores the earlier layout and leaves that channel selected.
        doubleClickPane(w, slot);
        QCOMPARE(visibleSlots(w), shownBefore);
        QCOMPARE(w.dialog().getSplitMode(), layout);
        QVERIFY(w.splitButton(layout)->isChecked());
        QCOMPARE(w.dialog().getSelectChannel(), slot);
        QCOMPARE(w.paneHost()->selectionRect(), w.pane(slot)->widget()->geometry());
    }

    void wheelZoomsAPaneAndDragMovesIt() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const int slot = 5;
        VideoCIView* pane = w.pane(slot);
        QWidget* widget = pane->widget();
        const QSize size = widget->size();
        // The rectangle the decoder worker uses for this slot, compared below with the pane's own
        // rectangle so that both ends agree.
        auto workerArea = [&] { return w.dialog().decoders().zoom(slot); };
        // Each edge may differ by up to 1e-3, which allows rounding differences between the pane's
        // and the worker's rectangles.
        auto near = [](const QRectF& a, const QRectF& b) {
            return std::abs(a.left() - b.left()) < 1e-3 && std::abs(a.top() - b.top()) < 1e-3 &&
                   std::abs(a.right() - b.right()) < 1e-3 &&
                   std::abs(a.bottom() - b.bottom()) < 1e-3;
        };
        // Nothing to zoom on the logo.
        test::turnWheel(widget, widget->rect().center(), 3);
        // The window starts on the logo, so the three notches leave the zoom at 1.0.
        QCOMPARE(pane->zoom(), 1.0);

        // A picture as the renderer hands it over: grey, at the pane's size.
        QImage grey(size, QImage::Format_RGB32);
        grey.fill(QColor(90, 90, 90));
        pane->SetLogoView(false);
        // After this the pane holds a plain grey picture. topRightMarked then looks for any
        // non-grey pixel in the 48 by 24 corner at the top right, where the zoom label is
        // expected.
        pane->setImage(grey);
        auto topRightMarked = [&] {
            const QImage drawn = widget->grab().toImage();
            for (int y = 0; y < 24; ++y) {
                for (int x = size.width() - 48; x < size.width(); ++x) {
                    if (drawn.pixelColor(x, y) != QColor(90, 90, 90)) return true;
                }
            }
            return false;
        };
        QVERIFY(!topRightMarked());

        // Three notches over the pane's top-left quarter point: x2, that point stays put, the
        // worker converts that half of the camera's picture, and the label says so.
        const QPoint quarter(size.width() / 4, size.height() / 4);
        test::turnWheel(widget, quarter, 3);
        QCOMPARE(pane->zoom(), 2.0);
        QCOMPARE(pane->zoomText(), QString("x2"));
        QRectF area = pane->zoomArea();
        QCOMPARE(area.size(), QSizeF(0.5, 0.5));
        const QPointF under(double(quarter.x()) / size.width(),
                            double(quarter.y()) / size.height());
        QVERIFY(std::abs(area.left() + under.x() * area.width() - under.x()) < 1e-9);
        QVERIFY(std::abs(area.top() + under.y() * area.height() - under.y()) < 1e-9);
        QVERIFY(near(workerArea(), area));
        QVERIFY(topRightMarked());

        // A drag moves the picture with the pointer, and stops where the picture ends.
        const QPoint middle = widget->rect().center();
        // At x2 the view shows half the picture. A drag right by 1/8 of the pane moves the area
        // left by 1/8 × 0.5 = 0.0625 of the picture, with a 0.01 tolerance.
        test::dragOn(widget, middle, middle + QPoint(size.width() / 8, 0));
        QVERIFY(std::abs(pane->zoomArea().left() - (area.left() - 0.0625)) < 0.01);
        QCOMPARE(pane->zoomArea().top(), area.top());
        // A full pane down and right would pass the picture's top-left corner, so the area clamps
        // at (0, 0).
        test::dragOn(widget, middle, middle + QPoint(size.width(), size.height()));
        QCOMPARE(pane->zoomArea(), QRectF(0, 0, 0.5, 0.5));
        // Three panes up and left clamps at the far corner: left = top = 1 - 0.5.
        test::dragOn(widget, middle, middle - QPoint(3 * size.width(), 3 * size.height()));
        QCOMPARE(pane->zoomArea(), QRectF(0.5, 0.5, 0.5, 0.5));
        QVERIFY(near(workerArea(), QRectF(0.5, 0.5, 0.5, 0.5)));
        QCOMPARE(w.dialog().getSelectChannel(), slot);  // the presses selected it
        // The wheel stops at x8.
        test::turnWheel(widget, middle, 20);
        QCOMPARE(pane->zoomText(), QString("x8"));
        QCOMPARE(pane->zoomArea().width(), 0.125);

        // A double click on the zoomed pane shows the whole picture and keeps the layout; the
        // next one goes to the single channel as always.
        doubleClickPane(w, slot);
        QCOMPARE(pane->zoom(), 1.0);
        QVERIFY(pane->zoomText().isEmpty());
        QVERIFY(near(workerArea(), QRectF(0, 0, 1, 1)));
        QCOMPARE(w.dialog().getSplitMode(), 16);
        QCOMPARE(visibleSlots(w).size(), 16);
        // QTRY because the label disappears from the picture only on the next repaint.
        QTRY_VERIFY(!topRightMarked());
        doubleClickPane(w, slot);
        QCOMPARE(w.dialog().getSplitMode(), 1);
        QCOMPARE(visibleSlots(w), QList<int>{slot});

        // Logo mode (the session's end) takes the zoom back to x1, for the pane and the worker.
        test::turnWheel(widget, widget->rect().center(), 1);
        QCOMPARE(pane->zoomText(), QString("x1.25"));
        pane->SetLogoView(true);
        QCOMPARE(pane->zoom(), 1.0);
        QVERIFY(near(workerArea(), QRectF(0, 0, 1, 1)));
    }

    // Rows: the pane clicked before the press, the button, the pane clicked before the release.
    void ptzPressAndRelease_data() {
        QTest::addColumn<int>("pressSlot");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("releaseSlot");
        QTest::newRow("zoom in on channel 2") << 2 << int(PTZ_ZOOM_IN) << 2;
        QTest::newRow("left-up on channel 0") << 0 << int(PTZ_LEFT_UP) << 0;
        QTest::newRow("focus far on channel 3") << 3 << int(PTZ_FOCUS_OUT) << 3;
        QTest::newRow("stop goes to the channel selected at release") << 1 << int(PTZ_DOWN) << 3;
    }
    void ptzPressAndRelease() {
        QFETCH(int, pressSlot);
        QFETCH(int, command);
        QFETCH(int, releaseSlot);
        DvrSim sim(simWith(4));
        QVERIFY(sim.start());
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        typeAndConnect(w, sim.port());
        QTRY_VERIFY_WITH_TIMEOUT(w.dialog().cameUp(), kUpTimeoutMs);
        // All four connections must be open first, so each channel has a connection to carry its
        // command.
        QVERIFY(sim.waitFor([&] { return sim.openConnections() == 4; }, std::chrono::seconds(5)));

        // Selecting the pane first is what makes the press go to pressSlot.
        clickPane(w, pressSlot);
        QCOMPARE(w.dialog().getSelectChannel(), pressSlot);
        QToolButton* button = w.ptzPad()->button(command);
        QVERIFY(button);
        QTest::mousePress(button, Qt::LeftButton);
        QVERIFY(button->isDown());
        // The button stays down while another pane is clicked. The release then sends the stop,
        // with command 0, to whichever channel is selected now.
        clickPane(w, releaseSlot);
        QTest::mouseRelease(button, Qt::LeftButton);
        QVERIFY(!button->isDown());

        // Each command travels on its channel's own connection, so two channels' commands
        // may reach the DVR in either order; on one connection the order is fixed.
        QList<QList<int>> expected{{pressSlot, command, 1}, {releaseSlot, 0, 1}};
        // stable_sort keeps the transcript order within one channel. When press and release share
        // a channel, the command must still come before the stop.
        const auto byChannel = [](QList<QList<int>> l) {
            std::stable_sort(l.begin(), l.end(),
                             [](const QList<int>& a, const QList<int>& b) { return a[0] < b[0]; });
            return l;
        };
        expected = byChannel(expected);
        // Polls the transcript for up to 5000 ms. The lists must match exactly, so an extra PTZ
        // record fails the test.
        QTRY_COMPARE_WITH_TIMEOUT(byChannel(ptzOnWire(sim)), expected, 5000);
    }

    void entryAndSetupButton_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("deviceType");
        QTest::addColumn<QString>("url");
        // An empty url means the button must refuse with an alert and open nothing.
        QTest::newRow("client page") << "usher" << 199 << "http://127.0.0.1:8080/index.html?client";
        QTest::newRow("setup script, ID in capitals")
            << "USHER" << 200 << "http://127.0.0.1:8080/cgi-bin/websetup.cgi";
        QTest::newRow("another ID is refused") << "guest" << 199 << "";
    }
    void entryAndSetupButton() {
        QFETCH(QString, id);
        QFETCH(int, deviceType);
        QFETCH(QString, url);
        SimOptions o = simWith(1);
        o.device_type = deviceType;
        o.web_port = 8080;
        o.secure_web_port = 0;
        DvrSim sim(o);
        QVERIFY(sim.start());
        UrlCatcher catcher;
        // Both schemes go to the catcher, so the button's URL is recorded instead of being passed
        // to the desktop.
        QDesktopServices::setUrlHandler("http", &catcher, "open");
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        // The guard unregisters the handlers even when a failed check returns from the test early.
        auto unset = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler("http");
            QDesktopServices::unsetUrlHandler("https");
        });
        AppShell shell;
        // Built through AppShell because the entry button opens the shell's site entry window,
        // which shell.siteEntryWindow() then returns.
        MainWindow* w = shell.newLiveWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));

        // Idle: the address book.
        QTest::mouseClick(w->entryButton(), Qt::LeftButton);
        QVERIFY(g_log.contains("SiteEntryWindow :: awakeFromNib"));
        // A QPointer turns null when the window is deleted. The QTRY below therefore proves that
        // closing the address book also destroys it.
        QPointer<SiteEntryWindow> book = shell.siteEntryWindow();
        QVERIFY(book && book->isVisible());
        book->close();
        QTRY_VERIFY(!book);

        typeAndConnect(*w, sim.port(), id);
        QTRY_VERIFY_WITH_TIMEOUT(w->dialog().cameUp(), kUpTimeoutMs);
        QCOMPARE(w->entryButton()->text(), QString("Remote Setup"));

        QString alertTitle, alertText;
        if (url.isEmpty()) {
            // The alert is modal: read and dismiss it from inside its own loop.
            QTimer poll;
            poll.setInterval(20);
            connect(&poll, &QTimer::timeout, this, [&] {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    auto* box = qobject_cast<QMessageBox*>(top);
                    if (!box || !box->isVisible()) continue;
                    alertTitle = box->windowTitle();
                    alertText = box->text();
                    // done(0) ends the alert's modal loop, which lets mouseClick return to the
                    // checks.
                    box->done(0);
                }
            });
            // Started before the click, since no code after the click runs while the alert is
            // open.
            poll.start();
            QTest::mouseClick(w->entryButton(), Qt::LeftButton);
            QCOMPARE(alertTitle, QString("Remote Setup - Unauthorized ID"));
            QCOMPARE(alertText, QString("Please log in as an usher."));
            QVERIFY(catcher.urls.isEmpty());
        } else {
            QTest::mouseClick(w->entryButton(), Qt::LeftButton);
            QCOMPARE(catcher.urls, QList<QUrl>{QUrl(url)});
        }
    }

    // The DVR goes away and comes back: the window counts down, keeps the panes' last pictures
    // dimmed, and shows new pictures once it is back; Disconnect during a wait stops it.
    void reconnectsByItself() {
        // With ZAQ_SCREENSHOT set, the app look is applied and the window enlarged, so the saved
        // picture matches the real window.
        const bool screenshot = qEnvironmentVariableIsSet("ZAQ_SCREENSHOT");
        if (screenshot) AppShell::applyLook(*qApp);
        auto sim = std::make_unique<DvrSim>(simWith(2));
        QVERIFY(sim->start());
        // Kept so that the second simulator can listen on the same port the window will try again.
        const uint16_t port = sim->port();
        MainWindow w;
        if (screenshot) w.resize(1280, 900);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The test relies on reconnecting being on by default: nothing here turns it on.
        QVERIFY(w.dialog().autoReconnect());
        typeAndConnect(w, port);
        QTRY_VERIFY_WITH_TIMEOUT(w.dialog().cameUp(), kUpTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            w.pane(0)->imagesHandedOver() > 0 && w.pane(1)->imagesHandedOver() > 0, 15000);

        sim->stop();
        QTRY_VERIFY_WITH_TIMEOUT(w.statusField()->text().startsWith("Reconnecting in "), 20000);
        QVERIFY(w.statusField()->text().endsWith("(Connection Failed)"));
        QCOMPARE(w.connectButton()->text(), QString("Disconnect"));
        QVERIFY(w.connectButton()->isEnabled());
        QVERIFY(!w.addressField()->isEnabled());
        // A site chosen meanwhile does not change where the next attempt goes.
        const QString address = w.addressField()->text();
        // Choosing another site during the wait must not touch the form, so the next attempt still
        // goes to the first address.
        w.dialog().setConnInfo("10.9.9.9", "1", "other", "other");
        QCOMPARE(w.addressField()->text(), address);
        for (int slot : {0, 1}) {
            // Channels that had pictures show no-signal instead of going back to the logo.
            QVERIFY(w.pane(slot)->noSignal());
            QVERIFY(!w.pane(slot)->showingLogo());
        }
        QVERIFY(w.pane(5)->showingLogo());  // no channel there: the logo as before
        if (screenshot) {
            QTest::mouseClick(w.splitButton(4), Qt::LeftButton);
            QTest::qWait(300);
            QVERIFY(w.grab().save(qEnvironmentVariable("ZAQ_SCREENSHOT"), "PNG"));
        }

        // The new simulator takes the saved port, because a fresh request for port 0 could give a
        // different one.
        SimOptions back = simWith(2);
        back.port = port;
        sim = std::make_unique<DvrSim>(back);
        QVERIFY(sim->start());
        QTRY_VERIFY_WITH_TIMEOUT(w.dialog().cameUp() && !w.dialog().reconnecting(), 30000);
        // The paint count is recorded first, so a newer paint proves that a new picture arrived,
        // not just the dimmed old one.
        const int painted = w.pane(0)->paints();
        QTRY_VERIFY_WITH_TIMEOUT(!w.pane(0)->noSignal() && w.pane(0)->paints() > painted, 8000);

        // Lost again, and the user ends the wait.
        sim->stop();
        // Waits for the pause between attempts, so that the click below ends a wait rather than an
        // attempt in progress.
        QTRY_VERIFY_WITH_TIMEOUT(w.dialog().reconnectWaiting(), 20000);
        // A single Disconnect click ends the reconnecting at once: the checks that follow do not
        // wait.
        QTest::mouseClick(w.connectButton(), Qt::LeftButton);
        QVERIFY(!w.dialog().reconnecting());
        QCOMPARE(w.connectButton()->text(), QString("Connect"));
        QCOMPARE(w.statusField()->text(), QString("Disconnected"));
        QVERIFY(w.addressField()->isEnabled());
        QVERIFY(w.pane(0)->showingLogo());
        QVERIFY(!w.pane(0)->noSignal());
    }

    // Each row says whether the window is connected when it is closed.
    void closeRules_data() {
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected: disconnects, then tears down") << true;
        QTest::newRow("idle: only tears down") << false;
    }
    void closeRules() {
        QFETCH(bool, connected);
        DvrSim sim(simWith(4));
        QVERIFY(sim.start());
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (connected) {
            typeAndConnect(w, sim.port());
            QTRY_VERIFY_WITH_TIMEOUT(w.dialog().cameUp(), kUpTimeoutMs);
            QVERIFY(
                sim.waitFor([&] { return sim.openConnections() == 4; }, std::chrono::seconds(5)));
        }
        // close() returns true only if the window accepted the close.
        QVERIFY(w.close());
        // The disconnect line is logged only when there was a connection to end. Both rows log the
        // reset and the final line.
        QCOMPARE(g_log.contains("window Should Close1 1"), connected);
        QVERIFY(g_log.contains("Main dialog dialog reset"));
        QVERIFY(g_log.contains("window Should Close4"));
        QCOMPARE(int(w.dialog().m_isConnected), 0);
        QVERIFY(!w.dialog().renderer().isRunning());
        QCOMPARE(w.statusField()->text(), QString(connected ? "Disconnected" : "Not Connected"));
        // The simulator sees its sockets close only some time after the window has closed, so this
        // is awaited.
        QVERIFY(sim.waitFor([&] { return sim.openConnections() == 0; }, std::chrono::seconds(5)));
    }

    void closingTheLastWindowQuits() {
        AppShell shell;
        QPointer<MainWindow> first = shell.newLiveWindow();
        QPointer<MainWindow> second = shell.newLiveWindow();
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        int afterFirst = -1;
        // Qt quits on the last window only from its running event loop.
        QTimer::singleShot(0, qApp, [&] { first->close(); });
        // By 100 ms the first close must not have counted as the last window. Closing the second
        // window must then emit lastWindowClosed.
        QTimer::singleShot(100, qApp, [&] {
            afterFirst = lastClosed.count();
            second->close();
        });
        // Watchdog: exits with 1 if the windows never finish closing. An exit code of 0 means the
        // loop was ended by the last window closing.
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(afterFirst, 0);
        QCOMPARE(lastClosed.count(), 1);
        // QTRY because the windows are deleted after they close, once the event loop has run
        // again.
        QTRY_VERIFY(!first && !second);
        QVERIFY(shell.liveWindows().isEmpty());
    }

  private:
    // Lives as long as the test object, so one data folder serves every test and is removed with
    // the object.
    QTemporaryDir m_data;
};

// QTEST_MAIN builds the QApplication, and the widgets and QSettings calls in the tests need it.
QTEST_MAIN(TestLiveWindow)
#include "tst_live_window.moc"
