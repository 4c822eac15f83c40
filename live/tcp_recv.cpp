// The live receive loop: reads every connection of the session in turn, splits each byte
// stream into interleaved units (RTP/RTCP framed by '$', RTSP text replies), finishes the
// further connections' handshakes, queues video packets per frame for the payload assembler,
// passes the selected channel's audio on and takes the DVR clock from the sender reports.
#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "live/LiveSession.h"
#include "live/nal_class.h"
#include "live/recv_parse.h"
#include "live/rtp_payload.h"
#include "protocol/cancel.h"
#include "protocol/log.h"
#include "protocol/wire.h"

namespace zaq {
namespace {

// Caps a single recv at 64 KiB, even when the slot's buffer could take more.
constexpr size_t kReadChunk = 65536;

}  // namespace

// Runs the receive thread: one RecvSlot per connection, a playRule call when every connection is
// already logged in, then recvLoop. The render thread is stopped on every way out, including a
// cancel before the loop starts.
void LiveSession::tcpRecvTProc() {
    raiseThreadPriority(4);
    // The slot count comes from slot 0's login reply, clamped: a max_channel of 0 gives 1 slot,
    // and one above kMaxSlots gives kMaxSlots.
    int n = std::clamp(int(m_loginParam[0].max_channel), 1, int(kMaxSlots));
    std::vector<RecvSlot> slots(static_cast<size_t>(n));
    sleepMs(1);
    if (!currentThreadCancelled()) {
        // A DVR serving one channel has no further connection whose reply would switch the
        // video on; every connection is already logged in, so do it now.
        if (m_connect_success >= n) playRule(n);
        recvLoop(slots, n);
    }
    stopRenderThread();
    zlog("End tcpRecvThread!");
}

// Switches the video on for every slot and starts the keep-alive sender. The counter is zeroed
// first, so the PLAY-reply check in handleTextReply cannot call this again until the counter
// reaches n once more.
void LiveSession::playRule(int n) {
    m_connect_success = 0;
    for (int s = 0; s < n; ++s) {
        sendLiveTransfer(s, 1);  // under the slot's send lock, as the layout changes do
    }
    startTcpSendThread();
}

// Visits the slots round-robin, one read per visit, until m_last_errno goes negative or a return
// ends it. Bytes a parse leaves held stay in the slot's RecvSlot for the next visit.
void LiveSession::recvLoop(std::vector<RecvSlot>& slots, int n) {
    std::vector<pollfd> fds(static_cast<size_t>(n));
    bool roundHadData = false;
    const auto started = std::chrono::steady_clock::now();
    auto lastData = started;
    const uint32_t keepAlivesBefore = m_keepAliveReplies;
    SetupProgress setup;
    for (int slot = -1; m_last_errno >= 0;) {
        // Starting at -1 makes the first visit slot 0. With n = 3 the order is 0, 1, 2, 0, 1, …
        slot = slot + 1 < n ? slot + 1 : 0;
        if (slot == 0) {
            // Nothing arrived on any connection during the last round: wait on all of them at
            // once instead of polling each every millisecond.
            if (!roundHadData) {
                for (int s = 0; s < n; ++s) {
                    fds[size_t(s)] = {m_socks[s], POLLIN, 0};
                }
                // The poll's result is ignored: it only waits up to 20 ms, and the FIONREAD check
                // on each slot decides what is read.
                poll(fds.data(), nfds_t(n), 20);
            } else {
                // lastData moves only at a round boundary after a round that read something, so
                // quiet time is counted in whole rounds.
                lastData = std::chrono::steady_clock::now();
            }
            roundHadData = false;
            const auto now = std::chrono::steady_clock::now();
            // A non-null reason ends the session with -3. The test weighs whether all slots are
            // set up, whether any keep-alive reply came since the loop began, how long setup has
            // been idle and how long since data arrived.
            if (const char* why =
                    recvLoopGivesUp(m_allSetUp, m_keepAliveReplies != keepAlivesBefore,
                                    setup.idle(m_connect_success, now), now - lastData)) {
                zlog("%s for %d s", why, int(kRecvQuietLimit.count()));
                failSession(-3);
                return;
            }
        }
        // A slot with a negative channel is skipped on every round.
        if (m_ch[slot] < 0) {
            if (currentThreadCancelled()) return;
            continue;
        }
        int sock = m_socks[slot];
        if (sock == -1) {
            zlog("Invalid device or wrong channel...");
            return;
        }
        int waiting = 0;
        if (ioctl(sock, FIONREAD, &waiting) < 0) {
            zlog("Invalid device or wrong channel...[0x02]");
            return;
        }
        if (waiting == 0) {
            // A closed peer reads as readable with nothing waiting: let recv tell, instead of
            // spinning on the poll until a keep-alive fails to go out.
            pollfd one{sock, POLLIN, 0};
            if (poll(&one, 1, 0) <= 0 || !(one.revents & (POLLIN | POLLHUP | POLLERR))) {
                if (currentThreadCancelled()) return;
                continue;
            }
            // Pretending one byte waits makes recv run, so a closed peer shows up as a count of 0
            // below.
            waiting = 1;
        }
        roundHadData = true;
        RecvSlot& rs = slots[size_t(slot)];
        // Room is whatever makeRoom frees for the waiting bytes, capped at kReadChunk. Zero means
        // the held bytes fill the buffer without completing a unit.
        size_t room = std::min(kReadChunk, rs.makeRoom(size_t(waiting)));
        if (room == 0) {
            // A unit longer than the receive buffer can never complete: drop what is held.
            zlog("ch : %d, receive buffer full, %u bytes dropped", m_ch[slot], rs.held);
            rs.dropAll();
            continue;
        }
        // New bytes are appended after the ones still held from earlier reads.
        ssize_t count = recv(sock, rs.buffer.get() + rs.held, room, 0);
        if (count < 0) {
            zlog("recv_size == SOCKET_ERROR");
            // These errors are transient: the slot is tried again on a later visit.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == EINTR) {
                if (currentThreadCancelled()) return;
                continue;
            }
            zlog("errno != EINPROGRESS && errno!= EWOULDBLOCK");
            failSession(-2);
            return;
        }
        if (count == 0) {
            // FIONREAD said bytes were waiting but the peer has closed: the session is lost.
            zlog("recv_size == SOCKET_ERROR");
            zlog("errno != EINPROGRESS && errno!= EWOULDBLOCK");
            failSession(-2);
            return;
        }
        rs.held += uint32_t(count);
        if (parseSlot(slot, rs, n) == ParseResult::End) {
            // A connection that cannot go on (a refused login: a DVR at its client limit
            // refuses a later connection) ends the whole session, with its word if it has one.
            if (!currentThreadCancelled() && m_last_errno >= 0) failSession(-3);
            return;
        }
        if (currentThreadCancelled()) return;
    }
}

