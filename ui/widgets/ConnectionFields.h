// The top of a session window's side panel: the large status line (status texts, the DVR clock
// or the playback time) and the "Connection" box with address, port, user, password and the
// Connect button with its spinner. Shared by the live and the playback windows.
#pragma once

#include <QString>

class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace zaq {

class BusySpinner;

// A read-only, centred, unfocusable field for texts the program shows.
QLineEdit* readOnlyField(QWidget* parent, const QString& objectName, const QString& accessible);

struct ConnectionFields {
    QLineEdit* status = nullptr;
    QLineEdit* address = nullptr;
    QLineEdit* port = nullptr;
    QLineEdit* id = nullptr;
    QLineEdit* password = nullptr;
    QPushButton* connect = nullptr;
    BusySpinner* spinner = nullptr;
};

// Adds the status line and the connection box to the panel's column.
ConnectionFields addConnectionFields(QWidget* panel, QVBoxLayout* column, const QString& userId);

}  // namespace zaq
