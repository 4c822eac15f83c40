/*
 * Runs the application's windows from one object: it creates live and playback windows, gives each
 * the same File and View menus and toolbar, and keeps them in lists of guarded pointers that turn
 * null when a window deletes itself on close. Preferences live in m_prefs; applyPreferences pushes
 * them into the resolver settings, the backup root and every open window, and each window's extras
 * read them through a callback. The address book is a single window; a chosen site waits in
 * SiteEntryOwner, IsSelected and m_entry until setSiteEntryOpened(false), then goes to the owning
 * live window's form if that window still exists. Quitting and destruction close the book first,
 * then playback windows, then live ones.
 */
#include "app/AppShell.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenuBar>
#include <QStyleFactory>
#include <QToolBar>
#include <QUrl>

#include "app/PreferencesDialog.h"
#include "app/ViewerExtras.h"
#include "backup/BackupDialog.h"
#include "base/log.h"
#include "playback/widgets/PlaybackWindow.h"
#include "ui/remote_setup.h"
#include "ui/widgets/Artwork.h"
#include "ui/widgets/MainWindow.h"
#include "ui/widgets/PaneHost.h"

namespace zaq {

AppShell::AppShell(QObject* parent) : QObject(parent) {
    zlog("MainMenu init");
    // Closing the last window quits (Qt's default, stated here because the shell relies on it).
    qApp->setQuitOnLastWindowClosed(true);
    // Both handlers only log; quitting itself follows from the setting above.
    connect(qApp, &QGuiApplication::lastWindowClosed, this,
            [] { zlog("ZAQ_ClientAppDelegate applicationShouldTerminateAfterLastWindowClosed"); });
    connect(qApp, &QCoreApplication::aboutToQuit, this,
            [] { zlog("ZAQ_ClientAppDelegate Terminate"); });
    // Puts the stored preferences in force before any window exists, so the first window reads
    // them from m_prefs.
    applyPreferences(Preferences::load());
}

AppShell::~AppShell() {
    // The event loop may have ended already, so the windows are deleted here, not later. The
    // address book goes first: it saves and may still name a live window as its owner.
    if (QPointer<SiteEntryWindow> book = m_siteEntryWindow) {
        book->close();  // forgets the window here
        delete book.data();
    }
    // The QPointer is null once the dialog has deleted itself, and deleting null does nothing.
    delete m_prefsDialog.data();
    // playbackWindows() returns a new list, so deleting a window while walking it leaves the loop
    // unaffected.
    for (PlaybackWindow* w : playbackWindows()) {
        w->close();
        delete w;
    }
    for (MainWindow* w : liveWindows()) {
        w->close();
        delete w;
    }
}

void AppShell::applyLook(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QColor window(0x2b, 0x2e, 0x34), base(0x1d, 0x20, 0x24), text(0xe3, 0xe6, 0xeb);
    const QColor muted(0x80, 0x86, 0x90);
    // Light, dark and mid shades follow from the button and window colours.
    QPalette p(QColor(0x3a, 0x3e, 0x46), window);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xff, 0x55, 0x55));
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xd0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x6a, 0xa5, 0xff));
    // Disabled text of all three kinds takes the muted grey, and a disabled input's base blends
    // into the window.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, muted);
    }
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    app.setPalette(p);
}

namespace {

// The controls the extras work with; the live and playback windows name them alike.
template <class Window>
ViewerParts partsOf(Window* window, RememberedWindow::Kind kind) {
    ViewerParts parts;
    parts.window = window;
    parts.dialog = &window->dialog();
    parts.kind = kind;
    parts.address = window->addressField();
    parts.port = window->portField();
    parts.id = window->idField();
    parts.password = window->passwordField();
    parts.connect = window->connectButton();
    parts.wall = window->paneHost();
    // Asked on demand rather than stored, so the extras get the button for whichever split mode
    // they name.
    parts.splitButton = [window](int mode) { return window->splitButton(mode); };
    return parts;
}

}  // namespace

MainWindow* AppShell::newLiveWindow() {
    auto* window = new MainWindow(this);
    // Deleted on close; m_windows holds a QPointer, so the entry becomes null rather than
    // dangling.
    window->setAttribute(Qt::WA_DeleteOnClose);
    ViewerParts parts = partsOf(window, RememberedWindow::Kind::Live);
    // A live window ignores the slot: every pane's picture time is the dialog's newest DVR time.
    parts.pictureTime = [window](int) { return window->dialog().latestDvrTime(); };
    // The callback returns a copy of m_prefs at each call, so the extras see preferences applied
    // after the window opened.
    auto* extras = new ViewerExtras(parts, [this] { return m_prefs; });
    installMenuAndToolbar(window, extras);
    // Restores the remembered state after the menus are in place and before the window is first
    // shown.
    extras->restoreRemembered();
    // New windows take the reconnect switch from m_prefs; windows already open get it from
    // applyPreferences.
    window->dialog().setAutoReconnect(m_prefs.autoReconnect);
    m_windows.append(window);
    window->show();
    return window;
}

