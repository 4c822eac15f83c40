/*
 * Builds the playback window's widgets and wires them to a SearchDialog controller, which drives
 * them only through outlet adapters. The constructor lays out the video wall with its control bar
 * and the side panel, then wraps each control in an outlet held by Outlets. It hands pointers to
 * those outlets to the controller and connects every button and the slider, so a user action only
 * calls the matching controller method. The date picker mirrors the controller's calendar through
 * syncPicker, and picker steps and picks go back to the calendar. Closing or destroying the window
 * runs shutDown once, which closes the controller before anything it points to goes away.
 */
#include "playback/widgets/PlaybackWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "backup/widgets/BackupWindow.h"
#include "base/log.h"
#include "playback/widgets/CalendaView.h"
#include "playback/widgets/HLDatePicker.h"
#include "playback/widgets/TimeSlider.h"
#include "protocol/defaults.h"
#include "ui/widgets/Artwork.h"
#include "ui/widgets/ConnectionFields.h"
#include "ui/widgets/PaneHost.h"
#include "ui/widgets/QtOutlets.h"
#include "ui/widgets/VideoCIView.h"

namespace zaq {
namespace {

constexpr int kPanelWidth = 272;

enum class Glyph { Play, Pause, Rew, Ff, FrameBack, FrameForward };

// A transport picture in one colour.
QPixmap transportPixmap(Glyph g, const QColor& ink) {
    QPixmap pm(40, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // Each triangle has its tip at (tipX, 20) and a vertical back edge at backX from y 9 to 31, so
    // tipX > backX points right and tipX < backX points left; Play's triangle(32, 11) points
    // right, and Rew's triangle(4, 20) and triangle(20, 36) are two left-pointing triangles
    // meeting at x 20.
    auto triangle = [&p](double tipX, double backX) {
        QPainterPath t;
        t.moveTo(tipX, 20);
        t.lineTo(backX, 9);
        t.lineTo(backX, 31);
        t.closeSubpath();
        p.drawPath(t);
    };
    switch (g) {
        case Glyph::Play:
            triangle(32, 11);
            break;
        case Glyph::Pause:
            p.drawRoundedRect(QRectF(11, 9, 7, 22), 1.5, 1.5);
            p.drawRoundedRect(QRectF(22, 9, 7, 22), 1.5, 1.5);
            break;
        case Glyph::Rew:
            triangle(4, 20);
            triangle(20, 36);
            break;
        case Glyph::Ff:
            triangle(36, 20);
            triangle(20, 4);
            break;
        // A bar at x 8..12 followed by a left-pointing triangle whose tip is at 13; FrameForward
        // mirrors it with the bar at 28..32 and the triangle pointing right.
        case Glyph::FrameBack:
            p.drawRect(QRectF(8, 9, 4, 22));
            triangle(13, 31);
            break;
        case Glyph::FrameForward:
            p.drawRect(QRectF(28, 9, 4, 22));
            triangle(27, 9);
            break;
    }
    return pm;
}

// The transport pictures in the button text's colours of `palette`, enabled and disabled.
QIcon transportIcon(Glyph g, const QPalette& palette) {
    // Both states are drawn from the palette given at creation, and a later palette change does
    // not redraw the icon; the Disabled pixmap makes a disabled button's picture use the disabled
    // text colour.
    QIcon icon;
    icon.addPixmap(transportPixmap(g, palette.color(QPalette::Active, QPalette::ButtonText)),
                   QIcon::Normal);
    icon.addPixmap(transportPixmap(g, palette.color(QPalette::Disabled, QPalette::ButtonText)),
                   QIcon::Disabled);
    return icon;
}

// The play button: its title is the name of the picture it shows ("pause" while playing,
// "play" while paused), and the swap exchanges name and picture with the alternate pair.
class ImageButtonOutlet : public ButtonOutlet {
  public:
    // The button is drawn at once, so its icon agrees with the title from the start; the window
    // passes "pause" first, matching the Pause glyph the button is built with.
    ImageButtonOutlet(QPushButton* button, std::string title, std::string alternate)
        : m_button(button), m_title(std::move(title)), m_alternate(std::move(alternate)) {
        show();
    }
    std::string title() const override { return m_title; }
    void setTitle(const std::string& title) override {
        m_title = title;
        show();
    }
    void swapAlternate() override {
        std::swap(m_title, m_alternate);
        show();
    }
    // Highlighting has no look on this button; the call is accepted and ignored.
    void setHighlighted(bool) override {}
    void setEnabled(bool enabled) override {
        if (m_button) m_button->setEnabled(enabled);
    }

  private:
    // Any title other than "play" draws the Pause glyph; the accessible name is the raw title
    // while the tooltip is the capitalised word. Once the button is destroyed the QPointer is null
    // and this does nothing.
    void show() {
        if (!m_button) return;
        const bool play = m_title == "play";
        m_button->setIcon(transportIcon(play ? Glyph::Play : Glyph::Pause, m_button->palette()));
        m_button->setToolTip(play ? QStringLiteral("Play") : QStringLiteral("Pause"));
        m_button->setAccessibleName(QString::fromStdString(m_title));
    }
    QPointer<QPushButton> m_button;
    std::string m_title, m_alternate;
};

// The time slider; the controller's own setting does not come back to it as a user move.
class QtSlider : public SliderOutlet {
  public:
    explicit QtSlider(TimeSlider* slider) : m_slider(slider) {}
    // A destroyed slider reads as 0.
    int intValue() const override { return m_slider ? m_slider->value() : 0; }
    void setIntValue(int value) override {
        if (!m_slider) return;
        // Blocking the slider's signals keeps valueChanged, which the window connects to
        // SearchTimeLineSliderValueChacged, from reporting the controller's own setting back as a
        // user move; the blocker unblocks when it leaves scope.
        QSignalBlocker quiet(m_slider);
        m_slider->setValue(value);
    }
    void setPlayMarker(int secondOfDay) override {
        if (m_slider) m_slider->setPlayMarker(secondOfDay);
    }
    void clearPlayMarker() override {
        if (m_slider) m_slider->clearPlayMarker();
    }

  private:
    QPointer<TimeSlider> m_slider;
};

class QtBox : public BoxOutlet {
  public:
    explicit QtBox(QWidget* box) : m_box(box) {}
    void setHidden(bool hidden) override {
        if (m_box) m_box->setHidden(hidden);
    }
    // A box that no longer exists counts as hidden.
    bool isHidden() const override { return !m_box || m_box->isHidden(); }

  private:
    QPointer<QWidget> m_box;
};

// A push button showing one glyph at 22 px, at least 44 by 34 px so it is easy to hit; the tip
// doubles as its accessible name, and the parent takes ownership.
QPushButton* transportButton(QWidget* parent, Glyph g, const QString& tip) {
    auto* b = new QPushButton(parent);
    b->setIcon(transportIcon(g, b->palette()));
    b->setIconSize(QSize(22, 22));
    b->setMinimumSize(44, 34);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    return b;
}

}  // namespace

// Outlet adapters over the window's controls. SearchDialog keeps pointers to these members, so
// they must stay at fixed addresses for the controller's whole life, which holding them through a
// unique_ptr gives.
struct PlaybackWindow::Outlets {
    LineEditText address, port, id, password, status, playState, selectTime, startTime, endTime;
    PushButtonOutlet connect, go, rew, ff, reverseFrame, fowardFrame, startButton, endButton,
        backup;
    ImageButtonOutlet play;
    QtSlider slider;
    QtBox backupBox;
    ComboBoxChoice channels;
};

PlaybackWindow::PlaybackWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Playback - ZAQ Client"));
    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);

