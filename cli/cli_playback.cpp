// zaq-cli days and zaq-cli play: the playback window's controller with plain outlets. `days`
// prints the days of a month the DVR holds recordings for, as the calendar marks them; `play`
// picks a day, plays from a time at a speed and prints the status line as the window shows
// it (the playback time every half second).
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include <QImage>

#include "base/MainQueue.h"
#include "base/log.h"
#include "cli/cli_args.h"
#include "cli/json.h"
#include "media/frame_log.h"
#include "playback/SearchDialog.h"
#include "playback/play_codes.h"
#include "protocol/defaults.h"
#include "protocol/dvr_time.h"

namespace {

using namespace std::chrono_literals;

// Set by the SIGINT/SIGTERM handler and read through HeadlessPlayback::failed, so a signal ends
// any runUntil wait at its next check rather than killing the process mid-session.
std::atomic<bool> g_playStop{false};
void onPlaySignal(int) {
    g_playStop = true;
}

// Succeeds only when sscanf fills exactly the two numbers: the trailing %c catches anything after
// the month, so "2024-05x" gives 3 and fails while "2024-05" gives 2; the year must then be
// 1970..2037 and the month 1..12.
bool parseMonth(const std::string& text, int* year, int* month) {
    char rest = 0;
    return std::sscanf(text.c_str(), "%d-%d%c", year, month, &rest) == 2 && *year >= 1970 &&
           *year <= 2037 && *month >= 1 && *month <= 12;
}

// The play code a --speed word asks for, reached from X1 by this many presses of REW or FF.
struct Speed {
    // How many REW or FF presses follow Go; 0 leaves the speed at X1.
    int presses = 0;
    // Whether those presses go to REW rather than FF.
    bool rew = false;
};
// "x1" and "play" leave Speed untouched at zero presses. Otherwise the factor after "ff" or "rew"
// must be a power of two from 1 to 16, found by walking f = 1, 2, 4, 8, 16 with k = 0..4 and
// pressing k + 1 times: "ff4" matches at k = 2, giving three FF presses, while "ff3" matches no
// power and fails.
bool parseSpeed(const std::string& text, Speed* s) {
    if (text == "x1" || text == "play") return true;
    // rfind from position 0 tests only a prefix, so "rew8" has 3 characters cut before the number
    // and "ff8" has 2.
    const bool rew = text.rfind("rew", 0) == 0, ff = text.rfind("ff", 0) == 0;
    if (!rew && !ff) return false;
    int factor = 0;
    if (!zaq::parseInt(text.substr(rew ? 3 : 2), 1, 16, &factor)) return false;
    for (int k = 0, f = 1; k < 5; ++k, f *= 2) {
        if (f != factor) continue;
        s->presses = k + 1;
        s->rew = rew;
        return true;
    }
    return false;
}

// A playback window without a window. Its calendar believes it is `shownMonth`: the month to
// ask about is the one the calendar opens with.
struct HeadlessPlayback {
    zaq::HeadlessLoop loop;
    // Text outlets the dialog reads the login from and writes its status and play state into;
    // runPlay hooks status's onChange to print each new status.
    zaq::PlainText address, port, id, pwd, status, playState;
    // The dialog reads the start position from this slider, which runPlay sets in seconds from the
    // chosen day.
    zaq::PlainSlider slider;
    // Built in the constructor body, after the outlets it points at are filled in.
    std::unique_ptr<zaq::SearchDialog> dlg;

    // The host has no default here (callers reject an empty one first), while user and password
    // fall back to the protocol defaults.
    HeadlessPlayback(const zaq::CliArgs& args, int portNumber, int64_t shownMonth)
        : address(args.get("host")),
          port(std::to_string(portNumber)),
          id(args.get("user", zaq::kDefaultDvrId)),
          pwd(args.get("password", zaq::kDefaultDvrPassword)) {
        zaq::SearchOutlets o;
        o.live.ipdns = &address;
        o.live.port = &port;
        o.live.id = &id;
        o.live.pwd = &pwd;
        o.live.timeField = &status;
        o.currPlaySpeed = &playState;
        o.slider = &slider;
        // Seconds keep ticking (the request throttle needs them), from the month's middle.
        const int64_t shift = int64_t(time(nullptr)) - (shownMonth + 14 * 86400);
        dlg = std::make_unique<zaq::SearchDialog>(
            loop, o, [shift] { return int64_t(time(nullptr)) - shift; });
        dlg->awakeFromNib();
    }
    // The dialog's close path runs before the dialog itself is destroyed.
    ~HeadlessPlayback() { dlg->windowShouldClose(); }

