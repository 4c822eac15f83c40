/*
 * Turns the simulator's command-line arguments into a SimOptions and builds the matching help
 * text. parseSimOptions walks argv left to right, finds each flag by exact name in the kFlags
 * table, takes its value inline or from the next argument, and hands it to the flag's setter. Each
 * setter checks its value and writes one field, returning an empty string on success or a message
 * fragment that the parser wraps with the flag name and the rejected value. simUsage lists the
 * same table, so the help shows exactly the flags the parser knows. parseDvrTime reads the clock
 * and date values several flags take.
 */
#include "sim/sim_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "sim/sim_protocol.h"

namespace zaq::sim {

// Numbers from one and pads to two digits: channel 0 gives "CH-01", channel 11 gives "CH-12",
// channel 255 gives "CH-256"; 32 bytes hold any int.
std::string defaultTitle(int channel) {
    char text[32];
    std::snprintf(text, sizeof text, "CH-%02d", channel + 1);
    return text;
}

// A title set by --title is already cut to kTitleSize bytes when stored; channels without an entry
// fall back to the default.
std::string titleFor(const SimOptions& options, int channel) {
    auto it = options.titles.find(channel);
    return it != options.titles.end() ? it->second : defaultTitle(channel);
}

// The default loop_frames of 0 means one GOP, so with gop 30 the loop is 30 frames; --loop-frames
// itself only accepts 1 to 3600.
int loopFrames(const SimOptions& options) {
    return options.loop_frames > 0 ? options.loop_frames : options.gop;
}

namespace {

// from_chars must consume the whole text, so "12x", " 12" and "" all fail, as does a leading '+';
// "-2" passes where lo allows it. Bounds are inclusive, and `out` is left untouched on any
// failure.
bool parseInt(std::string_view text, long lo, long hi, long& out) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi) {
        return false;
    }
    out = value;
    return true;
}

// Reads "CH=VALUE" as used by --login-result and --title.
bool splitChannel(std::string_view text, int& channel, std::string_view& value) {
    // Only the first '=' splits, so the value may itself contain '=' or be empty ("3=" gives
    // channel 3 and ""); the channel part must be 0 to 255.
    size_t eq = text.find('=');
    long ch = 0;
    if (eq == std::string_view::npos || !parseInt(text.substr(0, eq), 0, 255, ch)) return false;
    channel = int(ch);
    value = text.substr(eq + 1);
    return true;
}

// "WxH" with even sides, as 4:2:0 pictures need.
std::string setSize(std::string_view v, SimOptions& o) {
    // "704x480" gives 704 by 480; "705x480" fails on the odd width and "8x8" on the 16-pixel
    // minimum. Only the first 'x' splits.
    size_t x = v.find('x');
    long w = 0, h = 0;
    if (x == std::string_view::npos || !parseInt(v.substr(0, x), 16, 3840, w) ||
        !parseInt(v.substr(x + 1), 16, 2160, h) || w % 2 != 0 || h % 2 != 0) {
        return "expects WIDTHxHEIGHT, even numbers up to 3840x2160";
    }
    o.width = int(w);
    o.height = int(h);
    return {};
}

// "2.5" gives 2500 ms, rounded to the nearest millisecond. The negated comparison also rejects
// NaN, and the upper bound rejects anything beyond one day, including infinity.
std::string setSeconds(std::string_view v, std::chrono::milliseconds& field) {
    double seconds = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
    if (ec != std::errc() || end != v.data() + v.size() || !(seconds > 0) || seconds > 86400) {
        return "expects seconds above 0, e.g. 5 or 2.5";
    }
    field = std::chrono::milliseconds(std::lround(seconds * 1000));
    return {};
}

// Gives --drop-after the plain Setter shape, so its table entry can name it directly.
std::string setDropAfter(std::string_view v, SimOptions& o) {
    return setSeconds(v, o.drop_after);
}

