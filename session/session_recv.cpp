// The receive loop of every session kind: reads every connection of the session in turn,
// splits each byte stream into interleaved units (RTP/RTCP framed by '$', RTSP text replies),
// finishes the further connections' handshakes and hands video frames, sound and sender
// reports to the kind. The loop owns the sockets and all waiting; the parse step only parses.
#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/log.h"
#include "protocol/command_block.h"
#include "protocol/nal_class.h"
#include "protocol/wire.h"
#include "session/SessionCore.h"

namespace zaq {
namespace {

constexpr size_t kReadChunk = 65536;
constexpr int kReadRetries = 5;     // reads interrupted by a signal before the loop moves on
constexpr int kHeldBackPollMs = 5;  // how soon a held-back connection is looked at again

// Interleaved channels of a connection ('$', channel, 16-bit length, packet).
enum InterleavedChannel : uint8_t {
    kVideoRtp = 0,
    kVideoRtcp = 1,
    kAudioRtp = 2,
    kAudioRtcp = 3,
};

int64_t steadyMillis(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

void SessionCore::runRecvLoop() {
    const int n = std::clamp(int(m_loginParam[0].max_channel), 1, int(kMaxSlots));
    std::vector<RecvSlot> slots(static_cast<size_t>(n));
    sleepMs(1);
    if (currentThreadCancelled()) return;
    // A DVR serving one channel has no further connection whose PLAY reply would run the PLAY
    // rule: slot 0's was read by the comm thread, so run it now.
    if (m_connect_success >= n) playRule(n);
    recvLoop(slots, n);
    // Whatever ended the loop but the user or the kind's own end ends the session, so that
    // the comm thread notices and the window says so (a refused later login among them).
    if (!sessionFinished() && !currentThreadCancelled() && m_last_errno >= 0) failSession(-3);
}

void SessionCore::runPending(RecvSlot& rs, int n) {
    RecvPending pending = rs.pending;
    rs.pending = {};
    if (pending.playRule) playRule(n);
    if (pending.framesStarted == 0) return;
    switch (sessionTraits(m_kind).pacing) {
        case FramePacing::Yield:
            // A sleep per frame would cost half a second per second at 16 channels x 30 fps.
            std::this_thread::yield();
            break;
        case FramePacing::None:
            break;
    }
}

void SessionCore::recvLoop(std::vector<RecvSlot>& slots, int n) {
    std::vector<pollfd> fds(static_cast<size_t>(n));
    std::vector<uint8_t> heldBack(static_cast<size_t>(n), 0);
    const int holdBackUnits = sessionTraits(m_kind).holdBackUnits;
    bool roundHadData = false;
    auto lastData = std::chrono::steady_clock::now();
    m_lastHeardMs = steadyMillis(lastData);
    const uint32_t keepAlivesBefore = m_keepAliveReplies;
    SetupProgress setup;
    for (int slot = -1; m_last_errno >= 0;) {
        slot = slot + 1 < n ? slot + 1 : 0;
        if (slot == 0) {
            // Nothing arrived on any connection during the last round: wait on all of them at
            // once instead of polling each every millisecond. A held-back connection is left
            // out of the wait (its bytes wait for its decoder) and looked at again soon.
            bool anyHeldBack = false;
            for (int s = 0; s < n; ++s)
                anyHeldBack = anyHeldBack || heldBack[size_t(s)];
            if (!roundHadData) {
                for (int s = 0; s < n; ++s)
                    fds[size_t(s)] = {heldBack[size_t(s)] ? -1 : int(m_socks[s]), POLLIN, 0};
                poll(fds.data(), nfds_t(n), anyHeldBack ? kHeldBackPollMs : 20);
            }
            // A connection held back for its decoder is not a silent DVR.
            if (roundHadData || anyHeldBack) {
                lastData = std::chrono::steady_clock::now();
                m_lastHeardMs = steadyMillis(lastData);
            }
            roundHadData = false;
            const auto now = std::chrono::steady_clock::now();
            const char* why = recvLoopGivesUp(m_allSetUp, m_keepAliveReplies != keepAlivesBefore,
                                              setup.idle(m_connect_success, now), now - lastData);
            if (why && !sessionFinished()) {
                zlog("%s for %d s", why, int(kRecvQuietLimit.count()));
                failSession(-3);
                return;
            }
        }
        if (currentThreadCancelled()) return;
        if (m_ch[slot] < 0) continue;
        heldBack[size_t(slot)] = holdBackUnits > 0 && videoUnitsHeld(slot) >= holdBackUnits;
        if (heldBack[size_t(slot)]) continue;
        const int sock = m_socks[slot];
        if (sock == -1) {
            zlog("Invalid device or wrong channel...");
            return;
        }
        int waiting = 0;
        if (ioctl(sock, FIONREAD, &waiting) < 0) {
            zlog("Invalid device or wrong channel...[0x02]");
            return;
        }
        if (waiting <= 0) {
            // A closed peer reads as readable with nothing waiting: let recv tell, instead of
            // spinning on the poll until a keep-alive fails to go out.
            pollfd one{sock, POLLIN, 0};
            if (poll(&one, 1, 0) <= 0 || !(one.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            waiting = 1;
        }
        roundHadData = true;
        RecvSlot& rs = slots[size_t(slot)];
        const size_t room = std::min(kReadChunk, rs.makeRoom(size_t(waiting)));
        if (room == 0) {
            // A unit longer than the receive buffer can never complete: drop what is held.
            zlog("ch : %d, receive buffer full, %u bytes dropped", m_ch[slot], rs.held);
            rs.dropAll();
            continue;
        }
        ssize_t count = -1;
        for (int attempt = 0; attempt <= kReadRetries && count < 0; ++attempt) {
            count = recv(sock, rs.buffer.get() + rs.held, room, 0);
            if (count < 0 && errno != EINTR) break;
        }
        if (count < 0 &&
            (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == EINTR))
            continue;
        if (count <= 0) {
            // An error, or a peer that closed although FIONREAD said bytes were waiting.
            if (sessionFinished() || currentThreadCancelled()) return;  // our own shutdown
            zlog("recv_size == SOCKET_ERROR");
            zlog("errno != EINPROGRESS && errno!= EWOULDBLOCK [%d]", count < 0 ? errno : 0);
            failSession(-2);
            return;
        }
        rs.held += uint32_t(count);
        const ParseResult parsed = parseSlot(slot, rs, n);
        runPending(rs, n);
        if (parsed == ParseResult::End) return;
    }
}

ParseResult SessionCore::parseSlot(int slot, RecvSlot& rs, int n) {
    return parseUnits(
        rs,
        [&](const uint8_t* unit, size_t avail) {
            return handleTextReply(slot, rs, unit, avail, n);
        },
        [&](const uint8_t* unit, size_t avail) {
            return handleInterleaved(slot, rs, unit, avail);
        });
}

UnitResult SessionCore::handleTextReply(int slot, RecvSlot& rs, const uint8_t* unit, size_t avail,
                                        int n) {
    const ReplyFrame frame = frameReply(m_ch[slot], unit, avail);
    if (frame.action != UnitAction::End) return {frame.action, frame.headerLen};
    const size_t headerLen = frame.headerLen, body = frame.body;
    const char* header = reinterpret_cast<const char*>(unit);
    const SessionTraits& traits = sessionTraits(m_kind);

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
            if (avail < headerLen + body) {
                zlog("DESCRIBE : Not enough packet size!!!\n");
                return {UnitAction::Wait, 0};
            }
            parseSdpControls(unit + headerLen, body, m_sdp[slot]);
            if (SETUP(slot) != 0) {
                zlog("SETUP recv error\n");
                return {UnitAction::End, 0};
            }
            return {UnitAction::Consume, headerLen + body};
        case CMD_SETUP:
            if (m_rtp_protocol[slot] != 0) storeSessionHeader(slot, header, headerLen);
            if (m_sdp[slot].cur_field < m_sdp[slot].field_count) {
                if (SETUP(slot) != 0) {
                    zlog("SETUP recv error\n");
                    return {UnitAction::End, 0};
                }
            } else if (m_bLogin[slot] == 1 || traits.alwaysLogsIn) {
                if (GET_PARAMETER(slot, ASK_LOGIN) != 0) {
                    zlog("Fail - ASK_LOGIN \n");
                    return {UnitAction::End, 0};
                }
            } else if (PLAY(slot) != 0) {
                zlog("\nPLAY send failed.\n");
                return {UnitAction::End, 0};
            }
            return {UnitAction::Consume, headerLen};
        case CMD_GET_PARAMETER:
            if (body == 0) return {UnitAction::Consume, headerLen};
            if (avail < headerLen + body) {
                zlog("GET_PARAMETER : Not enough packet size!!!\n");
                return {UnitAction::Wait, 0};
            }
            if (!handleReplyBody(slot, unit + headerLen, body)) return {UnitAction::End, 0};
            return {UnitAction::Consume, headerLen + body};
        case CMD_PLAY:
            if (m_connect_success == n) rs.pending.playRule = true;
            return {UnitAction::Consume, headerAndHeldBody(headerLen, body, avail)};
        default:
            // The reply to a request that a later one replaced (two threads send).
            if (traits.readsStrayReplies && avail >= headerLen + body &&
                cmdblock::isCommandBlock(unit + headerLen, body)) {
                if (!handleReplyBody(slot, unit + headerLen, body)) return {UnitAction::End, 0};
            } else {
                zlog("[ ch:%d ] RTSP_UNKNOWN \n", m_ch[slot]);
            }
            return {UnitAction::Consume, headerAndHeldBody(headerLen, body, avail)};
    }
}

void SessionCore::onLoggedIn(int slot) {
    if (PLAY(slot) != 0) zlog("PLAY send error: %d\n", slot);
}

bool SessionCore::handleReplyBody(int slot, const uint8_t* body, size_t length) {
    if (cmdblock::isCommandBlock(body, length)) {
        int code = int8_t(wire::byteAt(body, length, cmdblock::kCodeAt));
        if (!takesReply(code)) return true;
        if (code == REPLY_LOGIN) zlog("[%d] REPLY_LOGIN", slot);
        int result = 0;
        code = applyCommandReply(slot, body, length, &result);
        bool goOn = true;
        if (code == REPLY_LOGIN && result < 0) {
            zlog("Connect failed... error_code:%d", result);
            zlog("%s", loginLogText(result));
            goOn = false;
        } else if (code == REPLY_LOGIN) {
            zlog("[%d] device_type[%d]oem_type[%d]user_rights[%d] ", slot,
                 m_loginParam[slot].device_type, m_loginParam[slot].oem_type,
                 m_loginParam[slot].user_rights);
            onLoggedIn(slot);
        }
        onReply(slot, code, result, body, length);
        return goOn;
    }
    if (cmdblock::isMotionNotice(body, length)) {
        zlog("motion : 0x%04x\n", wire::le16At(body, length, cmdblock::motion_notice::kMotionAt));
    }
    return true;
}

UnitResult SessionCore::handleInterleaved(int slot, RecvSlot& rs, const uint8_t* unit,
                                          size_t avail) {
    const int channel = unit[1];
    const size_t length = wire::rdBE16(unit + 2);
    const uint8_t* pkt = unit + kInterleavedPrefix;
    const size_t unitBytes = kInterleavedPrefix + length;
    if (channel == kVideoRtp || channel == kAudioRtp) onMediaPacket(slot);
    if (channel == kVideoRtp) return handleVideoPacket(slot, rs, unit, avail);
    if (channel == kAudioRtcp) onAudioRtcp(slot);
    if (avail < unitBytes) {
        if (channel == kVideoRtcp) zlog("RTCP : Not enough size of packet !!!");
        return {UnitAction::Wait, 0};
    }
    if (channel == kVideoRtcp) {
        onVideoRtcp(slot, pkt, length);
    } else if (channel == kAudioRtp && length > kRtpHeaderBytes) {
        onAudioPacket(slot, pkt + kRtpHeaderBytes, length - kRtpHeaderBytes);
    }
    return {UnitAction::Consume, unitBytes};
}

UnitResult SessionCore::handleVideoPacket(int slot, RecvSlot& rs, const uint8_t* unit,
                                          size_t avail) {
    const size_t length = wire::rdBE16(unit + 2);
    const uint8_t* pkt = unit + kInterleavedPrefix;
    const size_t unitBytes = kInterleavedPrefix + length;
    const SessionTraits& traits = sessionTraits(m_kind);
    const bool logsFaults = traits.logsVideoFaults;
    // What a bad packet costs besides its frame: nothing more, or every byte held.
    const UnitResult badPacket = traits.skipsBadVideoPacket
                                     ? UnitResult{UnitAction::Consume, unitBytes}
                                     : UnitResult{UnitAction::DropAll, 0};
    if (traits.skipsBadVideoPacket && avail < unitBytes) return {UnitAction::Wait, 0};
    // A video packet holds the RTP header and at least the NAL header byte behind it.
    if (length <= kRtpHeaderBytes) {
        zlog("ch : %d, rif_length %d \n", m_ch[slot], int(length));
        rs.restartStream();
        return badPacket;
    }
    if (avail < unitBytes) return {UnitAction::Wait, 0};
    //  0               1               2               4               8              12
    //  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-------------------------------+---------------+---
    //  |V=2|P|X|  CC   |M|     PT      |       sequence number         |   timestamp   | SSRC
    const uint8_t pt = pkt[1] & 0x7F;
    const bool marker = (pkt[1] & 0x80) != 0;
    m_payload_type = pt;

    const int32_t seq = wire::rdBE16(pkt + 2);
    if (rs.lastSeq == kNoSequence) rs.lastSeq = seq;
    if (sequenceGap(rs.lastSeq, seq)) {
        if (logsFaults) {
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
    const int cls = nalClass(pt, nal);
    if (cls == NAL_NONE) {
        zlog("rtp[ 12 ] == [%d] ERROR\n", int(int8_t(nal)));
        rs.restartStream();
        return badPacket;
    }

    if (rs.payloadCount == 0) {
        if (rs.startFound == 0) {
            if (!startsStream(pt, cls)) {
                if (logsFaults)
                    zlog("ch %d, SPS found ERROR rtp[ 12 ] == %d\n", m_ch[slot], int(nal));
                return {UnitAction::Consume, unitBytes};
            }
            rs.startFound = 1;
        }
        const uint32_t ts = wire::rdBE32(pkt + 4);
        if (rs.prevTs == 0 && rs.startTime == 0) {
            rs.prevTs = ts;
            rs.startTime = int32_t(time(nullptr));
        }
        rs.frameInterval = int32_t(ts - rs.prevTs) / 90;
        rs.prevTs = ts;
        ++rs.pending.framesStarted;
        onFrameStart(slot, ts);
    }

    tPAYLOAD_MGR& mgr = m_buffer_mgr[slot];
    mgr.payload_queue.payload_buffer[rs.payloadCount].size = uint32_t(length);
    std::memcpy(mgr.area(rs.payloadCount), pkt, std::min(length, kPayloadAreaBytes));
    if (++rs.payloadCount >= kMaxPayloadCount) {
        rs.startFound = rs.payloadCount = 0;
        if (logsFaults) zlog("MAX_PAYLOAD_COUNT ERROR \n");
        return {UnitAction::Consume, unitBytes};
    }

    if (marker) {
        if (rs.startFound == 0) {
            if (logsFaults) zlog("ch %d, found the Marker, but SPS not found \n", m_ch[slot]);
        } else if (cls >= NAL_VPS && cls <= NAL_SEI) {
            // Parameter sets at a marker travel with the next frame.
        } else {
            const int count = rs.payloadCount;
            onFrame(slot, rs, count);
            m_buffer_mgr[slot].payload_queue.usable = 0;
            rs.payloadCount = 0;
        }
    }
    return {UnitAction::Consume, unitBytes};
}

}  // namespace zaq