    // True when the dialog reports no connection or a signal arrived; either ends runUntil with
    // false.
    bool failed() const { return !dlg->m_isConnected || g_playStop; }
    // Runs the loop until `done`, the session ends or the time is up; true when done.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds span) {
        // The deadline is taken on the monotonic clock, so a stepped wall clock neither stretches
        // nor cuts it.
        auto until = std::chrono::steady_clock::now() + span;
        while (!done()) {
            if (failed() || std::chrono::steady_clock::now() >= until) return false;
            // Each pass runs the loop for at most 100 ms, returning early once done or failed; the
            // outer check then sees the deadline, so a 30 s span takes about 300 passes at most.
            loop.runUntilTrue([&] { return done() || failed(); }, 100ms);
        }
        return true;
    }
    // Falls back to a fixed message when the dialog has no error text, so a failure line is never
    // empty.
    std::string error() const {
        std::string e = dlg->errorString();
        return e.empty() ? "no answer from the DVR" : e;
    }
};

// Uses the "dummy" SDL audio driver only when SDL_AUDIODRIVER is unset, keeping any driver the
// caller chose.
void quietAudio() {
    if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// The port starts at the default, so without --port this returns true with kDefaultDvrPort; with
// --port parseInt must accept a value from 0 to 65535.
bool portOf(const zaq::CliArgs& args, int* port) {
    *port = zaq::kDefaultDvrPort;
    return !args.has("port") || zaq::parseInt(args.get("port"), 0, 65535, port);
}

}  // namespace

// Declared here so the command tables below can name them before their definitions.
int runDays(const zaq::CliArgs& args);
int runPlay(const zaq::CliArgs& args);

const zaq::CliCommand& daysCommand() {
    // A function-local static, built on the first call and returned by reference; runDays'
    // argument errors pass it back to argumentError.
    static const zaq::CliCommand command = {
        "days",
        "print the days of a month the DVR holds recordings for",
        "Prints one recorded day a line, YYYY-MM-DD, as the playback window's calendar marks "
        "them (with --json: one \"days\" event).\n\n"
        "Exit status: 0 when the DVR answered, 1 when it did not, 2 for bad arguments.",
        zaq::withDvrOptions({
            {"month", "YYYY-MM", "the month to ask about, 1970-01 to 2037-12", true},
            {"json", nullptr, "print events as JSON lines"},
            {"verbose", nullptr, "print the session's log on stderr"},
        }),
        runDays,
    };
    return command;
}

const zaq::CliCommand& playCommand() {
    static const zaq::CliCommand command = {
        "play",
        "play recordings from a time at a speed and print the playback time",
        "Picks the day, plays from TIME and prints the status line as the playback window "
        "shows it (the playback time every half second), then a \"channel:\" line per channel "
        "with the frames it assembled and decoded. Times are the DVR's clock, whatever the "
        "machine's time zone. Snapshots keep the camera's size.\n\n"
        "Exit status: 0 when a playback time was shown, 1 when none was, 2 for bad arguments.",
        zaq::withDvrOptions({
            {"at", "TIME", "where to start, \"YYYY-MM-DD HH:MM:SS\", 1970 to 2037", true},
            {"speed", "SPEED", "x1, ff1 to ff16 or rew1 to rew16, powers of two (default x1)"},
            {"seconds", "N", "play for N seconds, 1 to 86400 (default 5)"},
            {"snapshot", "DIR", "save each channel's last picture as DIR/chNN.png"},
            {"pane", "WxH|camera",
             "convert pictures to WxH (16 to 8192 each), or not at all with camera "
             "(default 239x231)"},
            {"frame-log", "FILE", "write a line \"SLOT RTP_TIMESTAMP MONO_NS\" per picture shown"},
            {"json", nullptr, "print events as JSON lines"},
            {"verbose", nullptr, "print the session's log on stderr"},
        }),
        runPlay,
    };
    return command;
}

