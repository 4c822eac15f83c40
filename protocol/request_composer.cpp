// Every request the client sends: the text requests and the command block of GET_PARAMETER.
// A request is composed in the slot's 260-byte buffer under the slot's send lock, so two
// threads never garble each other's request or CSeq; one that would not fit is refused.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "protocol/StreamObject.h"
#include "protocol/command_block.h"
#include "protocol/wire.h"

namespace zaq {
namespace {

constexpr const char* kUserAgent = "ZAQ client by network team";

// Appends formatted text to a fixed buffer; once anything did not fit, the request is void.
class RequestText {
  public:
    // Zeroes all kTextSize bytes first, so the text always ends in a zero byte. The buffer must
    // hold at least kTextSize bytes.
    explicit RequestText(char* buffer) : buf_(buffer) { std::memset(buf_, 0, kTextSize); }

    // Appends one formatted line plus CRLF. After an overflow, every later call does nothing, so a
    // request that was cut short is never completed by lines that come after it.
    void line(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (overflow_) return;
        va_list ap;
        va_start(ap, fmt);
        // vsnprintf writes at most the space that is left, including its zero. n is the full
        // length the text would need, so a cut-off line still shows up as too long.
        int n = vsnprintf(buf_ + len_, size_t(kTextSize - len_), fmt, ap);
        va_end(ap);
        // Keeps at least one zero byte behind the CRLF. For example, with len_ 250 and n 7, 259 <
        // 260, so the line is kept and len_ becomes 259. With n 8, 260 >= 260, so the request is
        // void.
        if (n < 0 || len_ + n + 2 >= kTextSize) {
            overflow_ = true;
            return;
        }
        len_ += n;
        buf_[len_++] = '\r';
        buf_[len_++] = '\n';
    }
    // The empty line that ends the header.
    void end() { line("%s", ""); }
    // A length of -1 tells every caller to refuse the request rather than send the part that fit.
    int length() const { return overflow_ ? -1 : len_; }

