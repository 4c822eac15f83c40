// A live window's controller coming back by itself after the DVR goes away: the countdown on
// the status line, the panes kept dimmed, the growing pauses, and what ends the reconnect (the
// user, a refusal, the switch).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "sim/dvr_sim.h"
#include "tests/support/session_harness.h"
#include "tests/support/test_support.h"

namespace zaq {
namespace {

using namespace std::chrono_literals;
using sim::DvrSim;
using sim::SimOptions;
using test::SessionHarness;

SimOptions smallSim(uint16_t port = 0) {
    SimOptions o;
    o.port = port;
    o.max_channel = 2;
    o.width = 176;
    o.height = 144;
    o.audio = false;
    return o;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool sawStatus(const SessionHarness& h, const std::string& text) {
    auto s = h.statuses();
    return std::find(s.begin(), s.end(), text) != s.end();
}

// A session that is up with pictures in both panes, and the port its DVR listens on.
struct UpSession {
    std::unique_ptr<DvrSim> sim = std::make_unique<DvrSim>(smallSim());
    SessionHarness h;
    uint16_t port = 0;

    bool bringUp() {
        if (!sim->start()) return false;
        port = sim->port();
        h.dialog->setAutoReconnect(true);
        h.connect("127.0.0.1", port);
        return h.waitUp() && h.runUntil([&] { return picturesIn(0) > 0 && picturesIn(1) > 0; });
    }
    int picturesIn(int slot) { return h.dialog->captureView(slot)->images(); }
    bool noSignal(int slot) { return h.dialog->captureView(slot)->noSignal(); }
    // The DVR goes away; true once the controller waits for its first attempt.
    bool loseDvr() {
        sim->stop();
        return h.runUntil([&] { return h.dialog->reconnectWaiting(); }, 20s);
    }
    // The DVR is back on the same port, with other options if given.
    bool dvrBack(SimOptions o) {
        o.port = port;
        sim = std::make_unique<DvrSim>(o);
        return sim->start();
    }
};

TEST(Reconnect, LostSessionComesBackWithPicturesAndKeepsTheOldOnesDimmedMeanwhile) {
    UpSession s;
    ASSERT_TRUE(s.bringUp()) << s.h.status();
    ASSERT_TRUE(s.loseDvr()) << s.h.status();

    EXPECT_EQ(s.h.status(), "Reconnecting in 1 s... (Connection Failed)");
    EXPECT_EQ(s.h.connectButton.title(), "Disconnect");
    EXPECT_TRUE(s.h.connectButton.enabled());
    EXPECT_FALSE(s.h.address.enabled());
    for (int slot : {0, 1}) {
        EXPECT_TRUE(s.noSignal(slot)) << slot;
        EXPECT_FALSE(s.h.dialog->captureView(slot)->logoMode()) << slot;
    }

    // Nobody listens: the attempts fail and the pauses grow (1 s, then 2 s, then 4 s).
    ASSERT_TRUE(s.h.runUntil([&] { return startsWith(s.h.status(), "Reconnecting in 4 s"); }, 20s))
        << s.h.status();
    EXPECT_TRUE(sawStatus(s.h, "Reconnecting in 2 s... (Connection Failed)"));
    EXPECT_TRUE(sawStatus(s.h, "Reconnecting... (Connection Failed)"));
    EXPECT_TRUE(s.noSignal(0));

    const int before = s.picturesIn(0);
    ASSERT_TRUE(s.dvrBack(smallSim()));
    ASSERT_TRUE(s.h.runUntil([&] { return s.h.dialog->cameUp(); }, 30s)) << s.h.status();
    EXPECT_FALSE(s.h.dialog->reconnecting());
    EXPECT_EQ(s.h.connectButton.title(), "Disconnect");
    ASSERT_TRUE(s.h.runUntil([&] { return s.picturesIn(0) > before && s.picturesIn(1) > 0; }));
    EXPECT_FALSE(s.noSignal(0));
    EXPECT_TRUE(s.h.runUntil([&] { return startsWith(s.h.status(), "20"); })) << s.h.status();

    s.h.disconnect();
    EXPECT_EQ(s.h.status(), "Disconnected");
    EXPECT_TRUE(s.h.dialog->captureView(0)->logoMode());
    EXPECT_FALSE(s.noSignal(0));
}

// What stops a reconnect, and that nothing is tried afterwards.
struct StopCase {
    const char* name;
    enum { DisconnectWhileWaiting, SwitchOffWhileWaiting, RefusedOnReturn } how;
    const char* status;
};

class ReconnectStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(ReconnectStops, AtOnceAndForGood) {
    const StopCase& c = GetParam();
    UpSession s;
    ASSERT_TRUE(s.bringUp()) << s.h.status();
    ASSERT_TRUE(s.loseDvr()) << s.h.status();

    SimOptions back = smallSim();
    switch (c.how) {
        case StopCase::DisconnectWhileWaiting:
            s.h.dialog->connectButtonPressed();
            break;
        case StopCase::SwitchOffWhileWaiting:
            s.h.dialog->setAutoReconnect(false);
            break;
        case StopCase::RefusedOnReturn:
            back.password = "another";
            break;
    }
    ASSERT_TRUE(s.dvrBack(back));
    if (c.how == StopCase::RefusedOnReturn) {
        ASSERT_TRUE(s.h.runUntil([&] { return !s.h.dialog->reconnecting(); }, 20s));
        EXPECT_EQ(s.sim->connectionCount(), 1);
    }
    EXPECT_EQ(s.h.status(), c.status);
    EXPECT_EQ(s.h.connectButton.title(), "Connect");
    EXPECT_TRUE(s.h.address.enabled());
    EXPECT_TRUE(s.h.dialog->captureView(0)->logoMode());
    EXPECT_FALSE(s.noSignal(0));

    // Longer than the next two pauses: no further attempt reaches the DVR.
    const int connections = s.sim->connectionCount();
    s.h.loop.runFor(3500ms);
    EXPECT_EQ(s.sim->connectionCount(), connections);
    EXPECT_FALSE(s.h.dialog->m_isConnected);
}

INSTANTIATE_TEST_SUITE_P(
    Reconnect, ReconnectStops,
    ::testing::Values(
        StopCase{"DisconnectWhileWaiting", StopCase::DisconnectWhileWaiting, "Disconnected"},
        StopCase{"SwitchOffWhileWaiting", StopCase::SwitchOffWhileWaiting, "Disconnected"},
        StopCase{"RefusedOnReturn", StopCase::RefusedOnReturn, "Invalid Password"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reconnect, DisconnectDuringAnAttemptStopsIt) {
    // A DVR that takes the connection and never answers keeps the attempt under way.
    UpSession s;
    ASSERT_TRUE(s.bringUp()) << s.h.status();
    ASSERT_TRUE(s.loseDvr());
    SimOptions silent = smallSim();
    silent.silent_methods = {"OPTIONS"};
    ASSERT_TRUE(s.dvrBack(silent));
    // The main loop runs the countdown; the attempt is under way once the DVR has it.
    ASSERT_TRUE(s.h.runUntil([&] { return s.sim->connectionCount() >= 1; }, 20s));
    ASSERT_TRUE(s.h.dialog->reconnecting());
    ASSERT_FALSE(s.h.dialog->reconnectWaiting());

    s.h.dialog->connectButtonPressed();
    EXPECT_FALSE(s.h.dialog->reconnecting());
    EXPECT_EQ(s.h.status(), "Disconnected");
    EXPECT_EQ(s.h.connectButton.title(), "Connect");
    const int connections = s.sim->connectionCount();
    s.h.loop.runFor(2500ms);
    EXPECT_EQ(s.sim->connectionCount(), connections);
}

TEST(Reconnect, NotWithoutASessionThatCameUp) {
    // A first connect that fails is the user's to see: a wrong address, a DVR that is off.
    SessionHarness h;
    h.dialog->setAutoReconnect(true);
    h.connect("127.0.0.1", test::unusedPort());
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.status(), "Connection Failed");
    h.loop.runFor(1500ms);
    EXPECT_FALSE(h.dialog->reconnecting());
    EXPECT_FALSE(h.dialog->m_isConnected);
}

}  // namespace
}  // namespace zaq
