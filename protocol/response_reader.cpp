// Replies of the DVR: the synchronous reader used during the first connection's handshake and
// the command-block reply table shared with the receive loops.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/log.h"
#include "protocol/StreamObject.h"
#include "protocol/command_block.h"
#include "protocol/rtsp_header.h"
#include "protocol/wire.h"

namespace zaq {
namespace {

// The header and the whole body of one reply must fit in this many bytes.
constexpr size_t kReplyBuffer = 65536;
// How long a reply may make no progress before the read fails.
constexpr auto kQuietLimit = std::chrono::seconds(10);

// memmem searches all held bytes and, unlike strstr, does not stop at a zero inside the reply.
const char* findIn(const char* text, size_t length, const char* needle) {
    return static_cast<const char*>(memmem(text, length, needle, std::strlen(needle)));
}

}  // namespace

// Maps the negative login results -1 to -7 to text. Any other value reads as "Unsupported DVR".
const char* StreamObject::loginRefusalText(int result) {
    switch (result) {
        case -1:
            return "Invalid device";
        case -2:
            return "Invalid ID";
        case -3:
            return "Invalid Password";
        case -4:
            return "Max connection";
        case -5:
            return "Local user access";
        case -6:
            return "Another user access";
        case -7:
            return "Client access off";
        default:
            return "Unsupported DVR";
    }
}

// Reads at most three characters after the first matching prefix. For example, "User-Agent:
// ZAQC-5\r\n" gives "5\r\n", and atoi returns 5. A reply with neither prefix gives version 1.
int StreamObject::getProtVersion(const char* text, int slot) {
    static const char* const kPrefixes[] = {"User-Agent: ZAQC-", "User-Agent: ZORMAX-"};
    for (int i = 0; i < 2; ++i) {
        const char* p = std::strstr(text, kPrefixes[i]);
        if (!p) continue;
        if (i == 0) zlog("%d, %s", int(m_last_command[slot]), p);
        char digits[4] = {0};
        std::strncpy(digits, p + std::strlen(kPrefixes[i]), 3);
        return std::atoi(digits);
    }
    return 1;
}

int StreamObject::applyCommandReply(int slot, const uint8_t* body, size_t length, int* result) {
    using wire::byteAt;
    using wire::le16At;
    using wire::le32At;
    // Code and result are read as signed bytes, so a refusal result such as -3 stays negative.
    int code = int8_t(byteAt(body, length, cmdblock::kCodeAt));
    int res = int8_t(byteAt(body, length, cmdblock::kResultAt));
    if (result) *result = res;
    int ch = m_ch[slot];
    switch (code) {
        case REPLY_LOGIN: {
            namespace at = cmdblock::login_reply;
            // A refusal sets the error text and m_refused and leaves the login record and
            // m_connect_success unchanged.
            if (res < 0) {
                setErrorString(loginRefusalText(res));
                m_refused = true;
                break;
            }
            m_loginParam[slot].device_type = byteAt(body, length, at::kDeviceTypeAt);
            m_loginParam[slot].oem_type = byteAt(body, length, at::kOemTypeAt);
            m_loginParam[slot].max_channel = byteAt(body, length, at::kMaxChannelAt);
            m_loginParam[slot].user_rights = byteAt(body, length, at::kUserRightsAt);
            m_loginParam[slot].web_port = le16At(body, length, at::kWebPortAt);
            ++m_connect_success;
            break;
        }
        case REPLY_KEEPALIVE: {
            namespace at = cmdblock::keepalive_reply;
            ++m_keepAliveReplies;
            // The block's length field tells which keep-alive form arrived. An unknown length is
            // still counted in m_keepAliveReplies, but the status record is left as it was.
            uint32_t form = le32At(body, length, cmdblock::kLengthAt);
            if (form != at::kFullForm && form != at::kForm36 && form != at::kForm32) break;
            tKEEP_ALIVE& k = m_keepalive[slot];
            k.live_time = int32_t(le32At(body, length, at::kLiveTimeAt));
            uint8_t* flags[at::kFlagCount] = {&k.video, &k.select, &k.sensor, &k.motion,
                                              &k.audio, &k.alarm,  &k.record, &k.covert};
            for (size_t i = 0; i < at::kFlagCount; ++i)
                *flags[i] = byteAt(body, length, at::kFlagsAt + i);
            k.hdd_space = int32_t(le32At(body, length, at::kHddSpaceAt));
            // The 32-byte form stops after hdd_space. The 36-byte form also fills the tail, but
            // only the full form sets the SSL port. For example, sslHigh 1 and sslLow 187 give
            // 443.
            if (form == at::kForm32) break;
            k.livestreamtype = byteAt(body, length, at::kLiveStreamTypeAt);
            k.sslHigh = byteAt(body, length, at::kSslHighAt);
            k.sslLow = byteAt(body, length, at::kSslLowAt);
            k.reserved3 = byteAt(body, length, at::kReserved3At);
            if (form == at::kFullForm) m_websslport = uint16_t(k.sslHigh * 256 + k.sslLow);
            break;
        }
        case MSG_RTSP_SEARCHTRANSFER:
            zlog("MSG_RTSP_SEARCHTRANSFER m_ch = %d error_code = %d \n", ch, res);
            break;
        case MSG_RTSP_STORLOGDATE:
            m_logdateParam[slot].day_mask =
                int32_t(le32At(body, length, cmdblock::logdate_reply::kDayMaskAt));
            zlog("MSG_RTSP_STORLOGDATE m_ch = %d error_code = %d \n", ch, res);
            break;
        case MSG_RTSP_STORLOGINFO: {
            namespace at = cmdblock::loginfo_reply;
            tLOGINFO_PARAM& info = m_loginfoParam[slot];
            info.dls_begin = int32_t(le32At(body, length, at::kDlsBeginAt));
            info.dls_end = int32_t(le32At(body, length, at::kDlsEndAt));
            // The time line is allocated on the first log-info reply and reused by later ones
            // until clear() frees it.
            if (info.time_line.empty()) {
                info.time_line.resize(kTimeLineSize);
                zlog("m_loginfoParam[ %02d ]->time_line Malloc", slot);
            }
            for (size_t i = 0; i < kTimeLineSize; ++i)
                info.time_line[i] = byteAt(body, length, at::kTimeLineAt + i);
            zlog("MSG_RTSP_STORLOGINFO m_ch = %d error_code = %d \n", ch, res);
            break;
        }
        case MSG_RTSP_PTZCONTROL:
            zlog("MSG_RTSP_PTZCONTROL m_ch = %d error_code = %d \n", ch, res);
            break;
        case REPLY_ALARMOUT:
            zlog("REPLY_ALARMOUT \n");
            break;
        case REPLY_AUDIOTRANSFER:
            zlog("REPLY_AUDIOTRANSFER m_ch = %d error_code = %d \n", ch, res);
            break;
        case REPLY_CHANNELNAME: {
            namespace at = cmdblock::channelname_reply;
            uint8_t title[at::kTitleSize];
            // The title is copied into a local buffer. strnlen limits the name to kTitleSize bytes
            // when the DVR sends no zero byte.
            for (size_t i = 0; i < sizeof title; ++i)
                title[i] = byteAt(body, length, at::kTitleAt + i);
            setChannelName(slot, title, strnlen(reinterpret_cast<char*>(title), sizeof title));
            break;
        }
        default:
            break;  // REPLY_LIVETRANSFER and REPLY_BACKUP carry only a result; the callers log them
    }
    // Returns the code even for codes not listed, so callers can log or check them.
    return code;
}

int StreamObject::recvRTSP(int slot) {
    int sock = m_socks[slot];
    if (sock == -1) return -1;
    // One spare zero byte keeps the text searches inside the buffer.
    std::vector<char> buf(kReplyBuffer + 1, 0);
    size_t held = 0;

    // Header: read until the reply's empty line has arrived. A DVR that stays silent with the
    // connection open fails the read after kQuietLimit instead of holding the session.
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
        // A full buffer with no header end yet fails the session with -3.
        if (held == kReplyBuffer) {
            zlog("recvRTSP.1 - errno: %d", EMSGSIZE);
            failSession(-3);
            return -3;
        }
        ssize_t count = recv(sock, buf.data() + held, kReplyBuffer - held, 0);
        if (count < 0) {
            // For non-blocking retries, the loop waits 10 ms each time. Cancellation, or no bytes
            // for kQuietLimit, fails the read. The socket is re-read from m_socks on every retry.
            if (errno == EINPROGRESS || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                if (!sleepUnlessCancelled(10) ||
                    std::chrono::steady_clock::now() - lastProgress > kQuietLimit) {
                    zlog("recvRTSP.1 - errno: %d", ETIMEDOUT);
                    failSession(-3);
                    return -3;
                }
                sock = m_socks[slot];
                continue;
            }
            zlog("recvRTSP.1 - errno: %d", errno);
            failSession(-3);
            return -3;
        }
        zlog("RECV > [%ld] %s\n", long(count), buf.data());
        // Fewer than four bytes in total cannot be tested for "RTSP" yet. For example, a first
        // recv of "RT" gives held 2, and the next pass compares the full "RTSP".
        if (count > 0 && held + size_t(count) < 4 && buf[0] != '$') {
            // Too few bytes to tell a reply from anything else yet.
            held += size_t(count);
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        if (std::memcmp(buf.data(), "RTSP", 4) != 0) {
            // The bytes read so far are dropped with the buffer, and no reply is applied.
            if (buf[0] == '$') return 0;  // an interleaved packet came first: dropped
            zlog("Invalid Packet Detected!!!!!!!");
            failSession(-3);
            return -3;
        }
        // A count of 0 means the DVR closed the connection before the empty line arrived.
        if (count == 0) {  // closed before the header was complete
            zlog("recvRTSP.1 - errno: %d", ECONNRESET);
            failSession(-3);
            return -3;
        }
        held += size_t(count);
        lastProgress = std::chrono::steady_clock::now();
        // findHeaderEnd gives the offset just past the empty line, or 0 while it is still missing.
        if (findHeaderEnd(reinterpret_cast<const uint8_t*>(buf.data()), held) != 0) break;
        if (!sleepUnlessCancelled(10)) {
            failSession(-3);
            return -3;
        }
    }

    // Body: wait until Content-Length bytes behind the header's end have arrived, so that no
    // part of this reply is left to be mistaken for the start of the next one.
    const size_t headerEnd = findHeaderEnd(reinterpret_cast<const uint8_t*>(buf.data()), held);
    long cl = headerContentLength(buf.data(), held);
    // The body must fit behind the header. For example, with headerEnd 300, up to 65236 body bytes
    // are accepted.
    if (cl > long(kReplyBuffer - headerEnd)) {
        zlog("recvRTSP.2 - errno: %d", EMSGSIZE);
        failSession(-3);
        return -3;
    }
    // A Content-Length of zero or below means the reply ends at the header.
    size_t need = headerEnd + size_t(cl > 0 ? cl : 0);
    lastProgress = std::chrono::steady_clock::now();
    while (held < need) {
        // Asks only for the bytes still missing from this reply.
        ssize_t count = recv(sock, buf.data() + held, need - held, 0);
        if (count < 0 &&
            (errno == EINPROGRESS || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // This loop checks cancellation directly and polls every 1 ms.
            if (currentThreadCancelled() ||
                std::chrono::steady_clock::now() - lastProgress > kQuietLimit) {
                zlog("recvRTSP.2 - errno: %d", ETIMEDOUT);
                failSession(-3);
                return -3;
            }
            sleepMs(1);
            continue;
        }
        if (count <= 0) {  // a hard error, or the body cut short by a closed connection
            zlog("recvRTSP.2 - errno: %d", count < 0 ? errno : ECONNRESET);
            failSession(-3);
            return -3;
        }
        held += size_t(count);
        lastProgress = std::chrono::steady_clock::now();
    }

    // The reply is parsed by the slot's last command, so m_last_command must still name the
    // request this reply answers.
    applyReply(slot, buf.data(), held);
    // A DESCRIBE reply with no body returns -3 without failing the session.
    if (m_last_command[slot] == CMD_DESCRIBE && headerContentLength(buf.data(), held) == 0) {
        return -3;
    }
    if (m_last_command[slot] == CMD_GET_PARAMETER) {
        const auto* body = reinterpret_cast<const uint8_t*>(buf.data()) + headerEnd;
        const size_t bodyLen = held - headerEnd;
        // A login refusal returns -1, which callers can tell apart from the -3 of a transport
        // failure.
        if (headerContentLength(buf.data(), held) != 0 &&
            int8_t(wire::byteAt(body, bodyLen, cmdblock::kCodeAt)) == REPLY_LOGIN &&
            int8_t(wire::byteAt(body, bodyLen, cmdblock::kResultAt)) < 0) {
            return -1;
        }
    }
    return 0;
}

void StreamObject::storeSessionHeader(int slot, const char* header, size_t length) {
    // m_session is written under m_sessionLock, and the copy is limited to kTextSize bytes.
    std::lock_guard<std::mutex> lock(m_sessionLock);
    copyHeaderValue(header, length, "Session: ", m_session[slot], kTextSize);
}

void StreamObject::applyOptionsReply(int slot, const char* header, size_t length) {
    // The copy adds the terminating zero that getProtVersion's strstr needs.
    const std::string text(header, length);  // terminated for the version reader
    const size_t at = text.find("GET_PARAMETER");
    // An OPTIONS reply without GET_PARAMETER leaves m_get_parameter and the version unchanged.
    if (at == std::string::npos) return;
    m_get_parameter[slot] = 1;
    // The version search starts at GET_PARAMETER, so a User-Agent line before it is not seen.
    m_protVersion = getProtVersion(text.c_str() + at, slot);
}

// Applies one complete reply (header and what arrived of its body) by the slot's last command.
void StreamObject::applyReply(int slot, const char* text, size_t held) {
    switch (m_last_command[slot]) {
        case CMD_OPTIONS:
            applyOptionsReply(slot, text, held);
            break;
        case CMD_DESCRIBE: {
            zlog("RTSP_DESCRIBE 0[%02d]", slot);
            // A DESCRIBE reply without a body leaves the slot's SDP record as it was.
            if (headerContentLength(text, held) == 0) break;
            SESSION_DESCRIPTION_PROTOCOL& sdp = m_sdp[slot];
            // Resets the SETUP sequence. Video always goes to control[0] and audio to control[1],
            // so an audio-only reply gives field_count 1 and leaves control[0] unchanged.
            sdp.cur_field = 0;
            sdp.field_count = 0;
            if (findIn(text, held, "m=video")) {
                copyText(sdp.control[0], "video");
                ++sdp.field_count;
            }
            if (findIn(text, held, "m=audio")) {
                copyText(sdp.control[1], "audio");
                ++sdp.field_count;
            }
            break;
        }
        case CMD_SETUP:
            // The Session header is stored only when m_rtp_protocol is nonzero.
            if (m_rtp_protocol[slot] != 0) storeSessionHeader(slot, text, held);
            break;
        case CMD_GET_PARAMETER: {
            if (headerContentLength(text, held) == 0) break;
            const char* bodyStart =
                text + findHeaderEnd(reinterpret_cast<const uint8_t*>(text), held);
            // bodyLen counts only the body bytes that were held, so applyCommandReply reads within
            // what arrived.
            size_t bodyLen = held - size_t(bodyStart - text);
            zlog("<<p>> %s", bodyStart);
            const auto* body = reinterpret_cast<const uint8_t*>(bodyStart);
            int result = 0;
            int code = applyCommandReply(slot, body, bodyLen, &result);
            // Login replies and a few other codes are logged here. The reply record itself was
            // already updated by applyCommandReply.
            if (code == REPLY_LOGIN && result < 0) {
                zlog("Connect failed... error_code : %d ch[%d]", result, slot);
            } else if (code == REPLY_LOGIN) {
                zlog("[%d]device_type[%d]oem_type[%d]cs[%d]\n", slot,
                     m_loginParam[slot].device_type, m_loginParam[slot].oem_type,
                     int(m_connect_success));
            } else if (code == REPLY_LIVETRANSFER) {
                zlog("######### RELPY_RTSP_LIVETRANSFER ch = %d error_code = %d\n", m_ch[slot],
                     result);
            } else if (code == REPLY_BACKUP) {
                zlog("REPLY_BACKUP0 m_ch[%d]", m_ch[slot]);
            } else if (code == REPLY_CHANNELNAME) {
                zlog("REPLY_CHANNELNAME0 m_ch = %d name = %s \n", m_ch[slot],
                     channelName(slot).c_str());
            }
            break;
        }
        case CMD_PLAY:
            zlog("RTSP_PLAY0");
            break;
        default:
            // A reply that arrives with no recorded command (CMD_NONE) or an unknown one is only
            // logged.
            zlog("[ ch:%d ] RTSP_UNKNOWN \n", m_ch[slot]);
            break;
    }
}

}  // namespace zaq
