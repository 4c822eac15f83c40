/*
 * Builds the live window: the video wall on the left takes the stretch and a fixed-width side
 * panel sits on the right. The panel's widgets are wrapped in outlet adapters and handed, together
 * with the wall's panes and the main queue, to a Main_Dialog that drives them. The order matters:
 * wall, then panel, then outlets, then controller, then signal wiring, then awakeFromNib. Closing,
 * or destroying the window, runs shutDown once; the controller is then released before the queue,
 * outlets and wall it points into.
 */
#include "ui/widgets/MainWindow.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/log.h"
#include "ui/widgets/Artwork.h"
#include "ui/widgets/ConnectionFields.h"
#include "ui/widgets/PaneHost.h"
#include "ui/widgets/PtzPad.h"
#include "ui/widgets/QtOutlets.h"
#include "ui/widgets/VideoCIView.h"

namespace zaq {
namespace {

constexpr int kPanelWidth = 272;

}  // namespace

// Kept together in one heap object so the addresses handed to the controller stay fixed for its
// life.
struct MainWindow::Outlets {
    LineEditText address, port, id, password, status;
    PushButtonOutlet connect, entry;
    MessageBoxAlert alert;
};

MainWindow::MainWindow(AppShellOutlet* shell, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Live - ZAQ Client"));
    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);

    // Built before the side panel, which asks the wall for its split buttons.
    m_wall = std::make_unique<VideoWall>(central);
    row->addWidget(m_wall->host(), 1);
    row->addWidget(buildSidePanel());
    setCentralWidget(central);

    // Must follow buildSidePanel: the adapters capture m_address and the others, which are null
    // until then. The entry button's alternate pair is "Remote Setup" with the gear, exchanged in
    // by swapAlternate.
    m_outlets.reset(
        new Outlets{LineEditText(m_address), LineEditText(m_port), LineEditText(m_id),
                    LineEditText(m_password), LineEditText(m_status), PushButtonOutlet(m_connect),
                    PushButtonOutlet(m_entry, QStringLiteral("Remote Setup"), art::setupIcon()),
                    MessageBoxAlert(this)});

    LiveOutlets o;
    o.ipdns = &m_outlets->address;
    o.port = &m_outlets->port;
    o.id = &m_outlets->id;
    o.pwd = &m_outlets->password;
    o.timeField = &m_outlets->status;
    o.connectButton = &m_outlets->connect;
    o.entryAndSetupButton = &m_outlets->entry;
    o.connPI = m_spinner;
    o.alert = &m_outlets->alert;
    o.shell = shell;
    o.panes = m_wall->host();
    // Every slot up to kMaxSlots gets its pane from the wall.
    for (int slot = 0; slot < kMaxSlots; ++slot)
        o.views[slot] = m_wall->pane(slot);
    m_dlg = std::make_unique<Main_Dialog>(m_queue, o);

    // The controls only say what the user wants; the controller decides.
    connect(m_connect, &QPushButton::clicked, this, [this] { m_dlg->connectButtonPressed(); });
    // Return in the password field only starts a connection; while connected, pressing Connect
    // would disconnect, so that case is left out here.
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (m_connect->isEnabled() && !m_dlg->m_isConnected) m_dlg->connectButtonPressed();
    });
    connect(m_entry, &QPushButton::clicked, this, [this] { m_dlg->entryButtonPressed(); });
    m_wall->attach(*m_dlg, this);
    m_ptz->onPressed = [this](int command) { m_dlg->ptzPressed(command); };
    m_ptz->onReleased = [this] { m_dlg->ptzReleased(); };

    // Runs only after every outlet and handler is in place.
    m_dlg->awakeFromNib();
    // A window comes back by itself after a network cut.
    m_dlg->setAutoReconnect(true);
    m_wall->syncSplitButtons();
    // Roomy by default, but never larger than the screen's free area.
    QSize size(1360, 860);
    // boundedTo takes the smaller value per side: 95% of 1280 x 720 is 1216 x 684, which becomes
    // the size; on 1920 x 1040 the bound is 1824 x 988 and 1360 x 860 stays.
    if (QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size() * 0.95);
    resize(size);
}

