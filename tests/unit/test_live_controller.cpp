// The live controller without a window: layouts, paging, selection, the setup gate and URLs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

#include "base/MainQueue.h"
#include "ui/Main_Dialog.h"
#include "ui/SplitLayout.h"
#include "ui/remote_setup.h"

namespace zaq {
namespace {

// mode is the number of panes in the layout. expected lists frames only for the views being
// checked.
struct LayoutCase {
    int mode;
    std::vector<std::pair<int, Rect>> expected;  // view, frame
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, GeometryOfA1000x800Box) {
    // Group 0 of the given mode in a 1000 × 800 box.
    auto panes = layoutPanes(GetParam().mode, 0, 1000, 800);
    for (auto& [view, frame] : GetParam().expected) {
        auto it = std::find_if(panes.begin(), panes.end(), [&](auto& p) { return p.view == view; });
        ASSERT_NE(it, panes.end()) << "view " << view;
        EXPECT_EQ(it->frame, frame) << "mode " << GetParam().mode << " view " << view;
    }
}

// y grows upward, so view 0 sits at the top-left. In the 16-pane layout, each 243 × 193 pane is
// 245 apart horizontally and 195 apart vertically, inside an 11-pixel margin: 11 + 4 × 243 + 3 × 2
// = 989. The 10-pane layout puts eight small panes in the top two rows and views 8 and 9 as two
// large panes below them.
INSTANTIATE_TEST_SUITE_P(
    Modes, Layouts,
    ::testing::Values(LayoutCase{16,
                                 {{0, {11, 596, 243, 193}},
                                  {1, {256, 596, 243, 193}},
                                  {2, {501, 596, 243, 193}},
                                  {3, {746, 596, 243, 193}},
                                  {4, {11, 401, 243, 193}},
                                  {8, {11, 206, 243, 193}},
                                  {15, {746, 11, 243, 193}}}},
                      LayoutCase{4,
                                 {{0, {11, 401, 488, 388}},
                                  {1, {501, 401, 488, 388}},
                                  {2, {11, 11, 488, 388}},
                                  {3, {501, 11, 488, 388}}}},
                      LayoutCase{1, {{0, {11, 11, 978, 778}}}},
                      LayoutCase{9, {{0, {11, 531, 324, 258}}, {8, {663, 11, 324, 258}}}},
                      LayoutCase{10,
                                 {{0, {11, 596, 243, 193}},
                                  {7, {746, 401, 243, 193}},
                                  {8, {11, 11, 488, 387}},
                                  {9, {501, 11, 488, 387}}}}));

// Builds a Main_Dialog with window-free outlets that record pane frames, visibility, button
// titles, alerts and the ID text. The ID starts as "usher", and awakeFromNib is called once
// construction is complete.
struct Controller {
    HeadlessLoop loop;
    PlainPaneHost panes{1000, 800};
    PlainText id{"usher"};
    PlainButton entry{"Site", "Remote Setup"};
    PlainAlert alert;
    std::unique_ptr<Main_Dialog> dlg;
    Controller() {
        LiveOutlets o;
        o.panes = &panes;
        o.id = &id;
        o.entryAndSetupButton = &entry;
        o.alert = &alert;
        dlg = std::make_unique<Main_Dialog>(loop, o);
        dlg->awakeFromNib();
    }
    // The channels whose panes are not hidden, in ascending order.
    std::vector<int> visible() const {
        std::vector<int> v;
        for (int i = 0; i < 16; ++i) {
            if (!panes.hidden[i]) v.push_back(i);
        }
        return v;
    }
};

// Includes both ends, so range(0, 3) gives 0, 1, 2, 3.
std::vector<int> range(int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i)
        v.push_back(i);
    return v;
}

TEST(SplitPaging, PressingTheSameLayoutWalksItsGroups) {
    struct Step {
        void (Main_Dialog::*press)();
        std::vector<int> visible;
        int group;
    };
    // Pressing the current layout again advances its group and wraps back to 0, while switching
    // layouts restarts at group 0. The 9-pane second group fills its nine panes with 9 to 15, then
    // 0 and 1. The 16-pane layout has only one group. In the 1-pane layout, the group equals the
    // channel shown.
    const std::vector<Step> steps = {
        {&Main_Dialog::split4ButtonPressed, range(0, 3), 0},
        {&Main_Dialog::split4ButtonPressed, range(4, 7), 1},
        {&Main_Dialog::split4ButtonPressed, range(8, 11), 2},
        {&Main_Dialog::split4ButtonPressed, range(12, 15), 3},
        {&Main_Dialog::split4ButtonPressed, range(0, 3), 0},
        {&Main_Dialog::split9ButtonPressed, range(0, 8), 0},
        {&Main_Dialog::split9ButtonPressed, {0, 1, 9, 10, 11, 12, 13, 14, 15}, 1},
        {&Main_Dialog::split9ButtonPressed, range(0, 8), 0},
        {&Main_Dialog::split10ButtonPressed, range(0, 9), 0},
        {&Main_Dialog::split10ButtonPressed, {0, 1, 2, 3, 10, 11, 12, 13, 14, 15}, 1},
        {&Main_Dialog::split1ButtonPressed, {0}, 0},
        {&Main_Dialog::split1ButtonPressed, {1}, 1},
        {&Main_Dialog::split16ButtonPressed, range(0, 15), 0},
        {&Main_Dialog::split16ButtonPressed, range(0, 15), 0},
    };
    Controller c;
    int i = 0;
    for (const Step& s : steps) {
        (c.dlg.get()->*s.press)();
        EXPECT_EQ(c.visible(), s.visible) << "step " << i;
        EXPECT_EQ(c.dlg->getGroupCount(), s.group) << "step " << i;
        ++i;
    }
    // The 10-pane layout's second group: channels 2 and 3 in the large panes.
    c.dlg->split10ButtonPressed();
    c.dlg->split10ButtonPressed();
    EXPECT_EQ(c.panes.frames[2], (Rect{11, 11, 488, 387}));
    EXPECT_EQ(c.panes.frames[10], (Rect{11, 596, 243, 193}));
}

TEST(SplitPaging, OnePaneLayoutWrapsFrom15To0) {
    Controller c;
    // Starts in the 1-pane layout on channel 15, so the next 1-pane press wraps to channel 0.
    c.dlg->setSplitMode(1, 15, 0);
    c.dlg->split1ButtonPressed();
    EXPECT_EQ(c.visible(), std::vector<int>{0});
    EXPECT_EQ(c.panes.frames[0], (Rect{11, 11, 978, 778}));
}

TEST(SplitPaging, DoubleClickShowsOneChannelAndReturnsToTheGroup) {
    Controller c;
    c.dlg->split4ButtonPressed();
    c.dlg->split4ButtonPressed();  // channels 4 to 7
    // The second argument, 2, is a double click. It zooms to the clicked channel alone and makes
    // it the selection.
    c.dlg->paneClicked(6, 2);
    EXPECT_EQ(c.visible(), std::vector<int>{6});
    EXPECT_EQ(c.dlg->getSplitMode(), 1);
    EXPECT_EQ(c.dlg->getSelectChannel(), 6);
    // A second double click on the single channel returns to the 4-pane layout and to group 1,
    // which shows channels 4 to 7.
    c.dlg->paneClicked(6, 2);
    EXPECT_EQ(c.visible(), range(4, 7));
    EXPECT_EQ(c.dlg->getSplitMode(), 4);
    EXPECT_EQ(c.dlg->getPrevSplitMode(), 4);  // leaving the single pane never remembers 1
    c.dlg->paneClicked(5, 1);                 // a single click only selects
    EXPECT_EQ(c.dlg->getSplitMode(), 4);
    EXPECT_EQ(c.dlg->getSelectChannel(), 5);
}

// A double click on the single channel returns to the multi-pane layout last on screen, in its
// remembered group when that shows the channel, else in the group of that layout that does.
struct ZoomBackCase {
    const char* name;
    // Each pair is one action, and its number is either a layout for setSplitMode or the channel
    // double-clicked.
    std::vector<std::pair<char, int>> steps;  // 'b': layout button, 'd': double click on channel
    int mode;
    std::vector<int> visible;
};

class ZoomBack : public ::testing::TestWithParam<ZoomBackCase> {};

TEST_P(ZoomBack, LandsInALayoutTheButtonsMake) {
    Controller c;
    // 'b' steps call setSplitMode(n, 0, 0) directly rather than the button handlers.
    for (auto [what, n] : GetParam().steps) {
        if (what == 'b')
            c.dlg->setSplitMode(n, 0, 0);
        else
            c.dlg->paneClicked(n, 2);
    }
    // The last step of every case is a double click, so its channel must end up selected.
    int sel = GetParam().steps.back().second;
    EXPECT_EQ(c.dlg->getSplitMode(), GetParam().mode);
    EXPECT_EQ(c.visible(), GetParam().visible);
    // Every pane's frame must match the layout for the mode and group the controller landed in,
    // and the red frame must surround the selected channel's pane.
    auto panes = layoutPanes(GetParam().mode, c.dlg->getGroupCount(), 1000, 800);
    for (const PanePlacement& p : panes)
        EXPECT_EQ(c.panes.frames[p.view], p.frame) << "channel " << p.view;
    ASSERT_TRUE(c.panes.selectionVisible);
    EXPECT_EQ(c.panes.selection, c.panes.frames[sel]);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ZoomBack,
    ::testing::Values(
        // Stepping with the 1-pane button from 5 to 8 left 8 full-size over channels 4 to 7.
        ZoomBackCase{"StepPastTheGroup",
                     {{'b', 4}, {'b', 4}, {'d', 5}, {'b', 1}, {'b', 1}, {'b', 1}, {'d', 8}},
                     4,
                     range(8, 11)},
        // The 1-pane button left a 4-pane group behind: "16" came back over channel 0 alone.
        ZoomBackCase{"SixteenAfterTheOnePaneButton",
                     {{'b', 4}, {'b', 4}, {'d', 5}, {'d', 5}, {'b', 16}, {'b', 1}, {'d', 0}},
                     16,
                     range(0, 15)},
        // A 4-pane group 2 carried over to the 9-pane layout showed channels 2 to 10.
        ZoomBackCase{"LayoutChangeInBetween",
                     {{'b', 4}, {'b', 4}, {'b', 4}, {'d', 9}, {'b', 9}, {'b', 1}, {'d', 0}},
                     9,
                     range(0, 8)},
        ZoomBackCase{"RememberedGroupNoLongerHoldsTheChannel",
                     {{'b', 4}, {'d', 1}, {'b', 1}, {'b', 1}, {'b', 1}, {'d', 4}},
                     4,
                     range(4, 7)},
        // Channel 2 is in both 10-pane groups: the remembered one wins.
        ZoomBackCase{"RememberedGroupStillHoldsTheChannel",
                     {{'b', 10}, {'b', 10}, {'d', 2}, {'d', 2}},
                     10,
                     {0, 1, 2, 3, 10, 11, 12, 13, 14, 15}}),
    [](const auto& info) { return std::string(info.param.name); });

// A PTZ press and release behind a connection the DVR has stopped reading: the window's
// thread goes on at once (a send may wait 9 s for room), and both reach the DVR in order once
// it reads again.
TEST(Ptz, PressBehindAStalledConnectionDoesNotHoldTheWindow) {
    Controller c;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Fills the non-blocking end until the buffer refuses more, so any further write by the dialog
    // would have to wait.
    ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
    const std::vector<char> filler(65536, 0);
    size_t filled = 0;
    for (ssize_t n; (n = send(fds[0], filler.data(), filler.size(), MSG_DONTWAIT)) > 0;)
        filled += size_t(n);
    ASSERT_GT(filled, 0u);
    // Slot 0 becomes a live session whose socket is the stalled end.
    c.dlg->m_islive[0] = KIND_LIVE;
    c.dlg->m_socks[0] = fds[0];
    // Both calls must return while the buffer is still full, before the test starts reading.
    c.dlg->ptzPressed(9);
    c.dlg->ptzReleased();

    // Both calls are back with the connection still full; now the DVR reads.
    std::string wire;
    std::vector<int> commands;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (commands.size() < 2 && std::chrono::steady_clock::now() < until) {
        char buf[65536];
        const ssize_t n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        wire.append(buf, size_t(n));
        size_t at;
        // Each command begins with the "ZAQC" marker. A full command needs 17 bytes from the
        // marker: byte 8 holds the command code and byte 16 holds the PTZ value. Erasing through
        // the marker moves the next search on to the following command.
        while ((at = wire.find("ZAQC")) != std::string::npos && wire.size() >= at + 17) {
            if (uint8_t(wire[at + 8]) == ASK_PTZCONTROL) commands.push_back(uint8_t(wire[at + 16]));
            wire.erase(0, at + 4);
        }
    }
    // The press sends 9 and the release sends 0, in that order.
    EXPECT_EQ(commands, (std::vector<int>{9, 0}));
    // The dialog is destroyed before the reading end is closed.
    c.dlg.reset();
    close(fds[1]);
}

TEST(Selection, RedFrameOnlyAroundAChannelInView) {
    Controller c;
    c.dlg->split9ButtonPressed();
    c.dlg->split9ButtonPressed();  // 9..15, 0, 1
    // Channel 1 is in the second 9-pane group, so the red frame is drawn around its pane.
    c.dlg->setSelectChannel(1);
    ASSERT_TRUE(c.panes.selectionVisible);
    EXPECT_EQ(c.panes.selection, c.panes.frames[1]);
    // Channel 5 is not in view, so the frame is hidden and selectionFrame reports none.
    c.dlg->setSelectChannel(5);
    EXPECT_FALSE(c.panes.selectionVisible);
    Rect r;
    EXPECT_FALSE(c.dlg->selectionFrame(&r));
}

TEST(EntryButton, RemoteSetupGateAndTitles) {
    Controller c;
    EXPECT_EQ(c.entry.title(), "Site");
    c.dlg->m_isConnected = 1;
    // While connected, the entry button becomes the Remote Setup button.
    c.dlg->alterEntrySetupButton();
    EXPECT_EQ(c.entry.title(), "Remote Setup");
    c.id.setText("guest");
    // Any ID other than "usher" raises one alert and stops the setup.
    c.dlg->entryButtonPressed();
    EXPECT_EQ(c.alert.count, 1);
    EXPECT_EQ(c.alert.lastTitle, "Remote Setup - Unauthorized ID");
    EXPECT_EQ(c.alert.lastMessage, "Please log in as an usher.");
    c.id.setText("USHER");  // letter case does not matter
    // The alert count staying at 1 shows that no second alert was raised for "USHER".
    c.dlg->entryButtonPressed();
    EXPECT_EQ(c.alert.count, 1);
    c.dlg->m_isConnected = 0;
    c.dlg->alterEntrySetupButton();
    EXPECT_EQ(c.entry.title(), "Site");
}

TEST(EntryButton, SetConnInfoIgnoredWhileConnected) {
    Controller c;
    c.dlg->m_isConnected = 1;
    // While connected, new connection details are ignored, so the ID field keeps "usher".
    c.dlg->setConnInfo("10.0.0.9", "80", "x", "y");
    EXPECT_NE(c.id.text(), "x");
    c.dlg->m_isConnected = 0;
    // Once disconnected, the third argument replaces the ID field's text.
    c.dlg->setConnInfo("10.0.0.9", "80", "x", "y");
    EXPECT_EQ(c.id.text(), "x");
}

TEST(RemoteSetup, Urls) {
    // A nonzero HTTPS port selects https on that port. Otherwise http is used on the HTTP port,
    // and the first argument picks the path.
    EXPECT_EQ(remoteSetupUrl(1, "dvr.lan", 80, 443), "https://dvr.lan:443/index.html?client");
    EXPECT_EQ(remoteSetupUrl(1, "dvr.lan", 80, 0), "http://dvr.lan:80/index.html?client");
    EXPECT_EQ(remoteSetupUrl(2, "10.0.0.2", 8080, 0), "http://10.0.0.2:8080/cgi-bin/websetup.cgi");
    EXPECT_EQ(remoteSetupUrl(2, "10.0.0.2", 8080, 8443),
              "https://10.0.0.2:8443/cgi-bin/websetup.cgi");
}

TEST(FormFields, LongTextsAreCutNotOverflowed) {
    // Text longer than the limit is cut to exactly the limit when every character is one byte.
    EXPECT_EQ(cutUtf8(std::string(300, 'a'), 259).size(), 259u);
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += "\xC3\xA9";  // é
    // Each é takes two bytes, so cutting at 259 would split the 130th é. The cut stops at 258
    // instead.
    std::string cut = cutUtf8(accents, 259);
    EXPECT_EQ(cut.size(), 258u);  // never half a character
}

}  // namespace
}  // namespace zaq
