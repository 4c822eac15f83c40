// The synchronous reply reader: every reply format it applies, split and bad replies.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/SessionThread.h"
#include "protocol/StreamObject.h"
#include "tests/support/test_support.h"

namespace zaq {
namespace {

using test::replyBlock;
using test::rtspReply;

// A StreamObject reading replies for slot 0 from end a of a socket pair; feed names the command
// being answered, because recvRTSP picks how to read a reply from m_last_command.
struct Reader : StreamObject {
    test::SocketPair pair;
    Reader() {
        m_socks[0] = pair.a;
        m_rtp_protocol[0] = 1;
        m_ch[0] = 0;
    }
    // Writes the whole reply before reading, so these cases exercise parsing, not reassembly; the
    // split tests below cover that.
    int feed(int lastCommand, const std::string& reply) {
        m_last_command[0] = lastCommand;
        pair.write(reply);
        return recvRTSP(0);
    }
};

// A GET_PARAMETER reply (CSeq 3) with the given block as its body.
std::string getParamReply(const std::string& block) {
    return rtspReply(3, "Content-Type: text/parameters\r\nSession: 5\r\n", block);
}

// Same mapping as in the composer tests: consecutive offsets, no terminator.
std::vector<std::pair<int, int>> textAt(int offset, const std::string& text) {
    std::vector<std::pair<int, int>> bytes;
    for (size_t i = 0; i < text.size(); ++i)
        bytes.push_back({offset + int(i), uint8_t(text[i])});
    return bytes;
}

// expected is recvRTSP's return value; check inspects the state the reply should have left.
struct ReplyCase {
    const char* name;
    int lastCommand;
    std::string reply;
    int expected;
    std::function<void(Reader&)> check;
};

class ReplyFormats : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyFormats, AppliesReply) {
    const ReplyCase& c = GetParam();
    Reader r;
    EXPECT_EQ(r.feed(c.lastCommand, c.reply), c.expected);
    c.check(r);
}

// Version comes from the digits after the dash in User-Agent, stopping at the first non-digit
// ("ZORMAX-5.1" gives 5, "ZAQC-12a" gives 12); with no agent after GET_PARAMETER it is 1, and
// without GET_PARAMETER in Public it stays -1 and the flag stays 0.
auto version = [](int v, int getParam) {
    return [=](Reader& r) {
        EXPECT_EQ(r.m_protVersion, v);
        EXPECT_EQ(r.m_get_parameter[0], getParam);
    };
};

// A login reply whose result byte at 16 is negative; the read returns -1, errorString gives the
// matching text and the connection stays unmarked; the text also serves as the case name.
auto refused = [](int result, const char* text) {
    return ReplyCase{text, CMD_GET_PARAMETER,
                     getParamReply(replyBlock(REPLY_LOGIN, 24, {{16, result}})), -1,
                     [=](Reader& r) {
                         EXPECT_EQ(r.errorString(), text);
                         EXPECT_EQ(r.m_connect_success, 0);
                     }};
};

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyFormats,
    ::testing::Values(
        ReplyCase{"OptionsZaqc008", CMD_OPTIONS,
                  rtspReply(1, "Public: OPTIONS, GET_PARAMETER\r\nUser-Agent: ZAQC-008\r\n"), 0,
                  version(8, 1)},
        ReplyCase{"OptionsOtherAgent51", CMD_OPTIONS,
                  rtspReply(1, "Public: GET_PARAMETER\r\nUser-Agent: ZORMAX-5.1\r\n"), 0,
                  version(5, 1)},
        ReplyCase{"OptionsDigitsStopAtLetter", CMD_OPTIONS,
                  rtspReply(1, "Public: GET_PARAMETER\r\nUser-Agent: ZAQC-12a\r\n"), 0,
                  version(12, 1)},
        ReplyCase{"OptionsNoAgent", CMD_OPTIONS, rtspReply(1, "Public: GET_PARAMETER, PLAY\r\n"), 0,
                  version(1, 1)},
        // The agent is looked for from the first GET_PARAMETER on only.
        ReplyCase{"OptionsAgentBeforeMethods", CMD_OPTIONS,
                  rtspReply(1, "User-Agent: ZAQC-008\r\nPublic: GET_PARAMETER\r\n"), 0,
                  version(1, 1)},
        ReplyCase{"OptionsWithoutGetParameter", CMD_OPTIONS,
                  rtspReply(1, "Public: OPTIONS, PLAY\r\nUser-Agent: ZAQC-008\r\n"), 0,
                  version(-1, 0)},
        ReplyCase{"DescribeVideoAndAudio", CMD_DESCRIBE,
                  rtspReply(2, "", "v=0\r\nm=video 0 RTP/AVP 96\r\nm=audio 0 RTP/AVP 0\r\n"), 0,
                  [](Reader& r) {
                      // Each m= line counts as a field; video goes to control[0] and audio to
                      // control[1] by media kind, which is why the audio-only case leaves
                      // control[0] empty.
                      EXPECT_EQ(r.m_sdp[0].field_count, 2);
                      EXPECT_STREQ(r.m_sdp[0].control[0], "video");
                      EXPECT_STREQ(r.m_sdp[0].control[1], "audio");
                  }},
        ReplyCase{"DescribeAudioOnly", CMD_DESCRIBE, rtspReply(2, "", "m=audio 0 RTP/AVP 0\r\n"), 0,
                  [](Reader& r) {
                      EXPECT_EQ(r.m_sdp[0].field_count, 1);
                      EXPECT_STREQ(r.m_sdp[0].control[0], "");
                      EXPECT_STREQ(r.m_sdp[0].control[1], "audio");
                  }},
        ReplyCase{"DescribeWithoutBody", CMD_DESCRIBE, rtspReply(2), -3,
                  [](Reader& r) { EXPECT_EQ(r.m_last_errno, 0); }},
        ReplyCase{"SetupSession", CMD_SETUP,
                  rtspReply(4, "Session: 8765;timeout=60\r\nTransport: x\r\n"), 0,
                  [](Reader& r) { EXPECT_STREQ(r.m_session[0], "8765;timeout=60"); }},
        ReplyCase{"LoginAccepted", CMD_GET_PARAMETER,
                  getParamReply(replyBlock(REPLY_LOGIN, 24,
                                           {{16, 0}, {17, 200}, {18, 3}, {19, 16}, {20, 1}, {22, 0x90}, {23, 0x1F}})),
                  0,
                  [](Reader& r) {
                      // Result 0 at 16, then one byte each for device type, OEM type, channel
                      // count and rights at 17 to 20, and the web port little-endian at 22 and 23:
                      // 0x90 + 0x1F * 256 = 8080.
                      EXPECT_EQ(r.m_loginParam[0].device_type, 200);
                      EXPECT_EQ(r.m_loginParam[0].oem_type, 3);
                      EXPECT_EQ(r.m_loginParam[0].max_channel, 16);
                      EXPECT_EQ(r.m_loginParam[0].user_rights, 1);
                      EXPECT_EQ(r.m_loginParam[0].web_port, 8080);
                      EXPECT_EQ(r.m_connect_success, 1);
                  }},
        refused(-1, "Invalid device"), refused(-2, "Invalid ID"), refused(-3, "Invalid Password"),
        refused(-4, "Max connection"), refused(-5, "Local user access"),
        refused(-6, "Another user access"), refused(-7, "Client access off"),
        refused(-9, "Unsupported DVR"),
        ReplyCase{"KeepAlive112", CMD_GET_PARAMETER,
                  getParamReply(replyBlock(REPLY_KEEPALIVE, 112,
                                           {{20, 7}, {24, 1}, {25, 2}, {26, 3}, {27, 4}, {28, 5},
                                            {29, 6}, {30, 7}, {31, 8}, {32, 0x10}, {35, 0x20},
                                            {36, 9}, {37, 0x01}, {38, 0xBB}, {39, 0x0A}})),
                  0,
                  [](Reader& r) {
                      // live_time at 20, eight flag bytes at 24 to 31, hdd_space LE32 at 32 (0x10
                      // + 0x20 << 24), then stream type, the two SSL port bytes and a reserved
                      // byte at 36 to 39; the secure web port is sslHigh * 256 + sslLow = 443.
                      const tKEEP_ALIVE& k = r.m_keepalive[0];
                      EXPECT_EQ(r.m_websslport, 443);
                      EXPECT_EQ(k.live_time, 7);
                      const uint8_t flags[] = {k.video, k.select, k.sensor, k.motion,
                                               k.audio, k.alarm,  k.record, k.covert};
                      for (int i = 0; i < 8; ++i) EXPECT_EQ(flags[i], i + 1) << "flag " << i;
                      EXPECT_EQ(k.hdd_space, 0x20000010);
                      EXPECT_EQ(k.livestreamtype, 9);
                      EXPECT_EQ(k.sslHigh, 0x01);
                      EXPECT_EQ(k.sslLow, 0xBB);
                      EXPECT_EQ(k.reserved3, 0x0A);
                  }},
        // The shorter forms leave the secure web port alone; bytes past the block read as 0.
        ReplyCase{"KeepAlive36", CMD_GET_PARAMETER,
                  getParamReply(replyBlock(REPLY_KEEPALIVE, 36, {{32, 9}, {35, 1}})), 0,
                  [](Reader& r) {
                      // The 36-byte form still reads hdd_space, 9 + (1 << 24) from bytes 32 and
                      // 35, but nothing past it.
                      EXPECT_EQ(r.m_websslport, 0);
                      EXPECT_EQ(r.m_keepalive[0].hdd_space, 9 + (1 << 24));
                      EXPECT_EQ(r.m_keepalive[0].sslLow, 0);
                  }},
        ReplyCase{"KeepAlive32", CMD_GET_PARAMETER,
                  getParamReply(replyBlock(REPLY_KEEPALIVE, 32, {{28, 5}})), 0,
                  [](Reader& r) {
                      // audio is the fifth flag, at 24 + 4 = 28; the 32-byte block ends before
                      // hdd_space, which stays 0.
                      EXPECT_EQ(r.m_keepalive[0].audio, 5);
                      EXPECT_EQ(r.m_keepalive[0].hdd_space, 0);
                  }},
        ReplyCase{"KeepAliveOtherLength", CMD_GET_PARAMETER,
                  getParamReply(replyBlock(REPLY_KEEPALIVE, 40, {{20, 7}})), 0,
                  [](Reader& r) { EXPECT_EQ(r.m_keepalive[0].live_time, 0); }},
        ReplyCase{"LogDateDayMask", CMD_GET_PARAMETER,
                  getParamReply(replyBlock(MSG_RTSP_STORLOGDATE, 24,
                                           {{16, 0}, {20, 0x01}, {21, 0x80}, {23, 0x40}})),
                  0, [](Reader& r) { EXPECT_EQ(r.m_logdateParam[0].day_mask, 0x40008001); }},
        // The recorded range and the whole time line, its first and last bytes included.
        ReplyCase{"LogInfoRangeAndTimeLine", CMD_GET_PARAMETER,
                  getParamReply(replyBlock(MSG_RTSP_STORLOGINFO, 778,
                                           {{20, 0x11}, {23, 0x01}, {24, 0x22}, {27, 0x02},
                                            {28, 1}, {29, 2}, {776, 3}, {777, 4}})),
                  0,
                  [](Reader& r) {
                      // dls_begin and dls_end are LE32 at 20 and 24, and the time line starts at
                      // 28, so block offsets 776 and 777 land at indices 748 and 749.
                      const tLOGINFO_PARAM& info = r.m_loginfoParam[0];
                      EXPECT_EQ(info.dls_begin, 0x01000011);
                      EXPECT_EQ(info.dls_end, 0x02000022);
                      ASSERT_EQ(info.time_line.size(), size_t(kTimeLineSize));
                      EXPECT_EQ(info.time_line[0], 1);
                      EXPECT_EQ(info.time_line[1], 2);
                      EXPECT_EQ(info.time_line[2], 0);
                      EXPECT_EQ(info.time_line[748], 3);
                      EXPECT_EQ(info.time_line[749], 4);
                  }},
        ReplyCase{"ChannelName", CMD_GET_PARAMETER,
                  getParamReply(replyBlock(REPLY_CHANNELNAME, 66, {{16, 'G'}, {17, 'a'}, {18, 't'}, {19, 'e'}})),
                  0, [](Reader& r) { EXPECT_EQ(r.channelName(0), "Gate"); }},
        // The title field is 50 bytes; a title that fills it has no terminator.
        ReplyCase{"ChannelNameFillsItsField", CMD_GET_PARAMETER,
                  getParamReply(replyBlock(REPLY_CHANNELNAME, 80, textAt(16, std::string(60, 'k')))),
                  0, [](Reader& r) { EXPECT_EQ(r.channelName(0), std::string(50, 'k')); }},
        ReplyCase{"InterleavedPacketFirstIsDropped", CMD_OPTIONS, std::string("$\x00\x00\x04" "abcd", 8),
                  0, [](Reader& r) { EXPECT_EQ(r.m_last_errno, 0); }},
        ReplyCase{"GarbageInsteadOfRtsp", CMD_OPTIONS, "HTTP/1.1 200 OK\r\n\r\n", -3,
                  [](Reader& r) { EXPECT_EQ(r.m_last_errno, -3); }},
        // A body longer than the reader's buffer makes the reply unusable.
        ReplyCase{"ContentLength2Pow31", CMD_GET_PARAMETER,
                  "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 2147483648\r\n\r\n" +
                      replyBlock(REPLY_KEEPALIVE, 112, {{37, 1}, {38, 2}}),
                  -3, [](Reader& r) { EXPECT_EQ(r.m_last_errno, -3); }},
        ReplyCase{"NegativeContentLength", CMD_GET_PARAMETER,
                  "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: -40\r\n\r\n", 0,
                  [](Reader& r) { EXPECT_EQ(r.m_last_errno, 0); }}),
    [](const auto& info) {
        // refused() names its cases with error texts such as "Invalid ID"; gtest accepts only
        // letters, digits and underscores in case names.
        std::string n = info.param.name;
        for (auto& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// The 7-byte pieces with 3 ms gaps force recvRTSP to wait for more data both in the header and in
// the block; byte 19 reaching max_channel proves the block arrived whole.
TEST(ReplyReader, SplitReplyIsReassembled) {
    Reader r;
    std::string reply = getParamReply(replyBlock(REPLY_LOGIN, 24, {{19, 4}}));
    r.m_last_command[0] = CMD_GET_PARAMETER;
    std::thread writer([&] {
        for (size_t at = 0; at < reply.size(); at += 7) {
            r.pair.write(reply.substr(at, 7));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    EXPECT_EQ(r.recvRTSP(0), 0);
    writer.join();
    EXPECT_EQ(r.m_loginParam[0].max_channel, 4);
}

// Replies arriving in pieces, the header's end and a long body included, are read whole and
// leave nothing behind for the next reply.
TEST(ReplyReader, LongBodyInPiecesIsReadWhole) {
    // Two replies are sent back to back in 3-byte pieces; the first read must stop exactly at its
    // Content-Length, or the second reply's header would be misread.
    Reader r;
    std::string body = "v=0\r\n" + std::string(3000, 'x') + "\r\nm=audio 0 RTP/AVP 0\r\n";
    std::string reply =
        rtspReply(2, "Content-Type: application/sdp\r\n", body) + rtspReply(3, "Session: 42\r\n");
    r.m_last_command[0] = CMD_DESCRIBE;
    std::thread writer([&] {
        for (size_t at = 0; at < reply.size(); at += 3) {
            r.pair.write(reply.substr(at, 3));
            if (at % 300 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(r.recvRTSP(0), 0);
    // Only the m=audio line counts as a field; the 3000-byte line is just body to skip.
    EXPECT_EQ(r.m_sdp[0].field_count, 1);
    // The command is switched before the second read, since it decides how that reply is applied.
    r.m_last_command[0] = CMD_SETUP;
    EXPECT_EQ(r.recvRTSP(0), 0);
    writer.join();
    EXPECT_STREQ(r.m_session[0], "42");
}

// The header promises 56 bytes but only 4 arrive before the close, so the read fails with -3 and
// records -3 as the session error.
TEST(ReplyReader, BodyCutShortByClosedConnection) {
    Reader r;
    r.m_last_command[0] = CMD_GET_PARAMETER;
    r.pair.write("RTSP/1.0 200 OK\r\nContent-Length: 56\r\n\r\nZAQC");
    r.pair.closeB();
    EXPECT_EQ(r.recvRTSP(0), -3);
    EXPECT_EQ(r.m_last_errno, -3);
}

TEST(ReplyReader, HeaderLongerThanBufferFails) {
    Reader r;
    r.m_last_command[0] = CMD_OPTIONS;
    // Written from a thread because the socket may not take 70000 bytes at once; the header never
    // ends, so the reader must give up on its own.
    std::thread writer([&] { r.pair.write("RTSP/1.0 200 OK\r\nX: " + std::string(70000, 'a')); });
    EXPECT_EQ(r.recvRTSP(0), -3);
    writer.join();
}

// Nothing is ever written; the read blocks until the SessionThread is cancelled, and the 1 left in
// result would show that recvRTSP never returned.
TEST(ReplyReader, SilentPeerEndsOnCancel) {
    Reader r;
    r.m_last_command[0] = CMD_OPTIONS;
    std::atomic<int> result{1};
    auto t = std::make_shared<SessionThread>("reader", [&] { result = r.recvRTSP(0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t->cancel();
    t->join();  // a reader that ignored the cancel would hold this join until the test times out
    EXPECT_EQ(result, -3);
}

// Without a socket in the slot the read returns -1 at once, unlike the -3 of a failed or bad
// reply.
TEST(ReplyReader, NoSocket) {
    StreamObject e;
    EXPECT_EQ(e.recvRTSP(0), -1);
}

}  // namespace
}  // namespace zaq
