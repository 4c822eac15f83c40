// The user's preferences and what each kind of window remembers, kept with QSettings in the
// usual per-user place (organization and application names are set once by zaq-client; tests
// point QSettings at a folder of their own). Plain values with load() and save(); the dialog
// edits a copy. GUI thread, except applyToNetConfig, which any thread may call.
#pragma once

#include <QByteArray>
#include <QString>

namespace zaq {

struct Preferences {
    enum class PaneDrawing { OpenGL, Plain };

    // The DDNS provider: its name server (IPv4 text), and its web service's host and port.
    QString ddnsNameServer;
    QString ddnsWebHost;
    int ddnsWebPort = 80;
    // Where snapshots go, and the folder the backup window starts from.
    QString snapshotFolder;
    QString backupFolder;
    // Reconnect by itself after a lost session.
    bool autoReconnect = true;
    // How panes draw; read once per process, before the first pane.
    PaneDrawing paneDrawing = PaneDrawing::OpenGL;
    // The live and playback windows also remember their password (stored as plain text).
    bool rememberPassword = false;

    static Preferences defaults();
    // The stored values; a missing or unreadable one is its default.
    static Preferences load();
    void save() const;

    // Why these values cannot be used, in words for the user; empty when they can.
    QString problem() const;
    // Points the resolver at this provider. Sessions running keep the servers they asked.
    void applyToNetConfig() const;

    static QString drawingName(PaneDrawing drawing);

    bool operator==(const Preferences&) const = default;
};

// The fields a new window of a kind starts from: the last address, port, ID, password (only
// when the user lets it be kept), layout and geometry.
struct RememberedWindow {
    enum class Kind { Live, Playback };

    QString address, port, id, password;
    int splitMode = 16;
    QByteArray geometry;  // QWidget::saveGeometry; empty when never saved

    static RememberedWindow load(Kind kind);
    // Saves the fields; the password only when `withPassword`, otherwise a stored one is
    // removed. An empty geometry leaves the stored one as it is.
    void save(Kind kind, bool withPassword) const;
};

}  // namespace zaq
