// The address book window on the offscreen platform, opened from a live window's entry
// button: cells edited in place, a row chosen with select fills the live form unless the live
// window is connecting or connected, and every way of closing saves without filling the form.
// The book lives in a temporary data folder.
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>

#include <filesystem>

#include "app/AppShell.h"
#include "sim/dvr_sim.h"
#include "ui/SiteEntryController.h"
#include "ui/widgets/MainWindow.h"
#include "ui/widgets/SiteEntryDialog.h"
#include "ui/widgets/SiteEntryWindow.h"

using namespace zaq;

namespace {

// Upper bound for the connected case to wait for the simulator session to come up; the wait polls
// cameUp() and fails after 15 seconds.
constexpr int kUpTimeoutMs = 15000;
// Fields run in the book's column order (name, address, port, ID, password), which is the order
// getEntryResult returns and the order of the table headers checked later.
const SiteEntry kDepot{"Depot", "10.1.2.3", "15445", "keeper", "old"};
const SiteEntry kOffice{"Office", "office.example.org", "5445", "usher", "7394"};

// Writes the book as the program would, with `site` in row `row`.
void seedBook(int row, const SiteEntry& site) {
    // A new controller loads whatever book is already saved in awakeFromNib, so seeding one row
    // keeps the other rows as they were.
    SiteEntryController book;
    book.awakeFromNib();
    // The argument order is value, column, row; saved.cell later takes column before row in the
    // same way.
    for (int c = 0; c < kSiteEntryColumns; ++c)
        book.setObjectValue(site[c], c, row);
    // onClose writes the book and returns true on success. A QVERIFY failure here returns only
    // from this helper, not from the calling test.
    QVERIFY(book.onClose());
}

// Reads back what was last written by loading it into a fresh controller, the same way seedBook
// starts.
SiteEntryController savedBook() {
    SiteEntryController book;
    book.awakeFromNib();
    return book;
}

// A port that accepts connections and never answers: the live window stays connecting.
struct SilentListener {
    SilentListener() {
        // The zeroed address has port 0, so bind takes any free loopback port, and getsockname
        // then reads which port it got.
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // If any call fails, port stays 0, and the test's check that silent.port is above 0 stops
        // before connecting.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 16) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port = ntohs(a.sin_port);
        }
    }
    // When socket failed, fd is -1 and close just fails.
    ~SilentListener() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

struct Form {
    QString address, port, id, password;
    // The defaulted == compares all four fields, so QCOMPARE on a Form checks the whole connection
    // form at once.
    bool operator==(const Form&) const = default;
};
Form formOf(MainWindow& w) {
    return {w.addressField()->text(), w.portField()->text(), w.idField()->text(),
            w.passwordField()->text()};
}
// Each field is cleared and then typed key by key, so the live window receives the text as user
// typing rather than as a setText call.
void typeForm(MainWindow& w, const Form& f) {
    for (auto [field, text] : {std::pair{w.addressField(), f.address},
                               {w.portField(), f.port},
                               {w.idField(), f.id},
                               {w.passwordField(), f.password}}) {
        field->clear();
        QTest::keyClicks(field, text);
    }
}

QTableView* tableOf(SiteEntryWindow* book) {
    return book->dialog()->tableView();
}
QPoint cellCentre(QTableView* table, int row, int column) {
    QModelIndex index = table->model()->index(row, column);
    // With 100 rows, a row below the visible part would have a rectangle outside the viewport;
    // scrolling it into view first makes the click land on the cell.
    table->scrollTo(index);
    return table->visualRect(index).center();
}

// Opens a cell's editor as a user does: a click on the cell, then F2.
QLineEdit* openEditor(QTableView* table, int row, int column) {
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(table, row, column));
    QTest::keyClick(table, Qt::Key_F2);
    // The open editor is a visible QLineEdit child of the viewport; returns null when F2 opened no
    // editor.
    for (auto* editor : table->viewport()->findChildren<QLineEdit*>()) {
        if (editor->isVisible()) return editor;
    }
    return nullptr;
}

