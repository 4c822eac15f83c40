// zaq-cli as scripts use it: arguments, output lines, JSON events and exit codes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "sim/dvr_sim.h"
#include "tests/support/test_support.h"

namespace zaq {
namespace {

using test::runProcess;

// A bad argument ends the program with 2 and one line on stderr naming it, before any session.
// Otherwise valid lines carry --port 1, so that a refused argument accepted by mistake fails
// at once with 1 instead of reaching a DVR.
TEST(Cli, BadArgumentsExitWithUsage) {
    const std::string out = ::testing::TempDir() + "cli_bad_args";
    const std::vector<std::string> backup = {
        ZAQ_CLI_PATH, "backup", "--host", "127.0.0.1",           "--port", "1",
        "--channels", "1",      "--from", "2024-03-10 08:30:00", "--to",   "2024-03-10 08:31:00",
        "--out",      out};
    // Builds a variant of the valid backup line: if the option is already there, its next element
    // (its value) is replaced. Otherwise the option is appended, followed by the value unless the
    // value is empty. So ("--port", "-1") turns "1" into "-1", while ("--format", "mkv") appends
    // "--format mkv".
    auto backupWith = [&](const std::string& name, const std::string& value) {
        std::vector<std::string> argv = backup;
        auto at = std::find(argv.begin(), argv.end(), name);
        if (at == argv.end()) {
            argv.push_back(name);
            if (!value.empty()) argv.push_back(value);
        } else {
            *(at + 1) = value;
        }
        return argv;
    };
    // One refused command line, and a piece of text the single stderr line must contain.
    struct Case {
        std::vector<std::string> argv;
        std::string named;  // what the line names
    };
    // Every case must exit 2 without writing stdout; the zaq-dvr-sim lines hold the simulator to
    // the same rule as zaq-cli.
    const Case cases[] = {
        {{ZAQ_CLI_PATH}, "missing command"},
        {{ZAQ_CLI_PATH, "teleport"}, "'teleport'"},
        {{ZAQ_CLI_PATH, "--format"}, "'--format'"},
        {{ZAQ_CLI_PATH, "connect"}, "'--host"},
        {{ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--port", "http"}, "'http'"},
        {{ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--port", "65536"}, "--port"},
        {{ZAQ_CLI_PATH, "connect", "--host"}, "'--host'"},
        {{ZAQ_CLI_PATH, "connect", "--host", ""}, "--host"},
        {{ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "stray"}, "'stray'"},
        {{ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--port", "1", "--format", "mp4"},
         "'--format'"},
        {{ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--port", "1", "-v"}, "'-v'"},
        {{ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--port", "1", "--json=yes"}, "'--json'"},
        {{ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--seconds", "1.5"}, "'1.5'"},
        {{ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--seconds"}, "'--seconds'"},
        {{ZAQ_CLI_PATH, "days", "--host", "127.0.0.1"}, "'--month"},
        {{ZAQ_CLI_PATH, "days", "--host", "127.0.0.1", "--month", "2024-13"}, "'2024-13'"},
        {{ZAQ_CLI_PATH, "days", "--month", "2024-03"}, "'--host"},
        // An option of another command is no option of this one.
        {{ZAQ_CLI_PATH, "days", "--host", "127.0.0.1", "--port", "1", "--month", "2024-03",
          "--reconnect"},
         "'--reconnect'"},
        {{ZAQ_CLI_PATH, "play", "--host", "127.0.0.1", "--at", "2024-02-30 10:00:00"}, "--at"},
        {{ZAQ_CLI_PATH, "play", "--host", "127.0.0.1", "--at", "2024-03-10"}, "'2024-03-10'"},
        {{ZAQ_CLI_PATH, "play", "--host", "127.0.0.1", "--at", "2024-03-10 10:00:00", "--speed",
          "ff3"},
         "'ff3'"},
        {{ZAQ_CLI_PATH, "play", "--host", "127.0.0.1", "--at", "2024-03-10 10:00:00", "--speed",
          "slow"},
         "--speed"},
        {{ZAQ_CLI_PATH, "play", "--host", "127.0.0.1", "--at", "2024-03-10 10:00:00", "--seconds",
          "0"},
         "--seconds"},
        {{ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--pane", "8x8"}, "'8x8'"},
        {{ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--pane", "wide"}, "--pane"},
        {{ZAQ_CLI_PATH, "play", "--host", "127.0.0.1", "--at", "2024-03-10 10:00:00", "--pane",
          "320x"},
         "'320x'"},
        {{ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--frame-log", "/nonexistent/dir/log"},
         "--frame-log"},
        {backupWith("--format", "mkv"), "--format takes avi or mp4, not 'mkv'"},
        {{ZAQ_CLI_PATH, "backup", "--host", "127.0.0.1", "--channels", "1", "--from",
          "2024-03-10 08:30:00", "--to", "2024-03-10 08:31:00"},
         "'--out"},
        {backupWith("--channels", "17"), "'17'"},
        {backupWith("--channels", "1,,3"), "--channels"},
        {backupWith("--from", "yesterday"), "'yesterday'"},
        {backupWith("--to", "2024-03-10 08:29:59"), "--to"},
        {backupWith("--port", "-1"), "'-1'"},
        {{ZAQ_CLI_PATH, "verify"}, "missing FOLDER"},
        {{ZAQ_CLI_PATH, "verify", out}, "'" + out + "' is not a folder"},
        {{ZAQ_CLI_PATH, "verify", "/", "/tmp"}, "'/tmp'"},
        {{ZAQ_CLI_PATH, "verify", "/", "--json"}, "'--json'"},
        {{ZAQ_SIM_PATH, "stray"}, "'stray'"},
        {{ZAQ_SIM_PATH, "--frobnicate"}, "'--frobnicate'"},
        {{ZAQ_SIM_PATH, "--port", "12ab"}, "'12ab'"},
        {{ZAQ_SIM_PATH, "--port"}, "--port"},
    };
    // Each case runs as its own process, so one case's output cannot leak into the next.
    for (const Case& c : cases) {
        // The trace shows each word's basename, so the build's long paths do not drown the case; a
        // word without '/' stays whole because rfind gives npos and npos + 1 wraps to 0.
        std::string line;
        for (const std::string& word : c.argv)
            line += word.substr(word.rfind('/') + 1) + " ";
        SCOPED_TRACE(line);
        auto r = runProcess(c.argv);
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_EQ(r.out, "");
        // The line starts with the program's name, which is either zaq-cli or zaq-dvr-sim.
        EXPECT_EQ(r.err.find("zaq-"), 0u) << r.err;
        // Exactly one newline, and it is the final character: one complete line, no more and no
        // less.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        // The named text ties the failure to the argument that caused it, not just to some usage
        // error.
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
    // No case may reach the point of creating the backup folder; the verify case also relies on
    // this path not existing as a folder.
    EXPECT_FALSE(std::filesystem::exists(out));
}

// --help prints a usage naming every option on stdout, in 79 columns, and exits 0, whatever
// else the line holds.
TEST(Cli, HelpPrintsTheUsageOnStdout) {
    // The expected first text of the usage, plus names that must appear somewhere in it.
    struct Case {
        std::vector<std::string> argv;
        std::string usage;
        std::vector<std::string> names;
    };
    // The login options that every usage taking --host must list.
    const std::vector<std::string> login = {"--host HOST", "--port N", "--user ID",
                                            "--password PW"};
    // Puts the shared login options before the command's own names; the list is taken by value, so
    // each call gets a fresh copy.
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), login.begin(), login.end());
        return more;
    };
    // Help wins wherever it stands, even after other valid options such as --host.
    const Case cases[] = {
        {{ZAQ_CLI_PATH, "--help"},
         "Usage: zaq-cli COMMAND",
         {"connect", "backup", "days", "play", "verify"}},
        {{ZAQ_CLI_PATH, "-h"}, "Usage: zaq-cli COMMAND", {"connect"}},
        {{ZAQ_CLI_PATH, "connect", "--help"},
         "Usage: zaq-cli connect --host HOST [OPTION]...",
         with({"--seconds N", "--reconnect", "--snapshot DIR", "--pane WxH|camera",
               "--frame-log FILE", "--audio", "--json", "--verbose", "(default 5445)"})},
        {{ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "-h"},
         "Usage: zaq-cli connect",
         {"--reconnect"}},
        {{ZAQ_CLI_PATH, "backup", "--help"},
         "Usage: zaq-cli backup --host HOST --channels LIST --from TIME --to TIME\n"
         "                      --out DIR [OPTION]...",
         with({"--json", "--verbose", "--format avi|mp4"})},
        {{ZAQ_CLI_PATH, "days", "--help"},
         "Usage: zaq-cli days --host HOST --month YYYY-MM [OPTION]...",
         with({"--json", "--verbose"})},
        {{ZAQ_CLI_PATH, "play", "--help"},
         "Usage: zaq-cli play --host HOST --at TIME [OPTION]...",
         with({"--speed SPEED", "--seconds N", "(default 5)", "--snapshot DIR", "--pane WxH|camera",
               "--frame-log FILE", "--json", "--verbose"})},
        {{ZAQ_CLI_PATH, "verify", "--help"},
         "Usage: zaq-cli verify [OPTION]... FOLDER",
         {"OK FILE", "CHANGED FILE", "MISSING FILE", "Exit status"}},
        {{ZAQ_SIM_PATH, "--help"},
         "Usage: zaq-dvr-sim [OPTION]...",
         {"--port N", "(default 5445)", "--recorded-day DATE", "--backup-pace PERCENT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        auto r = runProcess(c.argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // rfind with position 0 only tests a match at the start, so this checks that stdout begins
        // with the usage line.
        EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
        for (const std::string& name : c.names)
            EXPECT_NE(r.out.find(name), std::string::npos) << name << "\n" << r.out;
        // Every line of the usage, including wrapped continuation lines, must fit in 79 columns.
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line))
            EXPECT_LE(line.size(), 79u) << line;
    }
}

// A run that succeeds says nothing on stderr, even where the toolkit would complain about its
// environment (no XDG_RUNTIME_DIR, as under cron or in a container).
// The leak checker of a sanitizer build lists the suppressions it used on stderr at exit: the
// build's, not the program's output.
std::string withoutLeakCheckSummary(std::string err) {
    // The summary is bracketed by two rules of dashes; it is cut only when both rules are found,
    // and otherwise the text is returned unchanged.
    const std::string rule(53, '-');
    // The opening rule counts only when the "Suppressions used:" header follows it directly, so a
    // line of dashes from the program itself is left alone.
    const size_t at = err.find(rule + "\nSuppressions used:");
    if (at == std::string::npos) return err;
    // The closing rule is searched past the opening one, so the same rule cannot be matched twice.
    const size_t end = err.find(rule, at + rule.size());
    if (end == std::string::npos) return err;
    // Blank lines after the closing rule belong to the summary too. For example, "x\n" + rule +
    // "\nSuppressions used:\n...\n" + rule + "\n\n" comes back as "x\n".
    size_t after = end + rule.size();
    while (after < err.size() && err[after] == '\n')
        ++after;
    return err.erase(at, after - at);
}

TEST(Cli, SuccessfulRunsWriteNothingOnStderr) {
    // With port 0 the simulator picks its port, and dvr.port() after start() tells the command
    // lines where to connect.
    sim::SimOptions o;
    o.port = 0;
    o.max_channel = 2;
    o.width = 176;
    o.height = 144;
    o.fps = 10;
    // A recorded day in March gives `days --month 2024-03` a line to print, so its stdout is not
    // empty.
    o.recorded_days = {1710028800};  // 2024-03-10
    sim::DvrSim dvr(o);
    ASSERT_TRUE(dvr.start());
    const std::string port = std::to_string(dvr.port());
    const std::vector<std::vector<std::string>> cases = {
        {ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--port", port, "--seconds", "1"},
        {ZAQ_CLI_PATH, "days", "--host", "127.0.0.1", "--port", port, "--month", "2024-03"},
        {ZAQ_CLI_PATH, "--help"},
        {ZAQ_CLI_PATH, "play", "--help"},
    };
    for (const auto& argv : cases) {
        SCOPED_TRACE(argv[1]);
        // The process gets 60 seconds and runs with XDG_RUNTIME_DIR removed from its environment.
        auto r = runProcess(argv, std::chrono::seconds(60), {"XDG_RUNTIME_DIR"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        // Only the sanitizer's own summary is ignored; any other stderr text fails the case.
        EXPECT_EQ(withoutLeakCheckSummary(r.err), "");
        // Each case must print something on stdout, so a silent exit cannot pass.
        EXPECT_NE(r.out, "");
    }
}

TEST(Cli, ConnectPrintsStatusesAndSummaryAsJson) {
    sim::SimOptions o;
    o.port = 0;
    o.max_channel = 4;
    sim::DvrSim dvr(o);
    ASSERT_TRUE(dvr.start());
    auto r = runProcess({ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--port",
                         std::to_string(dvr.port()), "--seconds", "3", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The first three events must be these statuses, in this order, at the very start of stdout.
    EXPECT_EQ(r.out.rfind("{\"event\":\"status\",\"text\":\"Not Connected\"}\n"
                          "{\"event\":\"status\",\"text\":\"Connecting...\"}\n"
                          "{\"event\":\"status\",\"text\":\"Receiving DVR Time...\"}\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("{\"event\":\"status\",\"text\":\"Disconnected\"}\n"), std::string::npos);
    // Only the summary's first fields are pinned; anything after "channels":4 may vary.
    EXPECT_NE(r.out.find("{\"event\":\"summary\",\"connected\":true,\"channels\":4"),
              std::string::npos)
        << r.out;
    // A four-channel session is expected to make four connections to the DVR.
    EXPECT_EQ(dvr.connectionCount(), 4);
}

TEST(Cli, FailedSessionExitsWithOne) {
    // A port where nothing listens turns the session into a connection failure, not an argument
    // error.
    auto r = runProcess({ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--port",
                         std::to_string(test::unusedPort()), "--seconds", "5"});
    // A failed session exits 1, distinct from the 2 used for bad arguments.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Connection Failed\n"), std::string::npos) << r.out;
    // Without --json the summary is printed as key=value text.
    EXPECT_NE(r.out.find("connected=false"), std::string::npos) << r.out;
}

// Width and height from a PNG file's header; 0 x 0 when it is not one.
std::pair<uint32_t, uint32_t> pngSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Zeroed buffer: the 8-byte signature and the 8 bytes that start the header chunk, then width
    // at offset 16 and height at offset 20.
    unsigned char head[24] = {};
    // A file shorter than 24 bytes, or one whose second byte is not 'P', yields {0, 0}.
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || head[1] != 'P') return {0, 0};
    // Big-endian read: bytes 00 00 00 B0 at the given offset give 176.
    auto be32 = [&](int at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 |
               uint32_t(head[at + 2]) << 8 | head[at + 3];
    };
    return {be32(16), be32(20)};
}

// Pictures are converted to the pane's size, but the channel's figures and snapshots keep the
// camera's; the frame log has a line per picture shown, with the frame's RTP timestamp.
TEST(Cli, SmallPanesKeepCameraSizeSnapshotsAndLogEveryPicture) {
    sim::SimOptions o;
    o.port = 0;
    o.max_channel = 2;
    o.width = 176;
    o.height = 144;
    o.fps = 10;
    sim::DvrSim dvr(o);
    ASSERT_TRUE(dvr.start());
    // mkdtemp replaces the XXXXXX in place, so the string must be writable and then names the
    // created folder.
    std::string dir = ::testing::TempDir() + "cli_pane_XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    // A 64x48 pane is far smaller than the 176x144 camera, so any leak of the pane size into
    // figures or snapshots would show.
    auto r = runProcess({ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--port",
                         std::to_string(dvr.port()), "--seconds", "4", "--pane", "64x48",
                         "--snapshot", dir + "/shots", "--frame-log", dir + "/frames.log"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The channel line shows the camera's size, not the pane's.
    EXPECT_NE(r.out.find("channel: channel=1 title=\"CH-01\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("width=176 height=144"), std::string::npos) << r.out;
    EXPECT_EQ(pngSize(dir + "/shots/ch01.png"), std::make_pair(176u, 144u));
    EXPECT_EQ(pngSize(dir + "/shots/ch02.png"), std::make_pair(176u, 144u));

    std::ifstream log(dir + "/frames.log");
    std::map<int, std::set<uint32_t>> stamps;
    // Each log line must fill all three fields, as the sscanf count check below shows.
    int lines = 0, slot = -1;
    unsigned long long rtpTime = 0, ns = 0;
    std::string line;
    while (std::getline(log, line)) {
        ++lines;
        // A log line is a slot, the frame's RTP timestamp and a third integer; any other shape
        // stops the test.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %llu %llu", &slot, &rtpTime, &ns), 3) << line;
        // Two channels are expected to log as slots 0 and 1.
        ASSERT_TRUE(slot == 0 || slot == 1) << line;
        // The timestamp is cut to 32 bits, and the set merges repeats, so its size counts distinct
        // frames.
        stamps[slot].insert(uint32_t(rtpTime));
    }
    // About 10 pictures a second on each channel, each frame with its own timestamp.
    EXPECT_GT(lines, 30);
    EXPECT_GT(stamps[0].size(), 15u);
    EXPECT_GT(stamps[1].size(), 15u);
}

// Base simulator for recording tests: small 176x144 pictures at 10 fps on the given number of
// channels.
sim::SimOptions recordingSimFor(int channels) {
    sim::SimOptions o;
    o.port = 0;
    o.max_channel = channels;
    o.width = 176;
    o.height = 144;
    o.fps = 10;
    o.gop = 10;
    // Two consecutive recorded days, 86400 seconds apart.
    o.recorded_days = {1710028800, 1710115200};  // 2024-03-10 and 11
    return o;
}

// A DVR at its client limit refuses the third connection: `connect` and `play` print the
// refusal word and exit 1 promptly, `play` well within its --seconds.
TEST(Cli, RefusedLaterConnectionFailsConnectAndPlay) {
    sim::SimOptions o = recordingSimFor(4);
    // Index 2 makes the third login return -4; the test expects "Max connection" for it.
    o.login_result[2] = -4;
    sim::DvrSim dvr(o);
    ASSERT_TRUE(dvr.start());
    const std::string port = std::to_string(dvr.port());
    // The 20-second run must end on the refusal, not on its timer.
    auto connect = runProcess(
        {ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--port", port, "--seconds", "20"});
    EXPECT_EQ(connect.exitCode, 1) << connect.out << connect.err;
    // The refusal appears both as a status line and in the summary's error field.
    EXPECT_NE(connect.out.find("Max connection\n"), std::string::npos) << connect.out;
    EXPECT_NE(connect.out.find("error=\"Max connection\""), std::string::npos) << connect.out;

    // The clock starts before `play`, so the bound below covers the whole process.
    const auto began = std::chrono::steady_clock::now();
    auto play = runProcess({ZAQ_CLI_PATH, "play", "--host", "127.0.0.1", "--port", port, "--at",
                            "2024-03-10 10:00:00", "--seconds", "20"},
                           std::chrono::seconds(60));
    EXPECT_EQ(play.exitCode, 1) << play.out << play.err;
    EXPECT_NE(play.out.find("play failed: Max connection\n"), std::string::npos) << play.out;
    // Finishing before 20 s shows `play` stopped at the refusal instead of waiting out --seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
}

// --reconnect: a session that breaks is followed by a new one in the same process, whether
// the DVR dropped it or was not there at all.
TEST(Cli, ReconnectStartsANewSessionAfterEachBreak) {
    sim::SimOptions o;
    o.port = 0;
    o.max_channel = 2;
    // The simulator cuts each session after 1.5 s, forcing the breaks that --reconnect must
    // survive.
    o.drop_after = std::chrono::milliseconds(1500);
    sim::DvrSim dvr(o);
    ASSERT_TRUE(dvr.start());
    auto r = runProcess({ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--port",
                         std::to_string(dvr.port()), "--seconds", "15", "--reconnect", "--json"});
    // With --reconnect, broken sessions do not make the run fail.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    size_t reconnects = 0;
    // Counts the reconnect events; searching again from at + 1 moves past the match just found.
    for (size_t at = r.out.find("{\"event\":\"reconnect\""); at != std::string::npos;
         at = r.out.find("{\"event\":\"reconnect\"", at + 1)) {
        ++reconnects;
    }
    // Each session lasts 1.5 s, its end is noticed and the pause is 1 s: several in 15 s.
    EXPECT_GE(reconnects, 2u) << r.out;
    EXPECT_NE(r.out.find("\"after\":\"Connection Failed\""), std::string::npos) << r.out;
    // The session count is the first session plus one per reconnect: 3 reconnects must print
    // "sessions":4}.
    EXPECT_NE(r.out.find("\"sessions\":" + std::to_string(reconnects + 1) + "}"), std::string::npos)
        << r.out;
    // Every session logged in on both connections.
    EXPECT_GE(dvr.connectionCount(), 2 * int(reconnects));

    auto refused =
        runProcess({ZAQ_CLI_PATH, "connect", "--host", "127.0.0.1", "--port",
                    std::to_string(test::unusedPort()), "--seconds", "4", "--reconnect"});
    // When no session ever connects, --reconnect still ends with 1.
    EXPECT_EQ(refused.exitCode, 1) << refused.out;
    EXPECT_NE(refused.out.find("reconnect: session=2"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("connected=false"), std::string::npos) << refused.out;
}

sim::SimOptions recordingSim() {
    // Two channels and the two recorded days of 10 and 11 March.
    return recordingSimFor(2);
}

TEST(Cli, DaysPrintsTheMonthsRecordedDays) {
    sim::DvrSim dvr(recordingSim());
    ASSERT_TRUE(dvr.start());
    const std::string port = std::to_string(dvr.port());
    struct Case {
        std::vector<std::string> extra;
        std::string out;
    };
    // A month with no recordings prints nothing and still exits 0; the JSON form lists the days as
    // bare numbers.
    const Case cases[] = {
        {{"--month", "2024-03"}, "2024-03-10\n2024-03-11\n"},
        {{"--month", "2024-04"}, ""},
        {{"--month", "2024-03", "--json"},
         "{\"event\":\"days\",\"month\":\"2024-03\",\"days\":[10,11]}\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {ZAQ_CLI_PATH, "days",   "--host",
                                         "127.0.0.1",  "--port", port};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        auto r = runProcess(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The month, the second extra word, names the failing case.
        EXPECT_EQ(r.out, c.out) << c.extra[1];
    }
    // Without a DVR the command exits 1 and prints "days failed" followed by the reason.
    auto r = runProcess({ZAQ_CLI_PATH, "days", "--host", "127.0.0.1", "--port",
                         std::to_string(test::unusedPort()), "--month", "2024-03"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("days failed: Connection Failed"), std::string::npos) << r.out;
}

// The playback times a `play` run printed, in order.
std::vector<int64_t> printedTimes(const std::string& out) {
    std::vector<int64_t> times;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // Zeroed, so fields the format does not set, such as isdst, have no leftover values.
        tm f{};
        // Only lines that are nothing but a time count: the parse must end at the string's
        // terminator.
        const char* end = strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &f);
        // timegm reads the fields as UTC, so "2024-03-10 23:59:50" gives 1710028800 + 86390.
        if (end && *end == 0) times.push_back(int64_t(timegm(&f)));
    }
    return times;
}

TEST(Cli, PlayPrintsThePlaybackTimeAtTheAskedSpeed) {
    sim::DvrSim dvr(recordingSim());
    ASSERT_TRUE(dvr.start());
    // Ten seconds before the end of the recorded 10 March, the same time passed as --at below.
    const int64_t at = 1710028800 + 86400 - 10;  // 2024-03-10 23:59:50
    struct Case {
        const char* speed;
        const char* state;
        int direction;
    };
    // direction is +1 for fast forward and -1 for rewind, and it sets the order the printed times
    // must follow.
    for (const Case& c : {Case{"ff2", "FF X2", +1}, Case{"rew4", "REW X4", -1}}) {
        SCOPED_TRACE(c.speed);
        std::string shots = ::testing::TempDir() + "cli_play_XXXXXX";
        // A fresh snapshot folder per case, so the second case cannot pass on files left by the
        // first.
        ASSERT_NE(::mkdtemp(shots.data()), nullptr);
        auto r = runProcess({ZAQ_CLI_PATH, "play", "--host", "127.0.0.1", "--port",
                             std::to_string(dvr.port()), "--at", "2024-03-10 23:59:50", "--speed",
                             c.speed, "--seconds", "4", "--snapshot", shots});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // Even in plain mode, output starts with the connecting status.
        EXPECT_EQ(r.out.rfind("Connecting...\n", 0), 0u) << r.out;
        // The speed state must be printed as a whole line of its own.
        EXPECT_NE(r.out.find(std::string("\n") + c.state + "\n"), std::string::npos) << r.out;
        // Before Go the status line may show the picked day's start; after it, times near the
        // asked one that only move the asked way.
        std::vector<int64_t> times = printedTimes(r.out);
        // Drops the leading day-start times, 2024-03-10 00:00:00, that may be printed before
        // playback begins.
        while (!times.empty() && times.front() == 1710028800)
            times.erase(times.begin());
        ASSERT_GE(times.size(), 2u) << r.out;
        for (size_t k = 0; k < times.size(); ++k) {
            // Every remaining time stays within two minutes of the asked one.
            EXPECT_LT(std::abs(times[k] - at), 120) << r.out;
            if (k > 0) {
                // Multiplying by direction turns the rewind check into the same comparison: 100
                // then 98 gives -98 ≥ -100, so it passes.
                EXPECT_GE(times[k] * c.direction, times[k - 1] * c.direction) << r.out;
            }
        }
        // The times must actually move, not just hold still in the right order.
        EXPECT_NE(times.back(), times.front()) << r.out;
        EXPECT_TRUE(std::filesystem::exists(shots + "/ch01.png"));
        EXPECT_TRUE(std::filesystem::exists(shots + "/ch02.png"));
        // Cleaned up here, since the next case makes its own folder.
        std::filesystem::remove_all(shots);
    }
}

}  // namespace
}  // namespace zaq