// The unsigned char cast keeps toupper defined for bytes above 127; "describe" becomes "DESCRIBE".
std::string upper(std::string_view v) {
    std::string method(v);
    std::transform(method.begin(), method.end(), method.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return method;
}

// The fault flags that name a method: "--fault-reset-on describe" and the like.
std::string addMethod(std::string_view v, std::set<std::string>& methods) {
    // Because names are upper-cased before insertion, "describe" and "DESCRIBE" end up as one
    // entry, and repeating a flag with the same method changes nothing.
    if (v.empty()) return "expects a method, e.g. DESCRIBE";
    methods.insert(upper(v));
    return {};
}

using Setter = std::string (*)(std::string_view value, SimOptions& o);

// Integer flags share one shape: a range and the field it lands in.
template <typename T>
std::string setInt(std::string_view v, long lo, long hi, T& field) {
    // The message spells out the inclusive range, e.g. "expects a number from 0 to 65535"; the
    // conversion to T happens only after the range check.
    long n = 0;
    if (!parseInt(v, lo, hi, n)) {
        return "expects a number from " + std::to_string(lo) + " to " + std::to_string(hi);
    }
    field = T(n);
    return {};
}

// One table row per flag: takes_value false means the setter is called with an empty view; arg and
// help feed only simUsage.
struct Flag {
    const char* name;
    bool takes_value;
    Setter set;
    const char* arg;  // placeholder shown in the usage text
    const char* help;
};

// The order here is the order of the usage text; lookup is by exact name, so the names must stay
// distinct.
const Flag kFlags[] = {
    {"--bind", true,
     [](std::string_view v, SimOptions& o) {
         o.bind_address = std::string(v);
         return std::string();
     },
     "ADDR", "address to listen on (default 127.0.0.1)"},
    {"--port", true, [](std::string_view v, SimOptions& o) { return setInt(v, 0, 65535, o.port); },
     "N", "TCP port, 0 = any free one (default 5445)"},
    {"--max-channel", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 0, 255, o.max_channel); }, "N",
     "channels served, sent in the login reply (default 16)"},
    {"--device-type", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 0, 255, o.device_type); }, "N",
     "device type in the login reply (default 199)"},
    {"--oem-type", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 0, 255, o.oem_type); }, "N",
     "OEM type in the login reply (default 0)"},
    {"--user-rights", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 0, 255, o.user_rights); }, "N",
     "user rights in the login reply (default 0)"},
    {"--protocol-version", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 0, 999, o.protocol_version); }, "N",
     "protocol version announced (default 8)"},
    {"--no-get-parameter", false,
     [](std::string_view, SimOptions& o) {
         o.announce_get_parameter = false;
         return std::string();
     },
     "", "leave GET_PARAMETER out of the OPTIONS method list"},
    {"--user", true,
     [](std::string_view v, SimOptions& o) {
         o.user_id = std::string(v);
         return std::string();
     },
     "ID", "accept only this login ID (refusal -2)"},
    {"--password", true,
     [](std::string_view v, SimOptions& o) {
         o.password = std::string(v);
         return std::string();
     },
     "PW", "accept only this password (refusal -3)"},
    {"--login-result", true,
     [](std::string_view v, SimOptions& o) {
         int ch = 0;
         std::string_view rest;
         long result = 0;
         // "3=-2" stores -2 for channel 3; giving the same channel again overwrites the earlier
         // result.
         if (!splitChannel(v, ch, rest) || !parseInt(rest, -128, 127, result)) {
             return std::string("expects CH=RESULT, e.g. 3=-2");
         }
         o.login_result[ch] = int(result);
         return std::string();
     },
     "CH=R", "force login result R on channel CH (repeatable)"},
    {"--web-port", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 0, 65535, o.web_port); }, "N",
     "web port in the login reply (default 80)"},
    {"--ssl-port", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 0, 65535, o.secure_web_port); }, "N",
     "secure web port in the keep-alive status (default 443)"},
    {"--title", true,
     [](std::string_view v, SimOptions& o) {
         int ch = 0;
         std::string_view text;
         if (!splitChannel(v, ch, text)) return std::string("expects CH=TEXT");
         o.titles[ch] = std::string(text.substr(0, kTitleSize));
         return std::string();
     },
     "CH=TEXT", "camera title of channel CH, at most 50 bytes (repeatable)"},
    {"--keepalive-form", true,
     [](std::string_view v, SimOptions& o) {
         long n = 0;
         // The range check only rejects junk; the value must then equal one of the three block
         // lengths the protocol header defines.
         if (!parseInt(v, 0, 1000, n) ||
             (n != long(kKeepAliveLongForm) && n != long(kKeepAliveMidForm) &&
              n != long(kKeepAliveShortForm))) {
             return std::string("expects 112, 36 or 32");
         }
         o.keepalive_form = int(n);
         return std::string();
     },
     "N", "keep-alive reply length: 112, 36 or 32 (default 112)"},
    {"--codec", true,
     [](std::string_view v, SimOptions& o) {
         // Matching is exact and lower case: "H264" is rejected.
         if (v == "h264") {
             o.codec = VideoCodec::H264;
         } else if (v == "h265") {
             o.codec = VideoCodec::H265;
         } else {
             return std::string("expects h264 or h265");
         }
         return std::string();
     },
     "h264|h265", "video codec (default h264)"},
    {"--no-audio", false,
     [](std::string_view, SimOptions& o) {
         o.audio = false;
         return std::string();
     },
     "", "no audio stream (otherwise live sound comes with the video)"},
    {"--no-media", false,
     [](std::string_view, SimOptions& o) {
         o.media = false;
         return std::string();
     },
     "", "send replies only: no video, sound or sender reports"},
    {"--size", true, setSize, "WxH", "picture size (default 704x480)"},
    {"--fps", true, [](std::string_view v, SimOptions& o) { return setInt(v, 1, 240, o.fps); }, "N",
     "frames a second (default 30)"},
    {"--gop", true, [](std::string_view v, SimOptions& o) { return setInt(v, 1, 600, o.gop); }, "N",
     "frames from one key frame to the next (default 30)"},
    {"--bitrate", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 50, 50000, o.bitrate_kbps); }, "KBPS",
     "video bit rate in kbit/s (default 1000)"},
    {"--loop-frames", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 1, 3600, o.loop_frames); }, "N",
     "frames encoded and replayed in a loop (default one GOP)"},
    {"--payload-size", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 100, 65000, o.payload_size); }, "N",
     "RTP payload bytes before NAL units are fragmented (default 1400)"},
    {"--dvr-time", true,
     [](std::string_view v, SimOptions& o) {
         int64_t t = 0;
         if (!parseDvrTime(v, t)) return std::string("expects \"YYYY-MM-DD HH:MM:SS\" (UTC)");
         o.dvr_time = t;
         return std::string();
     },
     "TIME", "DVR clock at start, \"YYYY-MM-DD HH:MM:SS\" UTC (default: now)"},
    {"--queue-kib", true,
     [](std::string_view v, SimOptions& o) {
         long kib = 0;
         if (!parseInt(v, 16, 1 << 20, kib)) return std::string("expects 16 to 1048576");
         // 4096 KiB gives the 4 MiB default; the upper bound of 1048576 KiB is 1 GiB.
         o.media_queue_bytes = size_t(kib) * 1024;
         return std::string();
     },
     "N", "media queued per connection before packets are dropped (default 4096)"},
    {"--send-buffer", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 0, 64 << 20, o.send_buffer); },
     "BYTES", "kernel send buffer of each connection (default 0 = the system's)"},
    {"--dump-stream", true,
     [](std::string_view v, SimOptions& o) {
         o.dump_stream_path = std::string(v);
         return std::string();
     },
     "FILE", "write channel 0's picture loop to FILE as an elementary stream"},
    {"--seq-gap-every", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 1, 1 << 30, o.seq_gap_every); }, "N",
     "fault: leave out a video sequence number after every N packets"},
    {"--drop-after", true, setDropAfter, "S",
     "fault: close each connection S seconds after it opened"},
    {"--garbage-every", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 1, 1 << 30, o.garbage_every); }, "N",
     "fault: garbage bytes between media units after every N units"},
    {"--split-writes", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 0, 1 << 20, o.split_writes); }, "N",
     "write at most N bytes at a time (default 0 = no limit)"},
    {"--split-pause-ms", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 0, 1000, o.split_pause_ms); }, "MS",
     "pause between split writes (default 2)"},
    {"--silent", true,
     [](std::string_view v, SimOptions& o) { return addMethod(v, o.silent_methods); }, "METHOD",
     "never answer requests of METHOD (repeatable)"},
    {"--fault-connection", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 0, 4096, o.fault_connection); }, "K",
     "fault: the --fault-* flags hit only connection K, from 0 (default: every one)"},
    {"--fault-reset-on", true,
     [](std::string_view v, SimOptions& o) { return addMethod(v, o.reset_on); }, "METHOD",
     "fault: reset the connection when a METHOD request arrives (repeatable)"},
    {"--fault-cut-reply", true,
     [](std::string_view v, SimOptions& o) { return addMethod(v, o.cut_reply); }, "METHOD",
     "fault: send half the header of the METHOD reply, then close (repeatable)"},
    {"--fault-endless-header", true,
     [](std::string_view v, SimOptions& o) { return addMethod(v, o.endless_header); }, "METHOD",
     "fault: answer METHOD with a header that never ends, then go silent (repeatable)"},
    {"--fault-content-length", true,
     [](std::string_view v, SimOptions& o) {
         // "DESCRIBE=-1" stores "-1" under "DESCRIBE"; the method is upper-cased but the value is
         // kept verbatim and not checked as a number. An empty method, an empty value or more than
         // 64 bytes in all is rejected.
         size_t eq = v.find('=');
         if (eq == std::string_view::npos || eq == 0 || eq + 1 == v.size() || v.size() > 64) {
             return std::string("expects METHOD=VALUE, e.g. DESCRIBE=-1");
         }
         o.content_length[upper(v.substr(0, eq))] = std::string(v.substr(eq + 1));
         return std::string();
     },
     "M=VALUE", "fault: the reply to M says Content-Length VALUE; its body stays (repeatable)"},
    {"--fault-no-sdp", false,
     [](std::string_view, SimOptions& o) {
         o.no_sdp = true;
         return std::string();
     },
     "", "fault: answer DESCRIBE without a stream description"},
    {"--fault-sdp-controls", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 1, 64, o.sdp_controls); }, "N",
     "fault: the stream description carries N control lines"},
    {"--fault-sdp-bytes", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 1, 60000, o.sdp_bytes); }, "N",
     "fault: the stream description is padded to N bytes"},
    {"--fault-cut-frame", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 1, 1 << 30, o.cut_frame); }, "N",
     "fault: close in the middle of the Nth video packet"},
    {"--fault-no-marker", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 1, 1 << 30, o.no_marker); }, "N",
     "fault: N video packets in a row without marker bit, after the first 60"},
    {"--fault-tiny-packets", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 1, 1 << 30, o.tiny_every); }, "N",
     "fault: a 0-byte or (in turn) an 11-byte video packet before every Nth one"},
    {"--fault-mute-after", true,
     [](std::string_view v, SimOptions& o) { return setSeconds(v, o.mute_after); }, "S",
     "fault: S seconds after it opened, a connection sends nothing more but stays open"},
    {"--fault-no-keepalive-reply", false,
     [](std::string_view, SimOptions& o) {
         o.no_keepalive_reply = true;
         return std::string();
     },
     "", "fault: never answer keep-alive requests"},
    {"--transcript", true,
     [](std::string_view v, SimOptions& o) {
         o.transcript_path = std::string(v);
         return std::string();
     },
     "FILE", "write one line per request to FILE"},
    {"--frame-log", true,
     [](std::string_view v, SimOptions& o) {
         o.frame_log_path = std::string(v);
         return std::string();
     },
     "FILE", "a line \"CHANNEL RTP_TIMESTAMP MONO_NS\" per live video frame written"},
    {"--max-connections", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 1, 4096, o.max_connections); }, "N",
     "close connections beyond N open ones (default 64)"},
    {"--backup-no-data", true,
     [](std::string_view v, SimOptions& o) {
         long ch = 0;
         if (!parseInt(v, 0, 255, ch)) return std::string("expects a channel number from 0");
         o.backup_no_data.insert(int(ch));
         return std::string();
     },
     "CH", "channel CH has no recording to back up (repeatable)"},
    {"--login-pace", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 0, 60000, o.login_pace_ms); }, "MS",
     "answer the logins of all connections one after another, MS apart (default 0)"},
    {"--backup-no-audio", true,
     [](std::string_view v, SimOptions& o) {
         long ch = 0;
         if (!parseInt(v, 0, 255, ch)) return std::string("expects a channel number from 0");
         o.backup_no_audio.insert(int(ch));
         return std::string();
     },
     "CH", "channel CH was recorded without sound (repeatable)"},
    {"--recorded-day", true,
     [](std::string_view v, SimOptions& o) {
         // A day is its 00:00:00; any other time of day names a moment, not a day.
         int64_t t = 0;
         // Appending midnight means only a bare date fits the shape check; a plain count of
         // seconds also fails, because the suffix spoils the whole-text integer parse.
         if (!parseDvrTime(std::string(v) + " 00:00:00", t))
             return std::string("expects a date YYYY-MM-DD");
         o.recorded_days.insert(t);
         return std::string();
     },
     "DATE", "every channel holds recordings on DATE, YYYY-MM-DD (repeatable)"},
    {"--dls", true,
     [](std::string_view v, SimOptions& o) {
         // Each side may be plain seconds or a date and time; equal ends pass, and parseDvrTime's
         // INT32_MAX cap lets both narrow to int32_t.
         size_t comma = v.find(',');
         int64_t b = 0, e = 0;
         if (comma == std::string_view::npos || !parseDvrTime(v.substr(0, comma), b) ||
             !parseDvrTime(v.substr(comma + 1), e) || e < b) {
             return std::string("expects BEGIN,END (DVR times, BEGIN not after END)");
         }
         o.dls_begin = int32_t(b);
         o.dls_end = int32_t(e);
         return std::string();
     },
     "B,E", "daylight-saving window every time line reports (default 0,0)"},
    {"--backup-stop-after", true,
     [](std::string_view v, SimOptions& o) {
         return setInt(v, 0, 86400, o.backup_stop_after_seconds);
     },
     "SECONDS",
     "a backup stream sends this many seconds of recording and then nothing more, while the "
     "connection stays up (default 0 = the whole range)"},
    {"--backup-pace", true,
     [](std::string_view v, SimOptions& o) { return setInt(v, 0, 10000, o.backup_pace_percent); },
     "PERCENT", "backup speed in percent of real time (default 0 = as fast as the client reads)"},
};

}  // namespace