MainWindow::~MainWindow() {
    // Does nothing when closeEvent already ran; the explicit reset then ends the controller while
    // the members it uses still exist.
    shutDown();
    m_dlg.reset();
}

QWidget* MainWindow::buildSidePanel() {
    auto* panel = new QWidget(this);
    panel->setFixedWidth(kPanelWidth);
    // Layout and PTZ buttons show plainly which layout is on and which button is held.
    panel->setStyleSheet(
        QStringLiteral("QToolButton { background: palette(button); border: 1px solid palette(dark);"
                       " border-radius: 4px; padding: 3px; }"
                       "QToolButton:hover { border-color: palette(highlight); }"
                       "QToolButton:pressed, QToolButton:checked { background: palette(highlight);"
                       " color: palette(highlighted-text); }"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // The status line shows the DVR clock while connected.
    const ConnectionFields cf = addConnectionFields(panel, column, QString());
    m_status = cf.status;
    m_address = cf.address;
    m_port = cf.port;
    m_id = cf.id;
    m_password = cf.password;
    m_connect = cf.connect;
    m_spinner = cf.spinner;

    m_entry = new QPushButton(art::siteIcon(), QStringLiteral("Site"), panel);
    m_entry->setToolTip(QStringLiteral("Address book; the DVR's web setup while connected"));
    m_entry->setMinimumHeight(30);
    m_entry->setIconSize(QSize(20, 20));
    column->addWidget(m_entry);

    auto* layouts = new QGroupBox(QStringLiteral("Layout"), panel);
    auto* splitRow = new QHBoxLayout(layouts);
    splitRow->setSpacing(4);
    // One button per layout, labelled with its pane count from kSplitModes.
    for (int k = 0; k < VideoWall::kLayouts; ++k) {
        QToolButton* b = m_wall->makeSplitButton(k, layouts);
        b->setText(QString::number(VideoWall::kSplitModes[k]));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        splitRow->addWidget(b);
    }
    column->addWidget(layouts);

    auto* ptz = new QGroupBox(QStringLiteral("PTZ"), panel);
    auto* ptzColumn = new QVBoxLayout(ptz);
    m_ptz = new PtzPad(ptz);
    ptzColumn->addWidget(m_ptz);
    column->addWidget(ptz);
    column->addStretch(1);

    // Keyboard order: the form top to bottom, then the buttons.
    QList<QWidget*> chain{m_address, m_port, m_id, m_password, m_connect, m_entry};
    for (int mode : VideoWall::kSplitModes)
        chain.append(m_wall->splitButton(mode));
    for (QToolButton* b : m_ptz->buttons())
        chain.append(b);
    // Chains each widget to the next, so Tab follows the list order.
    for (int k = 1; k < chain.size(); ++k)
        setTabOrder(chain[k - 1], chain[k]);
    return panel;
}

void MainWindow::connectTo(const QString& address, int port, const QString& id,
                           const QString& password) {
    if (m_dlg->m_isConnected) return;
    // The port goes over as text, as the form fields hold it.
    m_dlg->setConnInfo(address.toStdString(), std::to_string(port), id.toStdString(),
                       password.toStdString());
    m_dlg->connectButtonPressed();
}

void MainWindow::showNote(const QString& text) {
    // The note disappears after 6000 ms.
    statusBar()->showMessage(text, 6000);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    shutDown();
    event->accept();
}

void MainWindow::shutDown() {
    // The flag makes a second call, from the destructor after closeEvent, a no-op.
    if (m_shutDown) return;
    m_shutDown = true;
    if (m_dlg->m_isConnected) {
        zlog("window Should Close1 %d", int(m_dlg->m_isConnected));
        // Pressing Connect while connected is the disconnect path, taken before the controller is
        // reset.
        m_dlg->connectButtonPressed();
    }
    m_dlg->reset();
    zlog("window Should Close4");
}

}  // namespace zaq
