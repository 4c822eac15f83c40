/*
 * Computes the pane rectangles of the 1, 4, 9, 10 and 16-pane layouts, with an 11-point margin and
 * 2-point gaps and the first row at the top. An unknown mode falls back to the 4 by 4 grid. Group
 * paging calls layoutPanes at size 0, since only the channels matter there.
 */
#include "ui/SplitLayout.h"

#include <cmath>

namespace zaq {
namespace {

double trunc0(double v) {
    return std::trunc(v);
}

std::vector<PanePlacement> squarePanes(int n, int base, double W, double H) {
    std::vector<PanePlacement> panes;
    // With W = 1000 and n = 2: trunc((1000 - 22 - 2) / 2) = 488.
    double pw = trunc0((W - 22 - (2 * n - 2)) / n);
    double ph = trunc0((H - 22 - (2 * n - 2)) / n);
    for (int k = 0; k < n * n; ++k) {
        int c = k % n, r = k / n;
        panes.push_back(
            {wrapChannel(base + k), {c * (pw + 2) + 11, (n - 1 - r) * (ph + 2) + 11, pw, ph}});
    }
    return panes;
}

std::vector<PanePlacement> tenPanes(int group, double W, double H) {
    static const int kViews[2][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                      {10, 11, 12, 13, 14, 15, 0, 1, 2, 3}};
    // Group 0 shows channels 0 to 9; any other group shows 10 to 15 and then 0 to 3.
    const int* views = kViews[group != 0];
    std::vector<PanePlacement> panes;
    // Eight quarter panes fill the top two rows; with W = 1000, sw = trunc(972 * 0.25) = 243.
    double sw = trunc0((W - 28) * 0.25), sh = trunc0((H - 28) * 0.25);
    for (int k = 0; k < 8; ++k) {
        panes.push_back({views[k], {(k % 4) * (sw + 2) + 11, (3 - k / 4) * (sh + 2) + 11, sw, sh}});
    }
    double bw = trunc0((W - 26) * 0.5 + 1), bh = trunc0((H - 26) * 0.5);
    for (int j = 0; j < 2; ++j)
        panes.push_back({views[8 + j], {j * (bw + 2) + 11, 11, bw, bh}});
    return panes;
}

}  // namespace

int nextGroup(int mode, int group) {
    // In mode 9, group 0 goes to 1 (9 <= 15) and group 1 goes to 0 (18 > 15).
    return (group + 1) * mode > 15 ? 0 : group + 1;
}

// Stepping from group 0 gives 16 groups for mode 1, 4 for mode 4, 2 for modes 9 and 10, and 1 for
// mode 16.
int groupsOf(int mode) {
    if (mode <= 0) return 1;
    int groups = 1;
    while (nextGroup(mode, groups - 1) != 0)
        ++groups;
    return groups;
}

int groupShowing(int mode, int channel, int preferred) {
    auto shows = [&](int group) {
        for (const PanePlacement& p : layoutPanes(mode, group, 0, 0))
            if (p.view == channel) return true;
        return false;
    };
    if (preferred >= 0 && preferred < groupsOf(mode) && shows(preferred)) return preferred;
    for (int group = 0; group < groupsOf(mode); ++group)
        if (shows(group)) return group;
    return 0;
}

std::vector<PanePlacement> layoutPanes(int mode, int group, double W, double H) {
    switch (mode) {
        case 1:
            return squarePanes(1, group, W, H);
        case 4:
            return squarePanes(2, group * 4, W, H);
        case 9:
            return squarePanes(3, group * 9, W, H);
        case 10:
            return tenPanes(group, W, H);
        default:
            return squarePanes(4, 0, W, H);
    }
}

}  // namespace zaq
