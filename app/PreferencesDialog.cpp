/*
 * Builds a non-modal form for Preferences in three groups, plus a hidden problem label and OK,
 * Apply and Cancel buttons. setValues fills the fields and values() reads them back trimmed;
 * apply() runs Preferences::problem on what values() returns, then either shows the complaint or
 * saves and calls onApplied. OK closes only when apply() succeeds, Apply keeps the window open,
 * and Cancel closes without saving. The constructor fills the fields from the stored settings, so
 * a caller that wants other values calls setValues afterwards.
 */
#include "app/PreferencesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zaq {

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Preferences - ZAQ Client"));
    setModal(false);
    auto* column = new QVBoxLayout(this);

    auto* ddns = new QGroupBox(QStringLiteral("DDNS provider"), this);
    auto* ddnsForm = new QFormLayout(ddns);
    m_nameServer = new QLineEdit(ddns);
    m_nameServer->setPlaceholderText(QStringLiteral("IPv4 address"));
    m_nameServer->setToolTip(
        QStringLiteral("The provider's name server, asked for names under its domain"));
    ddnsForm->addRow(QStringLiteral("&Name server:"), m_nameServer);
    auto* webRow = new QHBoxLayout;
    m_webHost = new QLineEdit(ddns);
    m_webHost->setToolTip(
        QStringLiteral("The provider's web service; a new live window offers it as its address"));
    m_webPort = new QSpinBox(ddns);
    // The spin box itself holds the port in range, so problem() never sees an out-of-range port
    // from this dialog.
    m_webPort->setRange(1, 65535);
    m_webPort->setToolTip(QStringLiteral("Port of the provider's web service"));
    m_webPort->setAccessibleName(QStringLiteral("Web service port"));
    webRow->addWidget(m_webHost, 1);
    webRow->addWidget(new QLabel(QStringLiteral("Port:"), ddns));
    webRow->addWidget(m_webPort);
    auto* webLabel = new QLabel(QStringLiteral("&Web service:"), ddns);
    // A label of its own so its mnemonic reaches the host field rather than the row layout.
    webLabel->setBuddy(m_webHost);
    ddnsForm->addRow(webLabel, webRow);
    column->addWidget(ddns);

    auto* files = new QGroupBox(QStringLiteral("Folders"), this);
    auto* filesForm = new QFormLayout(files);
    m_snapshots = folderRow(filesForm, QStringLiteral("&Snapshots:"),
                            QStringLiteral("Where Snapshot saves the selected pane's picture"));
    m_backup = folderRow(filesForm, QStringLiteral("&Backups:"),
                         QStringLiteral("The folder a new backup window starts from"));
    column->addWidget(files);

    auto* windows = new QGroupBox(QStringLiteral("Windows"), this);
    auto* windowsForm = new QFormLayout(windows);
    m_reconnect = new QCheckBox(QStringLiteral("&Reconnect after a lost connection"), windows);
    m_reconnect->setToolTip(QStringLiteral("Applies to every open live and playback window"));
    windowsForm->addRow(m_reconnect);
    m_rememberPassword =
        new QCheckBox(QStringLiteral("Remember &passwords of live and playback windows"), windows);
    m_rememberPassword->setToolTip(
        QStringLiteral("Kept as plain text in your settings; off forgets the kept ones"));
    windowsForm->addRow(m_rememberPassword);
    m_drawing = new QComboBox(windows);
    // OpenGL is added first and Plain second; values() relies on this order.
    m_drawing->addItem(Preferences::drawingName(Preferences::PaneDrawing::OpenGL));
    m_drawing->addItem(Preferences::drawingName(Preferences::PaneDrawing::Plain));
    m_drawing->setToolTip(
        QStringLiteral("OpenGL draws the panes on the graphics card; Plain does without it"));
    windowsForm->addRow(QStringLiteral("Pane &drawing:"), m_drawing);
    auto* restartNote = new QLabel(
        QStringLiteral("Pane drawing applies to windows opened after a restart."), windows);
    restartNote->setWordWrap(true);
    restartNote->setEnabled(false);  // the muted colour of a remark
    windowsForm->addRow(restartNote);
    column->addWidget(windows);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("preferencesProblem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #ff7a6b;"));
    m_problem->hide();
    column->addWidget(m_problem);

    m_buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
    column->addWidget(m_buttons);
    // OK closes only when the values pass; otherwise the dialog stays open with the problem shown.
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        if (apply()) accept();
    });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Apply saves and applies but keeps the dialog open.
    connect(m_buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            [this] { apply(); });
    // A fixed value clears the complaint as soon as it is typed.
    connect(m_nameServer, &QLineEdit::textEdited, m_problem, &QLabel::hide);

    // Runs last, since it needs every field created; it also hides the problem label.
    setValues(Preferences::load());
    setMinimumWidth(520);
}

