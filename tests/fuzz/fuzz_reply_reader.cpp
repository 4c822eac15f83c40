// The handshake's reply reader on a socket pair. Input: the request the reply answers
// (fuzz::lastCommandOf), then the bytes the DVR sends before it closes the connection.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "base/cancel.h"
#include "protocol/StreamObject.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Larger than the reader's reply buffer, so that an over-long header is seen as one.
constexpr size_t kMaxInput = 70000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zaq;
    fuzz::quietLog();
    if (size < 1 || size > kMaxInput) return 0;
    // The reader waits for more of a reply cut short; here nothing more can come, so the wait
    // ends at once as for a stopping session.
    static const std::atomic<bool> stopped{true};
    setCurrentCancelFlag(&stopped);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) return 0;
    int buffer = int(kMaxInput) * 2;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const uint8_t* bytes = data + 1;
    size_t left = size - 1;
    while (left > 0) {
        ssize_t n = send(sv[1], bytes, left, MSG_NOSIGNAL);
        if (n <= 0) break;
        bytes += n;
        left -= size_t(n);
    }
    shutdown(sv[1], SHUT_WR);

    auto session = std::make_unique<StreamObject>();
    session->m_socks[0] = sv[0];
    session->m_last_command[0] = fuzz::lastCommandOf(data[0]);
    session->m_rtp_protocol[0] = 1;
    session->recvRTSP(0);
    session->m_socks[0] = -1;
    close(sv[0]);
    close(sv[1]);
    return 0;
}
