// The simulator's command line: every flag lands in its field, bad values are refused.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_options.h"

namespace zaq::sim {
namespace {

// Puts a program name in front as argv[0], where a real command line has it; args is a copy, so
// the caller's list stays as it was.
ParseOutcome parse(std::vector<const char*> args, SimOptions& o) {
    args.insert(args.begin(), "zaq-dvr-sim");
    return parseSimOptions(int(args.size()), args.data(), o);
}

// Each case pairs a command line with a predicate over the filled SimOptions, mixing the "--flag
// value" and "--flag=value" spellings.
TEST(SimOptionsTest, FlagsLandInTheirFields) {
    struct Case {
        std::vector<const char*> args;
        std::function<bool(const SimOptions&)> holds;
    };
    // A 60-character title for channel 1, which the case using it expects cut to 50 characters
    // rather than refused.
    const std::string long_title = "1=" + std::string(60, 'x');
    const Case cases[] = {
        {{"--port", "0", "--bind=0.0.0.0"},
         [](const SimOptions& o) { return o.port == 0 && o.bind_address == "0.0.0.0"; }},
        {{"--login-result", "3=-2", "--login-result=0=-7"},
         [](const SimOptions& o) {
             return o.login_result == std::map<int, int>{{0, -7}, {3, -2}};
         }},
        {{"--title", "2=Gate", "--title", "5=Back door=2"},
         [](const SimOptions& o) {
             // Only the first '=' splits channel from title, so "5=Back door=2" keeps its space
             // and its second '=' in the title.
             return o.titles.at(2) == "Gate" && o.titles.at(5) == "Back door=2";
         }},
        {{"--title", long_title.c_str()},
         [](const SimOptions& o) { return o.titles.at(1).size() == 50; }},
        {{"--user", "admin", "--password", ""},
         [](const SimOptions& o) { return o.user_id == "admin" && o.password == ""; }},
        {{"--no-get-parameter", "--protocol-version", "4", "--keepalive-form", "36"},
         [](const SimOptions& o) {
             return !o.announce_get_parameter && o.protocol_version == 4 && o.keepalive_form == 36;
         }},
        {{"--split-writes", "5", "--split-pause-ms", "0", "--silent", "play"},
         [](const SimOptions& o) {
             // Method names are stored upper-cased: "play" lands in silent_methods as "PLAY".
             return o.split_writes == 5 && o.split_pause_ms == 0 && o.silent_methods.count("PLAY");
         }},
        {{"--codec", "h265", "--no-audio", "--ssl-port", "8443", "--web-port", "8080"},
         [](const SimOptions& o) {
             return o.codec == VideoCodec::H265 && !o.audio && o.secure_web_port == 8443 &&
                    o.web_port == 8080;
         }},
        {{"--max-channel", "4", "--device-type", "200", "--oem-type", "2", "--user-rights", "255"},
         [](const SimOptions& o) {
             return o.max_channel == 4 && o.device_type == 200 && o.oem_type == 2 &&
                    o.user_rights == 255;
         }},
        {{"--size", "320x240", "--fps", "25", "--gop", "50", "--bitrate", "800", "--loop-frames",
          "100", "--payload-size", "1200"},
         [](const SimOptions& o) {
             // Here --loop-frames sets loopFrames directly; in the next case, given only --gop 12,
             // loopFrames follows the gop and media is on by default.
             return o.width == 320 && o.height == 240 && o.fps == 25 && o.gop == 50 &&
                    o.bitrate_kbps == 800 && loopFrames(o) == 100 && o.payload_size == 1200;
         }},
        {{"--gop", "12"}, [](const SimOptions& o) { return o.media && loopFrames(o) == 12; }},
        {{"--transcript", "requests.txt", "--frame-log", "frames.txt"},
         [](const SimOptions& o) {
             return o.transcript_path == "requests.txt" && o.frame_log_path == "frames.txt";
         }},
        {{"--dvr-time", "2026-12-11 08:30:00", "--no-media", "--dump-stream", "ch0.h264"},
         [](const SimOptions& o) {
             return o.dvr_time == 1796977800 && !o.media && o.dump_stream_path == "ch0.h264";
         }},
        {{"--recorded-day", "2024-03-10", "--recorded-day=2024-03-11", "--dls", "1000000,2000000"},
         [](const SimOptions& o) {
             // Each day becomes the second it starts at, so two following days are 86400 apart;
             // --dls takes begin and end as one comma-separated pair.
             return o.recorded_days == std::set<int64_t>{1710028800, 1710115200} &&
                    o.dls_begin == 1000000 && o.dls_end == 2000000;
         }},
        {{"--seq-gap-every", "7", "--drop-after", "2.5", "--garbage-every=4"},
         [](const SimOptions& o) {
             return o.seq_gap_every == 7 && o.drop_after == std::chrono::milliseconds(2500) &&
                    o.garbage_every == 4;
         }},
        {{"--fault-connection", "2", "--fault-reset-on", "setup", "--fault-cut-reply=PLAY",
          "--fault-endless-header", "Options", "--fault-content-length", "describe=-1"},
         [](const SimOptions& o) {
             // Fault method names are upper-cased whatever case they arrive in; the content-length
             // value after '=' is kept as text, so "-1" is stored unparsed.
             return o.fault_connection == 2 && o.reset_on == std::set<std::string>{"SETUP"} &&
                    o.cut_reply == std::set<std::string>{"PLAY"} &&
                    o.endless_header == std::set<std::string>{"OPTIONS"} &&
                    o.content_length == std::map<std::string, std::string>{{"DESCRIBE", "-1"}};
         }},
        {{"--fault-no-sdp", "--fault-sdp-controls", "5", "--fault-sdp-bytes", "2000",
          "--fault-cut-frame", "40", "--fault-no-marker", "500", "--fault-tiny-packets", "3",
          "--fault-mute-after", "1.5", "--fault-no-keepalive-reply"},
         [](const SimOptions& o) {
             // --fault-mute-after counts seconds with a fraction, like --drop-after: 1.5 gives
             // 1500 ms, as 2.5 gave 2500.
             return o.no_sdp && o.sdp_controls == 5 && o.sdp_bytes == 2000 && o.cut_frame == 40 &&
                    o.no_marker == 500 && o.tiny_every == 3 &&
                    o.mute_after == std::chrono::milliseconds(1500) && o.no_keepalive_reply;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        // A fresh SimOptions per case, so values left by one case cannot satisfy the next.
        SimOptions o;
        ParseOutcome out = parse(c.args, o);
        // A refused line ends the test here and prints the parser's error.
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_TRUE(c.holds(o));
    }
}

// Each line must fail, must not count as a help request, and must name the bad flag: its first six
// characters have to show in the error, so "--faul" stands for "--fault-content-length", while
// "stray" and "-x" are matched whole.
TEST(SimOptionsTest, BadValuesAreRefusedWithTheFlagNamed) {
    // Cases cover out-of-range numbers, trailing letters, a missing value, '=' on a valueless
    // flag, unknown flags, a bare word, zero or negative durations and impossible calendar days.
    const std::vector<std::vector<const char*>> cases = {
        {"--port", "65536"},
        {"--port", "12ab"},
        {"--port"},
        {"--keepalive-form", "40"},
        {"--login-result", "3"},
        {"--login-result", "3=-200"},
        {"--login-result", "300=-1"},
        {"--title", "Gate"},
        {"--codec", "mpeg2"},
        {"--no-audio=1"},
        {"--frobnicate"},
        {"--size", "321x240"},
        {"--size", "320"},
        {"--size", "4000x240"},
        {"--fps", "0"},
        {"--payload-size", "50"},
        {"--dvr-time", "yesterday"},
        {"--drop-after", "0"},
        {"--drop-after", "-1"},
        {"--drop-after", "2s"},
        {"--seq-gap-every", "0"},
        {"--recorded-day", "2024-02-30"},
        {"--recorded-day", "2024-03-10 12:00:00"},
        {"--dls", "2000000"},
        {"--dls", "2000000,1000000"},
        {"--fault-connection", "-1"},
        {"--fault-reset-on", ""},
        {"--fault-content-length", "DESCRIBE"},
        {"--fault-content-length", "=5"},
        {"--fault-sdp-bytes", "0"},
        {"--fault-mute-after", "0"},
        {"--fault-no-sdp=1"},
        {"stray"},
        {"-x"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        SimOptions o;
        ParseOutcome out = parse(args, o);
        EXPECT_FALSE(out.ok);
        EXPECT_FALSE(out.help);
        EXPECT_NE(out.error.find(std::string(args.front()).substr(0, 6)), std::string::npos)
            << out.error;
    }
}

// Every option the usage shows is one the parser takes, with a value exactly when the usage
// shows one, and the text fits a terminal of 80 columns.
TEST(SimOptionsTest, UsageShowsTheFlagsTheParserTakes) {
    // Each usage line may hold at most 79 characters, so it fits 80 columns.
    std::istringstream lines(simUsage());
    std::string line;
    int shown = 0;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 79u) << line;
        // rfind at position 0 is a starts-with test: only lines opening with two spaces and "--"
        // show an option.
        if (line.rfind("  --", 0) != 0) continue;
        ++shown;
        // A value's placeholder follows the name after one space ("--port N"); the help stands
        // two spaces or more away, or on the next line.
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        const size_t after = 2 + name.size();
        // For "  --port N  help", after is 8, line[8] is the space and line[9] is 'N', so a value
        // is taken; a line ending at the name, or a second space at line[9], means the flag takes
        // none.
        const bool takesValue = line.size() > after + 1 && line[after + 1] != ' ';
        SCOPED_TRACE(line);
        SimOptions o;
        // The name alone must parse for a valueless flag and must fail with "needs a value" for
        // one taking a value, which ties usage and parser together both ways.
        ParseOutcome out = parse({name.c_str()}, o);
        EXPECT_EQ(out.ok, !takesValue) << out.error;
        if (takesValue) {
            EXPECT_NE(out.error.find(name + " needs a value"), std::string::npos);
        }
    }
    // More than 50 option lines must be seen, so an empty usage cannot pass the loop without
    // checking anything.
    EXPECT_GT(shown, 50);
    SimOptions o;
    EXPECT_TRUE(parse({"--port", "0", "-h"}, o).help);
}

// Accepted are a space or 'T' between date and time, or plain seconds; refused are a leap day in a
// non-leap year, hour 24, an unpadded hour, a trailing Z, the empty string, and a time past
// INT32_MAX.
TEST(SimOptionsTest, DvrTimeIsReadAsUtc) {
    struct Case {
        const char* text;
        bool ok;
        int64_t seconds;
    };
    const Case cases[] = {
        {"1970-01-01 00:00:00", true, 0},
        {"2026-12-11 08:30:00", true, 1796977800},
        {"2026-12-11T08:30:00", true, 1796977800},
        {"1796977800", true, 1796977800},
        {"2024-02-29 12:00:00", true, 1709208000},
        {"2038-01-19 03:14:07", true, INT32_MAX},  // the last second a DVR time can hold
        {"2038-01-19 03:14:08", false, 0},
        {"2023-02-29 12:00:00", false, 0},
        {"2026-12-11 24:00:00", false, 0},
        {"2026-12-11 8:30:00", false, 0},
        {"2026-12-11 08:30:00Z", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting at -1, a success that never wrote t fails the check, even where 0 is expected.
        int64_t t = -1;
        ASSERT_EQ(parseDvrTime(c.text, t), c.ok);
        if (c.ok) {
            EXPECT_EQ(t, c.seconds);
        }
    }
}

}  // namespace
}  // namespace zaq::sim