// Splits the held bytes into units: RTSP text replies go to handleTextReply and '$'-framed
// interleaved units go to handleInterleaved.
ParseResult LiveSession::parseSlot(int slot, RecvSlot& rs, int n) {
    return parseUnits(
        rs,
        [&](const uint8_t* unit, size_t avail) {
            return handleTextReply(slot, rs, unit, avail, n);
        },
        [&](const uint8_t* unit, size_t avail) {
            return handleInterleaved(slot, rs, unit, avail);
        });
}

// Drives one connection's handshake from its replies. Each reply answers m_last_command[slot] and
// sends the next request: OPTIONS, then DESCRIBE, then SETUP per stream field, then either a login
// GET_PARAMETER or PLAY.
UnitResult LiveSession::handleTextReply(int slot, RecvSlot& rs, const uint8_t* unit, size_t avail,
                                        int n) {
    const ReplyFrame frame = frameReply(m_ch[slot], unit, avail);
    // Only a frame whose action is End is handled here; any other action goes back to the parser
    // as it is.
    if (frame.action != UnitAction::End) return {frame.action, frame.headerLen};
    const size_t headerLen = frame.headerLen, body = frame.body;
    const char* header = reinterpret_cast<const char*>(unit);

    switch (m_last_command[slot]) {
        case CMD_OPTIONS:
            applyOptionsReply(slot, header, headerLen);
            if (DESCRIBE(slot) != 0) {
                zlog("Failed tcpSend - DESCRIBE\n");
                return {UnitAction::End, 0};
            }
            return {UnitAction::Consume, headerLen};
        case CMD_DESCRIBE:
            zlog("RTSP_DESCRIBE 1[%d]", slot);
            if (body == 0) {
                // No stream description will ever follow: this connection cannot be set up.
                zlog("[ ch:%d ] DESCRIBE reply without a stream description", m_ch[slot]);
                failSession(-3);
                return {UnitAction::End, 0};
            }
            // Wait consumes nothing, so the whole reply, header included, is framed again once
            // more bytes arrive.
            if (avail < headerLen + body) {
                zlog("DESCRIBE : Not enough packet size!!!\n");
                sleepMs(1);
                return {UnitAction::Wait, 0};
            }
            // The stream description fills m_sdp[slot]; its field count decides how many SETUPs
            // follow.
            parseSdpControls(unit + headerLen, body, m_sdp[slot]);
            if (SETUP(slot) != 0) {
                zlog("SETUP recv error\n");
                return {UnitAction::End, 0};
            }
            return {UnitAction::Consume, headerLen + body};
        case CMD_SETUP: {
            // The Session header is kept only for slots whose m_rtp_protocol is nonzero.
            if (m_rtp_protocol[slot] != 0) storeSession(slot, header, headerLen);
            // SETUP goes out again while cur_field is below field_count. With two fields, the
            // first reply sends a second SETUP and the next reply moves on to login or PLAY.
            if (m_sdp[slot].cur_field < m_sdp[slot].field_count) {
                if (SETUP(slot) != 0) {
                    zlog("SETUP recv error\n");
                    return {UnitAction::End, 0};
                }
            } else if (m_bLogin[slot] == 1) {
                if (GET_PARAMETER(slot, ASK_LOGIN) != 0) {
                    zlog("Fail - ASK_LOGIN \n");
                    return {UnitAction::Wait, 0};
                }
            } else if (PLAY(slot) != 0) {
                zlog("\nPLAY send failed.\n");
                return {UnitAction::End, 0};
            }
            return {UnitAction::Consume, headerLen};
        }
        case CMD_GET_PARAMETER:
            if (body == 0) return {UnitAction::Consume, headerLen};
            if (avail < headerLen + body) {
                zlog("GET_PARAMETER : Not enough packet size!!!\n");
                sleepMs(1);
                return {UnitAction::Wait, 0};
            }
            // False means a refused login; End then makes recvLoop fail the session with -3.
            if (!handleReplyBody(slot, unit + headerLen, body)) return {UnitAction::End, 0};
            return {UnitAction::Consume, headerLen + body};
        case CMD_PLAY:
            // The PLAY reply that finds all n connections counted switches the video on.
            if (m_connect_success == n) playRule(n);
            return {UnitAction::Consume, headerAndHeldBody(headerLen, body, avail)};
        default:
            zlog("[ ch:%d ] RTSP_UNKNOWN \n", m_ch[slot]);
            return {UnitAction::Consume, headerAndHeldBody(headerLen, body, avail)};
    }
}

