// Random walks over the live wall: layout buttons, paging, 1-pane steps, clicks and double clicks
// against a small model of what the wall should show, checked after every step. A failing walk
// is cut down to a short sequence that still fails, and printed with its seed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>

#include "base/MainQueue.h"
#include "base/log.h"
#include "protocol/command_block.h"
#include "protocol/records.h"
#include "ui/Main_Dialog.h"
#include "ui/SplitLayout.h"

namespace zaq {
namespace {

constexpr double kBoxW = 1000, kBoxH = 800;

// What the wall should show: the checked layout, its group, the selected channel, and the
// multi-pane layout and group last on screen, which a double click on the single channel
// returns to (in the group of that layout holding the channel when the group no longer does).
struct WallModel {
    int mode = 16, group = 0, selected = 0;
    int prevMode = 16, prevGroup = 0;

    // The channels of a group in pane order: pane k of the layout shows the k-th.
    static std::vector<int> channels(int mode, int group) {
        std::vector<int> v;
        auto run = [&](int from, int count) {
            for (int i = 0; i < count; ++i)
                v.push_back((from + i) % 16);
        };
        switch (mode) {
            case 1:
                run(group, 1);
                break;
            case 4:
                run(4 * group, 4);
                break;
            case 9:
                run(9 * group, 9);
                break;
            case 10:
                run(10 * group, 10);
                break;  // group 1: small 10..15, 0, 1; large 2, 3
            default:
                run(0, 16);
                break;
        }
        return v;
    }
    static int groups(int mode) {
        switch (mode) {
            case 1:
                return 16;
            case 4:
                return 4;
            case 9:
            case 10:
                return 2;
            default:
                return 1;
        }
    }
    static bool shows(int mode, int group, int channel) {
        auto v = channels(mode, group);
        return std::find(v.begin(), v.end(), channel) != v.end();
    }
    std::vector<int> visible() const { return channels(mode, group); }

    void press(int m) {
        int next = m == mode ? (group + 1) % groups(m) : 0;
        remember();
        mode = m;
        group = next;
    }
    void click(int channel) { selected = channel; }
    void doubleClick(int channel) {
        selected = channel;
        if (mode != 1) {
            remember();
            mode = 1;
            group = channel;
            return;
        }
        int g = prevGroup;
        if (!shows(prevMode, g, channel)) {
            g = 0;
            while (!shows(prevMode, g, channel))
                ++g;
        }
        mode = prevMode;
        group = g;
    }

  private:
    void remember() {
        if (mode == 1) return;
        prevMode = mode;
        prevGroup = group;
    }
};

enum class Op { Press, PressChecked, Click, DoubleClick };
struct Step {
    Op op;
    int arg;  // Press: the layout; Click / DoubleClick: index among the visible panes
};

// A live controller whose DVR has `channels` connections, each a socket pair; the far ends
// read back every live transfer request the controller sends.
struct Wall {
    HeadlessLoop loop;
    PlainPaneHost panes{kBoxW, kBoxH};
    std::unique_ptr<Main_Dialog> dlg;
    int channels;
    int peer[kMaxSlots];
    std::string wire[kMaxSlots];
    int asked[kMaxSlots];  // the video flag of the last live transfer request per channel

    explicit Wall(int channelCount) : channels(channelCount) {
        LiveOutlets o;
        o.panes = &panes;
        dlg = std::make_unique<Main_Dialog>(loop, o);
        dlg->awakeFromNib();
        dlg->m_islive[0] = KIND_LIVE;
        for (int s = 0; s < kMaxSlots; ++s) {
            peer[s] = -1;
            // The session starts with every channel of the DVR streaming (16 panes).
            asked[s] = s < channels ? 1 : 0;
            if (s >= channels) continue;
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) ADD_FAILURE() << "socketpair";
            dlg->m_socks[s] = fds[0];
            peer[s] = fds[1];
        }
    }
    ~Wall() {
        dlg.reset();  // closes the controller's ends
        for (int fd : peer)
            if (fd >= 0) close(fd);
    }

    void readWire() {
        for (int s = 0; s < channels; ++s) {
            char buf[8192];
            ssize_t n;
            while ((n = recv(peer[s], buf, sizeof buf, MSG_DONTWAIT)) > 0)
                wire[s].append(buf, size_t(n));
            size_t at;
            while ((at = wire[s].find(cmdblock::kMagic)) != std::string::npos &&
                   wire[s].size() >= at + cmdblock::transfer_ask::kOnAt + 1) {
                if (uint8_t(wire[s][at + cmdblock::kCodeAt]) == ASK_LIVETRANSFER)
                    asked[s] = uint8_t(wire[s][at + cmdblock::transfer_ask::kOnAt]);
                wire[s].erase(0, at + cmdblock::kMagicSize);
            }
        }
    }

    void apply(const Step& st, const WallModel& m) {
        std::vector<int> vis = m.visible();
        switch (st.op) {
            case Op::Press:
                dlg->setSplitMode(st.arg, 0, 0);
                break;
            case Op::PressChecked:
                dlg->setSplitMode(dlg->getSplitMode(), 0, 0);
                break;
            case Op::Click:
                dlg->paneClicked(vis[size_t(st.arg) % vis.size()], 1);
                break;
            case Op::DoubleClick:
                dlg->paneClicked(vis[size_t(st.arg) % vis.size()], 2);
                break;
        }
    }

