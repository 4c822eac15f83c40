#include "app/ViewerExtras.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include "app/snapshot_name.h"
#include "base/log.h"
#include "ui/Main_Dialog.h"
#include "ui/SplitLayout.h"
#include "ui/widgets/Artwork.h"
#include "ui/widgets/VideoWall.h"

namespace zaq {
namespace {

constexpr int kNoteMs = 10000;

bool isLayoutMode(int mode) {
    for (int m : VideoWall::kSplitModes) {
        if (m == mode) return true;
    }
    return false;
}

}  // namespace

ViewerExtras::ViewerExtras(const ViewerParts& parts, std::function<Preferences()> prefs)
    : QObject(parts.window), m_parts(parts), m_prefs(std::move(prefs)) {
    QMainWindow* w = m_parts.window;

    m_snapshot = new QAction(art::snapshotIcon(), QStringLiteral("Snapshot"), this);
    m_snapshot->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_snapshot->setToolTip(QStringLiteral("Save the selected pane's picture (Ctrl+S)"));
    connect(m_snapshot, &QAction::triggered, this, [this] { takeSnapshot(); });

    m_fullScreen = new QAction(QStringLiteral("Full Screen"), this);
    m_fullScreen->setCheckable(true);
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::FullScreen);
    if (!keys.contains(QKeySequence(Qt::Key_F11))) keys.prepend(QKeySequence(Qt::Key_F11));
    m_fullScreen->setShortcuts(keys);
    m_fullScreen->setToolTip(QStringLiteral("Show only the video wall (F11; Esc returns)"));
    connect(m_fullScreen, &QAction::toggled, this, [this](bool on) { setFullScreen(on); });

    m_leaveFullScreen = new QAction(QStringLiteral("Leave Full Screen"), this);
    m_leaveFullScreen->setShortcut(QKeySequence(Qt::Key_Escape));
    m_leaveFullScreen->setEnabled(false);  // Esc is the window's own otherwise
    connect(m_leaveFullScreen, &QAction::triggered, this, [this] { setFullScreen(false); });

    // On the window itself as well: the menu bar is hidden in full screen, and an action's
    // shortcut works only while a widget it belongs to is visible.
    w->addAction(m_snapshot);
    w->addAction(m_fullScreen);
    w->addAction(m_leaveFullScreen);

    // Clicking a pane gives the wall the keyboard, so its keys work without a text field
    // taking them.
    if (m_parts.wall) m_parts.wall->setFocusPolicy(Qt::ClickFocus);
    w->installEventFilter(this);
    auto saveOnConnect = [this] { remember(false); };
    if (m_parts.connect) connect(m_parts.connect, &QPushButton::clicked, this, saveOnConnect);
    if (m_parts.password) {
        connect(m_parts.password, &QLineEdit::returnPressed, this, saveOnConnect);
    }
}

void ViewerExtras::restoreRemembered() {
    const RememberedWindow r = RememberedWindow::load(m_parts.kind);
    const bool withPassword = m_prefs().rememberPassword;
    auto fill = [](QLineEdit* field, const QString& text) {
        if (field && !text.isEmpty()) field->setText(text);
    };
    fill(m_parts.address, r.address);
    fill(m_parts.port, r.port);
    fill(m_parts.id, r.id);
    if (withPassword) fill(m_parts.password, r.password);
    if (isLayoutMode(r.splitMode) && r.splitMode != m_parts.dialog->getSplitMode()) {
        // The layout alone: an idle playback controller would otherwise also take it as a
        // pause and resume of its (absent) stream.
        m_parts.dialog->Main_Dialog::setSplitMode(r.splitMode, 0, 0);
        syncSplitButtons();
    }
    if (!r.geometry.isEmpty()) m_parts.window->restoreGeometry(r.geometry);
}

void ViewerExtras::remember(bool withGeometry) {
    RememberedWindow r;
    auto text = [](QLineEdit* field) { return field ? field->text() : QString(); };
    r.address = text(m_parts.address);
    r.port = text(m_parts.port);
    r.id = text(m_parts.id);
    r.password = text(m_parts.password);
    // The layout to come back to is the multi-pane one behind a zoomed channel.
    r.splitMode = m_parts.dialog->getSplitMode();
    if (withGeometry) r.geometry = m_full ? m_geometryBefore : m_parts.window->saveGeometry();
    r.save(m_parts.kind, m_prefs().rememberPassword);
}

void ViewerExtras::note(const QString& text) {
    QStatusBar* bar = m_parts.window->statusBar();  // made on first use
    if (m_full && !m_hidden.contains(bar)) {
        // Just the wall while full screen: the note waits there for the window's return.
        bar->hide();
        m_hidden.append(bar);
    }
    bar->showMessage(text, kNoteMs);
}