// Handles a GET_PARAMETER reply body. "ZAQC" bodies are command replies, decoded by
// applyCommandReply into a code and a result; "ZAQV" bodies only log a motion value. Any other
// body is accepted and ignored.
bool LiveSession::handleReplyBody(int slot, const uint8_t* body, size_t length) {
    if (length >= 4 && std::memcmp(body, "ZAQC", 4) == 0) {
        int result = 0;
        // The code byte is at offset 8 when the body is longer than 8 bytes, otherwise at offset
        // 0. It is read as signed.
        int code = int8_t(body[8 < length ? 8 : 0]);
        if (code == REPLY_LOGIN) zlog("[%d] REPLY_LOGIN", slot);
        if (code == REPLY_BACKUP) return true;  // not this loop's reply
        code = applyCommandReply(slot, body, length, &result);
        switch (code) {
            case REPLY_LOGIN:
                // A negative login result ends this connection, and through it the session.
                if (result < 0) {
                    zlog("Connect failed... error_code:%d", result);
                    zlog("%s", loginLogText(result));
                    return false;
                }
                zlog("[%d] device_type[%d]oem_type[%d]user_rights[%d] ", slot,
                     m_loginParam[slot].device_type, m_loginParam[slot].oem_type,
                     m_loginParam[slot].user_rights);
                // As in slot 0's handshake, a live slot asks for no pictures before PLAY; playRule
                // switches them on later.
                if (m_islive[slot] == KIND_LIVE) {
                    sendLiveTransfer(slot, 0);
                }
                if (PLAY(slot) != 0) zlog("PLAY send error: %d\n", slot);
                break;
            case REPLY_LIVETRANSFER:
                // The return value is ignored: the channel name request is best effort.
                GET_PARAMETER(slot, ASK_CHANNELNAME);
                zlog("REPLY_LIVETRANSFER m_ch = %d error_code = %d", m_ch[slot], result);
                break;
            default:
                break;
        }
        return true;
    }
    if (length >= 4 && body[0] == 'Z' && body[1] == 'A' && body[2] == 'Q' && body[3] == 'V') {
        // le16At is given the body length with offset 136.
        zlog("motion : 0x%04x\n", wire::le16At(body, length, 136));
    }
    return true;
}

