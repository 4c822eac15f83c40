/*
 * Turns each unit a client sends into a reply and a transcript record. handle() records the unit
 * and takes channel and kind from the URL. It then applies the reset and silence faults, finds the
 * handler in kMethods and reshapes the reply with the reply faults. Handlers read and update
 * state_ and the two track fields. publishWants() copies them into the StreamWants the media
 * threads read, and GET_PARAMETER bodies go to answerCommand with the session's age in seconds.
 */
#include "sim/dvr_session.h"

#include <charconv>
#include <cstdio>

#include "sim/command_block.h"
#include "sim/rtsp_message.h"
#include "sim/sdp.h"
#include "sim/sim_protocol.h"

namespace zaq::sim {

namespace {

// Values echoed from the client lose their control characters, so a reply line stays one line.
std::string printable(std::string_view value) {
    // The value is cut to 256 characters before cleaning, so a 300-byte Transport value echoes
    // only its first 256 bytes.
    std::string out(value.substr(0, 256));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return out;
}

// Gives -1 when the field is missing or isDecimal rejects it; the transcript record then keeps -1.
int64_t cseqNumber(std::optional<std::string_view> value) {
    int64_t n = -1;
    if (!value || !isDecimal(*value, 18)) return -1;
    std::from_chars(value->data(), value->data() + value->size(), n);
    return n;
}

// The first number of "interleaved=a-b" in a Transport value, or -1.
int interleavedChannel(std::string_view transport) {
    constexpr std::string_view kKey = "interleaved=";
    // For "RTP/AVP/TCP;interleaved=2-3", from_chars stops at '-' and gives 2; "interleaved=x"
    // fails to parse and "interleaved=300" is out of 0..255, so both give -1.
    size_t at = transport.find(kKey);
    if (at == std::string_view::npos) return -1;
    int channel = -1;
    std::string_view rest = transport.substr(at + kKey.size());
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), channel);
    return ec == std::errc() && channel >= 0 && channel <= 255 ? channel : -1;
}

// A keep-alive: GET_PARAMETER without a block, or with the keep-alive command.
bool isKeepAlive(std::string_view method, const std::vector<uint8_t>& body) {
    if (method != "GET_PARAMETER") return false;
    // A non-empty body counts only when it carries the block magic and its code byte is the
    // keep-alive command.
    BlockView block{body.data(), body.size()};
    return body.empty() || (block.hasMagic() && block.byte(kBlockCodeAt) == kAskKeepAlive);
}

// Bytes of the header that never ends: beyond any buffer a client keeps for one reply.
constexpr size_t kEndlessHeaderBytes = 1u << 20;

