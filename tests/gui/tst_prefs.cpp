// Preferences and what the windows remember, Snapshot and Full Screen, against the application
// shell and an in-process simulated DVR. Settings and folders live in a temporary folder.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/AppShell.h"
#include "app/PreferencesDialog.h"
#include "app/ViewerExtras.h"
#include "backup/widgets/BackupWindow.h"
#include "base/log.h"
#include "playback/widgets/PlaybackWindow.h"
#include "protocol/net_config.h"
#include "sim/dvr_sim.h"
#include "ui/widgets/MainWindow.h"
#include "ui/widgets/PaneHost.h"
#include "ui/widgets/VideoCIView.h"

using namespace zaq;

namespace {

// Upper bound for the polling QTRY checks, mostly used while waiting for a session with the
// simulator to come up.
constexpr int kUpTimeoutMs = 15000;

// Clears every key in the default settings store, which initTestCase has pointed under the
// temporary folder, so each test starts from the built-in defaults and no saved form, split or
// preference from an earlier test leaks in.
void removeSettings() {
    QSettings().clear();
}

}  // namespace

// Each test builds its own AppShell, so its windows and dialogs end with the test. What the tests
// do share is the settings store, the process-wide net configuration and the temporary folder, and
// init resets the first two before every test.
class TestPrefs : public QObject {
    Q_OBJECT