// Copies the Session header's value up to CR/LF, or to the end of the header. For example
// "Session: 12345\r\n" stores "12345". The value is cut to kTextSize - 1 bytes and the zero fill
// keeps it terminated. The copy is made under m_sessionLock.
void LiveSession::storeSession(int slot, const char* header, size_t headerLen) {
    std::string text(header, headerLen);
    size_t at = text.find("Session: ");
    if (at == std::string::npos) return;
    size_t from = at + 9;
    size_t to = text.find_first_of("\r\n", from);
    // When no CR or LF follows, `to` is npos and the min cuts at the end of the text.
    std::string value = text.substr(from, std::min(to, text.size()) - from);
    std::lock_guard<std::mutex> lock(m_sessionLock);
    std::memset(m_session[slot], 0, kTextSize);
    std::memcpy(m_session[slot], value.data(), std::min(value.size(), size_t(kTextSize - 1)));
}

// An interleaved unit has '$', a channel byte and a big-endian 16-bit length, followed by that
// many bytes. Channel 0 is video RTP, 1 video RTCP, 2 audio RTP, and 3 or any other value is
// consumed unread. For example 24 00 01 F4 is a 500-byte video packet in a 504-byte unit.
UnitResult LiveSession::handleInterleaved(int slot, RecvSlot& rs, const uint8_t* unit,
                                          size_t avail) {
    int channel = unit[1];
    size_t length = wire::rdBE16(unit + 2);
    const uint8_t* pkt = unit + 4;
    switch (channel) {
        case 0:
            return handleVideoPacket(slot, rs, unit, avail);
        case 1:
            if (avail < 4 + length) {
                zlog("RTCP : Not enough size of packet !!!");
                return {UnitAction::Wait, 0};
            }
            onVideoRtcp(slot, pkt, length);
            return {UnitAction::Consume, 4 + length};
        case 2:
            if (avail < 4 + length) return {UnitAction::Wait, 0};
            // Audio skips the 12-byte RTP header. It is passed on only for the selected channel
            // and never for a backup session.
            if (length >= 12 && m_islive[slot] != KIND_BACKUP && m_selCh == m_ch[slot]) {
                _STREAM_MGR mgr;
                mgr.type = 1;
                mgr.size = int32_t(length - 12);
                mgr.channel = slot;
                setAudioData(mgr, pkt + 12);
            }
            return {UnitAction::Consume, 4 + length};
        default:
            if (channel == 3) onAudioRtcp(slot);
            if (avail < 4 + length) {
                sleepMs(1);
                return {UnitAction::Wait, 0};
            }
            return {UnitAction::Consume, 4 + length};
    }
}

// Takes the DVR clock from a sender report: the NTP seconds at offset 8, less kNtpToUnix, become
// Unix seconds for the slot.
void LiveSession::onVideoRtcp(int slot, const uint8_t* pkt, size_t length) {
    if (length < 12) return;
    uint32_t ntp = wire::rdBE32(pkt + 8);
    m_searchParam[slot].tv.tv_sec = int64_t(int32_t(ntp - kNtpToUnix));
}

