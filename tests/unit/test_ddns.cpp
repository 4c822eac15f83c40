// The DDNS web lookup against a local HTTP responder with canned replies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "base/log.h"
#include "protocol/StreamObject.h"
#include "protocol/net_config.h"
#include "tests/support/http_responder.h"

namespace zaq {
namespace {

using Clock = std::chrono::steady_clock;

using test::HttpResponder;
using Mode = test::HttpResponder::Mode;

// The name the user typed; resetSession copies it into m_dvr_addr, and every failing lookup must
// leave it there unchanged.
constexpr const char* kTypedAddress = "MyDvr.zaqddns.net";
// The exact bytes the lookup must send. The tests compare both what the responder received and
// what sits in the slot's send buffer. The fixed text around the host is 64 bytes (16 + 13 + 25 +
// 6 + 4).
constexpr const char* kExpectedRequest =
    "GET / HTTP/1.1\r\n"
    "Accept: */*\r\n"
    "User-Agent: Mozilla/4.0\r\n"
    "Host: MyDvr.zaqddns.net\r\n\r\n";

// The head of the service's redirect page; the tests add the body.
const std::string kHead =
    "HTTP/1.1 302 Found\r\n"
    "Server: zaqddns/2.1\r\n"
    "Location: http://203.0.113.7:5445/\r\n"
    "Content-Type: text/html\r\n\r\n";

// Points the lookup's web port at a local HttpResponder, collects log lines, and gives each case a
// fresh session.
class DdnsLookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The net config is global, so it is saved here and restored in TearDown; otherwise the
        // port change would leak into later tests.
        m_saved = netConfigSnapshot();
        ASSERT_NE(http.port(), 0);
        setWebPort(http.port());
        // The lock is needed because the lookup may log from another thread, as it does in the
        // cancel test.
        setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logLock);
            m_log.push_back(line);
        });
        resetSession();
    }
    void TearDown() override {
        // The sink captures this, so it is cleared before the fixture goes away.
        setLogSink({});
        setNetConfig(m_saved);
    }

    // Reads the whole config and changes only the port, so every other setting is kept.
    static void setWebPort(uint16_t port) {
        NetConfig cfg = netConfigSnapshot();
        cfg.ddnsWebPort = port;
        setNetConfig(cfg);
    }
    // A new StreamObject resets m_dvr_addr, the send buffers and m_last_errno, and clearing the
    // log means logged() sees only the current case.
    void resetSession() {
        session = std::make_unique<StreamObject>();
        std::strcpy(session->m_dvr_addr, kTypedAddress);
        std::lock_guard<std::mutex> lock(m_logLock);
        m_log.clear();
    }
    // Only whole-line, exact matches count.
    bool logged(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_logLock);
        for (const std::string& l : m_log) {
            if (l == line) return true;
        }
        return false;
    }

    HttpResponder http;
    std::unique_ptr<StreamObject> session;

  private:
    NetConfig m_saved;
    std::mutex m_logLock;
    std::vector<std::string> m_log;  // --- Protected by m_logLock
};

