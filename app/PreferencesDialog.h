// The Preferences window: the DDNS provider, the snapshot and backup folders, reconnecting, how
// panes draw and whether windows keep their password. Not modal: the video goes on behind it.
// OK and Apply check the values first; a refused value is named in the window and nothing is
// saved. GUI thread only.
#pragma once

#include <QDialog>

#include <functional>

#include "app/Preferences.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace zaq {

class PreferencesDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PreferencesDialog(QWidget* parent = nullptr);

    // Shows `prefs` in the fields.
    void setValues(const Preferences& prefs);
    // What the fields say now.
    Preferences values() const;

    // Checks the fields; when they are usable saves them, calls onApplied and returns true,
    // otherwise shows why in the window and returns false.
    bool apply();

    // The saved values, after each successful OK or Apply.
    std::function<void(const Preferences&)> onApplied;

    // For the tests.
    QLineEdit* nameServerField() const { return m_nameServer; }
    QLineEdit* webHostField() const { return m_webHost; }
    QSpinBox* webPortField() const { return m_webPort; }
    QLineEdit* snapshotFolderField() const { return m_snapshots; }
    QLineEdit* backupFolderField() const { return m_backup; }
    QCheckBox* reconnectBox() const { return m_reconnect; }
    QComboBox* drawingChoice() const { return m_drawing; }
    QCheckBox* rememberPasswordBox() const { return m_rememberPassword; }
    QLabel* problemLabel() const { return m_problem; }
    QDialogButtonBox* buttons() const { return m_buttons; }

  private:
    QLineEdit* folderRow(QFormLayout* form, const QString& label, const QString& tip);

    QLineEdit *m_nameServer = nullptr, *m_webHost = nullptr;
    QSpinBox* m_webPort = nullptr;
    QLineEdit *m_snapshots = nullptr, *m_backup = nullptr;
    QCheckBox *m_reconnect = nullptr, *m_rememberPassword = nullptr;
    QComboBox* m_drawing = nullptr;
    QLabel* m_problem = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

}  // namespace zaq