// A plain count of seconds is tried first, 0 to INT32_MAX, so "86400" is one day after 1970 and
// needs no date shape.
bool parseDvrTime(std::string_view text, int64_t& seconds) {
    long plain = 0;
    if (parseInt(text, 0, INT32_MAX, plain)) {
        seconds = plain;
        return true;
    }
    // YYYY-MM-DD HH:MM:SS
    constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != kShape.size()) return false;
    // In the shape, 'd' needs a digit, the blank accepts a space or 'T', and every other character
    // must match literally.
    for (size_t i = 0; i < kShape.size(); ++i) {
        const char c = text[i];
        const bool ok = kShape[i] == 'd'   ? c >= '0' && c <= '9'
                        : kShape[i] == ' ' ? c == ' ' || c == 'T'
                                           : c == kShape[i];
        if (!ok) return false;
    }
    // The shape check has already made every field all digits, so this parse cannot fail; 9999
    // covers a four-digit year.
    auto field = [&](size_t at, size_t n) {
        long v = 0;
        parseInt(text.substr(at, n), 0, 9999, v);
        return int(v);
    };
    // std::tm counts years from 1900 and months from 0, hence the offsets.
    std::tm tm{};
    tm.tm_year = field(0, 4) - 1900;
    tm.tm_mon = field(5, 2) - 1;
    tm.tm_mday = field(8, 2);
    tm.tm_hour = field(11, 2);
    tm.tm_min = field(14, 2);
    tm.tm_sec = field(17, 2);
    // timegm normalises tm in place, so a copy of the asked fields is kept for the comparison that
    // follows.
    const std::tm asked = tm;
    const time_t t = timegm(&tm);
    // timegm() rolls 30 February over into March: such a date was never valid.
    if (tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday ||
        tm.tm_hour != asked.tm_hour || tm.tm_min != asked.tm_min || tm.tm_sec != asked.tm_sec ||
        t < 0 || t > INT32_MAX) {
        // Besides impossible days, this rejects rolled-over times such as hour 24 or second 60,
        // and any moment before 1970 or past INT32_MAX seconds.
        return false;
    }
    seconds = int64_t(t);
    return true;
}