// Types over a cell and presses Enter.
void editCell(QTableView* table, int row, int column, const QString& text) {
    // QPointer because the view may delete the editor once it commits; the final check then sees
    // null instead of a dangling pointer.
    QPointer<QLineEdit> editor = openEditor(table, row, column);
    QVERIFY(editor);
    // Only the password column edits with a masked echo; every other column shows the typed text.
    QCOMPARE(editor->echoMode(), column == SiteEntryController::kPasswordColumn
                                     ? QLineEdit::Password
                                     : QLineEdit::Normal);
    // Selecting all makes the typed text replace the old value rather than append to it.
    editor->selectAll();
    // Key by key with the character's text, which also carries non-ASCII letters.
    for (QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QTest::keyClick(editor, Qt::Key_Return);
    // The view commits and closes the editor from its event loop.
    QTRY_VERIFY(!editor || !editor->isVisible());
}

// A click on column 0 chooses the whole row; select then uses the chosen row.
void clickRow(QTableView* table, int row) {
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(table, row, 0));
}

// Display role, so the password column reads masked: one asterisk per character, e.g. "old" shows
// "***" and "pässword" (8 characters) shows "********".
QString shown(QTableView* table, int row, int column) {
    return table->model()->index(row, column).data(Qt::DisplayRole).toString();
}

}  // namespace

