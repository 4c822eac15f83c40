// The backup window on the offscreen platform: Qt Test clicks its controls and a backup runs
// against the in-process simulated DVR.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "backup/widgets/BackupWindow.h"
#include "sim/dvr_sim.h"

using namespace zaq;

namespace {

constexpr int64_t kBegin = 1772872200;  // 2026-03-07 08:30:00

sim::SimOptions simWith(int channels, int width, int height) {
    sim::SimOptions o;
    o.port = 0;
    o.max_channel = channels;
    o.width = width;
    o.height = height;
    return o;
}

// What the playback window hands over: the DVR and a range of `seconds` from kBegin.
void logIn(BackupWindow& w, const sim::DvrSim& sim, int seconds) {
    w.loginInfo({{"IP", "127.0.0.1"},
                 {"PORT", std::to_string(sim.port())},
                 {"ID", "usher"},
                 {"PASS", "7394"},
                 {"StartDate", std::to_string(kBegin)},
                 {"EndDate", std::to_string(kBegin + seconds)}});
}

}  // namespace

class TestBackupWindow : public QObject {
    Q_OBJECT
  private slots:
    void allBoxSetsEveryChannel() {
        BackupWindow w;
        w.show();
        QTest::mouseClick(w.allBox(), Qt::LeftButton);
        QCOMPARE(w.dialog().SelectChnnalMASK.load(), uint64_t(0xFFFF));
        QVERIFY(w.channelBox(15)->isChecked());
        QTest::mouseClick(w.channelBox(4), Qt::LeftButton);
        QCOMPARE(w.dialog().SelectChnnalMASK.load(), uint64_t(0xFFEF));
    }

    void startRunsTheBackupAndCloseFinishesIt_data() {
        QTest::addColumn<int>("downs");  // Down key presses on the format choice
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("made");
        QTest::addColumn<QStringList>("notMade");
        QTest::newRow("avi") << 0 << "AVI with SAMI subtitles"
                             << QStringList{"[CH02]08_30_00.avi", "[CH02]08_30_00.smi"}
                             << QStringList{"[CH02]08_30_00.mp4"};
        QTest::newRow("mp4") << 1 << "MP4 with time subtitles" << QStringList{"[CH02]08_30_00.mp4"}
                             << QStringList{"[CH02]08_30_00.avi", "[CH02]08_30_00.smi"};
    }

    // On a machine nine hours east of UTC the pickers show the DVR's clock as handed over,
    // and the files, in the format chosen from the keyboard, are named after it.
    void startRunsTheBackupAndCloseFinishesIt() {
        QFETCH(int, downs);
        QFETCH(QString, format);
        QFETCH(QStringList, made);
        QFETCH(QStringList, notMade);
        qputenv("TZ", "JST-9");
        tzset();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        sim::DvrSim sim(simWith(4, 352, 240));
        QVERIFY(sim.start());
        QVERIFY(sim.waitForMedia(std::chrono::seconds(120)));

        BackupWindow w;
        w.show();
        logIn(w, sim, 2);
        QCOMPARE(w.startEdit()->text(), QString("2026-03-07 08:30:00"));
        QCOMPARE(w.endEdit()->text(), QString("2026-03-07 08:30:02"));
        QCOMPARE(w.dialog().begin_time, int64_t(0));  // taken at Start
        QTest::mouseClick(w.channelBox(1), Qt::LeftButton);
        QCOMPARE(w.formatBox()->count(), 2);
        w.formatBox()->setFocus();
        for (int i = 0; i < downs; ++i)
            QTest::keyClick(w.formatBox(), Qt::Key_Down);
        QCOMPARE(w.formatBox()->currentText(), format);
        w.folderEdit()->setText(dir.path());
        QTest::mouseClick(w.startButton(), Qt::LeftButton);
        QVERIFY(!w.startButton()->isEnabled());
        QCOMPARE(w.dialog().begin_time, kBegin);
        QTRY_COMPARE_WITH_TIMEOUT(w.statusLabel()->text(), QString("BACKUP COMPLATE"), 60000);
        QCOMPARE(w.progressBar()->value(), 100);
        // The job is done with its checksums, before the window closes.
        QVERIFY(QFile::exists(dir.filePath("[CH02]08_30_00.sha256")));
        QTest::mouseClick(w.closeButton(), Qt::LeftButton);
        for (const QString& name : made)
            QVERIFY2(QFile::exists(dir.filePath(name)), qPrintable(name));
        for (const QString& name : notMade)
            QVERIFY2(!QFile::exists(dir.filePath(name)), qPrintable(name));
    }

    // For the documentation: with ZAQ_SCREENSHOT=FILE set, saves the window in the middle of an
    // MP4 backup running at the DVR's real-time pace, then closes it (which finishes the files).
    void screenshotDuringABackup() {
        const QString file = qEnvironmentVariable("ZAQ_SCREENSHOT");
        if (file.isEmpty()) QSKIP("set ZAQ_SCREENSHOT=FILE to take the picture");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        sim::SimOptions o = simWith(8, 704, 480);
        o.backup_pace_percent = 100;
        sim::DvrSim sim(o);
        QVERIFY(sim.start());
        QVERIFY(sim.waitForMedia(std::chrono::seconds(120)));

        BackupWindow w;
        w.show();
        logIn(w, sim, 60);
        for (int slot : {0, 2, 5})
            QTest::mouseClick(w.channelBox(slot), Qt::LeftButton);
        w.formatBox()->setCurrentIndex(1);  // MP4
        w.folderEdit()->setText(dir.path());
        QTest::mouseClick(w.startButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.progressBar()->value() >= 20, 60000);
        QVERIFY(w.grab().save(file));
        QTest::mouseClick(w.closeButton(), Qt::LeftButton);

        // And beside it (FILE with "-ended" before its extension) a job that ended short: a
        // chosen channel the DVR does not have, and a recording that breaks off.
        sim::SimOptions cut = simWith(4, 352, 240);
        cut.backup_stop_after_seconds = 2;
        sim::DvrSim short_(cut);
        QVERIFY(short_.start());
        QVERIFY(short_.waitForMedia(std::chrono::seconds(120)));
        BackupWindow e;
        e.show();
        logIn(e, short_, 60);
        for (int slot : {1, 9})
            QTest::mouseClick(e.channelBox(slot), Qt::LeftButton);
        e.folderEdit()->setText(dir.path());
        QTest::mouseClick(e.startButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(e.startButton()->isEnabled(), 60000);
        QFileInfo info(file);
        QVERIFY(
            e.grab().save(info.path() + "/" + info.completeBaseName() + "-ended." + info.suffix()));
    }
};

QTEST_MAIN(TestBackupWindow)
#include "tst_backup_window.moc"