// Flags apply in order straight into `options`, so a failure or --help leaves the flags before it
// already applied; a repeated flag's last value wins for plain fields.
ParseOutcome parseSimOptions(int argc, const char* const* argv, SimOptions& options) {
    ParseOutcome outcome;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            outcome.help = true;
            return outcome;
        }
        // Both "--flag value" and "--flag=value".
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        // Only "--" arguments split at '=': "--title=3=Cam" gives name "--title" and value
        // "3=Cam", while "-h=x" stays whole and is reported unknown.
        if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        const Flag* flag = nullptr;
        for (const Flag& f : kFlags) {
            if (name == f.name) flag = &f;
        }
        if (!flag) {
            // A lone "-" counts as an unexpected argument; an unknown "--bogus=1" is reported by
            // its name "--bogus".
            const bool option = arg.size() > 1 && arg[0] == '-';
            outcome.error = std::string(option ? "unknown option '" : "unexpected argument '") +
                            std::string(option ? name : arg) + "'";
            return outcome;
        }
        std::string_view value;
        if (flag->takes_value) {
            if (inline_value) {
                value = *inline_value;
            } else if (i + 1 < argc) {
                // The next argument is taken even when it starts with "-": "--user --port" sets
                // the user ID to "--port".
                value = argv[++i];
            } else {
                outcome.error = std::string(flag->name) + " needs a value (" + flag->arg + ")";
                return outcome;
            }
        } else if (inline_value) {
            // Flags without a value reject the inline form, e.g. "--no-audio=1".
            outcome.error = std::string(flag->name) + " takes no value";
            return outcome;
        }
        if (std::string err = flag->set(value, options); !err.empty()) {
            // Gives messages such as "--port expects a number from 0 to 65535, not '70000'".
            outcome.error =
                std::string(flag->name) + " " + err + ", not '" + std::string(value) + "'";
            return outcome;
        }
    }
    outcome.ok = true;
    return outcome;
}

