// Byte layouts of the simulated DVR's replies, read over raw TCP: the offsets, lengths and line
// orders the client relies on.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/dvr_sim.h"
#include "test_sim_client.h"

namespace zaq::sim {
namespace {

using simtest::commandRequest;
using simtest::loginPayload;
using simtest::RawClient;
using simtest::RawReply;
using simtest::rtspRequest;

// Each start() replaces sim_ with a new simulator on port 0, so the system picks a free port,
// which is read back through sim_->port(); tests that start several times stop the old one first.
class SimProtocolTest : public ::testing::Test {
  protected:
    // The options are taken by value and port and media are overwritten, so whatever a test puts
    // in these two is ignored.
    void start(SimOptions options = {}) {
        options.port = 0;
        options.media = false;  // replies only: no pictures to encode
        sim_ = std::make_unique<DvrSim>(std::move(options));
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;
    }

    // Sends one request on a fresh connection and returns its reply.
    RawReply askOnce(const std::vector<uint8_t>& request) {
        // A fresh RawClient per call, so every askOnce counts as its own connection in
        // sim_->connections().
        RawClient c(sim_->port());
        EXPECT_TRUE(c.connected());
        c.send(request);
        auto reply = c.readReply();
        EXPECT_TRUE(reply.has_value());
        // With no reply an empty RawReply comes back, so the checks after it fail on empty fields
        // instead of reading an absent value.
        return reply.value_or(RawReply{});
    }
    RawReply askOnce(const std::string& request) {
        return askOnce(std::vector<uint8_t>(request.begin(), request.end()));
    }