QLineEdit* PreferencesDialog::folderRow(QFormLayout* form, const QString& label,
                                        const QString& tip) {
    auto* row = new QHBoxLayout;
    auto* field = new QLineEdit(this);
    field->setToolTip(tip);
    auto* browse = new QPushButton(QStringLiteral("Choose..."), this);
    browse->setToolTip(tip);
    row->addWidget(field, 1);
    row->addWidget(browse);
    // A label of its own with a buddy: a row of a layout gets none, and would show the '&'.
    auto* text = new QLabel(label, this);
    text->setBuddy(field);
    form->addRow(text, row);
    // Captures the field pointer, so each Choose button writes into its own row.
    connect(browse, &QPushButton::clicked, this, [this, field] {
        // Not modal to the video windows: the dialog is a child of this window only.
        const QString chosen = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Choose a folder"), field->text());
        // Cancelling the folder picker returns an empty string, which leaves the field unchanged.
        if (!chosen.isEmpty()) field->setText(chosen);
    });
    return field;
}

void PreferencesDialog::setValues(const Preferences& p) {
    m_nameServer->setText(p.ddnsNameServer);
    m_webHost->setText(p.ddnsWebHost);
    m_webPort->setValue(p.ddnsWebPort);
    m_snapshots->setText(p.snapshotFolder);
    m_backup->setText(p.backupFolder);
    m_reconnect->setChecked(p.autoReconnect);
    m_rememberPassword->setChecked(p.rememberPassword);
    // Selects by text, which matches an item since both come from drawingName.
    m_drawing->setCurrentText(Preferences::drawingName(p.paneDrawing));
    m_problem->hide();
}

Preferences PreferencesDialog::values() const {
    Preferences p;
    // Values are trimmed here, so what is checked and saved has no surrounding spaces.
    p.ddnsNameServer = m_nameServer->text().trimmed();
    p.ddnsWebHost = m_webHost->text().trimmed();
    p.ddnsWebPort = m_webPort->value();
    p.snapshotFolder = m_snapshots->text().trimmed();
    p.backupFolder = m_backup->text().trimmed();
    p.autoReconnect = m_reconnect->isChecked();
    p.rememberPassword = m_rememberPassword->isChecked();
    // Any index other than 1, including -1 for no selection, gives OpenGL.
    p.paneDrawing = m_drawing->currentIndex() == 1 ? Preferences::PaneDrawing::Plain
                                                   : Preferences::PaneDrawing::OpenGL;
    return p;
}

bool PreferencesDialog::apply() {
    // Nothing is saved or passed on while problem() reports a reason.
    const Preferences p = values();
    const QString why = p.problem();
    if (!why.isEmpty()) {
        m_problem->setText(why);
        m_problem->show();
        return false;
    }
    m_problem->hide();
    // Saves before calling onApplied, so the callback's values are already stored; the shell's
    // applyPreferences does not save them itself.
    p.save();
    if (onApplied) onApplied(p);
    return true;
}

}  // namespace zaq
