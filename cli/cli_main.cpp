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

int runBackup(const zaq::CliArgs& args);  // cli_backup.cpp
int runDays(const zaq::CliArgs& args);    // cli_playback.cpp
int runPlay(const zaq::CliArgs& args);    // cli_playback.cpp

namespace {

std::atomic<bool> g_interrupted{false};

void onSignal(int) {
    g_interrupted = true;
}

const char* kUsage =
    "usage: zaq-cli connect --host H [--port 5445] [--user ID] [--password PW]\n"
    "                       [--seconds N] [--reconnect] [--snapshot DIR] [--json] [--verbose]\n"
    "                       [--audio] [--pane WxH|camera] [--frame-log FILE]\n"
    "       zaq-cli backup --host H [--port 5445] [--user ID] [--password PW] --channels 1,3\n"
    "                      --from \"YYYY-MM-DD HH:MM:SS\" --to \"YYYY-MM-DD HH:MM:SS\" --out DIR\n"
    "                      [--json] [--verbose]\n"
    "       zaq-cli days --host H [--port 5445] --month YYYY-MM [--json] [--verbose]\n"
    "       zaq-cli play --host H [--port 5445] --at \"YYYY-MM-DD HH:MM:SS\"\n"
    "                    [--speed x1|ffN|rewN] [--seconds N] [--snapshot DIR] [--json]\n"
    "                    [--pane WxH|camera] [--frame-log FILE]\n"
    "\n"
    "Pictures are converted to the size of a pane (default 239x231, a pane of the 16-pane wall\n"
    "in a 1280x1024 window); snapshots keep the camera's size. --frame-log writes a line\n"
    "\"SLOT RTP_TIMESTAMP MONO_NS\" for every picture shown.\n";

int usage(const std::string& error) {
    if (!error.empty()) std::fprintf(stderr, "zaq-cli: %s\n", error.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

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

int runConnect(const zaq::CliArgs& args) {
    std::string host = args.get("host");
    if (host.empty()) return usage("connect needs --host");
    int seconds = -1;
    if (args.has("seconds") && !zaq::parseInt(args.get("seconds"), 0, 86400 * 365, &seconds)) {
        return usage("--seconds takes a whole number");
    }
    int port = zaq::kDefaultDvrPort;
    if (args.has("port") && !zaq::parseInt(args.get("port"), 0, 65535, &port)) {
        return usage("--port takes a number from 0 to 65535");
    }
    int paneWidth = 0, paneHeight = 0;
    if (!zaq::parsePaneSize(args, &paneWidth, &paneHeight))
        return usage("--pane takes WIDTHxHEIGHT (16 to 8192 each) or camera");
    if (args.has("frame-log") && !zaq::framelog::open(args.get("frame-log")))
        return usage("cannot write " + args.get("frame-log"));
    Printer out(args.has("json"));
    if (args.has("verbose")) {
        zaq::setLogSink(
            [](const std::string& line) { std::fprintf(stderr, "log: %s\n", line.c_str()); });
    } else {
        zaq::setLogSink([](const std::string&) {});
    }

    // Without --audio the sound path runs against SDL's silent driver, unless one is chosen.
    if (!args.has("audio") && !getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (args.has("snapshot")) {
        std::string dir = args.get("snapshot");
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return usage("cannot create " + dir);
    }

    zaq::HeadlessLoop loop;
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
    for (int slot = 0; slot < zaq::kMaxSlots; ++slot)
        dialog.setChannelUIRect(slot, 0, 0, paneWidth, paneHeight);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    dialog.connectButtonPressed();

    // With --reconnect a session that ends on its own (broken, refused, failed) is followed by
    // a new one after a pause, in this process, until the time is up or the user stops.
    const bool reconnect = args.has("reconnect");
    const auto start = std::chrono::steady_clock::now();
    auto timeUp = [&] {
        return g_interrupted || (seconds >= 0 && std::chrono::steady_clock::now() - start >=
                                                     std::chrono::seconds(seconds));
    };
    auto over = [&] { return timeUp() || !dialog.m_isConnected; };
    int sessions = 1;
    bool everUp = false;
    for (;;) {
        while (!over())
            loop.runUntilTrue(over, std::chrono::milliseconds(100));
        everUp = everUp || dialog.cameUp();
        if (!reconnect || timeUp()) break;
        const std::string after = dialog.errorString();
        const auto resume = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!timeUp() && std::chrono::steady_clock::now() < resume)
            loop.runUntilTrue(timeUp, std::chrono::milliseconds(100));
        if (timeUp()) break;
        ++sessions;
        out.event("reconnect",
                  {{"session", std::to_string(sessions)}, {"after", zaq::jsonString(after)}});
        dialog.connectButtonPressed();
    }

    bool cameUp = everUp || dialog.cameUp();
    int channels = dialog.m_loginParam[0].max_channel;
    int64_t dvrTime = dialog.latestDvrTime();
    // What each channel delivered, read before the disconnect resets the session.
    std::vector<std::vector<std::pair<std::string, std::string>>> perChannel;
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
            std::snprintf(name, sizeof name, "/ch%02d.png", slot + 1);
            QString path = QString::fromStdString(args.get("snapshot")) + name;
            if (!last.save(path, "PNG")) out.status("cannot write " + path.toStdString());
        }
    }
    std::string error = dialog.errorString();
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

}  // namespace

int main(int argc, char** argv) {
    // Titles are drawn with the GUI module's fonts; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    if (argc < 2) return usage("");
    std::string command = argv[1];
    zaq::CliArgs args;
    std::string error;
    if (!args.parse(argc - 2, argv + 2, {"json", "verbose", "audio", "reconnect"}, &error))
        return usage(error);
    if (command == "connect") return runConnect(args);
    if (command == "backup") return runBackup(args);
    if (command == "days") return runDays(args);
    if (command == "play") return runPlay(args);
    return usage("unknown command: " + command);
}