    auto* videoColumn = new QVBoxLayout;
    videoColumn->setSpacing(6);
    m_wall = std::make_unique<VideoWall>(central);
    videoColumn->addWidget(m_wall->host(), 1);
    videoColumn->addWidget(buildControlBar());
    row->addLayout(videoColumn, 1);
    QWidget* side = buildSidePanel();
    row->addWidget(side);
    setCentralWidget(central);

    // Aggregate initialisation is positional: the arguments must follow the member order of
    // Outlets exactly, or a field would be wrapped by the wrong adapter. It runs after both panels
    // are built because the adapters take the widget pointers those builders assign.
    m_outlets.reset(new Outlets{LineEditText(m_address),
                                LineEditText(m_port),
                                LineEditText(m_id),
                                LineEditText(m_password),
                                LineEditText(m_status),
                                LineEditText(m_playState),
                                LineEditText(m_selectTime),
                                LineEditText(m_startTime),
                                LineEditText(m_endTime),
                                PushButtonOutlet(m_connect),
                                PushButtonOutlet(m_go),
                                PushButtonOutlet(m_rew),
                                PushButtonOutlet(m_ff),
                                PushButtonOutlet(m_reverseFrame),
                                PushButtonOutlet(m_fowardFrame),
                                PushButtonOutlet(m_startButton),
                                PushButtonOutlet(m_endButton),
                                PushButtonOutlet(m_backup),
                                ImageButtonOutlet(m_play, "pause", "play"),
                                QtSlider(m_slider),
                                QtBox(m_backupBox),
                                ComboBoxChoice(m_channelCombo)});

