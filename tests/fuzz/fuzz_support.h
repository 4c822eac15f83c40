// Shared pieces of the fuzz targets: the record layout of their inputs, a connection whose
// sends always succeed, and the setup of a session's slot 0 before its receive loop parses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "protocol/StreamObject.h"
#include "session/recv_parse.h"

namespace zaq::fuzz {

// Inputs are a run of records, each a 16-bit big-endian length and that many bytes; a last
// record cut short takes what is left. A record is one read of a connection, or one RTP packet.
inline std::vector<std::string_view> splitRecords(const uint8_t* data, size_t size) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        length = std::min(length, size - at);
        out.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    return out;
}

// The log lines go nowhere, as the targets run millions of inputs, unless ZAQ_FUZZ_LOG is set
// (to see what one input does): then they go to stderr.
inline void quietLog() {
    static const bool once = [] {
        if (std::getenv("ZAQ_FUZZ_LOG")) {
            setLogSink([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
        } else {
            setLogOff(true);
        }
        return true;
    }();
    (void)once;
}

// A connected UDP socket aimed at a bound one nobody reads: every request a parse step sends
// leaves at once and is dropped, so no send ever waits for a reader. Made once per process.
inline int sinkSocket() {
    static const int sock = [] {
        int in = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (in < 0 || bind(in, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            getsockname(in, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            __builtin_trap();
        }
        int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (out < 0 || connect(out, reinterpret_cast<sockaddr*>(&addr), len) != 0) __builtin_trap();
        return out;
    }();
    return sock;
}

// A folder of this process for the files a target writes, removed with them at exit.
inline const std::string& scratchFolder() {
    static const std::string folder = [] {
        // In memory where the system offers it: a file system on disk costs more per input
        // than the parse.
        char shm[] = "/dev/shm/zaq-fuzz-XXXXXX";
        if (mkdtemp(shm)) return std::string(shm);
        char name[] = "/tmp/zaq-fuzz-XXXXXX";
        if (!mkdtemp(name)) __builtin_trap();
        return std::string(name);
    }();
    static const bool cleanup = (std::atexit([] {
                                     std::error_code ignored;
                                     std::filesystem::remove_all(folder, ignored);
                                 }),
                                 true);
    (void)cleanup;
    return folder;
}

// The request a slot's connection waits for the reply to, chosen by the input's first byte.
inline int lastCommandOf(uint8_t selector) {
    static const int kCommands[] = {CMD_OPTIONS,       CMD_DESCRIBE, CMD_SETUP,
                                    CMD_GET_PARAMETER, CMD_PLAY,     CMD_NONE};
    return kCommands[selector % (sizeof kCommands / sizeof kCommands[0])];
}

// The head of a receive-loop input: which reply slot 0 waits for, and flag bits.
//   byte 0  last command (lastCommandOf)
//   byte 1  bit 0 session ids kept (m_rtp_protocol), bit 1 login pending (m_bLogin),
//           bits 2 and 3 target specific, bits 4..7 connections of the session minus one
struct LoopHead {
    int lastCommand;
    bool rtpProtocol, login, extra, extra2;
    int connections;
};
inline bool readHead(const uint8_t*& data, size_t& size, LoopHead* head) {
    if (size < 2) return false;
    head->lastCommand = lastCommandOf(data[0]);
    head->rtpProtocol = data[1] & 1;
    head->login = data[1] & 2;
    head->extra = data[1] & 4;
    head->extra2 = data[1] & 8;
    head->connections = (data[1] >> 4) + 1;
    data += 2;
    size -= 2;
    return true;
}

// Slot 0 of a session after a reset, as the comm thread leaves it before the receive loop runs.
inline void prepareSlot0(StreamObject& s, const LoopHead& head) {
    s.m_socks[0] = sinkSocket();
    s.m_last_command[0] = head.lastCommand;
    s.m_rtp_protocol[0] = head.rtpProtocol ? 1 : 0;
    s.m_bLogin[0] = head.login ? 1 : 0;
    s.m_loginParam[0].max_channel = uint8_t(head.connections);
}

// A receive state as a new connection starts with it.
inline void resetRecvSlot(RecvSlot& rs) {
    rs.dropAll();
    rs.restartStream();
    rs.prevTs = 0;
    rs.startTime = rs.frameInterval = 0;
}

// Slot 0's video store (32 MiB), handed from one input's session to the next. Under ASan a free
// of it poisons 4 MiB of fresh shadow pages, which costs far more than parsing an input.
// Stored units are read only after they were written, so the old bytes in it do not matter.
inline std::unique_ptr<uint8_t[]>& spareVideoStore() {
    static std::unique_ptr<uint8_t[]> store;
    return store;
}
// Gives a new session the store kept from the last one (a session after resetSession).
inline void lendVideoStore(StreamObject& s) {
    std::lock_guard<std::recursive_mutex> lock(s.m_bufferLock);
    _STREAM_BUFFER& b = s.m_stBuffer[0];
    if (b.buffer || !spareVideoStore()) return;
    b.buffer = std::move(spareVideoStore());
    b.capacity = kVideoBufferBytes;
    b.begin = b.end = 0;
}
// Takes the store back before the session goes.
inline void keepVideoStore(StreamObject& s) {
    std::lock_guard<std::recursive_mutex> lock(s.m_bufferLock);
    _STREAM_BUFFER& b = s.m_stBuffer[0];
    if (b.buffer && b.capacity == kVideoBufferBytes) spareVideoStore() = std::move(b.buffer);
    b.release();
}

}  // namespace zaq::fuzz