// Entries of closed windows are null and are skipped, so the result holds only existing windows in
// creation order; m_windows itself is not pruned here.
QList<MainWindow*> AppShell::liveWindows() const {
    QList<MainWindow*> open;
    for (const QPointer<MainWindow>& w : m_windows) {
        if (w) open.append(w);
    }
    return open;
}

// Closes in the same order as the destructor, the address book first; windows with
// WA_DeleteOnClose schedule their own deletion, then the event loop is asked to exit.
void AppShell::quit() {
    if (m_siteEntryWindow) m_siteEntryWindow->close();
    for (PlaybackWindow* w : playbackWindows())
        w->close();
    for (MainWindow* w : liveWindows())
        w->close();
    QCoreApplication::quit();
}

PlaybackWindow* AppShell::newPlaybackWindow() {
    auto* window = new PlaybackWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    ViewerParts parts = partsOf(window, RememberedWindow::Kind::Playback);
    // The playback time of the pane's own channel; the newest of all before it has one.
    parts.pictureTime = [window](int slot) {
        SearchDialog& dlg = window->dialog();
        const int64_t own =
            slot >= 0 && slot < kMaxSlots ? dlg.m_searchParam[slot].tv.tv_sec.load() : 0;
        return own > 0 ? own : dlg.latestDvrTime();
    };
    auto* extras = new ViewerExtras(parts, [this] { return m_prefs; });
    installMenuAndToolbar(window, extras);
    extras->restoreRemembered();
    window->dialog().setAutoReconnect(m_prefs.autoReconnect);
    m_playbackWindows.append(window);
    window->show();
    return window;
}

QList<PlaybackWindow*> AppShell::playbackWindows() const {
    QList<PlaybackWindow*> open;
    for (const QPointer<PlaybackWindow>& w : m_playbackWindows) {
        if (w) open.append(w);
    }
    return open;
}

// Does not save; PreferencesDialog::apply saves before calling back here. Only windows open now
// are updated, and new ones read m_prefs themselves.
void AppShell::applyPreferences(const Preferences& prefs) {
    m_prefs = prefs;
    prefs.applyToNetConfig();
    BackupDialog::setBackupRoot(prefs.backupFolder.toStdString());
    for (MainWindow* w : liveWindows())
        w->dialog().setAutoReconnect(prefs.autoReconnect);
    for (PlaybackWindow* w : playbackWindows())
        w->dialog().setAutoReconnect(prefs.autoReconnect);
}

PreferencesDialog* AppShell::openPreferences() {
    // Created on the first call and again after the old one closed, since the QPointer is null
    // once the dialog deleted itself.
    if (!m_prefsDialog) {
        // A window of its own, owned by no video window: it stays when they close.
        m_prefsDialog = new PreferencesDialog;
        m_prefsDialog->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog's constructor already showed the stored values; this overwrites them with the
        // ones in force.
        m_prefsDialog->setValues(m_prefs);
        // The dialog calls this only after its values passed problem() and were saved.
        m_prefsDialog->onApplied = [this](const Preferences& p) { applyPreferences(p); };
    }
    // Show, raise and activate together also bring an already open dialog to the front.
    m_prefsDialog->show();
    m_prefsDialog->raise();
    m_prefsDialog->activateWindow();
    return m_prefsDialog;
}

PreferencesDialog* AppShell::preferencesDialog() const {
    return m_prefsDialog.data();
}

