/*
 * Frames the bytes held for one connection. It keeps the receive buffer compacted, finds where a
 * unit starts and where a text reply ends, and parses the SDP control lines. It also decides when
 * the receive loop gives up and detects gaps in RTP sequence numbers. All of these functions are
 * pure, apart from logging and the buffer moves of makeRoom.
 */
#include "session/recv_parse.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/log.h"
#include "session/rtp_payload.h"

namespace zaq {

RecvSlot::RecvSlot() : buffer(new uint8_t[kRecvBuffer]), assembly(new uint8_t[kAssemblyBytes]) {}

size_t RecvSlot::makeRoom(size_t incoming) {
    // Unread bytes are moved to the front only when the incoming read would pass kCompactAbove, or
    // when everything has been read (then zero bytes move and held becomes 0). The return value is
    // the room left at the tail.
    if (readPos > 0 && (incoming + held > kCompactAbove || readPos == held)) {
        std::memmove(buffer.get(), buffer.get() + readPos, held - readPos);
        held -= readPos;
        readPos = 0;
    }
    return kRecvBuffer - held;
}

ReplyFrame frameReply(int ch, const uint8_t* unit, size_t avail) {
    size_t headerLen = findHeaderEnd(unit, std::min(avail, kHeaderArea));
    if (headerLen == 0) {
        // With no terminator in a full header area, one byte is consumed so that the scan can look
        // for the next unit start; a shorter block waits for more bytes.
        if (avail >= kHeaderArea) {
            // Longer than any reply header of the protocol: skip it as garbage.
            zlog("[ ch:%d ] reply header over %zu bytes dropped", ch, kHeaderArea);
            return {UnitAction::Consume, 1, 0};
        }
        zlog("Not found end of packet!!!\n");
        return {UnitAction::Wait, 0, 0};
    }
    long cl = headerContentLength(reinterpret_cast<const char*>(unit), headerLen);
    // A body that could never fit beside its header in the receive buffer is refused: only the
    // header is consumed, and the body bytes are left for the unit search to skip.
    if (cl > long(kRecvBuffer) - long(headerLen)) {
        zlog("[ ch:%d ] reply body of %ld bytes refused", ch, cl);
        return {UnitAction::Consume, headerLen, 0};
    }
    // A missing or negative Content-Length yields an empty body.
    return {UnitAction::End, headerLen, cl > 0 ? size_t(cl) : 0};
}

const char* recvLoopGivesUp(bool allSetUp, bool keepAlivesAnswered,
                            std::chrono::steady_clock::duration sinceSetupProgress,
                            std::chrono::steady_clock::duration sinceData) {
    if (!allSetUp && sinceSetupProgress > kRecvQuietLimit) return "connections not set up in time";
    // The data deadline applies only once keep-alives are answered, so a DVR that answers none is
    // never cut off for silence.
    if (keepAlivesAnswered && sinceData > kRecvQuietLimit) return "no data from the DVR";
    return nullptr;
}

const char* loginLogText(int result) {
    switch (result) {
        case -1:
            return "Invalid device or wrong channel...";
        case -2:
            return "ID is incorrect...";
        case -3:
            return "Password is incorrect...";
        case -4:
            return "Max client connection...";
        case -5:
            return "Local priority user access...";
        case -6:
            return "Remote priority user access...";
        case -7:
            return "Client access off...";
        default:
            // Any other code, including 0 and positive values, falls here.
            return "Unsupported DVR...";
    }
}

size_t findUnitStart(const uint8_t* buf, size_t from, size_t held) {
    for (size_t p = from; p < held; ++p) {
        // At least four bytes must be held, so a partial "RT" at the very end is not yet taken as
        // a start.
        if (buf[p] == 'R' && held - p >= 4 && std::memcmp(buf + p, "RTSP", 4) == 0) return p;
        // An interleaved unit starts with '$' and a channel byte of 0 to 3.
        if (buf[p] == '$' && held - p >= 2 && buf[p + 1] <= 3) return p;
    }
    // No start found: size_t(-1), never a valid offset.
    return size_t(-1);
}

bool sequenceGap(int32_t last, int32_t seq) {
    if (seq - last >= 2) return true;
    // A lower number after a high one has wrapped when the step forward, modulo 2^16, is
    // shorter than half the range; otherwise it is a step back.
    uint16_t step = uint16_t(seq - last);
    // Worked examples: last 65535 and seq 1 give step 2, a gap (packet 0 lost). Last 65535 and seq
    // 0 give step 1, a plain wrap. Last 100 and seq 90 give step 65526, a step back and not a gap.
    return seq < last && step >= 2 && step < 0x8000;
}

void parseSdpControls(const uint8_t* body, size_t length, SESSION_DESCRIPTION_PROTOCOL& sdp) {
    // The previous results are discarded even when no control line is found.
    sdp.cur_field = 0;
    sdp.field_count = 0;
    const char* text = reinterpret_cast<const char*>(body);
    const char* end = text + length;
    const char* p = text;
    while (p < end && sdp.field_count < kMaxControls) {
        const void* hit = memmem(p, size_t(end - p), "control:", 8);
        if (!hit) break;
        const char* from = static_cast<const char*>(hit) + 8;
        const char* to = from;
        while (to < end && *to != '\r' && *to != '\n') {
            ++to;
        }
        char* dst = sdp.control[sdp.field_count];
        // Values longer than kTextSize - 1 are cut short, and the zero fill ends each one with a
        // NUL.
        size_t n = std::min(size_t(to - from), size_t(kTextSize - 1));
        std::memset(dst, 0, kTextSize);
        std::memcpy(dst, from, n);
        ++sdp.field_count;
        // The next search starts at the end of this value, so each control line is counted once,
        // up to kMaxControls of them.
        p = to;
    }
}

}  // namespace zaq