  private slots:
    // Order matters: the settings path and the organization and application names are set before
    // any QSettings is made, so every later QSettings() resolves to a file under m_dir. Test mode
    // and XDG_DATA_HOME keep the standard locations inside the temporary folder too. The default
    // snapshot folder checked later ends with the application name set here.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path() + "/config");
        QCoreApplication::setOrganizationName("ZAQ");
        QCoreApplication::setApplicationName("ZAQ Client");
        qputenv("XDG_DATA_HOME", (m_dir.path() + "/data").toUtf8());
        // A sink with an empty body swallows log lines during the run; cleanupTestCase hands back
        // an empty function.
        setLogSink([](const std::string&) {});
        // The net configuration as the process started, taken once. Apply and a new shell both
        // write the resolver's servers into it, so init and cleanupTestCase put it back.
        m_savedNet = netConfigSnapshot();
    }
    // Runs before every test function and before each data row, so a row also starts with no
    // settings and the original resolver servers.
    void init() {
        removeSettings();
        setNetConfig(m_savedNet);
    }
    void cleanupTestCase() {
        setLogSink({});
        setNetConfig(m_savedNet);
    }

    void dialogRoundTripsThroughSettings() {
        AppShell shell;
        QVERIFY(QSettings().fileName().startsWith(m_dir.path()));
        PreferencesDialog* d = shell.openPreferences();
        QVERIFY(d->isVisible());
        QVERIFY(!d->isModal());
        // With the settings cleared, the dialog shows exactly the built-in defaults.
        QCOMPARE(d->values(), Preferences::defaults());
        QVERIFY(d->snapshotFolderField()->text().endsWith("/ZAQ Client"));

        d->nameServerField()->setText("127.0.0.1");
        d->webHostField()->setText("dvrs.example.test");
        d->webPortField()->setValue(8081);
        d->snapshotFolderField()->setText(m_dir.path() + "/shots");
        d->backupFolderField()->setText(m_dir.path() + "/backups");
        d->reconnectBox()->setChecked(false);
        d->drawingChoice()->setCurrentText("Plain");
        d->rememberPasswordBox()->setChecked(true);
        const Preferences typed = d->values();
        // The live window is opened before Apply. The reconnect check below therefore shows that
        // applied preferences reach a window that is already open, not only new ones.
        MainWindow* live = shell.newLiveWindow();
        QVERIFY(live->dialog().autoReconnect());
        // Apply leaves the dialog open, unlike Ok. The hidden problem label shows the typed values
        // passed the checks.
        QTest::mouseClick(d->buttons()->button(QDialogButtonBox::Apply), Qt::LeftButton);
        QVERIFY(d->isVisible());
        QVERIFY(d->problemLabel()->isHidden());

        // The values are in the settings file and held by the shell, and they match what was typed
        // field for field.
        QCOMPARE(Preferences::load(), typed);
        QCOMPARE(shell.preferences(), typed);
        // In force: the resolver's provider and the open window's reconnect switch.
        const NetConfig net = netConfigSnapshot();
        QCOMPARE(net.ddnsNameServer, std::string("127.0.0.1"));
        QCOMPARE(net.defaultDdnsHost, std::string("dvrs.example.test"));
        QCOMPARE(int(net.ddnsWebPort), 8081);
        QVERIFY(!live->dialog().autoReconnect());
        // A playback window opened after Apply gets the reconnect switch too.
        QVERIFY(!shell.newPlaybackWindow()->dialog().autoReconnect());
        // A backup starts in a folder of the DVR and day under the chosen one.
        BackupWindow backup;
        // loginInfo takes the DVR's reply as key and value pairs. The folder is the backup
        // preference, then the IP, then the day made from StartDate.
        backup.loginInfo({{"IP", "192.0.2.9"}, {"StartDate", "1797170709"}});
        QCOMPARE(backup.folderEdit()->text(), m_dir.path() + "/backups/192.0.2.9/2026-12-13");

        // A new shell (the next start) takes them from the settings into a new dialog.
        d->close();
        // The net configuration is reset first. The name server read after the second shell starts
        // can then only have come from the saved settings, not from the first shell's Apply.
        setNetConfig(m_savedNet);
        AppShell next;
        QCOMPARE(next.openPreferences()->values(), typed);
        QCOMPARE(netConfigSnapshot().ddnsNameServer, std::string("127.0.0.1"));
    }

    // Each row gives a name server, a web host, and a word the problem label must contain. The
    // first four rows carry a bad name server; the last has a valid server and a web host with a
    // port.
    void badValuesAreRefusedAndNotSaved_data() {
        QTest::addColumn<QString>("nameServer");
        QTest::addColumn<QString>("webHost");
        QTest::addColumn<QString>("message");
        QTest::newRow("octet over 255") << "300.1.2.3"
                                        << "a.example"
                                        << "IPv4";
        QTest::newRow("three octets") << "10.1.2"
                                      << "a.example"
                                      << "IPv4";
        QTest::newRow("a host name") << "ns.example"
                                     << "a.example"
                                     << "IPv4";
        QTest::newRow("empty") << ""
                               << "a.example"
                               << "IPv4";
        QTest::newRow("web host with a port") << "192.0.2.1"
                                              << "a.example:80"
                                              << "web service";
    }
    void badValuesAreRefusedAndNotSaved() {
        QFETCH(QString, nameServer);
        QFETCH(QString, webHost);
        QFETCH(QString, message);
        AppShell shell;
        PreferencesDialog* d = shell.openPreferences();
        d->nameServerField()->setText(nameServer);
        d->webHostField()->setText(webHost);
        // Ok checks the values before saving; a bad one stops it.
        QTest::mouseClick(d->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        // The window stays open and says why.
        QVERIFY(d->isVisible());
        QVERIFY(!d->problemLabel()->isHidden());
        QVERIFY2(d->problemLabel()->text().contains(message),
                 qPrintable(d->problemLabel()->text()));
        // A refused Ok changes nothing: no key is written, and the resolver keeps the server it
        // had.
        QVERIFY(!QSettings().contains("ddns/nameServer"));
        QCOMPARE(netConfigSnapshot().ddnsNameServer, m_savedNet.ddnsNameServer);
        // A hand-edited file with a bad server falls back to the built-in one.
        QSettings().setValue("ddns/nameServer", nameServer);
        // Only the rows with a bad name server expect the fallback. The web-host row stores a
        // valid server, so the default is not expected there.
        if (message == "IPv4") {
            QCOMPARE(Preferences::load().ddnsNameServer, Preferences::defaults().ddnsNameServer);
        }
    }

    void newWindowStartsFromTheRememberedForm_data() {
        QTest::addColumn<bool>("rememberPassword");
        QTest::newRow("password not kept") << false;
        QTest::newRow("password kept when ticked") << true;
    }
    void newWindowStartsFromTheRememberedForm() {
        QFETCH(bool, rememberPassword);
        // The choice is saved before the shell starts, the way an earlier run would leave it.
        Preferences p = Preferences::load();
        p.rememberPassword = rememberPassword;
        p.save();
        AppShell shell;
        MainWindow* first = shell.newLiveWindow();
        first->addressField()->setText("192.0.2.44");
        first->portField()->setText("5446");
        first->idField()->setText("usher");
        first->passwordField()->setText("7394");
        // Split 4 differs from a new window's 16 panes, so finding it in the next window shows it
        // was remembered.
        QTest::mouseClick(first->splitButton(4), Qt::LeftButton);
        QCOMPARE(first->dialog().getSplitMode(), 4);
        first->resize(900, 700);
        // Closing is what stores the form, the split and the size; the password key is written
        // only when remembering is on.
        first->close();
        QCOMPARE(QSettings().contains("liveWindow/password"), rememberPassword);

        // A new window in the same shell starts from what the closed one left.
        MainWindow* next = shell.newLiveWindow();
        QCOMPARE(next->addressField()->text(), QString("192.0.2.44"));
        QCOMPARE(next->portField()->text(), QString("5446"));
        QCOMPARE(next->idField()->text(), QString("usher"));
        QCOMPARE(next->passwordField()->text(), rememberPassword ? QString("7394") : QString());
        QCOMPARE(next->dialog().getSplitMode(), 4);
        QVERIFY(next->splitButton(4)->isChecked());
        QVERIFY(!next->splitButton(16)->isChecked());
        QCOMPARE(next->size(), QSize(900, 700));
        // The playback windows remember on their own.
        QVERIFY(shell.newPlaybackWindow()->addressField()->text() != "192.0.2.44");
    }

    void formIsRememberedWhenConnecting() {
        sim::SimOptions o;
        o.port = 0;
        o.max_channel = 1;
        o.media = false;
        sim::DvrSim dvr(o);
        QVERIFY(dvr.start());
        AppShell shell;
        MainWindow* w = shell.newLiveWindow();
        w->addressField()->setText("127.0.0.1");
        w->portField()->setText(QString::number(dvr.port()));
        w->idField()->setText("usher");
        w->passwordField()->setText("7394");
        // The form is checked right after the click, without waiting for the session, so Connect
        // stores it at once. With the preferences at their defaults, the password is not stored.
        QTest::mouseClick(w->connectButton(), Qt::LeftButton);
        QCOMPARE(QSettings().value("liveWindow/port").toString(), QString::number(dvr.port()));
        QVERIFY(!QSettings().contains("liveWindow/password"));
        // The session still comes up after the form is stored.
        QTRY_VERIFY_WITH_TIMEOUT(w->dialog().cameUp(), kUpTimeoutMs);
    }

    void snapshotSavesTheSelectedCameraPicture() {
        sim::SimOptions o;
        o.port = 0;
        o.max_channel = 4;
        o.width = 352;
        o.height = 240;
        sim::DvrSim dvr(o);
        QVERIFY(dvr.start());
        // The folder does not exist yet, so the first save has to create it.
        const QString folder = m_dir.path() + "/snapshots/new";  // made on first use
        Preferences p = Preferences::load();
        p.snapshotFolder = folder;
        p.save();
        AppShell shell;
        MainWindow* w = shell.newLiveWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));

        // No session, no picture: said so, nothing written.
        QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
        // With no session, Ctrl+S only shows this message; the next check shows the folder is not
        // even created.
        QCOMPARE(w->statusBar()->currentMessage(), QString("No picture to save"));
        QVERIFY(!QDir(folder).exists());

        w->connectTo("127.0.0.1", dvr.port(), "usher", "7394");
        QTRY_VERIFY_WITH_TIMEOUT(w->dialog().cameUp(), kUpTimeoutMs);
        w->dialog().paneClicked(2, 1);
        // The snapshot is the selected camera's picture, and its name carries the DVR's clock. The
        // test waits until the picture for slot 2 and a DVR time are both in.
        QTRY_VERIFY_WITH_TIMEOUT(!w->dialog().decoders().cameraPicture(2).isNull(), kUpTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(w->dialog().latestDvrTime() > 0, kUpTimeoutMs);

        QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
        const QStringList files = QDir(folder).entryList(QDir::Files);
        // One press writes one file.
        QCOMPARE(files.size(), 1);
        // The DVR's title of the channel, then its clock.
        const QString title = QString::fromStdString(w->dialog().channelName(2));
        QVERIFY(title.startsWith("CH-"));
        const QRegularExpression pattern("^" + QRegularExpression::escape(title) +
                                         "_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}\\.png$");
        QVERIFY2(pattern.match(files[0]).hasMatch(), qPrintable(files[0]));
        const QString path = folder + "/" + files[0];
        QCOMPARE(w->statusBar()->currentMessage(), "Snapshot saved: " + path);
        QImage saved(path, "PNG");
        // The image keeps the camera's size, the 352x240 set on the simulator, not the pane's size
        // on screen.
        QCOMPARE(saved.size(), QSize(352, 240));

        // The toolbar button saves another, under a new name.
        AppShell::extrasOf(w)->snapshotAction()->trigger();
        // The second press adds a file rather than replacing the first.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    }

    void fullScreenShowsOnlyTheWallAndKeysDriveIt() {
        AppShell shell;
        MainWindow* w = shell.newLiveWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // The parent of the address field stands for the whole side panel, whose hiding is
        // checked.
        QWidget* panel = w->addressField()->parentWidget();
        const QRect before = w->geometry();
        QVERIFY(panel->isVisible());

        // Digits typed into the form stay there.
        w->addressField()->setFocus();
        QTest::keyClick(w->addressField(), Qt::Key_4);
        QVERIFY(w->addressField()->text().endsWith("4"));
        // The digit went to the focused address field. The split stays at a new window's 16;
        // digits change the split only when the wall has the keys.
        QCOMPARE(w->dialog().getSplitMode(), 16);

        QTest::keyClick(w, Qt::Key_F11);
        ViewerExtras* extras = AppShell::extrasOf(w);
        QVERIFY(extras->isFullScreen());
        QVERIFY(extras->fullScreenAction()->isChecked());
        QVERIFY(w->windowState() & Qt::WindowFullScreen);
        QVERIFY(!panel->isVisible());
        QVERIFY(!w->menuBar()->isVisible());
        QVERIFY(w->paneHost()->isVisible());

        // Each step is a key pressed on the pane host, then the split and group expected. In split
        // 4, PageDown moves groups 0, 1, 2; PageUp goes back 1, 0, then wraps from 0 to 3, the
        // last of four groups. A digit key starts again at group 0; Key_0 gives split 10, and
        // Key_6 gives 16.
        const struct {
            Qt::Key key;
            int mode, group;
        } steps[] = {
            {Qt::Key_4, 4, 0},        {Qt::Key_PageDown, 4, 1}, {Qt::Key_PageDown, 4, 2},
            {Qt::Key_PageUp, 4, 1},   {Qt::Key_PageUp, 4, 0},   {Qt::Key_PageUp, 4, 3},
            {Qt::Key_9, 9, 0},        {Qt::Key_0, 10, 0},       {Qt::Key_1, 1, 0},
            {Qt::Key_PageDown, 1, 1}, {Qt::Key_6, 16, 0},
        };
        // The split buttons follow the keys even while the panel that holds them is hidden.
        for (const auto& s : steps) {
            QTest::keyClick(w->paneHost(), s.key);
            QCOMPARE(w->dialog().getSplitMode(), s.mode);
            QCOMPARE(w->dialog().getGroupCount(), s.group);
            QVERIFY(w->splitButton(s.mode)->isChecked());
        }

        // A double click zooms a pane and back, as in the window.
        QWidget* pane = w->pane(5)->widget();
        // The double click is sent to the window's native handle, so the pane's centre is mapped
        // into window coordinates for it.
        const QPoint at = pane->mapTo(w, pane->rect().center());
        QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, {}, at);
        // The double click shows pane 5 alone, with channel 5 selected; a second one brings the
        // 16-pane wall back.
        QCOMPARE(w->dialog().getSplitMode(), 1);
        QCOMPARE(w->dialog().getSelectChannel(), 5);
        QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(w->dialog().getSplitMode(), 16);

        // A note waits, out of sight, for the window's return.
        QTest::keyClick(w->paneHost(), Qt::Key_S, Qt::ControlModifier);
        // The status bar is hidden in full screen, so the Ctrl+S message is kept for when the
        // window returns.
        QVERIFY(!w->statusBar()->isVisible());
        QTest::keyClick(w->paneHost(), Qt::Key_Escape);
        QVERIFY(!extras->isFullScreen());
        QVERIFY(w->statusBar()->isVisible());
        QCOMPARE(w->statusBar()->currentMessage(), QString("No picture to save"));
        QVERIFY(!(w->windowState() & Qt::WindowFullScreen));
        QVERIFY(panel->isVisible());
        QVERIFY(w->menuBar()->isVisible());
        // The offscreen platform places frames its own way: the size is what comes back.
        QTRY_COMPARE(w->size(), before.size());
        // The menu item does the same.
        extras->fullScreenAction()->trigger();
        // The menu action enters full screen as F11 did, and F11 leaves it again.
        QVERIFY(!panel->isVisible());
        QTest::keyClick(w, Qt::Key_F11);
        QVERIFY(panel->isVisible());
    }

    // The playback window has the same extras as a live one: Ctrl+S, F11, digit keys on the wall
    // and Escape.
    void playbackWindowHasSnapshotAndFullScreen() {
        AppShell shell;
        PlaybackWindow* w = shell.newPlaybackWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(w->statusBar()->currentMessage(), QString("No picture to save"));
        QTest::keyClick(w, Qt::Key_F11);
        QVERIFY(!w->playButton()->isVisible());
        QVERIFY(!w->addressField()->isVisible());
        QVERIFY(w->paneHost()->isVisible());
        QTest::keyClick(w->paneHost(), Qt::Key_4);
        QCOMPARE(w->dialog().getSplitMode(), 4);
        QTest::keyClick(w->paneHost(), Qt::Key_Escape);
        QVERIFY(w->playButton()->isVisible());
        QVERIFY(w->addressField()->isVisible());
    }

    // With ZAQ_SCREENSHOT_DIR set (under Xvfb): the Preferences window, and a live window of
    // 16 channels full screen.
    void screenshots() {
        const QString dir = qEnvironmentVariable("ZAQ_SCREENSHOT_DIR");
        // Outside a screenshot run the test is skipped, not failed.
        if (dir.isEmpty()) QSKIP("ZAQ_SCREENSHOT_DIR is not set");
        AppShell::applyLook(*qApp);
        sim::SimOptions o;
        o.port = 0;
        o.max_channel = 16;
        o.width = 352;
        o.height = 240;
        o.fps = 5;
        sim::DvrSim dvr(o);
        QVERIFY(dvr.start());
        AppShell shell;
        MainWindow* w = shell.newLiveWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        PreferencesDialog* d = shell.openPreferences();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QTest::qWait(300);
        QVERIFY(d->grab().save(dir + "/preferences.png", "PNG"));
        d->close();

        w->connectTo("127.0.0.1", dvr.port(), "admin", "");
        QTRY_VERIFY_WITH_TIMEOUT(w->dialog().cameUp(), kUpTimeoutMs);
        AppShell::extrasOf(w)->fullScreenAction()->trigger();
        // Waits until all 16 slots hold a decoded picture, so the grab shows no empty pane.
        for (int slot = 0; slot < 16; ++slot) {
            QTRY_VERIFY_WITH_TIMEOUT(!w->dialog().decoders().cameraPicture(slot).isNull(),
                                     kUpTimeoutMs);
        }
        // Gives the panes time to repaint after the last picture arrives, before the grab.
        QTest::qWait(1500);
        QVERIFY(w->grab().save(dir + "/full-screen.png", "PNG"));
    }

  private:
    // Holds config, data, snapshots and backups for every test in the class; the folder is removed
    // when the test object is destroyed.
    QTemporaryDir m_dir;
    // The net configuration as the process started, put back by init and cleanupTestCase.
    NetConfig m_savedNet;
};

// QTEST_MAIN creates the application object, so widgets can be made, then runs the private slots
// in order, data rows included.
QTEST_MAIN(TestPrefs)
#include "tst_prefs.moc"
