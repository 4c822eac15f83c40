// zaq-cli: headless sessions for scripts and tests. Runs the same controllers as the windows,
// with plain outlets that print what the window would show.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "base/MainQueue.h"
#include "base/log.h"
#include "cli/cli_args.h"
#include "cli/json.h"
#include "media/frame_log.h"
#include "protocol/defaults.h"
#include "ui/Main_Dialog.h"

// commands() keeps the addresses these tables return.
const zaq::CliCommand& backupCommand();  // cli_backup.cpp
const zaq::CliCommand& daysCommand();    // cli_playback.cpp
const zaq::CliCommand& playCommand();    // cli_playback.cpp
const zaq::CliCommand& verifyCommand();  // cli_verify.cpp

namespace {

// Set by the signal handler and polled by timeUp. Making it atomic lets the main loop see the
// change.
std::atomic<bool> g_interrupted{false};

void onSignal(int) {
    g_interrupted = true;
}

// Printer writes status lines and events to stdout, flushing after each one so scripts reading a
// pipe get every line at once.
class Printer {
  public:
    explicit Printer(bool json) : m_json(json) {}
    void status(const std::string& text) {
        if (m_json) {
            std::printf("{\"event\":\"status\",\"text\":%s}\n", zaq::jsonString(text).c_str());
        } else {
            std::printf("%s\n", text.c_str());
        }
        std::fflush(stdout);
    }
    void summary(const std::vector<std::pair<std::string, std::string>>& fields) {
        event("summary", fields);
    }
    // One event: a JSON object per line, or "name: key=value ..." as text.
    void event(const std::string& name,
               const std::vector<std::pair<std::string, std::string>>& fields) {
        if (m_json) {
            std::string line = "{\"event\":\"" + name + "\"";
            for (auto& [k, v] : fields)
                line += ",\"" + k + "\":" + v;
            std::printf("%s}\n", line.c_str());
        } else {
            std::printf("%s:", name.c_str());
            for (auto& [k, v] : fields)
                std::printf(" %s=%s", k.c_str(), v.c_str());
            std::printf("\n");
        }
        std::fflush(stdout);
    }