class TestSiteEntry : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // The temporary folder holds the book and the settings, so nothing from the user's real
        // data is read or written.
        QVERIFY(m_data.isValid());
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
        // So are the preferences and what the windows remember.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_data.path());
        // getAppPath must already follow XDG_DATA_HOME; the next check fails the whole run if the
        // book would land outside the temporary folder.
        m_bookPath = SiteEntryController::getAppPath();
        QVERIFY(QString::fromStdString(m_bookPath).startsWith(m_data.path()));
    }
    void init() {
        // Each test starts with no book file, so the book holds only the rows that test seeds or
        // edits.
        std::filesystem::remove_all(m_bookPath);
        // Every window starts from an empty form, not from the one a test before left.
        QSettings().clear();
    }

    void selectFillsTheFormOnlyWhenIdle_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("idle: the form takes the site") << "idle";
        QTest::newRow("connecting: the form stays") << "connecting";
        QTest::newRow("connected: the form stays") << "connected";
    }
    void selectFillsTheFormOnlyWhenIdle() {
        QFETCH(QString, state);
        seedBook(2, kDepot);
        sim::SimOptions o;
        // Port 0 lets the simulator take a free port; the test reads it back with sim.port().
        o.port = 0;
        o.max_channel = 1;
        o.media = false;
        sim::DvrSim sim(o);
        QVERIFY(sim.start());
        SilentListener silent;
        QVERIFY(silent.port > 0);

        AppShell shell;
        MainWindow* w = shell.newLiveWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Connected uses the simulator, which answers; connecting uses the silent listener, which
        // accepts but never answers, so the session cannot come up.
        const int port = state == "connected" ? sim.port() : silent.port;
        typeForm(*w, {"127.0.0.1", QString::number(port), "usher", "7394"});
        // Idle never presses Connect; the other two states press it before the book is opened.
        if (state != "idle") QTest::mouseClick(w->connectButton(), Qt::LeftButton);
        // Kept so the busy cases can show that select left the form exactly as it was.
        const Form before = formOf(*w);

        // While connecting the button still opens the book (the session comes up only once
        // the event loop runs again).
        QCOMPARE(w->entryButton()->text(), QString("Site"));
        QTest::mouseClick(w->entryButton(), Qt::LeftButton);
        QPointer<SiteEntryWindow> book = shell.siteEntryWindow();
        QVERIFY(book);
        QVERIFY(book->isVisible());
        // Application modal, so the live window cannot be used while the book is open.
        QCOMPARE(book->windowModality(), Qt::ApplicationModal);
        QTableView* table = tableOf(book);
        // The book always shows 100 rows; the seeded Depot sits in row 2.
        QCOMPARE(table->model()->rowCount(), 100);
        QStringList headers;
        for (int c = 0; c < table->model()->columnCount(); ++c)
            headers << table->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Name", "IP/DNS", "Port", "ID", "Password"}));
        QCOMPARE(shown(table, 2, 0), QString("Depot"));
        QCOMPARE(shown(table, 2, 4), QString("***"));

        // Only the address and password change; port 15445 and ID keeper stay as seeded, which the
        // idle form and the saved row both expect.
        editCell(table, 2, 1, "192.168.7.9");
        editCell(table, 2, 4, "pässword");
        // A failed QVERIFY inside editCell returns only from the helper, so the test checks for a
        // failure and stops here instead of going on with a half-edited row.
        if (QTest::currentTestFailed()) return;
        QVERIFY2(book && book->isVisible(), "Enter ends the edit, not the window");
        QCOMPARE(shown(table, 2, 4), QString("********"));
        if (state == "connected") {
            // Waits for the session to come up, so select is pressed while the window is
            // connected.
            QTRY_VERIFY_WITH_TIMEOUT(w->dialog().cameUp(), kUpTimeoutMs);
        } else if (state == "connecting") {
            // Connecting: Connect was pressed, but the silent port never answers, so the session
            // is not up.
            QCOMPARE(int(w->dialog().m_isConnected), 1);
            QVERIFY(!w->dialog().cameUp());
        }
        clickRow(table, 2);
        QTest::mouseClick(book->dialog()->selectButton(), Qt::LeftButton);

        // Select closes the book and deletes it, so the QPointer becomes null and the shell no
        // longer returns it.
        QTRY_VERIFY(!book);
        QVERIFY(!shell.siteEntryWindow());
        if (state == "idle") {
            // The name column is not part of the form; the other four cells of row 2, with the
            // edits, fill address, port, ID and password.
            QCOMPARE(formOf(*w), (Form{"192.168.7.9", "15445", "keeper", "pässword"}));
        } else {
            QCOMPARE(formOf(*w), before);
        }
        // Saved either way.
        SiteEntryController saved = savedBook();
        QCOMPARE(saved.getEntryResult(2),
                 (SiteEntry{"Depot", "192.168.7.9", "15445", "keeper", "pässword"}));
        w->close();
    }

    void closingWithoutSelectSavesButLeavesTheForm_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("close button") << "button";
        QTest::newRow("window's close") << "window";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("select with no row chosen") << "select";
    }
    void closingWithoutSelectSavesButLeavesTheForm() {
        QFETCH(QString, how);
        // Row 0 holds a seeded site; the edits go to row 5, so the check after closing shows that
        // row 0 stayed as seeded and row 5 was written.
        seedBook(0, kOffice);
        AppShell shell;
        MainWindow* w = shell.newLiveWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Typed before the book opens; none of the four ways of closing may change it.
        const Form typed{"192.0.2.1", "5445", "guest", "pw"};
        typeForm(*w, typed);

        QTest::mouseClick(w->entryButton(), Qt::LeftButton);
        QPointer<SiteEntryWindow> book = shell.siteEntryWindow();
        QVERIFY(book);
        QTableView* table = tableOf(book);
        editCell(table, 5, 0, "Annex");
        editCell(table, 5, 1, "annex.example.org");
        if (QTest::currentTestFailed()) return;
        // A row is chosen before each way of closing, so the test shows that only select with a
        // chosen row fills the form.
        clickRow(table, 5);

        if (how == "button") {
            QTest::mouseClick(book->dialog()->closeButton(), Qt::LeftButton);
        } else if (how == "window") {
            book->close();
        } else if (how == "escape") {
            QTest::keyClick(book, Qt::Key_Escape);
        } else {
            // No chosen row: select then only closes and saves.
            table->clearSelection();
            QTest::mouseClick(book->dialog()->selectButton(), Qt::LeftButton);
        }
        QTRY_VERIFY(!book);
        QCOMPARE(formOf(*w), typed);
        SiteEntryController saved = savedBook();
        QCOMPARE(saved.getEntryResult(0), kOffice);
        QCOMPARE(saved.cell(0, 5), std::string("Annex"));
        QCOMPARE(saved.cell(1, 5), std::string("annex.example.org"));

        // The choice is not remembered: a later select of another row fills only that one.
        QTest::mouseClick(w->entryButton(), Qt::LeftButton);
        // The book is opened again from the saved file, with a new window.
        book = shell.siteEntryWindow();
        QVERIFY(book);
        clickRow(tableOf(book), 5);
        QTest::mouseClick(book->dialog()->selectButton(), Qt::LeftButton);
        QTRY_VERIFY(!book);
        // Row 5 has only a name and an address, so select also copies its empty port, ID and
        // password and replaces the typed "5445", "guest" and "pw".
        QCOMPARE(formOf(*w), (Form{"annex.example.org", "", "", ""}));
    }

    // An edit still open when the window closes is kept, not dropped.
    void openEditIsKept_data() {
        QTest::addColumn<bool>("select");
        QTest::newRow("select button") << true;
        QTest::newRow("window's close") << false;
    }
    void openEditIsKept() {
        QFETCH(bool, select);
        AppShell shell;
        MainWindow* w = shell.newLiveWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTest::mouseClick(w->entryButton(), Qt::LeftButton);
        QPointer<SiteEntryWindow> book = shell.siteEntryWindow();
        QVERIFY(book);
        QTableView* table = tableOf(book);
        // Row 9 is chosen, then its address cell is left open in the editor with no Enter, so the
        // text is not yet committed.
        clickRow(table, 9);
        QLineEdit* editor = openEditor(table, 9, 1);
        QVERIFY(editor);
        QTest::keyClicks(editor, "half.typed.example");
        if (select) {
            QTest::mouseClick(book->dialog()->selectButton(), Qt::LeftButton);
        } else {
            book->close();
        }
        QTRY_VERIFY(!book);
        // Select fills the address with the uncommitted text; the window's close leaves the form
        // empty, as init cleared the settings.
        QCOMPARE(w->addressField()->text(), QString(select ? "half.typed.example" : ""));
        // Either way, the text from the open editor is written to the book.
        QCOMPARE(savedBook().cell(1, 9), std::string("half.typed.example"));
    }

    // The menu opens the book for editing only: there is no form to fill.
    void menuOpensTheBookWithoutAnOwner() {
        seedBook(1, kDepot);
        AppShell shell;
        MainWindow* w = shell.newLiveWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const Form before = formOf(*w);
        QAction* entry = nullptr;
        // Finds the menu entry by its text, including the & that marks its shortcut.
        for (QAction* a : w->menuBar()->findChildren<QAction*>()) {
            if (a->text() == "&Address Book") entry = a;
        }
        QVERIFY(entry);
        entry->trigger();
        QPointer<SiteEntryWindow> book = shell.siteEntryWindow();
        QVERIFY(book);
        // A second trigger while the book is open returns the same window and does not open
        // another.
        entry->trigger();
        QCOMPARE(shell.siteEntryWindow(), book.data());  // one book at a time
        clickRow(tableOf(book), 1);
        // Select with a chosen row still leaves the form untouched, since a book opened from the
        // menu has no live form to fill.
        QTest::mouseClick(book->dialog()->selectButton(), Qt::LeftButton);
        QTRY_VERIFY(!book);
        QCOMPARE(formOf(*w), before);
    }

    void saveThatFailsIsToldToTheUser() {
        // A folder where the file belongs cannot be replaced.
        std::filesystem::create_directories(m_bookPath);
        AppShell shell;
        MainWindow* w = shell.newLiveWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTest::mouseClick(w->entryButton(), Qt::LeftButton);
        QPointer<SiteEntryWindow> book = shell.siteEntryWindow();
        QVERIFY(book);
        QString alertText;
        // Polls every 20 ms for a visible message box, keeps its text and dismisses it with
        // done(0), so the close can finish without a user answering the alert.
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(top);
                if (!box || !box->isVisible()) continue;
                alertText = box->text();
                box->done(0);
            }
        });
        poll.start();
        QTest::mouseClick(book->dialog()->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!book);
        QVERIFY(alertText.contains("could not be saved"));
        std::filesystem::remove_all(m_bookPath);
    }

  private:
    // Removed with its contents when the test object is destroyed, after all tests have run.
    QTemporaryDir m_data;
    std::string m_bookPath;
};

QTEST_MAIN(TestSiteEntry)
#include "tst_site_entry.moc"
