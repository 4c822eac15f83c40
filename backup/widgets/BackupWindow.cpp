/*
 * Builds the backup window: channel check boxes with an "All" box, a from/to range on the DVR's
 * clock, an AVI/MP4 format choice, a folder field with a chooser, a status line, a progress bar
 * and Start/Close buttons. Each widget is wrapped in a small outlet adapter. The adapters live in
 * Outlets and are handed as raw pointers to a BackupDialog that runs on a QtMainQueue. Clicks are
 * forwarded to the dialog's methods. Teardown stops the dialog and drops it, whether the window is
 * closed or destroyed.
 */
#include "backup/widgets/BackupWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "ui/widgets/QtMainQueue.h"
#include "ui/widgets/QtOutlets.h"

namespace zaq {
namespace {

// Adapters hold QPointer, so once Qt deletes a widget, each call reads as unchecked, 0 or empty,
// or does nothing, instead of touching freed memory.
class QtCheckBox : public CheckBoxOutlet {
  public:
    // `tag` is the slot index the dialog knows the box by; the "All" box gets -1.
    QtCheckBox(QCheckBox* box, int tag) : m_box(box), m_tag(tag) {}
    int tag() const override { return m_tag; }
    bool state() const override { return m_box && m_box->isChecked(); }
    void setState(bool on) override {
        if (m_box) m_box->setChecked(on);
    }

  private:
    QPointer<QCheckBox> m_box;
    int m_tag;
};

// Shows the DVR's clock as it is: the edit works in UTC, so the machine's zone never shifts it.
class QtDateTime : public DateTimeOutlet {
  public:
    // With the edit in UTC, seconds and display map one to one: setDateValue(0) shows 1970-01-01
    // 00:00:00 in any local zone, and reading it back gives 0 again.
    explicit QtDateTime(QDateTimeEdit* edit) : m_edit(edit) {
        if (m_edit) m_edit->setTimeSpec(Qt::UTC);
    }
    int64_t dateValue() const override {
        return m_edit ? m_edit->dateTime().toSecsSinceEpoch() : 0;
    }
    void setDateValue(int64_t seconds) override {
        if (m_edit) m_edit->setDateTime(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC));
    }

  private:
    QPointer<QDateTimeEdit> m_edit;
};

class QtProgress : public ProgressValueOutlet {
  public:
    explicit QtProgress(QProgressBar* bar) : m_bar(bar) {}
    // Past the end time the DVR may send more than 100 %; the bar stays full.
    void setValue(double value) override {
        // Clamped, then truncated: 104.7 shows 100, -3 shows 0, and 42.9 shows 42.
        if (m_bar) m_bar->setValue(int(std::clamp(value, 0.0, 100.0)));
    }

  private:
    QPointer<QProgressBar> m_bar;
};

class QtLabelText : public TextOutlet {
  public:
    explicit QtLabelText(QLabel* label) : m_label(label) {}
    std::string text() const override { return m_label ? m_label->text().toStdString() : ""; }
    void setText(const std::string& text) override {
        if (m_label) m_label->setText(QString::fromStdString(text));
    }
    void setEnabled(bool enabled) override {
        if (m_label) m_label->setEnabled(enabled);
    }

  private:
    QPointer<QLabel> m_label;
};

class QtFolderChooser : public FolderChooserOutlet {
  public:
    explicit QtFolderChooser(QWidget* parent) : m_parent(parent) {}
    // A cancelled dialog returns an empty path, which becomes nullopt so the dialog can keep the
    // old folder.
    std::optional<std::string> chooseFolder(const std::string& start) override {
        QString dir = QFileDialog::getExistingDirectory(m_parent, QObject::tr("Backup folder"),
                                                        QString::fromStdString(start));
        if (dir.isEmpty()) return std::nullopt;
        return dir.toStdString();
    }

  private:
    QPointer<QWidget> m_parent;
};

}  // namespace

// The dialog only gets raw pointers into these adapters (via BackupOutlets), so they must stay
// alive as long as m_dialog uses them.
struct BackupWindow::Outlets {
    std::vector<std::unique_ptr<QtCheckBox>> boxes;
    std::unique_ptr<QtCheckBox> all;
    std::unique_ptr<QtDateTime> from, to;
    std::unique_ptr<LineEditText> folder;
    std::unique_ptr<QtFolderChooser> chooser;
    std::unique_ptr<PushButtonOutlet> start, close;
    std::unique_ptr<QtLabelText> status;
    std::unique_ptr<QtProgress> progress;
    std::unique_ptr<ComboBoxChoice> format;
};