  private:
    char* buf_;
    int len_ = 0;
    bool overflow_ = false;
};

// Block length of each command the composer knows; 0 for an unknown code.
int commandBlockLength(int code, int protVersion) {
    using namespace cmdblock;
    // The same value becomes the Content-Length header and the size of the block that
    // GET_PARAMETER writes, so the two always agree.
    switch (code) {
        case ASK_LOGIN:
            return int(login_ask::kSize);
        case ASK_KEEPALIVE:
        case ASK_CHANNELNAME:
            return int(kHeaderOnlySize);
        case ASK_LIVETRANSFER:
        case ASK_AUDIOTRANSFER:
            return int(transfer_ask::kSize);
        case ASK_SEARCHTRANSFER:
            // Older protocol versions get the shorter search block without the channel mask. The
            // cut-off must match the layout chosen in GET_PARAMETER.
            return int(protVersion < search_ask::kMaskVersion ? search_ask::kSizeBeforeMask
                                                              : search_ask::kSize);
        case ASK_LOGDATE:
        case ASK_LOGINFO:
            return int(date_ask::kSize);
        case ASK_PTZCONTROL:
            return int(ptz_ask::kSize);
        case ASK_BACKUP:
            return int(backup_ask::kSize);
        case ASK_ALARMOUT:
            return int(alarm_ask::kSize);
        default:
            return 0;
    }
}

// Copies at most width bytes and adds no zero byte of its own. Shorter text relies on the block
// having been zeroed first, and text of exactly width bytes ends without a zero.
void putField(uint8_t* dst, const char* text, size_t width) {
    std::memcpy(dst, text, strnlen(text, width));
}

}  // namespace

// Sends the first length bytes of the slot's composed buffer. Every caller already holds the
// slot's send lock.
int StreamObject::sendComposed(int slot, int length) {
    return tcpSend(m_socks[slot], reinterpret_cast<const uint8_t*>(m_send_buffer[slot]), length);
}

// Request line and headers of OPTIONS/DESCRIBE/SETUP/PLAY/GET_PARAMETER; the block is added by
// GET_PARAMETER itself. Returns the text length or -1.
int StreamObject::composeRequest(int slot, int method, int code, int protVersion) {
    // A protVersion of -2 means the session-wide m_protVersion is used.
    if (protVersion == -2) protVersion = m_protVersion;
    RequestText req(m_send_buffer[slot]);
    // The CSeq is incremented before composing, so a request that is refused for its size still
    // uses up a sequence number.
    uint32_t cseq = ++m_rtsp_seq[slot];
    const char* addr = m_dvr_addr;
    int port = m_dvr_port;
    const char* word = sessionKindWord(m_islive[slot]);
    // Slot 0's session is used in the Session header of every slot.
    std::string session = sessionOfSlot0();

    switch (method) {
        case CMD_OPTIONS:
            req.line("OPTIONS rtsp://%s RTSP/1.0", addr);
            req.line("CSeq: %d", int(cseq));
            req.line("User-Agent: %s", kUserAgent);
            break;
        case CMD_DESCRIBE:
            // Once logged in (m_bLogin 1), the URL names the session kind and the channel. The
            // channel is 0 when the slot has no device.
            if (m_bLogin[slot] == 1) {
                req.line("DESCRIBE rtsp://%s/%s/Channel=%d RTSP/1.0", addr, word,
                         m_device[slot] ? m_ch[slot] : 0);
            } else {
                req.line("DESCRIBE rtsp://%s:%d RTSP/1.0", addr, port);
            }
            req.line("CSeq: %d", int(cseq));
            req.line("Accept: application/sdp");
            req.line("User-Agent: %s", kUserAgent);
            break;
        case CMD_SETUP: {
            // cur_field has already been bounds-checked by SETUP. The control names come from the
            // DESCRIBE reply ("video" or "audio").
            const char* control = m_sdp[slot].control[m_sdp[slot].cur_field];
            req.line("SETUP rtsp://%s:%d/%s RTSP/1.0", addr, port, control);
            req.line("CSeq: %d", int(cseq));
            // A video control gets interleaved channels 0-1. Any other control gets 2-3.
            req.line(std::strstr(control, "video")
                         ? "Transport: RTP/AVP/TCP;unicast;interleaved=0-1"
                         : "Transport: RTP/AVP/TCP;unicast;interleaved=2-3");
            req.line("User-Agent: %s", kUserAgent);
            break;
        }
        case CMD_PLAY:
        case CMD_GET_PARAMETER: {
            const char* verb = method == CMD_PLAY ? "PLAY" : "GET_PARAMETER";
            // There are three URL forms: before login, address and port; after login with a
            // device, kind word and channel; after login without a device, the bare address.
            if (m_bLogin[slot] == 0) {
                req.line("%s rtsp://%s:%d RTSP/1.0", verb, addr, port);
            } else if (m_device[slot] != 0) {
                req.line("%s rtsp://%s/%s/Channel=%d RTSP/1.0", verb, addr, word, m_ch[slot]);
            } else {
                req.line("%s rtsp://%s RTSP/1.0", verb, addr);
            }
            req.line("CSeq: %u", cseq);
            if (method == CMD_PLAY) {
                req.line("Session: %s", session.c_str());
                // Live sessions ask for an open-ended npt range. Playback and backup sessions send
                // a fixed clock range.
                req.line(m_islive[slot] == KIND_LIVE
                             ? "Range: npt=0.000-"
                             : "Range: clock=20000105T001500Z-20000123T181343Z");
                req.line("User-Agent: %s", kUserAgent);
            } else if (code == 0) {
                req.line("Session: %s", session.c_str());
                req.line("User-Agent: %s", kUserAgent);
            } else {
                // With a command code, the headers announce the block that GET_PARAMETER appends
                // right after the empty line. No User-Agent is sent in this form.
                req.line("Content-Type: text/parameters");
                req.line("Session: %s", session.c_str());
                req.line("Content-Length: %d", commandBlockLength(code, protVersion));
            }
            break;
        }
    }
    req.end();
    int length = req.length();
    // An overflowing request is only logged here. The caller sees -1 and sends nothing.
    if (length < 0) zlog("[ ch:%d ] request does not fit the send buffer", m_ch[slot]);
    return length;
}

int StreamObject::OPTION(int slot) {
    std::lock_guard<std::mutex> lock(m_sendLock[slot]);
    int length = composeRequest(slot, CMD_OPTIONS, 0);
    // The command is recorded before the send because applyReply chooses how to parse the reply
    // from m_last_command. It is cleared again when the send does not happen.
    m_last_command[slot] = CMD_OPTIONS;
    if (length < 0 || sendComposed(slot, length) != 0) {
        m_last_command[slot] = CMD_NONE;
        return -1;
    }
    return 0;
}

int StreamObject::DESCRIBE(int slot) {
    std::lock_guard<std::mutex> lock(m_sendLock[slot]);
    int length = composeRequest(slot, CMD_DESCRIBE, 0);
    m_last_command[slot] = CMD_DESCRIBE;
    if (length < 0 || sendComposed(slot, length) != 0) {
        zlog("[ ch:%d ] DESCRIBE error \n", slot);
        m_last_command[slot] = CMD_NONE;
        return -1;
    }
    return 0;
}

int StreamObject::SETUP(int slot) {
    std::lock_guard<std::mutex> lock(m_sendLock[slot]);
    SESSION_DESCRIPTION_PROTOCOL& sdp = m_sdp[slot];
    int length = -1;
    // Each successful compose advances cur_field. After DESCRIBE resets it to 0, the first SETUP
    // sends control[0] and the second sends control[1]. Once cur_field leaves the range 0 to
    // kMaxControls-1, SETUP fails without sending.
    if (sdp.cur_field >= 0 && sdp.cur_field < kMaxControls) {
        length = composeRequest(slot, CMD_SETUP, 0);
        ++sdp.cur_field;
    }
    m_last_command[slot] = CMD_SETUP;
    if (length < 0 || sendComposed(slot, length) != 0) {
        zlog("[ ch:%d ] SETUP error \n", m_ch[slot]);
        m_last_command[slot] = CMD_NONE;
        return -1;
    }
    return 0;
}

int StreamObject::PLAY(int slot) {
    std::lock_guard<std::mutex> lock(m_sendLock[slot]);
    int length = composeRequest(slot, CMD_PLAY, 0);
    m_last_command[slot] = CMD_PLAY;
    if (length < 0 || sendComposed(slot, length) != 0) {
        zlog("[ ch:%d ] PLAY error.\n", m_ch[slot]);
        m_last_command[slot] = CMD_NONE;
        return -1;
    }
    return 0;
}

int StreamObject::GET_PARAMETER(int slot, int code) {
    std::lock_guard<std::mutex> lock(m_sendLock[slot]);
    // Clears the previous login result before asking again.
    if (code == ASK_LOGIN) m_loginParam[slot] = {};
    // The version is read once, so Content-Length, the block size and the block layout all follow
    // the same value even if m_protVersion changes meanwhile.
    int protVersion = m_protVersion;
    int length = composeRequest(slot, CMD_GET_PARAMETER, code, protVersion);
    // A code of zero or below means no block. An unknown code gives 0 from commandBlockLength, so
    // no block is added either.
    int blockLength = code > 0 ? commandBlockLength(code, protVersion) : 0;
    uint8_t* b = nullptr;
    if (length >= 0 && blockLength > 0) {
        // The block follows the empty line inside the same 260-byte buffer.
        if (length + blockLength <= kTextSize) {
            b = reinterpret_cast<uint8_t*>(m_send_buffer[slot] + length);
        } else {
            zlog("[ ch:%d ] request does not fit the send buffer", m_ch[slot]);
            length = -1;
        }
    }
    if (b) {
        using namespace cmdblock;
        // Zeroing first leaves reserved and unused fields at 0 and gives putField texts their
        // terminating zeros.
        std::memset(b, 0, size_t(blockLength));
        std::memcpy(b, kMagic, kMagicSize);
        wire::wrLE32(b + kLengthAt, uint32_t(blockLength));
        b[kCodeAt] = uint8_t(code);
        // The flag byte is 2 for a log-info request and 1 for every other code.
        b[kFlagAt] = code == ASK_LOGINFO ? 2 : 1;
        b[kVersionAt] = uint8_t(protVersion);
        // For protocol versions up to 4, the keep-alive and search blocks carry fixed version
        // bytes instead of the session's version.
        if (protVersion <= 4 && code == ASK_KEEPALIVE) b[kVersionAt] = 2;
        if (protVersion <= 4 && code == ASK_SEARCHTRANSFER) b[kVersionAt] = 1;
        // Slot 0's session text is parsed as a decimal number. atoi gives 0 when it does not start
        // with digits.
        wire::wrLE32(b + kSessionAt, uint32_t(std::atoi(sessionOfSlot0().c_str())));
        switch (code) {
            case ASK_LOGIN:
                putField(b + login_ask::kIdAt, m_dvr_id, login_ask::kFieldSize);
                putField(b + login_ask::kPasswordAt, m_dvr_pwd, login_ask::kFieldSize);
                break;
            case ASK_LIVETRANSFER:
                b[transfer_ask::kOnAt] = m_liveParam[slot].video;
                break;
            case ASK_AUDIOTRANSFER:
                b[transfer_ask::kOnAt] = m_liveParam[slot].audio;
                break;
            case ASK_SEARCHTRANSFER: {
                namespace at = search_ask;
                // Picks the layout with the same cut-off commandBlockLength used, so the fields
                // match the announced size.
                if (protVersion < at::kMaskVersion) {
                    const tSEARCH_PARAM& s = m_searchParam[slot];
                    wire::wrLE32(b + at::kBeginAt, uint32_t(s.begin_time));
                    wire::wrLE32(b + at::kEndAt, uint32_t(s.end_time));
                    b[at::kCmdAt] = s.cmd;
                    b[at::kReserved1At] = s.reserved1;
                    b[at::kAviBackupAt] = s.avi_backup;
                    b[at::kReserved2At] = s.reserved2;
                } else {
                    const tSEARCH_PARAM2& s = m_searchParam2[slot];
                    wire::wrLE32(b + at::kBeginAt, uint32_t(s.begin_time));
                    wire::wrLE32(b + at::kEndAt, uint32_t(s.end_time));
                    b[at::kCmdAt] = s.cmd;
                    b[at::kIsSeekAt] = s.is_seek;
                    b[at::kIFrameOnlyAt] = s.is_iframe_only;
                    b[at::kReservedAt] = s.reserved;
                    wire::wrLE32(b + at::kChannelMaskAt, s.channel_mask);
                }
                break;
            }
            case ASK_LOGDATE:
                wire::wrLE32(b + date_ask::kTimeAt, uint32_t(m_logdateParam[slot].month));
                break;
            case ASK_LOGINFO:
                wire::wrLE32(b + date_ask::kTimeAt, uint32_t(m_loginfoParam[slot].day));
                break;
            case ASK_PTZCONTROL:
                b[ptz_ask::kCmdAt] = uint8_t(m_ptzParam[slot].cmd);
                b[ptz_ask::kPresetAt] = uint8_t(m_ptzParam[slot].preset_num);
                zlog("Send Ptz Request : %d", m_ptzParam[slot].cmd);
                break;
            case ASK_BACKUP: {
                const tBACKUP_PARAM& bk = m_backupParam[slot];
                wire::wrLE32(b + backup_ask::kBeginAt, uint32_t(bk.begin_time));
                wire::wrLE32(b + backup_ask::kEndAt, uint32_t(bk.end_time));
                wire::wrLE32(b + backup_ask::kConnectionAt, uint32_t(bk.connection_id));
                // Only the low byte of cmd goes on the wire.
                b[backup_ask::kCmdAt] = uint8_t(bk.cmd);
                zlog("ASK_BACKUP ch[%02d] s[%d]e[%d]ci[%d] c[%d]", slot, bk.begin_time, bk.end_time,
                     bk.connection_id, bk.cmd);
                break;
            }
            case ASK_ALARMOUT:
                b[alarm_ask::kChannelAt] = m_alarmParam[slot].channel;
                b[alarm_ask::kOnOffAt] = m_alarmParam[slot].onoff;
                break;
            default:
                break;  // keep-alive and channel name carry no payload
        }
        // From here on, length covers the text header and the block.
        length += blockLength;
    }

    // The previous command is kept because a send result of -2 restores it, so replies are still
    // read as that earlier command. Any other failure clears the command to CMD_NONE.
    int32_t previous = m_last_command[slot].exchange(CMD_GET_PARAMETER);
    int rc = length < 0 ? -1 : sendComposed(slot, length);
    if (rc == -2) {
        m_last_command[slot] = previous;
        return -2;
    }
    if (rc != 0) {
        zlog("[ ch:%d ] GET_PARAMETER error \n", m_ch[slot]);
        m_last_command[slot] = CMD_NONE;
        return -1;
    }
    return 0;
}

// The field is set under the send lock, and the lock is released before GET_PARAMETER takes the
// same non-recursive mutex again. Holding it across the call would deadlock.
int StreamObject::sendLiveTransfer(int slot, uint8_t video) {
    {
        std::lock_guard<std::mutex> lock(m_sendLock[slot]);
        m_liveParam[slot].video = video;
    }
    return GET_PARAMETER(slot, ASK_LIVETRANSFER);
}

int StreamObject::sendAudioTransfer(int slot, uint8_t audio) {
    {
        std::lock_guard<std::mutex> lock(m_sendLock[slot]);
        m_liveParam[slot].audio = audio;
    }
    return GET_PARAMETER(slot, ASK_AUDIOTRANSFER);
}

int StreamObject::send_rtcp(int slot) {
    static const uint8_t kFrame[4] = {0x24, 0x01, 0x00, 0x04};
    // Taking the send lock keeps this fixed four-byte frame from landing in the middle of a
    // request another thread is sending.
    std::lock_guard<std::mutex> lock(m_sendLock[slot]);
    tcpSend(m_socks[slot], kFrame, 4);
    return 0;
}

}  // namespace zaq