// Checks host, port and month before any network work, connects, waits up to 30 s for the
// calendar's first log-date reply and then reads the month's highlighted days. Returns 1 when no
// reply came.
int runDays(const zaq::CliArgs& args) {
    auto bad = [](const std::string& message) {
        return zaq::argumentError(daysCommand(), message);
    };
    if (args.get("host").empty()) return bad("--host needs an address or name");
    int port = 0, year = 0, month = 0;
    if (!portOf(args, &port))
        return bad("--port takes a number from 0 to 65535" + zaq::notValue(args, "port"));
    if (!parseMonth(args.get("month"), &year, &month))
        return bad("--month takes YYYY-MM, 1970-01 to 2037-12" + zaq::notValue(args, "month"));
    quietAudio();

    // The calendar is told it shows the first of the month, which sets the dialog's clock to that
    // month's middle.
    HeadlessPlayback w(args, port, zaq::CalendaCtrl::dvrTimeOf(year, month, 1));
    // Handlers go in after the window exists, so a signal ends the wait and the destructor still
    // closes the dialog.
    std::signal(SIGINT, onPlaySignal);
    std::signal(SIGTERM, onPlaySignal);
    w.dlg->connectButtonPressed();
    zaq::CalendaCtrl& cal = w.dlg->calenda();
    // Answered as soon as the calendar has counted at least one log-date reply.
    const bool answered = w.runUntil([&] { return cal.logDateReplies() > 0; }, 30s);
    const std::string error = answered ? std::string() : w.error();
    // Bit day - 1 marks a recorded day: a mask of 0x5 marks days 1 and 3.
    const uint32_t mask = uint32_t(cal.highlightedDays());

    if (!answered) {
        if (args.has("json")) {
            std::printf("{\"event\":\"summary\",\"ok\":false,\"error\":%s}\n",
                        zaq::jsonString(error).c_str());
        } else {
            std::printf("days failed: %s\n", error.c_str());
        }
        return 1;
    }
    std::string list;
    for (int day = 1; day <= 31; ++day) {
        if (!(mask & (1u << (day - 1)))) continue;
        if (args.has("json")) {
            // Builds a comma list, so days 1 and 3 give "1,3".
            list += (list.empty() ? "" : ",") + std::to_string(day);
        } else {
            std::printf("%04d-%02d-%02d\n", year, month, day);
        }
    }
    if (args.has("json")) {
        // 16 bytes hold "YYYY-MM" and its terminator, since parseMonth keeps the year to four
        // digits.
        char m[16];
        std::snprintf(m, sizeof m, "%04d-%02d", year, month);
        std::printf("{\"event\":\"days\",\"month\":\"%s\",\"days\":[%s]}\n", m, list.c_str());
    }
    return 0;
}