    Outlets& k = *m_outlets;
    // Every outlet pointer is filled in before the controller is created, since SearchDialog
    // receives them at construction.
    SearchOutlets o;
    o.live.ipdns = &k.address;
    o.live.port = &k.port;
    o.live.id = &k.id;
    o.live.pwd = &k.password;
    o.live.timeField = &k.status;
    o.live.connectButton = &k.connect;
    o.live.connPI = m_spinner;
    o.live.panes = m_wall->host();
    // The controller gets one pane per slot, up to kMaxSlots, from the video wall.
    for (int slot = 0; slot < kMaxSlots; ++slot)
        o.live.views[slot] = m_wall->pane(slot);
    o.currPlaySpeed = &k.playState;
    o.goBack = &k.go;
    o.play = &k.play;
    o.rew = &k.rew;
    o.ff = &k.ff;
    o.reverseFrame = &k.reverseFrame;
    o.fowardFrame = &k.fowardFrame;
    o.slider = &k.slider;
    o.selectTime = &k.selectTime;
    o.startTime = &k.startTime;
    o.endTime = &k.endTime;
    o.startTimeButton = &k.startButton;
    o.endTimeButton = &k.endButton;
    o.backupButton = &k.backup;
    o.backupBox = &k.backupBox;
    o.logDatePI = m_logDateSpinner;
    o.channelCombo = &k.channels;
    o.shell = this;
    // m_queue is passed in so work from the controller's threads can be posted back to the GUI
    // thread.
    m_dlg = std::make_unique<SearchDialog>(m_queue, o);

    // The calendar draws from the controller's CalendaCtrl, so it comes after the controller.
    m_calendaView = new CalendaView(m_dlg->calenda(), side);
    // The calendar view is placed directly above the picker in the side panel's column; if that
    // layout is not a QVBoxLayout the view is left unplaced.
    if (auto* column = qobject_cast<QVBoxLayout*>(side->layout())) {
        int at = column->indexOf(m_picker);
        column->insertWidget(at, m_calendaView, 0, Qt::AlignHCenter);
    }
    // Every calendar redraw repaints the view and re-syncs the picker, so the two keep showing the
    // same month, days and choice.
    m_dlg->calenda().onRedraw = [this] {
        m_calendaView->update();
        syncPicker();
    };

