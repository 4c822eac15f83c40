// zaq-client: the desktop program. Opens the first live window; with --connect it fills the
// form and connects at once, and each further --connect opens one more live window for its own
// target.
#include <QApplication>
#include <QCommandLineParser>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/AppShell.h"
#include "app/Preferences.h"
#include "base/log.h"
#include "media/frame_log.h"
#include "protocol/defaults.h"
#include "ui/widgets/MainWindow.h"
#include "ui/widgets/VideoCIView.h"

namespace {

struct Target {
    QString host;
    int port = zaq::kDefaultDvrPort;
};

// "HOST" or "HOST:PORT"; false when the port is not a number from 0 to 65535.
bool parseTarget(const QString& text, Target* target) {
    int colon = text.lastIndexOf(QLatin1Char(':'));
    target->host = colon < 0 ? text : text.left(colon);
    if (target->host.isEmpty()) return false;
    if (colon < 0) return true;
    bool ok = false;
    int port = text.mid(colon + 1).toInt(&ok);
    if (!ok || port < 0 || port > 65535) return false;
    target->port = port;
    return true;
}

QCommandLineOption hidden(QCommandLineOption option) {
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// For benchmarks: once every window's session is up and the last has run 2 s, counts for
// `seconds` how many images each pane of every window painted (the panes of its DVR's
// channels), the longest the GUI thread went without serving a 10 ms timer, the process CPU and
// its peak RSS; prints them and quits.
class PaneStats : public QObject {
  public:
    PaneStats(zaq::AppShell& shell, const QList<zaq::MainWindow*>& windows, double seconds)
        : m_shell(shell), m_seconds(seconds) {
        for (zaq::MainWindow* w : windows)
            m_windows.append(w);
        connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
        m_tick.start(10);
    }

  private:
    using Clock = std::chrono::steady_clock;
    struct Pane {
        int window, slot;
        int paints0;  // when the count began
    };

    int paints(const Pane& p) const { return m_windows[p.window]->pane(p.slot)->paints(); }

    void tick() {
        const auto now = Clock::now();
        for (const QPointer<zaq::MainWindow>& w : m_windows) {
            if (!w) return m_shell.quit();
            if (!w->dialog().cameUp()) return;
        }
        if (m_upAt == Clock::time_point{}) m_upAt = now;
        if (now - m_upAt < std::chrono::seconds(2)) {
            m_last = now;
            return;
        }
        if (m_start == Clock::time_point{}) {
            m_start = m_last = now;
            m_cpu0 = processCpuSeconds();
            // The panes that show a channel of their window's DVR.
            for (int w = 0; w < int(m_windows.size()); ++w) {
                const int channels = std::clamp(
                    int(m_windows[w]->dialog().m_loginParam[0].max_channel), 1, zaq::kMaxSlots);
                for (int slot = 0; slot < channels; ++slot)
                    m_panes.push_back({w, slot, 0});
            }
            for (Pane& p : m_panes)
                p.paints0 = paints(p);
            return;
        }
        m_maxGapMs =
            std::max(m_maxGapMs, std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
        const double span = std::chrono::duration<double>(now - m_start).count();
        if (span < m_seconds) return;
        const double cpu = processCpuSeconds() - m_cpu0;
        double minRate = 1e9, sum = 0;
        for (const Pane& p : m_panes) {
            const double rate = (paints(p) - p.paints0) / span;
            minRate = std::min(minRate, rate);
            sum += rate;
        }
        const int panes = int(m_panes.size());
        if (m_windows.size() > 1) std::printf("windows=%d ", int(m_windows.size()));
        std::printf("panes=%d seconds=%.1f paints/s per pane: average %.2f, lowest %.2f\n", panes,
                    span, sum / panes, minRate);
        std::printf("GUI thread longest gap between 10 ms timer ticks: %.1f ms\n", m_maxGapMs);
        std::printf("process CPU: %.2f s = %.1f %% of one core\n", cpu, cpu / span * 100);
        const double images = sum * span;
        std::printf("images painted: %.0f, %.3f ms of process CPU each\n", images,
                    images > 0 ? cpu * 1000 / images : 0.0);
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        std::printf("peak RSS: %.0f MB\n", double(u.ru_maxrss) / 1024);
        std::fflush(stdout);
        m_tick.stop();
        m_shell.quit();
    }

    zaq::AppShell& m_shell;
    QList<QPointer<zaq::MainWindow>> m_windows;
    double m_seconds;
    QTimer m_tick;
    Clock::time_point m_upAt{}, m_start{}, m_last{};
    double m_cpu0 = 0, m_maxGapMs = 0;
    std::vector<Pane> m_panes;  // every window's panes with a channel, once the count began
};

// Connects live windows to their targets in turn: the first at once, each further one once the
// window before it is up (or has tried for 30 s, or was closed). A session's start opens the
// sound device, and SDL's audio start-up is not safe from two threads at once: windows that
// all started together crashed in it.
class ConnectInTurn : public QObject {
  public:
    struct Job {
        QPointer<zaq::MainWindow> window;
        Target target;
    };

    ConnectInTurn(QList<Job> jobs, QString user, QString password)
        : m_jobs(std::move(jobs)), m_user(std::move(user)), m_password(std::move(password)) {
        connect(&m_tick, &QTimer::timeout, this, [this] { step(); });
        step();
        if (m_next < m_jobs.size()) m_tick.start(10);
    }

  private:
    using Clock = std::chrono::steady_clock;

    void step() {
        if (m_current && !m_current->dialog().cameUp() &&
            Clock::now() - m_since < std::chrono::seconds(30)) {
            return;
        }
        if (m_next >= m_jobs.size()) {
            m_tick.stop();
            return;
        }
        const Job& job = m_jobs[m_next++];
        m_current = job.window;
        m_since = Clock::now();
        if (m_current) m_current->connectTo(job.target.host, job.target.port, m_user, m_password);
    }

    QList<Job> m_jobs;
    const QString m_user, m_password;
    qsizetype m_next = 0;
    QPointer<zaq::MainWindow> m_current;
    Clock::time_point m_since{};
    QTimer m_tick;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QSettings keeps the preferences under these names, in the user's usual place.
    QApplication::setOrganizationName(QStringLiteral("ZAQ"));
    QApplication::setApplicationName(QStringLiteral("ZAQ Client"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Live view of networked DVRs."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption connectOpt(
        QStringLiteral("connect"),
        QStringLiteral("Connect at start to HOST[:PORT] (port %1); each further one opens a live "
                       "window of its own.")
            .arg(zaq::kDefaultDvrPort),
        QStringLiteral("HOST[:PORT]"));
    QCommandLineOption userOpt(QStringLiteral("user"), QStringLiteral("User ID for --connect."),
                               QStringLiteral("ID"), QString::fromLatin1(zaq::kDefaultDvrId));
    QCommandLineOption passwordOpt(QStringLiteral("password"),
                                   QStringLiteral("Password for --connect."), QStringLiteral("PW"),
                                   QString::fromLatin1(zaq::kDefaultDvrPassword));
    QCommandLineOption verboseOpt(QStringLiteral("verbose"),
                                  QStringLiteral("Print the log to standard error."));
    QCommandLineOption softwareOpt(
        QStringLiteral("software-panes"),
        QStringLiteral("Draw the video panes without OpenGL (for displays whose GL fails)."));
    // For documentation and checks: save a picture of the first window after a while, then quit.
    QCommandLineOption shotOpt = hidden(
        QCommandLineOption(QStringLiteral("screenshot"), QStringLiteral("Save the window to FILE."),
                           QStringLiteral("FILE")));
    QCommandLineOption afterOpt = hidden(QCommandLineOption(
        QStringLiteral("after"), QStringLiteral("Seconds before the screenshot."),
        QStringLiteral("SECONDS"), QStringLiteral("5")));
    QCommandLineOption statsOpt = hidden(QCommandLineOption(
        QStringLiteral("stats"),
        QStringLiteral("Measure the paints of every window's panes, GUI-thread gaps, CPU and "
                       "memory for SECONDS, then quit."),
        QStringLiteral("SECONDS")));
    // For the latency benchmark: a line per picture painted (slot, RTP timestamp, monotonic ns).
    QCommandLineOption frameLogOpt = hidden(QCommandLineOption(
        QStringLiteral("frame-log"), QStringLiteral("Log every picture painted to FILE."),
        QStringLiteral("FILE")));
    parser.addOptions(
        {connectOpt, userOpt, passwordOpt, verboseOpt, softwareOpt, shotOpt, afterOpt, statsOpt});
    parser.addOption(frameLogOpt);
    parser.process(app);
    if (parser.isSet(frameLogOpt) &&
        !zaq::framelog::open(parser.value(frameLogOpt).toStdString())) {
        std::fprintf(stderr, "zaq-client: cannot write %s\n",
                     qPrintable(parser.value(frameLogOpt)));
        return 2;
    }

    QList<Target> targets;
    for (const QString& text : parser.values(connectOpt)) {
        Target target;
        if (!parseTarget(text, &target)) {
            std::fprintf(stderr, "zaq-client: --connect takes HOST or HOST:PORT (0 to 65535)\n");
            return 2;
        }
        targets.append(target);
    }
    bool ok = false;
    double after = parser.value(afterOpt).toDouble(&ok);
    if (!ok || after < 0) {
        std::fprintf(stderr, "zaq-client: --after takes a number of seconds\n");
        return 2;
    }
    if (parser.isSet(verboseOpt)) {
        zaq::setLogSink(
            [](const std::string& line) { std::fprintf(stderr, "log: %s\n", line.c_str()); });
    }
    // The panes' kind is fixed before the first pane; the command line wins over the
    // preference.
    if (parser.isSet(softwareOpt) ||
        zaq::Preferences::load().paneDrawing == zaq::Preferences::PaneDrawing::Plain) {
        zaq::VideoCIView::setBackend(zaq::VideoCIView::Backend::Raster);
    }

    zaq::AppShell::applyLook(app);
    zaq::AppShell shell;
    zaq::zlog("ZAQ_ClientAppDelegate applicationDidFinishLaunching");
    zaq::MainWindow* first = shell.newLiveWindow();
    QList<ConnectInTurn::Job> jobs;
    for (qsizetype i = 0; i < targets.size(); ++i)
        jobs.append({i == 0 ? first : shell.newLiveWindow(), targets[i]});
    ConnectInTurn connecting(std::move(jobs), parser.value(userOpt), parser.value(passwordOpt));

    int status = 0;
    if (parser.isSet(shotOpt)) {
        const QString file = parser.value(shotOpt);
        QPointer<zaq::MainWindow> window = first;
        QTimer::singleShot(int(after * 1000), &shell, [&shell, &status, window, file] {
            if (!window || !window->grab().save(file)) {
                std::fprintf(stderr, "zaq-client: cannot write %s\n", qPrintable(file));
                status = 1;
            }
            shell.quit();
        });
    }
    std::unique_ptr<PaneStats> stats;
    if (parser.isSet(statsOpt)) {
        const double seconds = parser.value(statsOpt).toDouble(&ok);
        if (!ok || seconds <= 0) {
            std::fprintf(stderr, "zaq-client: --stats takes a number of seconds\n");
            return 2;
        }
        stats = std::make_unique<PaneStats>(shell, shell.liveWindows(), seconds);
    }
    int code = app.exec();
    zaq::framelog::close();
    return status ? status : code;
}