// Validates every argument before connecting; the snapshot folder and frame log are set up front,
// so a bad path is an argument error rather than a failure after playback. Exits 0 only when some
// status text parsed as a time.
int runPlay(const zaq::CliArgs& args) {
    auto bad = [](const std::string& message) {
        return zaq::argumentError(playCommand(), message);
    };
    if (args.get("host").empty()) return bad("--host needs an address or name");
    // Without --seconds, playback lasts 5 seconds.
    int port = 0, seconds = 5;
    if (!portOf(args, &port))
        return bad("--port takes a number from 0 to 65535" + zaq::notValue(args, "port"));
    int64_t at = 0;
    if (!zaq::parseDvrTime(args.get("at"), &at))
        return bad("--at takes \"YYYY-MM-DD HH:MM:SS\", 1970 to 2037" + zaq::notValue(args, "at"));
    // The default Speed is X1 with no presses.
    Speed speed;
    if (args.has("speed") && !parseSpeed(args.get("speed"), &speed)) {
        return bad("--speed takes x1, ff1 to ff16 or rew1 to rew16 (powers of two)" +
                   zaq::notValue(args, "speed"));
    }
    if (args.has("seconds") && !zaq::parseInt(args.get("seconds"), 1, 86400, &seconds)) {
        return bad("--seconds takes a whole number from 1 to 86400" +
                   zaq::notValue(args, "seconds"));
    }
    int paneWidth = 0, paneHeight = 0;
    if (!zaq::parsePaneSize(args, &paneWidth, &paneHeight)) {
        return bad("--pane takes WIDTHxHEIGHT (16 to 8192 each) or camera" +
                   zaq::notValue(args, "pane"));
    }
    const std::string snapshots = args.get("snapshot");
    // mkdir makes only the last path element; EEXIST lets an existing folder through, and an empty
    // value is refused.
    if (args.has("snapshot") &&
        (snapshots.empty() || (mkdir(snapshots.c_str(), 0755) != 0 && errno != EEXIST))) {
        return bad("--snapshot: cannot create '" + snapshots + "'");
    }
    if (args.has("frame-log") && !zaq::framelog::open(args.get("frame-log")))
        return bad("--frame-log: cannot write '" + args.get("frame-log") + "'");
    quietAudio();
    const bool json = args.has("json");

    using zaq::CalendaCtrl;
    // The day to click and the month the calendar is told it shows both come from --at.
    const int year = CalendaCtrl::extractYear(at), month = CalendaCtrl::extractMonth(at),
              day = CalendaCtrl::extractDay(at);
    HeadlessPlayback w(args, port, CalendaCtrl::dvrTimeOf(year, month, 1));
    // Every slot gets the --pane size as its picture rectangle.
    for (int slot = 0; slot < zaq::kMaxSlots; ++slot)
        w.dlg->setChannelUIRect(slot, 0, 0, paneWidth, paneHeight);
    bool played = false;
    std::string last;
    // Prints each new status once, flushes so the lines appear live, and sets played only when the
    // text parses as "YYYY-MM-DD HH:MM:SS"; any other status text is printed but does not count as
    // a playback time.
    w.status.onChange = [&](const std::string& text) {
        // The window sets the same time again on every tick while it stands; once is enough.
        if (text == last) return;
        last = text;
        if (json) {
            std::printf("{\"event\":\"status\",\"text\":%s}\n", zaq::jsonString(text).c_str());
        } else {
            std::printf("%s\n", text.c_str());
        }
        std::fflush(stdout);
        // Zeroed because strptime fills only the fields it parses.
        tm f{};
        if (strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &f)) played = true;
    };
    std::signal(SIGINT, onPlaySignal);
    std::signal(SIGTERM, onPlaySignal);
    w.dlg->connectButtonPressed();

    // As the user would: wait for the month's days, click the day, wait for its time line
    // (its daylight-saving window), set the slider, Go, then REW or FF up to the speed.
    CalendaCtrl& cal = w.dlg->calenda();
    // The same first wait as days: the month's log-date reply, up to 30 s.
    bool ready = w.runUntil([&] { return cal.logDateReplies() > 0; }, 30s);
    if (ready) {
        // Clicks the day and asks for its time line, then waits up to 30 s more for that reply.
        cal.onClickItem(cal.FindItemByDay(day));
        cal.requestTimeLine();
        ready = w.runUntil([&] { return cal.timeLineReplies() > 0; }, 30s);
    }
    std::string error;
    if (ready) {
        w.loop.runFor(0ms);  // the posted resets run before Go
        // The slider takes the start as seconds past dvrTimeOf for the day of --at.
        w.slider.setIntValue(int(at - CalendaCtrl::dvrTimeOf(year, month, day)));
        // The slider handler runs after the value is set and before Go, in the order a user's
        // clicks would.
        w.dlg->SearchTimeLineSliderValueChacged();
        w.dlg->goBackButtonPressed();
        // Steps from X1: "rew8" gives four REW presses and "ff1" one FF press.
        for (int k = 0; k < speed.presses; ++k) {
            if (speed.rew) {
                w.dlg->rewButtonPressed();
            } else {
                w.dlg->ffButtonPressed();
            }
        }
        if (json) {
            std::printf("{\"event\":\"play_state\",\"text\":%s}\n",
                        zaq::jsonString(w.playState.text()).c_str());
        } else {
            std::printf("%s\n", w.playState.text().c_str());
        }
        // The predicate is never true, so playback runs the full span unless a disconnect or
        // signal ends it.
        w.runUntil([] { return false; }, std::chrono::seconds(seconds));
    } else {
        error = w.error();
    }
    // Catches a session that dropped during playback after both replies had arrived.
    if (!w.dlg->m_isConnected && error.empty()) error = w.error();

    // What each channel delivered while it played, read before the session goes.
    const int shown = std::clamp(int(w.dlg->m_loginParam[0].max_channel), 0, 16);
    for (int slot = 0; ready && slot < shown; ++slot) {
        const uint64_t stored = w.dlg->m_framesStored[slot];
        const uint64_t decoded = w.dlg->decoders().framesDecoded[slot];
        if (json) {
            std::printf(
                "{\"event\":\"channel\",\"channel\":%d,\"frames_assembled\":%llu,"
                "\"frames_decoded\":%llu}\n",
                slot + 1, (unsigned long long)stored, (unsigned long long)decoded);
        } else {
            std::printf("channel: channel=%d frames_assembled=%llu frames_decoded=%llu\n", slot + 1,
                        (unsigned long long)stored, (unsigned long long)decoded);
        }
    }

    // Counts the snapshots actually written; channels without a picture are skipped and the count
    // appears only in the JSON summary.
    int saved = 0;
    if (!snapshots.empty()) {
        const int channels = std::clamp(int(w.dlg->m_loginParam[0].max_channel), 0, 16);
        for (int slot = 0; slot < channels; ++slot) {
            const QImage last = w.dlg->decoders().cameraPicture(slot);
            if (last.isNull()) continue;
            char name[32];
            // Makes names such as "/ch01.png", appended to the folder given.
            std::snprintf(name, sizeof name, "/ch%02d.png", slot + 1);
            if (last.save(QString::fromStdString(snapshots) + name, "PNG")) ++saved;
        }
    }
    zaq::framelog::close();
    if (json) {
        std::printf("{\"event\":\"summary\",\"played\":%s,\"snapshots\":%d,\"error\":%s}\n",
                    played ? "true" : "false", saved, zaq::jsonString(error).c_str());
    } else if (!played) {
        std::printf("play failed%s%s\n", error.empty() ? "" : ": ", error.c_str());
    }
    // The exit status rests only on played: a status line that parsed as a time means 0 even if
    // the session later failed.
    return played ? 0 : 1;
}