namespace {

// Help text starts at column 26 and lines wrap before column 80.
constexpr size_t kUsageWidth = 79, kHelpColumn = 26;

// "  --port N" and its help from column kHelpColumn on, words wrapped at kUsageWidth; a lead
// that reaches the column gets its help on the next line.
void addOptionLine(std::string& out, const std::string& lead, std::string_view help) {
    std::string line = "  " + lead;
    // A lead of 25 characters or more (indent included) would leave fewer than two spaces before
    // the help, so it gets its own line; "  --fault-content-length M=VALUE" is one such lead.
    if (line.size() + 2 > kHelpColumn) {
        out += line + "\n";
        line.clear();
    }
    // Pads to the help column, from either the short lead or the empty line left after a flush.
    line.resize(kHelpColumn, ' ');
    bool first = true;
    while (!help.empty()) {
        const size_t end = std::min(help.find(' '), help.size());
        const std::string_view word = help.substr(0, end);
        // The first word on a line is always placed, even when it alone runs past the width, so a
        // long word cannot loop forever.
        if (!first && line.size() + 1 + word.size() > kUsageWidth) {
            out += line + "\n";
            line.assign(kHelpColumn, ' ');
            first = true;
        }
        line += std::string(first ? "" : " ") + std::string(word);
        first = false;
        // Drops the word and the space after it; the min keeps the last word, which has no space,
        // from overrunning.
        help.remove_prefix(std::min(end + 1, help.size()));
    }
    out += line + "\n";
}

}  // namespace

const char* simUsage() {
    // Built once on first call as a function-local static, so the returned pointer stays valid for
    // the rest of the program.
    static const std::string text = [] {
        std::string t =
            "Usage: zaq-dvr-sim [OPTION]...\n"
            "\n"
            "A simulated DVR for demos, scripted tests and benchmarks: live video and sound,\n"
            "playback and backups of synthetic cameras, and faults on demand. Prints\n"
            "\"zaq-dvr-sim listening on ADDR:PORT\" once it accepts connections and runs until\n"
            "SIGINT or SIGTERM. Values may also be given as --option=VALUE.\n"
            "\n"
            "Options:\n";
        for (const Flag& f : kFlags)
            addOptionLine(t, std::string(f.name) + (*f.arg ? " " : "") + f.arg, f.help);
        // --help is caught before the table lookup, so it is not in kFlags and is added by hand
        // here.
        addOptionLine(t, "-h, --help", "print this help and exit");
        t += "\n"
             "Exit status: 0 after SIGINT or SIGTERM, 1 when it cannot listen or make its\n"
             "pictures, 2 for bad arguments.\n";
        return t;
    }();
    return text.c_str();
}

}  // namespace zaq::sim
