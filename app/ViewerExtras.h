// What the application shell adds to a live or playback window without the window knowing:
// Snapshot (the selected pane's camera picture to a PNG), Full Screen (just the video wall),
// the layout and paging keys of the wall, and the window's remembered form, layout and
// geometry (restored when it opens, saved when it connects and when it closes). GUI thread only.
#pragma once

#include <QAction>
#include <QByteArray>
#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>

#include <functional>

#include "app/Preferences.h"

class QLineEdit;
class QMainWindow;
class QPushButton;
class QToolButton;

namespace zaq {

class Main_Dialog;

// The parts of a window the extras work with.
struct ViewerParts {
    QMainWindow* window = nullptr;
    Main_Dialog* dialog = nullptr;
    RememberedWindow::Kind kind = RememberedWindow::Kind::Live;
    QLineEdit *address = nullptr, *port = nullptr, *id = nullptr, *password = nullptr;
    QPushButton* connect = nullptr;
    QWidget* wall = nullptr;  // the pane box, a direct child of the central widget
    std::function<QToolButton*(int mode)> splitButton;
    // The DVR time (seconds, UTC) of the picture a snapshot of `slot` takes; 0 when unknown.
    std::function<int64_t(int slot)> pictureTime;
};

class ViewerExtras : public QObject {
    Q_OBJECT
  public:
    // Lives as long as the window; `prefs` gives the preferences in force.
    ViewerExtras(const ViewerParts& parts, std::function<Preferences()> prefs);

    QAction* snapshotAction() const { return m_snapshot; }
    QAction* fullScreenAction() const { return m_fullScreen; }

    // Fills the form, layout and geometry the window kind remembers. Before the window shows.
    void restoreRemembered();
    // Saves the form and layout, and the geometry when `withGeometry`.
    void remember(bool withGeometry);

    // Saves the selected pane's camera picture; the status bar says where or why not.
    // Returns the path saved, or an empty text.
    QString takeSnapshot();
    void setFullScreen(bool on);
    bool isFullScreen() const { return m_full; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void note(const QString& text);
    // A layout key or Page Up / Page Down; false for any other key.
    bool layoutKey(int key, Qt::KeyboardModifiers modifiers);
    void pageGroup(int step);
    void syncSplitButtons();

    ViewerParts m_parts;
    std::function<Preferences()> m_prefs;
    QAction *m_snapshot = nullptr, *m_fullScreen = nullptr, *m_leaveFullScreen = nullptr;

    // --- While full screen: what was hidden, and the window as it was
    bool m_full = false;
    QList<QPointer<QWidget>> m_hidden;
    Qt::WindowStates m_stateBefore;
    QByteArray m_geometryBefore;
    QMargins m_marginsBefore;
};

}  // namespace zaq