QString ViewerExtras::takeSnapshot() {
    Main_Dialog& dlg = *m_parts.dialog;
    const int slot = dlg.getSelectChannel();
    const QImage picture = dlg.decoders().cameraPicture(slot);
    if (picture.isNull()) {
        note(QStringLiteral("No picture to save"));
        return {};
    }
    const QString folder = m_prefs().snapshotFolder;
    if (!QDir().mkpath(folder)) {
        note(QStringLiteral("Snapshot not saved: cannot create the folder %1").arg(folder));
        return {};
    }
    const std::string title =
        fileSafeTitle(dlg.channelName(slot), "CH-" + std::to_string(slot + 1));
    const int64_t when = m_parts.pictureTime ? m_parts.pictureTime(slot) : 0;
    const std::string path = freeSnapshotPath(
        folder.toStdString(), snapshotFileName(title, when),
        [](const std::string& p) { return QFileInfo::exists(QString::fromStdString(p)); });
    if (path.empty()) {
        note(QStringLiteral("Snapshot not saved: too many files of that name in %1").arg(folder));
        return {};
    }
    const QString file = QString::fromStdString(path);
    // NewOnly: a file that appeared since the name was chosen is never overwritten.
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        note(QStringLiteral("Snapshot not saved: %1").arg(out.errorString()));
        return {};
    }
    QImageWriter writer(&out, "png");
    if (!writer.write(picture)) {
        const QString why = writer.errorString();
        out.remove();
        note(QStringLiteral("Snapshot not saved: %1").arg(why));
        return {};
    }
    out.close();
    zlog("snapshot %s (%dx%d)", path.c_str(), picture.width(), picture.height());
    note(QStringLiteral("Snapshot saved: %1").arg(file));
    return file;
}

void ViewerExtras::setFullScreen(bool on) {
    if (on == m_full) return;
    QMainWindow* w = m_parts.window;
    QWidget* central = w->centralWidget();
    if (on) {
        m_stateBefore = w->windowState();
        m_geometryBefore = w->saveGeometry();
        m_hidden.clear();
        QList<QWidget*> others;
        if (central) {
            for (QWidget* child : central->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (child != m_parts.wall) others.append(child);
            }
        }
        others.append(w->menuBar());
        for (QToolBar* bar : w->findChildren<QToolBar*>())
            others.append(bar);
        // Not statusBar(), which would make one.
        others.append(w->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly));
        for (QWidget* other : others) {
            if (!other || other->isHidden()) continue;
            other->hide();
            m_hidden.append(other);
        }
        if (central && central->layout()) {
            m_marginsBefore = central->layout()->contentsMargins();
            central->layout()->setContentsMargins(0, 0, 0, 0);
        }
        m_full = true;
        w->setWindowState((m_stateBefore & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
        if (m_parts.wall) m_parts.wall->setFocus(Qt::OtherFocusReason);
    } else {
        m_full = false;
        for (const QPointer<QWidget>& hidden : m_hidden) {
            if (hidden) hidden->show();
        }
        m_hidden.clear();
        if (central && central->layout()) central->layout()->setContentsMargins(m_marginsBefore);
        w->setWindowState(m_stateBefore & ~Qt::WindowFullScreen);
        if (!(m_stateBefore & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            w->restoreGeometry(m_geometryBefore);
    }
    m_leaveFullScreen->setEnabled(m_full);
    const QSignalBlocker quiet(m_fullScreen);
    m_fullScreen->setChecked(m_full);
}

bool ViewerExtras::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_parts.window) {
        if (event->type() == QEvent::Close) {
            remember(true);
        } else if (event->type() == QEvent::KeyPress) {
            // Keys reach the window only when no control used them: a text field keeps its
            // digits, a slider its Page keys.
            auto* key = static_cast<QKeyEvent*>(event);
            if (layoutKey(key->key(), key->modifiers())) return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool ViewerExtras::layoutKey(int key, Qt::KeyboardModifiers modifiers) {
    if ((modifiers & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    int mode = 0;
    switch (key) {
        case Qt::Key_1:
            mode = 1;
            break;
        case Qt::Key_4:
            mode = 4;
            break;
        case Qt::Key_9:
            mode = 9;
            break;
        case Qt::Key_0:
            mode = 10;
            break;
        case Qt::Key_6:
            mode = 16;
            break;
        case Qt::Key_PageDown:
            pageGroup(1);
            return true;
        case Qt::Key_PageUp:
            pageGroup(-1);
            return true;
        default:
            return false;
    }
    // As the layout button does: a new layout from its first group, the same one pages on.
    m_parts.dialog->setSplitMode(mode, 0, 0);
    syncSplitButtons();
    return true;
}

void ViewerExtras::pageGroup(int step) {
    Main_Dialog& dlg = *m_parts.dialog;
    const int mode = dlg.getSplitMode();
    const int groups = groupsOf(mode);
    if (groups <= 1) return;
    const int target = ((dlg.getGroupCount() + step) % groups + groups) % groups;
    // Group 0 asks the controller for "the next one", so the first group is asked for as the
    // one past the last, which the controller takes back to the first.
    dlg.setSplitMode(mode, mode == 1 ? target : 0, target == 0 ? groups : target);
    if (mode == 1) dlg.setSelectChannel(target);
    syncSplitButtons();
}

void ViewerExtras::syncSplitButtons() {
    if (!m_parts.splitButton) return;
    for (int mode : VideoWall::kSplitModes) {
        if (QToolButton* b = m_parts.splitButton(mode))
            b->setChecked(mode == m_parts.dialog->getSplitMode());
    }
}

}  // namespace zaq