TEST_F(DdnsLookupTest, TakesTheHostFromTheServicesLink) {
    const std::string host259(259, 'h');
    const std::string host260(260, 'h');
    const struct {
        const char* label;
        std::string reply;
        int expected;
        std::string host;  // m_dvr_addr afterwards
    } cases[] = {
        {"host with port", kHead + "<a HREF=\"http://203.0.113.7:5445/\">DVR</a>", 0,
         "203.0.113.7"},
        {"host without port", kHead + "<a HREF=\"http://dvr.example.net/live\">DVR</a>", 0,
         "dvr.example.net"},
        {"link without port, a ':' further on",
         kHead + "<a HREF=\"http://dvr.example.net/\">DVR</a> updated 12:30", 0, "dvr.example.net"},
        {"link without port or path", kHead + "<a HREF=\"http://dvr.example.net\">DVR</a>", 0,
         "dvr.example.net"},
        {"host of 259 characters", kHead + "<a HREF=\"http://" + host259 + ":5445/\">", 0, host259},
        {"host of 260 characters", kHead + "<a HREF=\"http://" + host260 + ":5445/\">", -1,
         kTypedAddress},
        {"unknown name", kHead + "DVR_Error=1", -2, kTypedAddress},
        {"unknown name, with a link", kHead + "DVR_Error=1 <a HREF=\"http://203.0.113.7:5445/\">",
         -2, kTypedAddress},
        {"no Location:",
         "HTTP/1.1 200 OK\r\nServer: zaqddns/2.1\r\n\r\n<a HREF=\"http://203.0.113.7:5445/\">", -1,
         kTypedAddress},
        {"no Server:",
         "HTTP/1.1 302 Found\r\nLocation: http://203.0.113.7:5445/\r\n\r\n"
         "<a HREF=\"http://203.0.113.7:5445/\">",
         -1, kTypedAddress},
        {"no link", kHead + "<a href=\"http://203.0.113.7:5445/\">", -1, kTypedAddress},
        {"empty host", kHead + "<a HREF=\"http://:5445/\">", -1, kTypedAddress},
        {"link only after the first 64 KiB",
         kHead + std::string(70000, ' ') + "<a HREF=\"http://203.0.113.7:5445/\">", -1,
         kTypedAddress},
        {"connection closed without a reply", "", -1, kTypedAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        resetSession();
        http.set(Mode::Reply, c.reply);
        // Slot 3 is used so the checks below show the request was built in that slot's buffer and
        // slot 0 stayed empty.
        EXPECT_EQ(session->req_morva_ddns(3, "127.0.0.1"), c.expected);
        EXPECT_EQ(std::string(session->m_dvr_addr), c.host);
        EXPECT_EQ(http.request(), kExpectedRequest);
        // Composed in the given slot's buffer.
        EXPECT_STREQ(session->m_send_buffer[3], kExpectedRequest);
        EXPECT_STREQ(session->m_send_buffer[0], "");
        EXPECT_EQ(session->m_last_errno.load(), 0);
        // The logged line carries the received byte count followed by the full reply; it is
        // checked only for the shorter replies.
        if (c.reply.size() < 200) {
            EXPECT_TRUE(logged("recv_size: " + std::to_string(c.reply.size()) + ", " + c.reply));
        }
    }
}

// An empty or null service address fails with -1 even though the responder has a valid reply
// ready.
TEST_F(DdnsLookupTest, FailsWithoutAServiceToAsk) {
    http.set(Mode::Reply, kHead + "<a HREF=\"http://203.0.113.7:5445/\">");
    EXPECT_EQ(session->req_morva_ddns(0, ""), -1);
    EXPECT_EQ(session->req_morva_ddns(0, nullptr), -1);

    // Not a dotted address and not a name the resolver can ask for.
    EXPECT_EQ(session->req_morva_ddns(0, "bad..name"), -1);
    // This is the line logged when the address can be neither parsed nor resolved.
    EXPECT_TRUE(logged("Network access not available... 2"));

    // Nobody listening on the port.
    const uint16_t port = http.port();
    {
        // A second responder takes a free port; once it is destroyed at the brace, nothing listens
        // there, so the connect is refused.
        HttpResponder other;
        setWebPort(other.port());
    }
    EXPECT_EQ(session->req_morva_ddns(0, "127.0.0.1"), -1);
    // Restores the live responder's port for the reset case.
    setWebPort(port);

    // A reset connection.
    http.set(Mode::Reset);
    EXPECT_EQ(session->req_morva_ddns(0, "127.0.0.1"), -1);
    EXPECT_STREQ(session->m_dvr_addr, kTypedAddress);
}

// 195 + 64 = 259 bytes plus the terminator fills the 260-byte slot buffer exactly; 196 characters
// would need 261.
TEST_F(DdnsLookupTest, RequestThatWouldNotFitTheSlotBufferIsRefused) {
    // 64 bytes of request around the host: 195 characters fit the 260-byte buffer, 196 do not.
    http.set(Mode::Reply, kHead + "<a HREF=\"http://203.0.113.7:5445/\">");
    std::memset(session->m_dvr_addr, 'x', 195);
    EXPECT_EQ(session->req_morva_ddns(0, "127.0.0.1"), 0);
    EXPECT_EQ(http.request().size(), 259u);

    resetSession();
    http.set(Mode::Reply, kHead + "<a HREF=\"http://203.0.113.7:5445/\">");
    std::memset(session->m_dvr_addr, 'x', 196);
    EXPECT_EQ(session->req_morva_ddns(0, "127.0.0.1"), -1);
    EXPECT_TRUE(logged("\nreq_morva_ddns - failed: 0"));
    // The oversized request is refused before anything is sent, so the responder saw no request
    // and the address is untouched.
    EXPECT_EQ(http.request(), "");
    EXPECT_EQ(std::string(session->m_dvr_addr), std::string(196, 'x'));
}

// Hold keeps the connection open without replying. The lookup gives up after about seven seconds;
// 6.9 s is checked to allow for clock slack.
TEST_F(DdnsLookupTest, NoReplyWithinSevenSecondsFails) {
    http.set(Mode::Hold);
    const auto start = Clock::now();
    EXPECT_EQ(session->req_morva_ddns(0, "127.0.0.1"), -1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(6900));
    // The timeout is logged as a socket error, but would-block is not treated as a broken session,
    // so m_last_errno stays 0.
    EXPECT_TRUE(logged("recv_size == SOCKET_ERROR"));
    // Would-block is no broken session.
    EXPECT_FALSE(logged("errno != EINPROGRESS && errno!= EWOULDBLOCK"));
    EXPECT_EQ(session->m_last_errno.load(), 0);
    EXPECT_STREQ(session->m_dvr_addr, kTypedAddress);
}

// Cancelling after 300 ms must end the wait well before the seven-second timeout.
TEST_F(DdnsLookupTest, CancelledSessionThreadStopsWaiting) {
    http.set(Mode::Hold);
    std::atomic<bool> cancel{false};
    int result = 0;
    Clock::duration waited{};
    std::thread comm([&] {
        // The flag is registered from inside the thread that runs the lookup and cleared before
        // that thread ends, so the local atomic is no longer registered once it goes out of scope.
        setCurrentCancelFlag(&cancel);
        const auto start = Clock::now();
        result = session->req_morva_ddns(0, "127.0.0.1");
        waited = Clock::now() - start;
        setCurrentCancelFlag(nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
    comm.join();
    EXPECT_EQ(result, -1);
    EXPECT_LT(waited, std::chrono::seconds(3));
}

}  // namespace
}  // namespace zaq