    // The controls only say what the user wants; the controller decides.
    connect(m_connect, &QPushButton::clicked, this, [this] { m_dlg->connectButtonPressed(); });
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        // Return in the password field acts as Connect only while the button is enabled and no
        // session runs, so it cannot start a second connect.
        if (m_connect->isEnabled() && !m_dlg->m_isConnected) m_dlg->connectButtonPressed();
    });
    connect(m_go, &QPushButton::clicked, this, [this] { m_dlg->goBackButtonPressed(); });
    connect(m_play, &QPushButton::clicked, this, [this] { m_dlg->playButtonPressed(); });
    connect(m_rew, &QPushButton::clicked, this, [this] { m_dlg->rewButtonPressed(); });
    connect(m_ff, &QPushButton::clicked, this, [this] { m_dlg->ffButtonPressed(); });
    connect(m_reverseFrame, &QPushButton::clicked, this,
            [this] { m_dlg->reverseFrameButtonPressed(); });
    connect(m_fowardFrame, &QPushButton::clicked, this,
            [this] { m_dlg->fowardFrameButtonPressed(); });
    connect(m_slider, &TimeSlider::valueChanged, this,
            [this] { m_dlg->SearchTimeLineSliderValueChacged(); });
    connect(m_startButton, &QPushButton::clicked, this,
            [this] { m_dlg->StartTimeButtonPressed(); });
    connect(m_endButton, &QPushButton::clicked, this, [this] { m_dlg->EndTimeButtonPressed(); });
    connect(m_backup, &QPushButton::clicked, this, [this] { m_dlg->BackupButtonPressed(); });
    // The wall wires its panes and split buttons to the controller, so this must follow the
    // controller's creation.
    m_wall->attach(*m_dlg, this);
    m_picker->onMonthStep = [this](int year, int month) {
        // The calendar shows the month too and asks for its recorded days; without a session
        // it stays where it is and so does the picker.
        CalendaCtrl& cal = m_dlg->calenda();
        // When the calendar is disabled the step is undone through resyncPickerLater, which puts
        // the picker back on the calendar's month; otherwise setMonth is called only when the
        // month really changes.
        if (!cal.isEnabled()) return resyncPickerLater();
        if (year != cal.getSelectedYear() || month != cal.getSelectedMonth())
            cal.setMonth(year, month);
    };
    m_picker->onDayPicked = [this](const QDate& d) { pickDay(d.year(), d.month(), d.day()); };

    // The controller is started with the calendar view's fixed size only after every control and
    // callback above is wired.
    m_dlg->awakeFromNib(CalendaView::kWidth, CalendaView::kHeight);
    m_dlg->setAutoReconnect(true);
    m_wall->syncSplitButtons();
    // The split buttons and the picker are brought in line with the controller's state once it has
    // started.
    syncPicker();
    QSize size(1360, 900);
    // The window starts at 1360x900 but no larger than 95% of the available screen area; on a
    // 1280x720 area that gives 1216x684.
    if (QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size() * 0.95);
    resize(size);
}

PlaybackWindow::~PlaybackWindow() {
    // shutDown returns at once if closeEvent already ran it; the explicit reset then destroys the
    // controller while the outlets, the wall and the queue it points to still exist.
    shutDown();
    m_dlg.reset();
}

// Builds the slider row and the transport row; it asks m_wall for the split buttons, so the wall
// must exist before this is called.
QWidget* PlaybackWindow::buildControlBar() {
    auto* bar = new QWidget(this);
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // The second of the chosen day to play from, its text and Go.
    auto* timeRow = new QHBoxLayout;
    m_slider = new TimeSlider(bar);
    m_selectTime = readOnlyField(bar, QStringLiteral("selectTimeField"), QStringLiteral("Time"));
    m_selectTime->setFixedWidth(90);
    m_go = new QPushButton(QStringLiteral("Go"), bar);
    m_go->setToolTip(QStringLiteral("Play the chosen day from this time"));
    m_go->setMinimumHeight(30);
    timeRow->addWidget(m_slider, 1);
    timeRow->addWidget(m_selectTime, 0, Qt::AlignTop);
    timeRow->addWidget(m_go, 0, Qt::AlignTop);
    column->addLayout(timeRow);

    auto* transport = new QHBoxLayout;
    transport->setSpacing(4);
    m_rew = transportButton(bar, Glyph::Rew, QStringLiteral("Rewind"));
    m_reverseFrame = transportButton(bar, Glyph::FrameBack, QStringLiteral("One frame back"));
    // The play button starts with the Pause glyph, matching the "pause" title its
    // ImageButtonOutlet is given later.
    m_play = transportButton(bar, Glyph::Pause, QStringLiteral("Pause"));
    m_fowardFrame = transportButton(bar, Glyph::FrameForward, QStringLiteral("One frame forward"));
    m_ff = transportButton(bar, Glyph::Ff, QStringLiteral("Fast forward"));
    for (QPushButton* b : {m_rew, m_reverseFrame, m_play, m_fowardFrame, m_ff})
        transport->addWidget(b);
    m_playState =
        readOnlyField(bar, QStringLiteral("playStateField"), QStringLiteral("Play state"));
    m_playState->setFixedWidth(110);
    transport->addSpacing(8);
    transport->addWidget(m_playState);
    transport->addStretch(1);
    // One split button per VideoWall layout, at the right end of the transport row after the
    // stretch.
    for (int i = 0; i < VideoWall::kLayouts; ++i)
        transport->addWidget(m_wall->makeSplitButton(i, bar));
    column->addLayout(transport);
    // The style sheet reaches only QToolButton children, such as the split buttons; a checked one
    // takes the highlight colour.
    bar->setStyleSheet(
        QStringLiteral("QToolButton { background: palette(button); border: 1px solid palette(dark);"
                       " border-radius: 4px; padding: 3px; }"
                       "QToolButton:checked { background: palette(highlight); }"));
    return bar;
}

