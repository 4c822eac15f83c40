// The connection driver of every session kind: resets the session, resolves a DDNS name, runs
// the first connection's handshake and login, then opens the other connections; the receive
// loop finishes their handshakes.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "base/cancel.h"
#include "base/log.h"
#include "protocol/net_config.h"
#include "session/SessionCore.h"

namespace zaq {
namespace {

// Copies at most n bytes of text, stopping at the first NUL, and lowercases them through unsigned
// char so that bytes above 127 are not passed to tolower as negative values.
std::string lowerPrefix(const char* text, size_t n) {
    std::string s(text, strnlen(text, n));
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

// Returns false as soon as the thread is cancelled; otherwise it sleeps in 500 ms steps while
// m_last_errno stays zero or above, and returns true only when the session has failed without a
// cancel.
bool SessionCore::waitWhileSessionLives() {
    if (currentThreadCancelled()) return false;
    while (m_last_errno >= 0) {
        if (!sleepUnlessCancelled(500)) return false;
    }
    return !currentThreadCancelled();
}

// The error state is cleared and the session reset before any socket opens, so a failure below is
// never mixed with one from an earlier attempt.
bool SessionCore::connectSession(int kind) {
    const SessionTraits& traits = sessionTraits(kind);
    m_last_errno = 0;
    m_refused = false;
    setErrorString("");
    resetSession(kind);
    onSessionReset();
    // Passing nullptr leaves the text already set for the failure in place.
    auto fail = [this](const char* text) {
        failureEnd(text);
        return false;
    };

    // Only the address is lowered; the configured domain is searched as it stands, anywhere in the
    // first 80 bytes of the address.
    std::string lower = lowerPrefix(m_dvr_addr, 80);
    const std::string ddnsDomain = netConfigSnapshot().ddnsDomain;
    if (!ddnsDomain.empty() && lower.find(ddnsDomain) != std::string::npos) {
        int rc = req_morva_ddns(0, lower.c_str());
        // Only -2 and -1 end the attempt here; any other result goes on to connect.
        if (rc == -2) {
            zlog("Wrong DDNS, %s", m_dvr_addr);
            failurePause();
            m_refused = true;
            return fail("Wrong DDNS");
        }
        if (rc == -1) {
            zlog("req_morva_ddns failed\n");
            failurePause();
            return fail("DDNS Request Failed");
        }
    }

    m_socks[0] = connectToDvr(m_dvr_addr, m_dvr_port);
    if (m_socks[0] == -1) return fail("Connection Failed");

    // Slot 0's handshake, one request and its reply at a time.
    auto step = [&](int sent, const char* sendFail, const char* recvFail) {
        if (sent != 0) {
            zlog("%s", sendFail);
            return false;
        }
        if (recvRTSP(0) < 0) {
            zlog("%s", recvFail);
            return false;
        }
        sleepMs(1);
        return true;
    };
    if (!step(OPTION(0), "rtsp option send failed.", "rtsp option recv failed.") ||
        !step(DESCRIBE(0), "rtsp describe send failed.", "rtsp describe recv failed.")) {
        return fail("Connection Failed");
    }
    // One SETUP is always sent, even when field_count is 0; the loop ends once cur_field has
    // reached field_count.
    do {
        if (!step(SETUP(0), "rtsp setup send failed.", "rtsp setup recv failed.")) {
            return fail("Connection Failed");
        }
    } while (m_sdp[0].cur_field < m_sdp[0].field_count);

    if (m_bLogin[0] == 1 || traits.alwaysLogsIn) {
        zlog("######## Login = TRUE");
        if (GET_PARAMETER(0, ASK_LOGIN) != 0) {
            zlog("rtsp ask_login send failed.");
            return fail("Connection Failed");
        }
        // A refused login keeps its own text: these reads end without "Connection Failed".
        if (recvRTSP(0) < 0) {
            zlog("%s", traits.loginRecvFailed);
            return fail(nullptr);
        }
        // The live-transfer request and its reply come between the login reply and PLAY.
        if (traits.asksLivePictures) {
            sendLiveTransfer(0, 0);
            if (recvRTSP(0) < 0) {
                zlog("%s", traits.loginRecvFailed);
                return fail(nullptr);
            }
        }
        sleepMs(1);
        if (!step(PLAY(0), traits.playSendFailed, traits.playRecvFailed)) {
            return fail("Connection Failed");
        }
    } else {
        zlog("######## Login = FALSE");
        if (!step(PLAY(0), "rtsp play send failed.", "rtsp recv failed.")) {
            return fail("Connection Failed");
        }
    }

    // One more connection per further channel; the receive loop finishes their handshakes.
    const int n = std::clamp(int(m_loginParam[0].max_channel), 1, int(kMaxSlots));
    // For example, a max_channel of 0 gives n = 1, so slot 0 is the only connection and the loop
    // below opens none.
    onFirstLogin(n);
    for (int slot = 1; slot < n; ++slot) {
        m_socks[slot] = connectToDvr(m_dvr_addr, m_dvr_port);
        if (m_socks[slot] == -1) {
            failurePause();
            zlog("tcpCommTProc INVALID_SOCKET[%d]", m_ch[slot]);
            return fail("Connection Failed");
        }
        // A failed OPTION on any further slot fails the whole session.
        if (OPTION(slot) != 0) {
            zlog("rtsp option failed[%d]", m_ch[slot]);
            return fail("Connection Failed");
        }
    }
    // Success means every socket is open; the logins of the further slots are still to come.
    return true;
}

}  // namespace zaq
