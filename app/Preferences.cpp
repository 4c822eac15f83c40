/*
 * Stores Preferences and RememberedWindow in QSettings under fixed keys, and checks values in two
 * ways: load() quietly replaces unusable stored values with defaults(), while problem() names the
 * first unusable value for the user. defaults() takes the DDNS values from a default-built
 * NetConfig and the folders from the user's Pictures and Documents locations. applyToNetConfig
 * copies the DDNS fields into the process-wide resolver settings, leaving the rest of that
 * configuration as it was. Each window kind keeps its fields in its own settings group.
 */
#include "app/Preferences.h"

#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <arpa/inet.h>

#include "protocol/net_config.h"

namespace zaq {
namespace {

const char* const kNameServer = "ddns/nameServer";
const char* const kWebHost = "ddns/webHost";
const char* const kWebPort = "ddns/webPort";
const char* const kSnapshots = "folders/snapshots";
const char* const kBackup = "folders/backup";
const char* const kReconnect = "session/autoReconnect";
const char* const kDrawing = "panes/drawing";
const char* const kRememberPassword = "windows/rememberPassword";

// 253 characters is the longest a DNS name can be in text form.
constexpr int kMaxHostLength = 253;

QString groupOf(RememberedWindow::Kind kind) {
    return kind == RememberedWindow::Kind::Live ? QStringLiteral("liveWindow")
                                                : QStringLiteral("playbackWindow");
}

bool isIpv4(const QString& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

}  // namespace

QString Preferences::drawingName(PaneDrawing drawing) {
    return drawing == PaneDrawing::Plain ? QStringLiteral("Plain") : QStringLiteral("OpenGL");
}

Preferences Preferences::defaults() {
    const NetConfig builtIn;
    Preferences p;
    p.ddnsNameServer = QString::fromStdString(builtIn.ddnsNameServer);
    p.ddnsWebHost = QString::fromStdString(builtIn.defaultDdnsHost);
    p.ddnsWebPort = builtIn.ddnsWebPort;
    p.snapshotFolder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
                       QStringLiteral("/ZAQ Client");
    p.backupFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                     QStringLiteral("/ZAQ_client/Backup");
    return p;
}

Preferences Preferences::load() {
    const Preferences d = defaults();
    QSettings s;
    Preferences p;
    // Text values are trimmed; a missing key gives the default.
    p.ddnsNameServer = s.value(kNameServer, d.ddnsNameServer).toString().trimmed();
    p.ddnsWebHost = s.value(kWebHost, d.ddnsWebHost).toString().trimmed();
    bool ok = false;
    // A stored port that is not a number makes ok false, so abc gives the default rather than 0.
    p.ddnsWebPort = s.value(kWebPort, d.ddnsWebPort).toInt(&ok);
    if (!ok) p.ddnsWebPort = d.ddnsWebPort;
    p.snapshotFolder = s.value(kSnapshots, d.snapshotFolder).toString();
    p.backupFolder = s.value(kBackup, d.backupFolder).toString();
    p.autoReconnect = s.value(kReconnect, d.autoReconnect).toBool();
    // Only the exact text Plain selects Plain; a missing or unknown value gives OpenGL.
    p.paneDrawing = s.value(kDrawing).toString() == drawingName(PaneDrawing::Plain)
                        ? PaneDrawing::Plain
                        : PaneDrawing::OpenGL;
    p.rememberPassword = s.value(kRememberPassword, d.rememberPassword).toBool();
    // A file edited by hand must not point the resolver at garbage: the broken fields fall
    // back to their defaults, the others stay.
    if (!isIpv4(p.ddnsNameServer)) p.ddnsNameServer = d.ddnsNameServer;
    if (p.ddnsWebHost.isEmpty() || p.ddnsWebHost.size() > kMaxHostLength)
        p.ddnsWebHost = d.ddnsWebHost;
    if (p.ddnsWebPort < 1 || p.ddnsWebPort > 65535) p.ddnsWebPort = d.ddnsWebPort;
    if (p.snapshotFolder.isEmpty()) p.snapshotFolder = d.snapshotFolder;
    if (p.backupFolder.isEmpty()) p.backupFolder = d.backupFolder;
    return p;
}

void Preferences::save() const {
    QSettings s;
    s.setValue(kNameServer, ddnsNameServer);
    s.setValue(kWebHost, ddnsWebHost);
    s.setValue(kWebPort, ddnsWebPort);
    s.setValue(kSnapshots, snapshotFolder);
    s.setValue(kBackup, backupFolder);
    s.setValue(kReconnect, autoReconnect);
    s.setValue(kDrawing, drawingName(paneDrawing));
    s.setValue(kRememberPassword, rememberPassword);
    // Removing the key in both groups, such as liveWindow/password, matches what
    // RememberedWindow::save does when withPassword is false.
    if (!rememberPassword) {
        // Turning the box off forgets the passwords kept so far.
        for (auto kind : {RememberedWindow::Kind::Live, RememberedWindow::Kind::Playback})
            s.remove(groupOf(kind) + QStringLiteral("/password"));
    }
}

// Checks in order and returns the first complaint, so the user sees one at a time.
QString Preferences::problem() const {
    if (!isIpv4(ddnsNameServer.trimmed())) {
        return QStringLiteral(
                   "The DDNS name server must be an IPv4 address such as 192.0.2.53 "
                   "(\"%1\" is not one).")
            .arg(ddnsNameServer);
    }
    const QString host = ddnsWebHost.trimmed();
    // Whitespace, a slash or a colon is refused, so example.com:8080 or example.com/path fails.
    if (host.isEmpty() || host.size() > kMaxHostLength ||
        host.contains(QRegularExpression(QStringLiteral("[\\s/:]")))) {
        return QStringLiteral(
            "The DDNS web service must be a host name or an IPv4 address, "
            "without a port or a path.");
    }
    if (ddnsWebPort < 1 || ddnsWebPort > 65535)
        return QStringLiteral("The DDNS web service port must be from 1 to 65535.");
    if (snapshotFolder.trimmed().isEmpty()) return QStringLiteral("Choose a snapshot folder.");
    if (backupFolder.trimmed().isEmpty()) return QStringLiteral("Choose a backup folder.");
    return {};
}

// Expects ddnsWebPort in 1 to 65535, as load() and problem() keep it, before the narrowing to
// uint16_t.
void Preferences::applyToNetConfig() const {
    NetConfig cfg = netConfigSnapshot();
    cfg.ddnsNameServer = ddnsNameServer.trimmed().toStdString();
    cfg.defaultDdnsHost = ddnsWebHost.trimmed().toStdString();
    cfg.ddnsWebPort = uint16_t(ddnsWebPort);
    setNetConfig(cfg);
}

// A missing key gives an empty string, splitMode 16 or an empty geometry.
RememberedWindow RememberedWindow::load(Kind kind) {
    QSettings s;
    s.beginGroup(groupOf(kind));
    RememberedWindow w;
    w.address = s.value(QStringLiteral("address")).toString();
    w.port = s.value(QStringLiteral("port")).toString();
    w.id = s.value(QStringLiteral("id")).toString();
    w.password = s.value(QStringLiteral("password")).toString();
    w.splitMode = s.value(QStringLiteral("splitMode"), 16).toInt();
    w.geometry = s.value(QStringLiteral("geometry")).toByteArray();
    return w;
}

void RememberedWindow::save(Kind kind, bool withPassword) const {
    QSettings s;
    s.beginGroup(groupOf(kind));
    s.setValue(QStringLiteral("address"), address);
    s.setValue(QStringLiteral("port"), port);
    s.setValue(QStringLiteral("id"), id);
    if (withPassword) {
        s.setValue(QStringLiteral("password"), password);
    } else {
        s.remove(QStringLiteral("password"));
    }
    s.setValue(QStringLiteral("splitMode"), splitMode);
    if (!geometry.isEmpty()) s.setValue(QStringLiteral("geometry"), geometry);
}

}  // namespace zaq