// Builds, top to bottom, the connection form, the recorded-days spinner, the channel row, the
// picker and the backup box; the constructor later inserts the calendar view above the picker.
QWidget* PlaybackWindow::buildSidePanel() {
    auto* panel = new QWidget(this);
    panel->setFixedWidth(kPanelWidth);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The status line shows the playback time while connected.
    const ConnectionFields cf =
        addConnectionFields(panel, column, QString::fromLatin1(kDefaultDvrId));
    // The form's widgets are kept in members for the outlets and the test accessors.
    m_status = cf.status;
    m_address = cf.address;
    m_port = cf.port;
    m_id = cf.id;
    m_password = cf.password;
    m_connect = cf.connect;
    m_spinner = cf.spinner;

    // The calendar goes above the picker once the controller exists; its spinner turns while
    // a request waits for its turn.
    auto* daysRow = new QHBoxLayout;
    m_logDateSpinner = new BusySpinner(panel);
    m_logDateSpinner->setToolTip(QStringLiteral("Asking the DVR for recorded days"));
    daysRow->addStretch(1);
    daysRow->addWidget(m_logDateSpinner);
    column->addLayout(daysRow);
    // Playback runs every channel; the choice is shown, not asked.
    auto* channelRow = new QHBoxLayout;
    channelRow->addWidget(new QLabel(QStringLiteral("Channel"), panel));
    m_channelCombo = new QComboBox(panel);
    m_channelCombo->setObjectName(QStringLiteral("channelCombo"));
    channelRow->addWidget(m_channelCombo, 1);
    column->addLayout(channelRow);

    m_picker = new HLDatePicker(panel);
    m_picker->setMaximumHeight(200);
    column->addWidget(m_picker);

    m_backupBox = new QGroupBox(QStringLiteral("Backup"), panel);
    auto* grid = new QGridLayout(m_backupBox);
    m_startButton = new QPushButton(QStringLiteral("Start"), m_backupBox);
    m_startButton->setToolTip(QStringLiteral("The slider's time starts the backup"));
    m_startTime = readOnlyField(m_backupBox, QStringLiteral("startTimeField"),
                                QStringLiteral("Backup start"));
    m_endButton = new QPushButton(QStringLiteral("End"), m_backupBox);
    m_endButton->setToolTip(QStringLiteral("The slider's time ends the backup"));
    m_endTime =
        readOnlyField(m_backupBox, QStringLiteral("endTimeField"), QStringLiteral("Backup end"));
    m_backup = new QPushButton(QStringLiteral("Backup..."), m_backupBox);
    m_backup->setToolTip(
        QStringLiteral("Disconnect and copy this range of the chosen day to files"));
    grid->addWidget(m_startButton, 0, 0);
    grid->addWidget(m_startTime, 0, 1);
    grid->addWidget(m_endButton, 1, 0);
    grid->addWidget(m_endTime, 1, 1);
    grid->addWidget(m_backup, 2, 0, 1, 2);
    column->addWidget(m_backupBox);
    column->addStretch(1);

    // Tab moves through the form in this order; five widgets give four links.
    QList<QWidget*> chain{m_address, m_port, m_id, m_password, m_connect};
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
    return panel;
}