// Gathers a frame's RTP packets into the slot's payload queue and hands them to rtpPayloadTProc2
// at the marker bit. A sequence gap, a full queue or a missing start discards the frame in
// progress, and gathering waits for the next start.
UnitResult LiveSession::handleVideoPacket(int slot, RecvSlot& rs, const uint8_t* unit,
                                          size_t avail) {
    size_t length = wire::rdBE16(unit + 2);
    const uint8_t* pkt = unit + kInterleavedPrefix;
    const size_t unitBytes = kInterleavedPrefix + length;
    // A video packet holds the RTP header and at least the NAL header byte behind it.
    if (length <= kRtpHeaderBytes) {
        zlog("ch : %d, rif_length %d \n", m_ch[slot], int(length));
        rs.restartStream();
        sleepMs(1);
        return {UnitAction::DropAll, 0};
    }
    if (avail < unitBytes) {
        sleepMs(1);
        return {UnitAction::Wait, 0};
    }
    // The low 7 bits are the payload type. The top bit is the marker tested below.
    uint8_t pt = pkt[1] & 0x7F;
    m_payload_type = pt;

    int32_t seq = wire::rdBE16(pkt + 2);
    // The first packet after a restart takes its own sequence as the last one, so it never counts
    // as a gap.
    if (rs.lastSeq == kNoSequence) rs.lastSeq = seq;
    // A gap drops the frame being gathered and clears startFound, so nothing is queued until a new
    // start arrives.
    if (sequenceGap(rs.lastSeq, seq)) {
        if (logsVideoFaults()) {
            zlog("[%s][CH:%d][%s]payload loss : %u\n", m_dvr_addr, m_ch[slot],
                 sessionKindWord(m_islive[slot]), unsigned(seq));
        }
        rs.payloadCount = 0;
        rs.lastSeq = seq;
        m_find_sps[slot] = 0;
        rs.startFound = 0;
        return {UnitAction::Consume, unitBytes};
    }
    rs.lastSeq = seq;

    const uint8_t nal = pkt[kRtpHeaderBytes];
    int cls = nalClass(pt, nal);
    if (cls == NAL_NONE) {
        zlog("rtp[ 12 ] == [%d] ERROR\n", int(int8_t(nal)));
        rs.restartStream();
        return {UnitAction::DropAll, 0};
    }

    if (rs.payloadCount == 0) {
        if (rs.startFound == 0) {
            // A stream starts at an aggregation packet, at a VPS when the payload type is 98, or
            // at an SPS when it is 96. Packets before that are consumed and dropped.
            bool starts = cls == NAL_AGGREGATION || (cls == NAL_VPS && pt == 98) ||
                          (cls == NAL_SPS && pt == 96);
            if (!starts) {
                zlog("ch %d, SPS found ERROR rtp[ 12 ] == %d\n", m_ch[slot], int(nal));
                return {UnitAction::Consume, unitBytes};
            }
            rs.startFound = 1;
        }
        uint32_t ts = wire::rdBE32(pkt + 4);
        // The first frame of a slot only seeds prevTs and startTime.
        if (rs.prevTs == 0 && rs.startTime == 0) {
            rs.prevTs = ts;
            rs.startTime = int32_t(time(nullptr));
        }
        // RTP video ticks at 90 kHz, so dividing by 90 gives milliseconds. A step of 3000 ticks
        // gives 33 ms, about 30 fps.
        rs.frameInterval = int32_t(ts - rs.prevTs) / 90;
        // Pacing at each frame start. A live session only yields: a 1 ms sleep per frame
        // costs half a second per second at 16 channels x 30 fps and the loop falls behind.
        if (m_islive[slot] == KIND_LIVE)
            std::this_thread::yield();
        else
            sleepMs(3);
        rs.prevTs = ts;
    }

    tPAYLOAD_QUEUE& q = m_buffer_mgr[slot].payload_queue;
    // Each queue entry's buffer is allocated on first use and reused after that.
    tPAYLOAD_BUFFER& entry = q.payload_buffer[rs.payloadCount];
    entry.size = uint32_t(length);
    if (!entry.payload) entry.payload.reset(new uint8_t[kPayloadAreaBytes]);
    std::memcpy(entry.payload.get(), pkt, length);
    // Reaching kMaxPayloadCount discards the frame and requires a new start.
    if (++rs.payloadCount >= kMaxPayloadCount) {
        rs.startFound = rs.payloadCount = 0;
        if (logsVideoFaults()) zlog("MAX_PAYLOAD_COUNT ERROR \n");
        return {UnitAction::Consume, unitBytes};
    }

    if (pkt[1] & 0x80) {
        if (rs.startFound == 0) {
            if (logsVideoFaults())
                zlog("ch %d, found the Marker, but SPS not found \n", m_ch[slot]);
        } else if (cls >= NAL_VPS && cls <= NAL_SEI) {
            // Parameter sets at a marker travel with the next frame.
        } else {
            // The frame's interval in milliseconds travels as the queue's time_stamp.
            q.time_stamp = rs.frameInterval;
            q.payload_count = rs.payloadCount;
            rtpPayloadTProc2(slot, q.payload_buffer, rs.payloadCount, rs.assembly.get());
            q.usable = 0;
            // Zeroing the count starts the next frame at the first queue entry.
            rs.payloadCount = 0;
        }
    }
    return {UnitAction::Consume, unitBytes};
}

}  // namespace zaq