BackupWindow::BackupWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(tr("Backup"));
    auto* layout = new QVBoxLayout(this);

    auto* channelBox = new QGroupBox(tr("Channels"), this);
    auto* grid = new QGridLayout(channelBox);
    // Eight boxes per row: slot 10 is labelled "CH11" and sits at row 1, column 2; the arg padding
    // makes slot 0 "CH01".
    for (int s = 0; s < kMaxSlots; ++s) {
        m_channels[size_t(s)] =
            new QCheckBox(QString("CH%1").arg(s + 1, 2, 10, QChar('0')), channelBox);
        grid->addWidget(m_channels[size_t(s)], s / 8, s % 8);
    }
    m_all = new QCheckBox(tr("All"), channelBox);
    // "All" goes on row 2, column 0, under the channel rows.
    grid->addWidget(m_all, 2, 0);
    layout->addWidget(channelBox);

    auto* range = new QGridLayout;
    m_from = new QDateTimeEdit(this);
    m_to = new QDateTimeEdit(this);
    for (QDateTimeEdit* e : {m_from, m_to})
        e->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
    // The range is the DVR's own clock, whatever the machine's zone: say so beside the pickers.
    range->addWidget(new QLabel(tr("From (DVR time)"), this), 0, 0);
    range->addWidget(m_from, 0, 1);
    range->addWidget(new QLabel(tr("To (DVR time)"), this), 1, 0);
    range->addWidget(m_to, 1, 1);
    layout->addLayout(range);

    auto* formatRow = new QHBoxLayout;
    m_format = new QComboBox(this);
    m_format->addItem(tr("AVI with SAMI subtitles"));
    m_format->addItem(tr("MP4 with time subtitles"));
    m_format->setToolTip(
        tr("AVI: an AVI file and a SAMI subtitle file per channel. MP4: one "
           "MP4 file per channel that shows the recording time as subtitles "
           "in common players."));
    formatRow->addWidget(new QLabel(tr("Format"), this));
    formatRow->addWidget(m_format, 1);
    layout->addLayout(formatRow);

    auto* folderRow = new QHBoxLayout;
    m_folder = new QLineEdit(this);
    m_browse = new QPushButton(tr("Folder..."), this);
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(m_browse);
    layout->addLayout(folderRow);

    m_status = new QLabel(this);
    // A job that ends short says which channels and why: long lines wrap rather than widen.
    m_status->setWordWrap(true);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);

    auto* buttons = new QHBoxLayout;
    m_start = new QPushButton(tr("Start"), this);
    m_close = new QPushButton(tr("Close"), this);
    buttons->addStretch(1);
    buttons->addWidget(m_start);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);

    // The queue is made first because the dialog is built on a reference to it.
    m_queue = std::make_unique<QtMainQueue>();
    m_outlets = std::make_unique<Outlets>();
    BackupOutlets o;
    for (int s = 0; s < kMaxSlots; ++s) {
        m_outlets->boxes.push_back(std::make_unique<QtCheckBox>(m_channels[size_t(s)], s));
        o.channels[size_t(s)] = m_outlets->boxes.back().get();
    }
    // -1 here matches the -1 the "All" click handler passes to ChannelSelectCheckBoxPressed.
    m_outlets->all = std::make_unique<QtCheckBox>(m_all, -1);
    m_outlets->from = std::make_unique<QtDateTime>(m_from);
    m_outlets->to = std::make_unique<QtDateTime>(m_to);
    m_outlets->folder = std::make_unique<LineEditText>(m_folder);
    m_outlets->chooser = std::make_unique<QtFolderChooser>(this);
    m_outlets->start = std::make_unique<PushButtonOutlet>(m_start);
    m_outlets->close = std::make_unique<PushButtonOutlet>(m_close);
    m_outlets->status = std::make_unique<QtLabelText>(m_status);
    m_outlets->progress = std::make_unique<QtProgress>(m_progress);
    o.allChannels = m_outlets->all.get();
    o.startTime = m_outlets->from.get();
    o.endTime = m_outlets->to.get();
    o.filePath = m_outlets->folder.get();
    o.folderChooser = m_outlets->chooser.get();
    o.startButton = m_outlets->start.get();
    o.closeButton = m_outlets->close.get();
    o.message = m_outlets->status.get();
    o.progress = m_outlets->progress.get();
    m_outlets->format = std::make_unique<ComboBoxChoice>(m_format);
    o.fileFormat = m_outlets->format.get();

    // The order matters: the dialog is created, then given its outlets, then told how to close
    // this window.
    m_dialog = std::make_unique<BackupDialog>(*m_queue);
    m_dialog->setOutlets(o);
    m_dialog->onCloseRequested = [this] { close(); };

    for (int s = 0; s < kMaxSlots; ++s) {
        // `clicked` fires only on user action, not on setChecked, so the dialog setting box states
        // through the outlets does not call back into itself. Each handler checks m_dialog because
        // teardown may already have dropped it.
        connect(m_channels[size_t(s)], &QCheckBox::clicked, this, [this, s] {
            if (m_dialog) m_dialog->ChannelSelectCheckBoxPressed(s);
        });
    }
    connect(m_all, &QCheckBox::clicked, this, [this] {
        if (m_dialog) m_dialog->ChannelSelectCheckBoxPressed(-1);
    });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        if (m_dialog) m_dialog->BackupDirectoriOpenPanelButtonPressed();
    });
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (m_dialog) m_dialog->BackupSatartButtonPressed();
    });
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_dialog) m_dialog->BackupCloseButtonPressed();
    });
}

BackupWindow::~BackupWindow() {
    teardown();
}

void BackupWindow::loginInfo(const LoginInfoMap& info) {
    if (m_dialog) m_dialog->LoginInfo(info);
}

// Closing the window stops the session at once rather than waiting for destruction; the
// destructor's later teardown then returns early.
void BackupWindow::closeEvent(QCloseEvent* event) {
    teardown();
    event->accept();
}

void BackupWindow::teardown() {
    // m_dialog being null marks teardown as done, so a second call does nothing.
    if (!m_dialog) return;
    // A session still connecting is stopped as well: the dialog joins all its threads, and
    // the receiver finishes the running channel's files on its way out.
    m_dialog->connectButtonPressed();
    // The dialog is first stopped and reset, while the outlets and queue it points into still
    // exist, and only then destroyed.
    m_dialog->reset();
    m_dialog.reset();
}

}  // namespace zaq