// Copies the calendar's state into the picker: a selectedMonth of 0 means no month is shown, which
// sets an invalid QDate as the month and skips showMonth, and a selected day of 0 or less becomes
// an invalid date, meaning no day is picked. The picker is enabled exactly when the calendar is.
void PlaybackWindow::syncPicker() {
    if (!m_picker) return;
    CalendaCtrl& cal = m_dlg->calenda();
    const int32_t mask = cal.highlightedDays();
    const int year = cal.getSelectedYear(), month = cal.getSelectedMonth();
    const bool shown = cal.selectedMonth() != 0;
    m_picker->setM_month(shown ? QDate(year, month, 1) : QDate());
    m_picker->setM_dayMask(mask);
    QDate picked = cal.getSelectedDay() > 0 ? QDate(year, month, cal.getSelectedDay()) : QDate();
    if (shown) m_picker->showMonth(year, month, picked);
    m_picker->setEnabled(cal.isEnabled());
}

// A zero-delay single shot runs after the current event, once the picker's callback has returned;
// with this as context it is dropped if the window is destroyed first.
void PlaybackWindow::resyncPickerLater() {
    // Not from inside the picker's own signal.
    QTimer::singleShot(0, this, [this] { syncPicker(); });
}

// Does what a click on the day's cell would: it moves the calendar to the month if needed, and a
// day with no calendar item is ignored without a redraw.
void PlaybackWindow::pickDay(int year, int month, int day) {
    CalendaCtrl& cal = m_dlg->calenda();
    if (!cal.isEnabled()) return resyncPickerLater();
    if (year != cal.getSelectedYear() || month != cal.getSelectedMonth()) cal.setMonth(year, month);
    CalendaItem* item = cal.FindItemByDay(day);
    if (!item) return;
    // A pick is a click on the calendar's cell: the controls are reset with a day chosen, Go
    // follows the day's recordings, and the day's time line (its daylight-saving window) is
    // asked for.
    cal.onClickItem(item);
    cal.requestTimeLine();
    // onRedraw, set in the constructor, repaints the calendar view and re-syncs the picker to the
    // new choice.
    if (cal.onRedraw) cal.onRedraw();
}

// The port is written as its decimal text, and the controller then reads the fields as it would
// after typed entry.
void PlaybackWindow::connectTo(const QString& address, int port, const QString& id,
                               const QString& password) {
    if (m_dlg->m_isConnected) return;
    m_address->setText(address);
    m_port->setText(QString::number(port));
    m_id->setText(id);
    m_password->setText(password);
    m_dlg->connectButtonPressed();
}

void PlaybackWindow::openBackupWindow(const LoginInfoMap& info) {
    // The window has no parent, so it lives on its own; WA_DeleteOnClose deletes it on close,
    // which sets m_backupWindow to null through QPointer. Each call opens a new window, and only
    // the last one is tracked.
    auto* w = new BackupWindow;
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    w->loginInfo(info);
    m_backupWindow = w;
}

BackupWindow* PlaybackWindow::backupWindow() const {
    return m_backupWindow.data();
}

// The close is always accepted, after the controller has been shut down.
void PlaybackWindow::closeEvent(QCloseEvent* event) {
    shutDown();
    event->accept();
}

void PlaybackWindow::shutDown() {
    // The flag makes a second call, from the destructor after closeEvent, return at once.
    if (m_shutDown) return;
    m_shutDown = true;
    // The log lines trace the close around windowShouldClose; the middle one appears only when a
    // session was running.
    zlog("search window Should Close0");
    if (m_dlg->m_isConnected) zlog("search window Should Close1");
    // Disconnects a running session, releases the controller's resources and marks it closed.
    m_dlg->windowShouldClose();
    zlog("search window Should Close2");
}

}  // namespace zaq