  private:
    bool m_json;
};

const zaq::CliCommand& connectCommand();

// Each option is checked before any connection is made. The first bad one returns 2 through `bad`.
int runConnect(const zaq::CliArgs& args) {
    auto bad = [](const std::string& message) {
        return zaq::argumentError(connectCommand(), message);
    };
    std::string host = args.get("host");
    if (host.empty()) return bad("--host needs an address or name");
    int seconds = -1;
    // -1 means no time limit. 0 is accepted and ends the wait at the first check. The upper limit,
    // 86400 * 365, is one year in seconds.
    if (args.has("seconds") && !zaq::parseInt(args.get("seconds"), 0, 86400 * 365, &seconds)) {
        return bad("--seconds takes a whole number from 0" + zaq::notValue(args, "seconds"));
    }
    int port = zaq::kDefaultDvrPort;
    if (args.has("port") && !zaq::parseInt(args.get("port"), 0, 65535, &port)) {
        return bad("--port takes a number from 0 to 65535" + zaq::notValue(args, "port"));
    }
    int paneWidth = 0, paneHeight = 0;
    if (!zaq::parsePaneSize(args, &paneWidth, &paneHeight)) {
        return bad("--pane takes WIDTHxHEIGHT (16 to 8192 each) or camera" +
                   zaq::notValue(args, "pane"));
    }
    if (args.has("snapshot")) {
        std::string dir = args.get("snapshot");
        if (dir.empty() || (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST))
            return bad("--snapshot: cannot create '" + dir + "'");
    }
    // The frame log opened here is closed after the disconnect, before the summary is printed.
    if (args.has("frame-log") && !zaq::framelog::open(args.get("frame-log")))
        return bad("--frame-log: cannot write '" + args.get("frame-log") + "'");
    Printer out(args.has("json"));

    // Without --audio the sound path runs against SDL's silent driver, unless one is chosen.
    if (!args.has("audio") && !getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);

    zaq::HeadlessLoop loop;
    // These text fields are where the dialog reads host, port, user and password from, and where
    // it writes its status line. status.onChange passes each new status text on to the Printer.
    zaq::PlainText address(host), portField(std::to_string(port)),
        id(args.get("user", zaq::kDefaultDvrId)),
        pwd(args.get("password", zaq::kDefaultDvrPassword)), status;
    status.onChange = [&](const std::string& text) { out.status(text); };
    zaq::LiveOutlets outlets;
    outlets.ipdns = &address;
    outlets.port = &portField;
    outlets.id = &id;
    outlets.pwd = &pwd;
    outlets.timeField = &status;
    zaq::Main_Dialog dialog(loop, outlets);
    dialog.awakeFromNib();
    // Every slot gets the same pane size. With "camera" this is 0x0.
    for (int slot = 0; slot < zaq::kMaxSlots; ++slot)
        dialog.setChannelUIRect(slot, 0, 0, paneWidth, paneHeight);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // connectButtonPressed starts a session when none is connected and disconnects one that is.
    // Every call below depends on that state.
    dialog.connectButtonPressed();

    // With --reconnect a session that ends on its own (broken, refused, failed) is followed by
    // a new one after a pause, in this process, until the time is up or the user stops.
    const bool reconnect = args.has("reconnect");
    const auto start = std::chrono::steady_clock::now();
    auto timeUp = [&] {
        return g_interrupted || (seconds >= 0 && std::chrono::steady_clock::now() - start >=
                                                     std::chrono::seconds(seconds));
    };
    // The wait ends early when the dialog drops its connection. A session that ends on its own
    // therefore returns control here.
    auto over = [&] { return timeUp() || !dialog.m_isConnected; };
    int sessions = 1;
    bool everUp = false;
    for (;;) {
        while (!over())
            loop.runUntilTrue(over, std::chrono::milliseconds(100));
        // everUp remembers whether any session came up, since cameUp() is read again only after
        // the last one.
        everUp = everUp || dialog.cameUp();
        if (!reconnect || timeUp()) break;
        // The ended session's error text is read before the next session is started.
        const std::string after = dialog.errorString();
        const auto resume = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // The one-second pause still reacts to Ctrl-C and to the time limit. For example, with
        // --seconds 10, a drop at 3 s leads to a "reconnect" event with session=2 at about 4 s.
        while (!timeUp() && std::chrono::steady_clock::now() < resume)
            loop.runUntilTrue(timeUp, std::chrono::milliseconds(100));
        if (timeUp()) break;
        ++sessions;
        out.event("reconnect",
                  {{"session", std::to_string(sessions)}, {"after", zaq::jsonString(after)}});
        dialog.connectButtonPressed();
    }

    // These are read before the disconnect below, together with the per-channel counts.
    bool cameUp = everUp || dialog.cameUp();
    int channels = dialog.m_loginParam[0].max_channel;
    int64_t dvrTime = dialog.latestDvrTime();
    // What each channel delivered, read before the disconnect resets the session.
    std::vector<std::vector<std::pair<std::string, std::string>>> perChannel;
    // The channel count is capped at kMaxSlots. If the channel count is 0, no "channel" lines are
    // printed.
    for (int slot = 0; slot < std::min(channels, int(zaq::kMaxSlots)); ++slot) {
        auto& d = dialog.decoders();
        // At the camera's own size, whatever size the panes were given.
        QImage last = d.cameraPicture(slot);
        perChannel.push_back({{"channel", std::to_string(slot + 1)},
                              {"title", zaq::jsonString(dialog.channelName(slot))},
                              {"frames_assembled", std::to_string(dialog.m_framesStored[slot])},
                              {"frames_decoded", std::to_string(d.framesDecoded[slot])},
                              {"width", std::to_string(last.width())},
                              {"height", std::to_string(last.height())}});
        if (args.has("snapshot") && !last.isNull()) {
            char name[32];
            // Writes "/ch01.png" and similar names, appended to the snapshot folder created
            // earlier. 32 bytes is enough for two-digit slot numbers.
            std::snprintf(name, sizeof name, "/ch%02d.png", slot + 1);
            QString path = QString::fromStdString(args.get("snapshot")) + name;
            if (!last.save(path, "PNG")) out.status("cannot write " + path.toStdString());
        }
    }
    std::string error = dialog.errorString();
    // The disconnect happens only while connected, because on an ended session the same call would
    // start a new one.
    if (dialog.m_isConnected) dialog.connectButtonPressed();  // disconnect
    loop.runFor(std::chrono::milliseconds(0));

    zaq::framelog::close();
    for (auto& fields : perChannel)
        out.event("channel", fields);
    out.summary(
        {{"connected", cameUp ? "true" : "false"},
         {"channels", std::to_string(channels)},
         {"dvr_time", zaq::jsonString(dvrTime ? zaq::Main_Dialog::formatDvrTime(dvrTime) : "")},
         {"error", zaq::jsonString(error)},
         {"sessions", std::to_string(sessions)}});
    // A session that ended by itself with a text (a refused later login, a lost connection)
    // failed, even if it came up; with --reconnect only one that never came up did.
    const bool failed = !cameUp || (!reconnect && !error.empty());
    return failed ? 1 : 0;
}

const zaq::CliCommand& connectCommand() {
    static const zaq::CliCommand command = {
        "connect",
        "watch the live channels and print what the live window shows",
        "Prints the live window's status lines, then a \"channel:\" line per channel (title, "
        "frames assembled and decoded, the camera's picture size) and a \"summary:\" line. "
        "Pictures are converted to the size of a pane (default 239x231, a pane of the 16-pane "
        "wall in a 1280x1024 window); snapshots keep the camera's size.\n\n"
        "Exit status: 0 when the session came up and did not end by itself with a failure "
        "(with --reconnect: when one came up), 1 when it failed, 2 for bad arguments.",
        zaq::withDvrOptions({
            {"seconds", "N", "end after N seconds (default: at Ctrl-C or when the session ends)"},
            {"reconnect", nullptr,
             "start a new session 1 s after one ends by itself, until the time is up"},
            {"snapshot", "DIR", "save each channel's last picture as DIR/chNN.png"},
            {"pane", "WxH|camera",
             "convert pictures to WxH (16 to 8192 each), or not at all with camera "
             "(default 239x231)"},
            {"frame-log", "FILE", "write a line \"SLOT RTP_TIMESTAMP MONO_NS\" per picture shown"},
            {"audio", nullptr, "play the live sound (default: silent audio driver)"},
            {"json", nullptr, "print events as JSON lines"},
            {"verbose", nullptr, "print the session's log on stderr"},
        }),
        runConnect,
    };
    return command;
}

// The array ends with nullptr, which stops the loops in programUsage and main.
const zaq::CliCommand* const* commands() {
    static const zaq::CliCommand* const all[] = {&connectCommand(), &backupCommand(),
                                                 &daysCommand(),    &playCommand(),
                                                 &verifyCommand(),  nullptr};
    return all;
}

std::string programUsage() {
    std::string out = "Usage: zaq-cli COMMAND [OPTION]...\n\n" +
                      zaq::usageParagraphs(
                          "Headless sessions with a DVR for scripts and tests: the windows' own "
                          "controllers, printing what the windows would show.") +
                      "\nCommands:\n";
    for (auto c = commands(); *c; ++c) {
        char line[128];
        // %-10s pads each name to ten columns so the summaries line up.
        std::snprintf(line, sizeof line, "  %-10s%s\n", (*c)->name, (*c)->summary);
        out += line;
    }
    return out + "\nOptions:\n  -h, --help  print this help and exit\n\n" +
           zaq::usageParagraphs(
               "Run 'zaq-cli COMMAND --help' for the options of a command. Times are the DVR's "
               "clock, whatever the machine's time zone. Exit status: 0 success, 1 the session "
               "failed, 2 bad arguments.");
}

int programError(const std::string& message) {
    std::fprintf(stderr, "zaq-cli: %s (see 'zaq-cli --help')\n", message.c_str());
    // Exit code 2 is the same as argumentError's, but the message names no command.
    return 2;
}

// Qt's own diagnostics (fonts, platform plugin, standard paths) are the program's business, not
// the terminal's: they go to the log like the sessions' lines, shown with --verbose. Only a
// fatal one is printed, as the program ends on it.
void qtMessageToLog(QtMsgType type, const QMessageLogContext&, const QString& text) {
    const QByteArray line = text.toLocal8Bit();
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "zaq-cli: %s\n", line.constData());
        std::abort();
    }
    zaq::zlog("qt: %s", line.constData());
}

}  // namespace