// Filler lines of 112 bytes are added until the text reaches 1 MiB; no blank line ever follows, so
// the header never ends. The CSeq is echoed raw here because handle() keeps it only when it is all
// digits.
std::vector<uint8_t> endlessHeader(std::optional<std::string_view> cseq) {
    std::string text = "RTSP/1.0 200 OK\r\n";
    if (cseq) text += "CSeq: " + std::string(*cseq) + "\r\n";
    const std::string filler = "X-Filler: " + std::string(100, 'x') + "\r\n";
    while (text.size() < kEndlessHeaderBytes)
        text += filler;
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

// handle() scans every entry; any method not listed here gets 501 Not Implemented.
const DvrSession::MethodEntry DvrSession::kMethods[] = {
    {"OPTIONS", &DvrSession::onOptions},
    {"DESCRIBE", &DvrSession::onDescribe},
    {"SETUP", &DvrSession::onSetup},
    {"PLAY", &DvrSession::onPlay},
    {"GET_PARAMETER", &DvrSession::onGetParameter},
};

DvrSession::DvrSession(const SimOptions& options, int index, StreamWants* wants)
    : options_(options), wants_(wants), opened_(std::chrono::steady_clock::now()) {
    state_.index = index;
    // Connection 0 hands out 5445001, connection 1 hands out 5445002.
    state_.session_id = kSessionBase + uint32_t(index) + 1;
}

DvrSession::Outcome DvrSession::handle(const InboundUnit& unit) {
    Outcome out;
    out.record.connection = state_.index;

    // Interleaved units do not count as requests and never get a reply, because out.reply stays
    // empty.
    if (unit.kind == InboundUnit::Kind::Interleaved) {
        // Keep-alive frames and anything else a client interleaves: recorded, never answered.
        out.record.channel = state_.channel;
        out.record.method = "$";
        out.record.block = unit.body;
        return out;
    }

    // Counted before parsing, so malformed request lines count too.
    state_.requests++;
    const RequestLine line = parseRequestLine(unit.header);
    Request req{unit.header, unit.body, headerField(unit.header, "CSeq")};
    // A CSeq that is not a plain number is dropped, so neither the reply nor the record carries
    // it.
    if (req.cseq && !isDecimal(*req.cseq, 10)) req.cseq.reset();

    if (line.valid) {
        RtspUrl url = parseRtspUrl(line.url);
        // A later URL without a channel or kind keeps the earlier one.
        if (url.kind >= 0) state_.kind = url.kind;
        if (url.channel >= 0) state_.channel = url.channel;
    }
    out.record.channel = state_.channel;
    out.record.method = line.method;
    out.record.cseq = cseqNumber(req.cseq);
    out.record.header = unit.header;
    if (line.method == "GET_PARAMETER") out.record.block = unit.body;

    // Reset is checked before silence, so a method listed under both resets the connection. Silent
    // methods hold on every connection, not only the faulty one.
    if (faulty() && options_.reset_on.count(line.method)) {
        out.then = Then::Reset;
        return out;
    }
    if (options_.silent_methods.count(line.method)) return out;
    if (faulty() && options_.no_keepalive_reply && isKeepAlive(line.method, unit.body)) return out;

    // A malformed line gets 400 and skips the reply faults below.
    if (!line.valid) {
        out.reply = ReplyBuilder(400, "Bad Request", req.cseq).finish();
    } else {
        Handler handler = nullptr;
        for (const MethodEntry& m : kMethods) {
            if (line.method == m.method) handler = m.handler;
        }
        out.reply = handler ? (this->*handler)(req)
                            : ReplyBuilder(501, "Not Implemented", req.cseq).finish();
    }
    if (faulty() && line.valid) applyReplyFaults(line.method, req, out);
    // Set from the final reply, after the faults, so a fault that empties nothing still counts as
    // answered.
    out.record.answered = !out.reply.empty();
    return out;
}

bool DvrSession::faulty() const {
    // A negative fault_connection hits every connection; otherwise only the one with that index.
    return options_.fault_connection < 0 || options_.fault_connection == state_.index;
}

void DvrSession::applyReplyFaults(const std::string& method, const Request& req,
                                  Outcome& out) const {
    if (out.reply.empty()) return;
    // Content-Length is rewritten first; an endless header then replaces the whole reply, so the
    // rewrite only survives alone or under the cut.
    if (auto it = options_.content_length.find(method); it != options_.content_length.end()) {
        out.reply = withContentLength(out.reply, it->second);
    }
    // Endless wins over cut when both name the method.
    if (options_.endless_header.count(method)) {
        out.reply = endlessHeader(req.cseq);
        out.then = Then::Mute;
    } else if (options_.cut_reply.count(method)) {
        const std::string_view text(reinterpret_cast<const char*>(out.reply.data()),
                                    out.reply.size());
        const size_t end = text.find("\r\n\r\n");
        // Half of the bytes before the blank line are kept: a header of 80 bytes before "\r\n\r\n"
        // sends its first 40, then closes. Without a blank line, half the whole reply is kept.
        out.reply.resize((end == std::string_view::npos ? text.size() : end) / 2);
        out.then = Then::Close;
    }
}

std::vector<uint8_t> DvrSession::onOptions(const Request& req) {
    // The client looks for the version only after the first "GET_PARAMETER", so the
    // User-Agent line must follow the method list.
    char agent[32];
    // Version 7 gives "ZAQC-007"; snprintf truncates at 31 characters.
    std::snprintf(agent, sizeof agent, "ZAQC-%03d", options_.protocol_version);
    // GET_PARAMETER stays answerable even when it is left out of Public, because kMethods still
    // lists it.
    return ReplyBuilder(200, "OK", req.cseq)
        .line("Public", options_.announce_get_parameter
                            ? "OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER"
                            : "OPTIONS, DESCRIBE, SETUP, PLAY")
        .line("User-Agent", agent)
        .finish();
}

std::vector<uint8_t> DvrSession::onDescribe(const Request& req) {
    std::string sdp = describeStreams(options_, state_.session_id, state_.channel);
    if (faulty()) {
        // No body and no Content-Type at all.
        if (options_.no_sdp) return ReplyBuilder(200, "OK", req.cseq).finish();
        sdp = reshapeDescription(std::move(sdp), options_.sdp_controls, options_.sdp_bytes);
    }
    return ReplyBuilder(200, "OK", req.cseq)
        .line("Content-Type", "application/sdp")
        .finish(std::vector<uint8_t>(sdp.begin(), sdp.end()));
}

std::vector<uint8_t> DvrSession::onSetup(const Request& req) {
    state_.setups++;
    RequestLine line = parseRequestLine(req.header);
    std::string control = parseRtspUrl(line.url).control;
    auto transport = headerField(req.header, "Transport");
    int track = transport ? interleavedChannel(*transport) : -1;
    // "audio" anywhere in the control picks the audio track, and this check comes before the
    // extra-control test. A missing interleaved channel defaults to 2 for audio and 0 for video.
    // Any other control, an empty one included, counts as video.
    if (control.find("audio") != std::string::npos) {
        audio_track_ = track >= 0 ? track : 2;
    } else if (control.rfind(kExtraControl, 0) == 0) {
        // A control of no stream this DVR sends: answered, nothing set up.
    } else {
        video_track_ = track >= 0 ? track : 0;
    }
    ReplyBuilder reply(200, "OK", req.cseq);
    // SETUP always gives out this connection's own number, unlike PLAY and GET_PARAMETER, which
    // echo the client's.
    reply.line("Session", std::to_string(state_.session_id));
    if (transport) reply.line("Transport", printable(*transport));
    return reply.finish();
}

std::vector<uint8_t> DvrSession::onPlay(const Request& req) {
    // Set on any PLAY, even one without a SETUP; nothing shown here clears it.
    state_.playing = true;
    auto range = headerField(req.header, "Range");
    return ReplyBuilder(200, "OK", req.cseq)
        .line("Session", sessionValue(req))
        .line("Range", range ? printable(*range) : "npt=0.000-")
        .finish();
}

std::vector<uint8_t> DvrSession::onGetParameter(const Request& req) {
    ReplyBuilder reply(200, "OK", req.cseq);
    std::vector<uint8_t> block;
    if (!req.body.empty()) {
        // The age is in whole seconds since construction, truncated by duration_cast.
        auto age = std::chrono::steady_clock::now() - opened_;
        CommandContext ctx{options_, state_,
                           std::chrono::duration_cast<std::chrono::seconds>(age).count()};
        block = answerCommand(ctx, BlockView{req.body.data(), req.body.size()});
    }
    // A keep-alive without block, or a command this DVR does not know: no body.
    if (block.empty()) return reply.line("Session", sessionValue(req)).finish();
    return reply.line("Content-Type", "text/parameters")
        .line("Session", sessionValue(req))
        .finish(block);
}

std::string DvrSession::sessionValue(const Request& req) const {
    auto sent = headerField(req.header, "Session");
    // "Session: abc" fails the check, so connection 0 answers 5445001.
    if (sent && isDecimal(*sent, 10)) return std::string(*sent);
    return std::to_string(state_.session_id);
}

void DvrSession::publishWants() {
    // With no StreamWants given, nothing is published.
    if (!wants_) return;
    wants_->channel = state_.channel;
    wants_->kind = state_.kind;
    wants_->video_track = video_track_;
    wants_->audio_track = audio_track_;
    wants_->playing = state_.playing;
    wants_->video = state_.video;
    wants_->audio = state_.audio;
    wants_->audio_requests = state_.audio_requests;
    wants_->backup_begin = state_.backup_begin;
    wants_->backup_end = state_.backup_end;
    wants_->backup_cmd = state_.backup_cmd;
    wants_->backup_requests = state_.backup_requests;
    wants_->search_cmd = state_.search_cmd;
    wants_->search_begin = state_.search_begin;
    wants_->search_jumps = state_.search_jumps;
    wants_->search_jump_to = state_.search_jump_to;
    wants_->search_steps = state_.search_steps;
    wants_->search_requests = state_.search_requests;
}

}  // namespace zaq::sim
