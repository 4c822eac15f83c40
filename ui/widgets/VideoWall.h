// What the live and the playback windows show their video in: the dark box with its 16 panes
// and the five layout buttons, wired to the window's controller. The window places the box and
// the buttons; the wall keeps them in step with the controller. GUI thread only.
#pragma once

#include <QObject>

#include "protocol/StreamObject.h"

class QToolButton;
class QWidget;

namespace zaq {

class Main_Dialog;
class PaneHost;
class VideoCIView;

class VideoWall {
  public:
    static constexpr int kLayouts = 5;
    static constexpr int kSplitModes[kLayouts] = {1, 4, 9, 10, 16};

    // The box (a child of `parent`) with a pane per slot showing the logo.
    explicit VideoWall(QWidget* parent);

    PaneHost* host() const { return m_box; }
    VideoCIView* pane(int slot) const {
        return slot >= 0 && slot < kMaxSlots ? m_panes[slot] : nullptr;
    }
    // The layout button of a mode (1, 4, 9, 10 or 16); null for another mode.
    QToolButton* splitButton(int mode) const;
    // Makes the checkable button of the index-th layout, a child of `parent`.
    QToolButton* makeSplitButton(int index, QWidget* parent);

    // Layout buttons, pane clicks, pane sizes and box resizes go to `dlg` from now on; the
    // connections live as long as `context`.
    void attach(Main_Dialog& dlg, QObject* context);
    // Clicking a checkable button toggles it; the controller's layout is what counts.
    void syncSplitButtons();

  private:
    PaneHost* m_box = nullptr;
    VideoCIView* m_panes[kMaxSlots] = {};
    QToolButton* m_split[kLayouts] = {};
    Main_Dialog* m_dlg = nullptr;
};

}  // namespace zaq