// Only argv[1] can be the command or --help. "zaq-cli --verbose" is reported as an unknown option.
int main(int argc, char** argv) {
    if (argc < 2) return programError("missing command");
    const std::string name = argv[1];
    if (name == "--help" || name == "-h") {
        std::fputs(programUsage().c_str(), stdout);
        return 0;
    }
    const zaq::CliCommand* command = nullptr;
    for (auto c = commands(); *c; ++c) {
        if (name == (*c)->name) command = *c;
    }
    if (!command) {
        return programError((name.rfind('-', 0) == 0 ? "unknown option '" : "unknown command '") +
                            name + "'");
    }
    zaq::CliArgs args;
    std::string error;
    // The parser sees only the words after the command name.
    switch (args.parse(argc - 2, argv + 2, *command, &error)) {
        case zaq::CliArgs::Outcome::Help:
            std::fputs(zaq::commandUsage(*command).c_str(), stdout);
            return 0;
        case zaq::CliArgs::Outcome::Error:
            return zaq::argumentError(*command, error);
        case zaq::CliArgs::Outcome::Ok:
            break;
    }
    // The log sink is chosen before any session starts. Without --verbose, log lines are dropped.
    if (args.has("verbose")) {
        zaq::setLogSink(
            [](const std::string& line) { std::fprintf(stderr, "log: %s\n", line.c_str()); });
    } else {
        zaq::setLogSink([](const std::string&) {});
    }
    // The handler is installed before QGuiApplication is constructed, so Qt's startup messages
    // also go to the log.
    qInstallMessageHandler(qtMessageToLog);
    // Titles are drawn with the GUI module's fonts; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt is given only the program name, so it never interprets the command's options. The count
    // is a variable because QGuiApplication keeps a reference to it for the application's
    // lifetime.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    // The command's return value becomes the process exit status.
    return command->run(args);
}