    // Empty when the wall matches the model, else what differs.
    std::string mismatch(const WallModel& m) {
        readWire();
        std::ostringstream out;
        if (dlg->getSplitMode() != m.mode)
            out << "checked layout " << dlg->getSplitMode() << ", want " << m.mode << "; ";
        if (dlg->getSelectChannel() != m.selected)
            out << "selected " << dlg->getSelectChannel() << ", want " << m.selected << "; ";
        std::vector<int> want = m.visible();
        std::set<int> wantSet(want.begin(), want.end()), shown;
        for (int s = 0; s < kMaxSlots; ++s)
            if (!panes.hidden[s]) shown.insert(s);
        if (shown != wantSet)
            out << "visible " << list(shown) << ", want " << list(wantSet) << "; ";
        auto frames = layoutPanes(m.mode, 0, kBoxW, kBoxH);
        for (size_t k = 0; k < want.size() && k < frames.size(); ++k) {
            if (!(panes.frames[want[k]] == frames[k].frame))
                out << "channel " << want[k] << " not in pane " << k << "; ";
        }
        bool selInView = wantSet.count(m.selected) != 0;
        if (panes.selectionVisible != selInView)
            out << "red frame " << (panes.selectionVisible ? "shown" : "missing") << "; ";
        else if (selInView && !(panes.selection == panes.frames[m.selected]))
            out << "red frame not around channel " << m.selected << "; ";
        std::set<int> streaming, wantStreaming;
        for (int s = 0; s < kMaxSlots; ++s) {
            if (asked[s]) streaming.insert(s);
            if (s < channels && wantSet.count(s)) wantStreaming.insert(s);
        }
        if (streaming != wantStreaming)
            out << "DVR asked for " << list(streaming) << ", want " << list(wantStreaming) << "; ";
        return out.str();
    }

    static std::string list(const std::set<int>& s) {
        std::string t = "{";
        for (int v : s)
            t += (t.size() > 1 ? "," : "") + std::to_string(v);
        return t + "}";
    }
};

struct Failure {
    size_t step = 0;  // index of the step after which the wall differed
    std::string what;
    std::string trace;
};

// Plays the steps on a fresh wall and model; the first difference, if any.
bool replay(int channels, const std::vector<Step>& steps, Failure* f) {
    Wall w(channels);
    WallModel m;
    std::ostringstream trace;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& st = steps[i];
        std::vector<int> vis = m.visible();
        int ch =
            st.op == Op::Click || st.op == Op::DoubleClick ? vis[size_t(st.arg) % vis.size()] : -1;
        w.apply(st, m);
        switch (st.op) {
            case Op::Press:
                trace << " [" << st.arg << "]";
                m.press(st.arg);
                break;
            case Op::PressChecked:
                trace << " [" << m.mode << " again]";
                m.press(m.mode);
                break;
            case Op::Click:
                trace << " click " << ch;
                m.click(ch);
                break;
            case Op::DoubleClick:
                trace << " double-click " << ch;
                m.doubleClick(ch);
                break;
        }
        std::string what = w.mismatch(m);
        if (!what.empty()) {
            if (f) *f = {i, what, trace.str()};
            return false;
        }
    }
    return true;
}

// Drops steps one at a time while the walk still fails, so the report is short.
std::vector<Step> shrink(int channels, std::vector<Step> steps) {
    for (bool cut = true; cut;) {
        cut = false;
        for (size_t i = 0; i < steps.size(); ++i) {
            std::vector<Step> shorter(steps.begin(), steps.begin() + long(i));
            shorter.insert(shorter.end(), steps.begin() + long(i) + 1, steps.end());
            if (!replay(channels, shorter, nullptr)) {
                steps = std::move(shorter);
                cut = true;
                break;
            }
        }
    }
    return steps;
}

std::vector<Step> randomWalk(uint32_t seed, int length) {
    std::mt19937 rng(seed);
    static const int kModes[] = {1, 4, 9, 10, 16};
    std::vector<Step> steps;
    for (int i = 0; i < length; ++i) {
        int pick = int(rng() % 100);
        // Pressing the checked button again pages (or steps the single channel), so it gets a
        // share of its own; double clicks are the point of the walk and come often.
        if (pick < 30)
            steps.push_back({Op::Press, kModes[rng() % 5]});
        else if (pick < 55)
            steps.push_back({Op::PressChecked, 0});
        else if (pick < 70)
            steps.push_back({Op::Click, int(rng() % 16)});
        else
            steps.push_back({Op::DoubleClick, int(rng() % 16)});
    }
    return steps;
}

class WallWalk : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        setLogSink([](const std::string&) {});
    }
    void TearDown() override { setLogSink({}); }
};

// 100 walks of 100 steps per DVR size; a DVR with fewer channels has connections only for
// them, so only those can be asked for video, while the wall still lays out all 16 panes.
TEST_P(WallWalk, WallMatchesTheModelAfterEveryStep) {
    const int channels = GetParam();
    constexpr int kSeeds = 100, kSteps = 100;
    int failures = 0;
    for (uint32_t seed = 1; seed <= kSeeds && failures < 3; ++seed) {
        std::vector<Step> steps = randomWalk(seed, kSteps);
        Failure f;
        if (replay(channels, steps, &f)) continue;
        ++failures;
        Failure first = f;
        std::vector<Step> small = shrink(channels, steps);
        replay(channels, small, &f);
        ADD_FAILURE() << channels << "-channel DVR, seed " << seed << ": after step "
                      << first.step + 1 << ": " << first.what << "\n  steps:" << first.trace
                      << "\n  shortest failing: " << f.trace << "\n  -> " << f.what;
    }
}

INSTANTIATE_TEST_SUITE_P(DvrChannels, WallWalk, ::testing::Values(16, 8, 4),
                         [](const auto& info) { return std::to_string(info.param) + "ch"; });

}  // namespace
}  // namespace zaq