    std::unique_ptr<DvrSim> sim_;
};

// Every "control:" value of a description, in order, as the client's receive loop takes them.
std::vector<std::string> controls(const std::vector<uint8_t>& body) {
    std::string text(body.begin(), body.end());
    std::vector<std::string> out;
    // Each search starts one past the last hit, and a value runs from after the 8-character
    // "control:" to the next CR or LF: "a=control:video\r\n" gives "video"; with no line end it
    // runs to the end of the body.
    for (size_t at = text.find("control:"); at != std::string::npos;
         at = text.find("control:", at + 1)) {
        size_t from = at + 8;
        out.push_back(text.substr(from, text.find_first_of("\r\n", from) - from));
    }
    return out;
}

// Each case starts its own simulator and asks OPTIONS once: the User-Agent line carries
// protocol_version padded to three digits, 8 giving 008 and 5 giving 005, and GET_PARAMETER
// appears in the method list only when announced.
TEST_F(SimProtocolTest, OptionsPutsTheVersionAfterTheMethodList) {
    struct Case {
        bool announce;
        int version;
        const char* agent;
    };
    for (const Case& c :
         {Case{true, 8, "User-Agent: ZAQC-008"}, Case{false, 5, "User-Agent: ZAQC-005"}}) {
        SCOPED_TRACE(c.agent);
        SimOptions o;
        o.announce_get_parameter = c.announce;
        o.protocol_version = c.version;
        start(std::move(o));
        // CSeq 65537 is above 16 bits, so the echoed line shows the number passed through whole.
        RawReply r = askOnce(rtspRequest("OPTIONS", "rtsp://127.0.0.1", 65537));
        EXPECT_TRUE(r.header.starts_with("RTSP/1.0 200 OK\r\nCSeq: 65537\r\n")) << r.header;
        size_t get_parameter = r.header.find("GET_PARAMETER");
        size_t agent = r.header.find(c.agent);
        ASSERT_NE(agent, std::string::npos) << r.header;
        if (c.announce) {
            ASSERT_NE(get_parameter, std::string::npos);
            EXPECT_LT(get_parameter, agent);  // the client searches from GET_PARAMETER on
        } else {
            EXPECT_EQ(get_parameter, std::string::npos);
        }
        EXPECT_TRUE(r.body.empty());
        // Stopped before the next case's start() replaces it.
        sim_->stop();
    }
}

// Payload type 96 stands for H.264 and 98 for H.265; the controls come back in stream order, video
// before audio, and the audio one only when audio is on.
TEST_F(SimProtocolTest, DescribeNamesOneControlPerStream) {
    struct Case {
        VideoCodec codec;
        bool audio;
        const char* video_line;
        std::vector<std::string> controls;
    };
    const Case cases[] = {
        {VideoCodec::H264, true, "m=video 0 RTP/AVP 96", {"video", "audio"}},
        {VideoCodec::H265, true, "m=video 0 RTP/AVP 98", {"video", "audio"}},
        {VideoCodec::H264, false, "m=video 0 RTP/AVP 96", {"video"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.video_line + std::string(c.audio ? " with audio" : ""));
        SimOptions o;
        o.codec = c.codec;
        o.audio = c.audio;
        start(std::move(o));
        RawReply r = askOnce(rtspRequest("DESCRIBE", "rtsp://127.0.0.1/Live/Channel=3", 2,
                                         "Accept: application/sdp\r\n"));
        EXPECT_EQ(r.field("Content-Type"), "application/sdp");
        ASSERT_FALSE(r.body.empty());
        EXPECT_LT(r.body.size(), 1024u);  // the client's description area
        std::string sdp(r.body.begin(), r.body.end());
        EXPECT_NE(sdp.find(c.video_line), std::string::npos) << sdp;
        EXPECT_EQ(sdp.find("m=audio") != std::string::npos, c.audio);
        EXPECT_EQ(controls(r.body), c.controls);
        sim_->stop();
    }
}

// SETUP, PLAY and GET_PARAMETER go over one connection; SETUP's Session must be all digits and
// above zero, and its Transport line comes back exactly as asked.
TEST_F(SimProtocolTest, SetupPlayAndPlainGetParameterCarryTheirLines) {
    start();
    RawClient c(sim_->port());
    c.send(rtspRequest("SETUP", "rtsp://127.0.0.1:5445/video", 3,
                       "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    auto setup = c.readReply();
    ASSERT_TRUE(setup);
    auto session = setup->field("Session");
    ASSERT_TRUE(session);
    EXPECT_GT(std::atoi(session->c_str()), 0);
    EXPECT_EQ(session->find_first_not_of("0123456789"), std::string::npos) << *session;
    EXPECT_EQ(setup->field("Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");

    // Later requests carry slot 0's session number, whichever connection they go to.
    c.send(rtspRequest("PLAY", "rtsp://127.0.0.1/Live/Channel=0", 4,
                       "Session: 42\r\nRange: npt=0.000-\r\n"));
    auto play = c.readReply();
    ASSERT_TRUE(play);
    EXPECT_TRUE(play->header.starts_with("RTSP/1.0 200 OK\r\nCSeq: 4\r\n"));
    // The Session sent is echoed as given, 42 here, not replaced by the number SETUP handed out.
    EXPECT_EQ(play->field("Session"), "42");
    EXPECT_EQ(play->field("Range"), "npt=0.000-");

    c.send(rtspRequest("GET_PARAMETER", "rtsp://127.0.0.1/Live/Channel=0", 5, "Session: 42\r\n"));
    auto keepalive = c.readReply();
    ASSERT_TRUE(keepalive);
    EXPECT_EQ(keepalive->field("Session"), "42");
    // A plain keepalive gets its Session line but no Content-Length and no body.
    EXPECT_FALSE(keepalive->field("Content-Length"));
    EXPECT_TRUE(keepalive->body.empty());
}

// The login reply body is a little-endian record whose Content-Length equals the body size: bytes
// 4..7 repeat that size, 8 is the reply code, 12..15 echo the session number, 16 holds the result,
// 17..20 the options set here, and 22..23 the web port.
TEST_F(SimProtocolTest, LoginReplyFieldsAtTheirOffsets) {
    SimOptions o;
    o.device_type = 201;
    o.oem_type = 3;
    o.max_channel = 9;
    o.user_rights = 7;
    o.web_port = 8080;
    start(std::move(o));
    // Arguments are channel, CSeq, ask code, payload and session number, in the order the other
    // tests use too.
    RawReply r = askOnce(commandRequest(0, 4, 16, loginPayload("usher", "7394"), 777));
    EXPECT_EQ(r.field("Content-Type"), "text/parameters");
    ASSERT_GE(r.body.size(), 24u);
    EXPECT_EQ(r.field("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(std::string(r.body.begin(), r.body.begin() + 4), "ZAQC");
    EXPECT_EQ(r.le32(4), r.body.size());
    EXPECT_EQ(r.at(8), 17);  // REPLY_LOGIN
    EXPECT_EQ(r.at(9), 1);
    EXPECT_EQ(r.at(10), 8);  // protocol version
    EXPECT_EQ(r.at(11), 0);
    EXPECT_EQ(r.le32(12), 777u);  // the session number sent
    EXPECT_EQ(r.at(16), 0);       // accepted
    EXPECT_EQ(r.at(17), 201);
    EXPECT_EQ(r.at(18), 3);
    EXPECT_EQ(r.at(19), 9);
    EXPECT_EQ(r.at(20), 7);
    EXPECT_EQ(r.le16(22), 8080);
}

// The configured ID has 22 characters but the login field holds 20, so the full 20-byte prefix
// matches and a shorter one does not; a wrong ID gives -2 before the password is looked at, a
// wrong password gives -3, and channels in login_result get their forced result whatever was sent.
TEST_F(SimProtocolTest, LoginResultFromCredentialsAndForcedPerChannel) {
    SimOptions o;
    o.user_id.emplace("administrator-of-dvr-7");  // 22 characters: only the first 20 travel
    o.password.emplace("1234");
    o.login_result = {{3, -2}, {4, -7}, {5, 0}};
    start(std::move(o));
    struct Case {
        int channel;
        const char* id;
        const char* password;
        int result;
    };
    const Case cases[] = {
        {0, "administrator-of-dvr", "1234", 0},  // 20 bytes, no terminator
        {0, "administrator-of-dv", "1234", -2},  // a prefix is not the ID
        {0, "administrator-of-dvr", "4321", -3},
        {0, "guest", "4321", -2},                 // the ID is checked first
        {3, "administrator-of-dvr", "1234", -2},  // forced
        {4, "administrator-of-dvr", "1234", -7},
        {5, "guest", "0000", 0},  // forced success overrides the check
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channel) + " " + c.id + "/" + c.password);
        // Byte 19, the channel count, is 16 on success and 0 on a refusal.
        RawReply r = askOnce(commandRequest(c.channel, 4, 16, loginPayload(c.id, c.password)));
        EXPECT_EQ(r.at(8), 17);
        EXPECT_EQ(int8_t(r.at(16)), c.result);
        // A refusal tells nothing about the DVR.
        EXPECT_EQ(r.at(19), c.result < 0 ? 0 : 16);
    }
}

// The keepalive body is exactly keepalive_form bytes, with the same count at 4..7; only the
// 112-byte form carries the status record, whose SSL port is big-endian: 8443 is 0x20FB, so byte
// 37 holds 32, byte 38 holds 251, and 32 * 256 + 251 gives 8443 back.
TEST_F(SimProtocolTest, KeepAliveFormsAndTheSecurePort) {
    struct Case {
        int form;
        uint16_t ssl_port;
    };
    for (const Case& c : {Case{112, 443}, Case{112, 8443}, Case{36, 443}, Case{32, 443}}) {
        SCOPED_TRACE(std::to_string(c.form) + " " + std::to_string(c.ssl_port));
        SimOptions o;
        o.keepalive_form = c.form;
        o.secure_web_port = c.ssl_port;
        start(std::move(o));
        RawReply r = askOnce(commandRequest(0, 9, 19));
        ASSERT_EQ(r.body.size(), size_t(c.form));
        EXPECT_EQ(r.le32(4), uint32_t(c.form));
        EXPECT_EQ(r.at(8), 20);  // REPLY_KEEPALIVE
        EXPECT_EQ(r.at(16), 0);
        if (c.form == 112) {
            // Status record at 20..39: sslHigh is byte 37, sslLow byte 38.
            EXPECT_EQ(r.at(37) * 256 + r.at(38), c.ssl_port);
            // Everything after the status record stays zero.
            for (size_t i = 40; i < 112; ++i)
                ASSERT_EQ(r.at(i), 0) << i;
        }
        sim_->stop();
    }
}

// On one connection to channel 1, asks 22 and 49 switch video and audio, then ask 19 reads the
// keepalive, so its status record shows this connection's own flags.
TEST_F(SimProtocolTest, KeepAliveStatusRecordCarriesTheConnectionsFlags) {
    start();
    struct Case {
        bool video, audio;
    };
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.video ? "video" : "") + (c.audio ? "audio" : ""));
        RawClient client(sim_->port());
        client.send(commandRequest(1, 1, 22, {uint8_t(c.video), 0, 0, 0}));  // live video
        ASSERT_TRUE(client.readReply());
        client.send(commandRequest(1, 2, 49, {uint8_t(c.audio), 0, 0, 0}));  // audio
        ASSERT_TRUE(client.readReply());
        client.send(commandRequest(1, 3, 19));
        auto r = client.readReply();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->body.size(), 112u);
        // Status record at 20: live time (seconds open), then video, select, sensor, motion,
        // audio, alarm, record, covert, then HDD space; no other flag is ever set.
        EXPECT_LT(r->le32(20), 60u);
        // Bytes 24..31 are one flag byte each; only video at 24 and audio at 28 may be 1, and HDD
        // space at 32 stays zero.
        for (size_t at = 24; at < 32; ++at) {
            const bool set = (at == 24 && c.video) || (at == 28 && c.audio);
            EXPECT_EQ(r->at(at), set ? 1 : 0) << at;
        }
        EXPECT_EQ(r->le32(32), 0u);
    }
}

// Little-endian bytes of `v` appended to `out`.
void appendLE32(std::vector<uint8_t>& out, uint32_t v) {
    // Lowest byte first: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> le32Payload(uint32_t v) {
    std::vector<uint8_t> out;
    appendLE32(out, v);
    return out;
}

// The recorded days lie on the day before the month, the tenth and the thirty-first; the month
// reply's word at 20 sets bit n for day n+1 of the asked month only, so the day outside it is left
// out.
TEST_F(SimProtocolTest, RecordedDaysOfAMonthAndTheTimeLineOfADay) {
    constexpr uint32_t kMarch1 = 1709251200;  // 2024-03-01 00:00, DVR time
    constexpr uint32_t kDay = 86400;
    SimOptions o;
    o.recorded_days = {kMarch1 - kDay, kMarch1 + 9 * kDay, kMarch1 + 30 * kDay};  // Feb 29 too
    o.dls_begin = 1711846800;
    o.dls_end = 1729994400;
    start(std::move(o));

    RawReply month = askOnce(commandRequest(0, 1, 33, le32Payload(kMarch1)));
    ASSERT_EQ(month.body.size(), 24u);
    EXPECT_EQ(month.at(8), 34);
    EXPECT_EQ(month.at(16), 0);
    EXPECT_EQ(month.le32(20), (1u << 9) | (1u << 30));  // March 10 and 31; not February's day

    struct Case {
        const char* name;
        uint32_t day;
        bool recorded;
    };
    const Case cases[] = {
        {"a recorded day, asked at its start", kMarch1 + 9 * kDay, true},
        {"a recorded day, asked in its afternoon", kMarch1 + 9 * kDay + 15 * 3600, true},
        {"the next day", kMarch1 + 10 * kDay, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The day reply carries the DLS pair at 20 and 24 and a 750-byte time line at 28..777, all
        // ones for a recorded day and all zeros otherwise; any time inside the day counts for the
        // whole day.
        RawReply r = askOnce(commandRequest(0, 2, 35, le32Payload(c.day)));
        ASSERT_EQ(r.body.size(), 778u);
        EXPECT_EQ(r.at(8), 36);
        EXPECT_EQ(r.at(16), 0);
        EXPECT_EQ(r.le32(20), 1711846800u);  // DLS begin
        EXPECT_EQ(r.le32(24), 1729994400u);  // DLS end
        for (size_t at = 28; at < 778; ++at)
            ASSERT_EQ(r.at(at), c.recorded ? 1 : 0) << at;
    }
    // One month ask and three day asks, each on its own connection, make four; the second day ask
    // is remembered with the exact afternoon time sent, not the start of its day.
    auto info = sim_->connections();
    ASSERT_EQ(info.size(), 4u);
    EXPECT_EQ(info[0].logdate_month, int32_t(kMarch1));
    EXPECT_EQ(info[2].loginfo_day, int32_t(kMarch1 + 9 * kDay + 15 * 3600));
}

// The payload is begin, end, a command byte with three filler bytes, and an optional mask; the
// fillers are distinct and nonzero, so a reader one byte off would take one as the command.
// Command 1, and command 0 with a begin, jump to begin; command 0 without one, and 11, do not; 4
// and 5 count one step forward and back.
TEST_F(SimProtocolTest, SearchAskIsReadAtItsOffsets) {
    start();
    constexpr uint32_t kAt = 1709600000;
    struct Case {
        const char* name;
        uint8_t cmd;
        uint32_t begin;
        std::optional<uint32_t> mask;  // the 36-byte form; without it the 28-byte one
        int jumps;
        int steps;
    };
    const Case cases[] = {
        {"play from a time", 1, kAt, 0x0000F00Fu, 1, 0},
        {"play on from a time", 0, kAt, 0xFFFFFFFFu, 1, 0},
        {"play on where it is", 0, 0, 1u, 0, 0},
        {"fast forward does not jump", 11, kAt, 2u, 0, 0},
        {"step forward, short form", 4, kAt, std::nullopt, 0, 1},
        {"step back, short form", 5, 0, std::nullopt, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> payload;
        appendLE32(payload, c.begin);
        appendLE32(payload, c.begin + 3600);                       // end
        payload.insert(payload.end(), {c.cmd, 0xA5, 0x5A, 0xC3});  // command, then three flags
        if (c.mask) appendLE32(payload, *c.mask);
        RawReply r = askOnce(commandRequest(0, 3, 25, payload));
        ASSERT_EQ(r.body.size(), 20u);
        EXPECT_EQ(r.at(8), 32);
        // back() is the newest connection, the one this case just opened.
        const ConnectionInfo info = sim_->connections().back();
        EXPECT_EQ(info.search_requests, 1);
        EXPECT_EQ(info.search_begin, int32_t(c.begin));
        EXPECT_EQ(info.search_cmd, c.cmd);
        // The short form leaves the mask at 0.
        EXPECT_EQ(info.search_mask, c.mask.value_or(0));
        EXPECT_EQ(info.search_jumps, c.jumps);
        EXPECT_EQ(info.search_jump_to, c.jumps ? int32_t(c.begin) : 0);
        EXPECT_EQ(info.search_steps, c.steps);
    }
}

// Ask 39 on channel 2 carries begin, end, a connection ID and a command byte; 0x01020304 has four
// different bytes, so a swapped byte order would show in backup_connection.
TEST_F(SimProtocolTest, BackupAskIsReadAtItsOffsets) {
    start();
    std::vector<uint8_t> payload;
    appendLE32(payload, 1709600000);                       // begin
    appendLE32(payload, 1709603600);                       // end
    appendLE32(payload, 0x01020304);                       // connection ID
    payload.insert(payload.end(), {1, 0xA5, 0x5A, 0xC3});  // command, then what follows it
    RawReply r = askOnce(commandRequest(2, 4, 39, payload));
    ASSERT_EQ(r.body.size(), 20u);
    EXPECT_EQ(r.at(8), 40);
    EXPECT_EQ(r.at(16), 0);
    const ConnectionInfo info = sim_->connections().back();
    EXPECT_EQ(info.backup_requests, 1);
    EXPECT_EQ(info.backup_begin, 1709600000);
    EXPECT_EQ(info.backup_end, 1709603600);
    EXPECT_EQ(info.backup_connection, 0x01020304);
    EXPECT_EQ(info.backup_cmd, 1);
}

// The channel name reply is 66 bytes with the name in 16..65, NUL-padded to 50; a 50-character
// title fills the field with no terminator, and channel 0 without a title comes back as CH-01.
TEST_F(SimProtocolTest, ChannelNameFillsBytes16To65) {
    const std::string fifty(50, 'T');
    SimOptions o;
    o.titles = {{2, "Gate"}, {4, fifty}};
    start(std::move(o));
    struct Case {
        int channel;
        std::string title;
    };
    for (const Case& c : {Case{2, "Gate"}, Case{0, "CH-01"}, Case{4, fifty}}) {
        SCOPED_TRACE(c.channel);
        RawReply r = askOnce(commandRequest(c.channel, 7, 55));
        ASSERT_EQ(r.body.size(), 66u);
        EXPECT_EQ(r.at(8), 56);  // REPLY_CHANNELNAME
        std::string expected = c.title;
        expected.resize(50, '\0');
        EXPECT_EQ(std::string(r.body.begin() + 16, r.body.end()), expected);
    }
}

// Each ask code has its own reply code and body length; ask 17, itself a reply code, gets a
// header-only reply with no Content-Type.
TEST_F(SimProtocolTest, EachCommandGetsItsReplyCodeAndLength) {
    start();
    struct Case {
        uint8_t ask;
        std::vector<uint8_t> payload;
        int reply;  // -1: answered without a body
        size_t length;
    };
    const Case cases[] = {
        {22, {1, 0, 0, 0}, 24, 20},  // ASK_LIVETRANSFER
        {25, std::vector<uint8_t>(20), 32, 20},
        {33, {0, 0, 0, 0}, 34, 24},   // day mask at 20..23
        {35, {0, 0, 0, 0}, 36, 778},  // time line at 28..777
        {37, {5, 1, 0, 0}, 38, 20},
        {39, std::vector<uint8_t>(16), 40, 20},
        {41, {1, 1, 0, 0}, 48, 20},
        {49, {1, 0, 0, 0}, 50, 20},
        {17, {}, -1, 0},  // a reply code sent by mistake: not a command
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ask));
        RawReply r = askOnce(commandRequest(1, 11, c.ask, c.payload));
        EXPECT_TRUE(r.header.starts_with("RTSP/1.0 200 OK\r\nCSeq: 11\r\n"));
        if (c.reply < 0) {
            EXPECT_TRUE(r.body.empty());
            EXPECT_FALSE(r.field("Content-Type"));
            continue;
        }
        ASSERT_EQ(r.body.size(), c.length);
        EXPECT_EQ(r.le32(4), c.length);
        EXPECT_EQ(r.at(8), c.reply);
        EXPECT_EQ(r.at(16), 0);
    }
}

// Four commands on one connection to channel 6: video switched on and then off ends false, audio
// stays on, and the PTZ byte sent as uint8_t(-3) reads back signed as -3 with preset 2.
TEST_F(SimProtocolTest, ConnectionRemembersLiveAudioAndPtzRequests) {
    start();
    RawClient c(sim_->port());
    const std::vector<std::vector<uint8_t>> requests = {
        commandRequest(6, 1, 22, {1, 0, 0, 0}),  // video on
        commandRequest(6, 2, 49, {1, 0, 0, 0}),  // audio on
        commandRequest(6, 3, 37, {uint8_t(-3), 2, 0, 0}),
        commandRequest(6, 4, 22, {0, 0, 0, 0}),  // video off again
    };
    for (const auto& req : requests) {
        c.send(req);
        ASSERT_TRUE(c.readReply());
    }
    auto info = sim_->connections();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].channel, 6);
    EXPECT_EQ(info[0].kind, 1);  // Live
    EXPECT_FALSE(info[0].video);
    EXPECT_TRUE(info[0].audio);
    EXPECT_EQ(info[0].audio_requests, 1);  // from now on the client's switch rules its sound
    EXPECT_EQ(info[0].ptz_commands, 1);
    EXPECT_EQ(info[0].ptz_cmd, -3);
    EXPECT_EQ(info[0].ptz_preset, 2);
}