// Finds the extras only as a direct child of the window; a null window, or one without extras,
// gives null.
ViewerExtras* AppShell::extrasOf(QMainWindow* window) {
    return window ? window->findChild<ViewerExtras*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

// Each window gets its own menu and toolbar, but every action calls back into this shell, so a
// window opened from any window lands in the shell's lists.
void AppShell::installMenuAndToolbar(QMainWindow* window, ViewerExtras* extras) {
    QMenu* file = window->menuBar()->addMenu(QStringLiteral("&File"));
    QAction* live = file->addAction(art::liveIcon(), QStringLiteral("&New Live Window"));
    live->setShortcut(QKeySequence::New);
    connect(live, &QAction::triggered, this, [this] {
        zlog("New Window");
        newLiveWindow();
    });
    QAction* playback = file->addAction(art::playbackIcon(), QStringLiteral("&Playback Window"));
    connect(playback, &QAction::triggered, this, [this] {
        zlog("Search Window");
        newPlaybackWindow();
    });
    QAction* book = file->addAction(art::siteIcon(), QStringLiteral("&Address Book"));
    connect(book, &QAction::triggered, this, &AppShell::modalSiteEntry);
    file->addSeparator();
    // The snapshot action belongs to the extras and is shared by the menu and the toolbar.
    file->addAction(extras->snapshotAction());
    file->addSeparator();
    QAction* prefs = file->addAction(QStringLiteral("Pre&ferences..."));
    prefs->setShortcut(QKeySequence::Preferences);
    // The roles let Qt move Preferences and Quit into the application menu on macOS.
    prefs->setMenuRole(QAction::PreferencesRole);
    connect(prefs, &QAction::triggered, this, [this] { openPreferences(); });
    file->addSeparator();
    QAction* quitAction = file->addAction(QStringLiteral("&Quit"));
    quitAction->setShortcut(QKeySequence::Quit);
    quitAction->setMenuRole(QAction::QuitRole);
    connect(quitAction, &QAction::triggered, this, &AppShell::quit);

    QMenu* view = window->menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(extras->fullScreenAction());

    QToolBar* bar = window->addToolBar(QStringLiteral("Windows"));
    bar->setObjectName(QStringLiteral("windowsToolbar"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(20, 20));
    bar->addAction(extras->snapshotAction());
    // A flexible space first: the items sit at the right end.
    auto* space = new QWidget(bar);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(space);
    QAction* playbackItem = bar->addAction(art::playbackIcon(), QStringLiteral("Playback"));
    playbackItem->setToolTip(QStringLiteral("Open a playback window"));
    // Toolbar items trigger the menu actions rather than the shell directly, so logging and window
    // creation happen in one place.
    connect(playbackItem, &QAction::triggered, playback, &QAction::trigger);
    QAction* liveItem = bar->addAction(art::liveIcon(), QStringLiteral("Live"));
    liveItem->setToolTip(QStringLiteral("Open another live window"));
    connect(liveItem, &QAction::triggered, live, &QAction::trigger);
}

// Compares addresses only, so a stale owner is never dereferenced; playback windows are not
// searched, so a playback dialog never matches.
MainWindow* AppShell::windowOf(const Main_Dialog* dialog) const {
    for (MainWindow* w : liveWindows()) {
        if (&w->dialog() == dialog) return w;
    }
    return nullptr;
}

// If the book is already open, the new owner replaces the old one and the open window is raised.
void AppShell::openSiteEntry(Main_Dialog* owner) {
    SiteEntryOwner = owner;
    setSiteEntryOpened(true);
}

void AppShell::modalSiteEntry() {
    zlog("MainWindow modalSiteEntry");
    setSiteEntryOpened(true);
}

void AppShell::SetEntryInfo(const SiteEntry& entry) {
    // The choice is only held here; it reaches a form when setSiteEntryOpened(false) runs.
    IsSelected = true;
    m_entry = entry;
}

void AppShell::setSiteEntryWindow(SiteEntryWindow* window) {
    // Kept as a QPointer, so it becomes null when the book deletes itself on close.
    m_siteEntryWindow = window;
}

void AppShell::setSiteEntryOpened(bool open) {
    if (open) {
        // Only one book at a time: an open one is raised instead of making another.
        if (m_siteEntryWindow) {
            m_siteEntryWindow->raise();
            m_siteEntryWindow->activateWindow();
            return;
        }
        // Shown without blocking the other windows; it deletes itself on close.
        auto* window = new SiteEntryWindow(this);
        window->setAttribute(Qt::WA_DeleteOnClose);
        zlog("run Modal");
        window->show();
        return;
    }
    // windowOf confirms the owner's live window still exists before the raw pointer is used.
    // Entries 1 to 4 are IP/DNS, port, ID and password, following the field order of m_entry.
    if (IsSelected && SiteEntryOwner && windowOf(SiteEntryOwner)) {
        // The owner ignores this while it is connecting or connected.
        SiteEntryOwner->setConnInfo(m_entry[1], m_entry[2], m_entry[3], m_entry[4]);
    }
    // Cleared whether or not a site was handed over, so the next opening starts with no owner and
    // no choice.
    SiteEntryOwner = nullptr;
    IsSelected = false;
    m_entry = {};
}

void AppShell::OpenRemoteSetupDevType(int devType, const std::string& ipDns, int webPort,
                                      int websslPort, const std::string& name) {
    // The name is used only in the log.
    std::string url = remoteSetupUrl(devType, ipDns, webPort, websslPort);
    zlog("OpenRemoteSetup [%s] %s", name.c_str(), url.c_str());
    // A URL nobody handles does nothing visible.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace zaq