// The same exchange runs with split_writes 0 and 7, with 15 ms between pieces; the concatenated
// headers and bodies must match, and the split run must need more reads by the client.
TEST_F(SimProtocolTest, SplitWritesDeliverTheSameBytes) {
    const std::vector<std::string> requests = {
        rtspRequest("OPTIONS", "rtsp://127.0.0.1", 1),
        rtspRequest("DESCRIBE", "rtsp://127.0.0.1/Live/Channel=2", 2,
                    "Accept: application/sdp\r\n"),
    };
    const std::vector<std::vector<uint8_t>> commands = {
        commandRequest(2, 3, 16, loginPayload("usher", "7394")),
        commandRequest(2, 4, 55),
    };
    auto run = [&](size_t split, int* reads) {
        SimOptions o;
        o.split_writes = split;
        o.split_pause_ms = 15;
        start(std::move(o));
        RawClient c(sim_->port());
        std::string all;
        auto take = [&] {
            auto r = c.readReply();
            EXPECT_TRUE(r);
            if (r) all += r->header + std::string(r->body.begin(), r->body.end());
        };
        for (const auto& req : requests) {
            c.send(req);
            take();
        }
        for (const auto& cmd : commands) {
            c.send(cmd);
            take();
        }
        *reads = c.reads();
        // Stopped so the next run's start() begins on a new simulator.
        sim_->stop();
        return all;
    };
    int whole_reads = 0, split_reads = 0;
    std::string whole = run(0, &whole_reads);
    std::string split = run(7, &split_reads);
    EXPECT_EQ(split, whole);
    // Pieces 15 ms apart do not all meet in one read of the receiver.
    EXPECT_GT(split_reads, whole_reads);
}

}  // namespace
}  // namespace zaq::sim
