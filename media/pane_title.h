// The channel title burnt into the top-left corner of every picture a pane shows: white, or
// yellow on the selected channel, 14 points high on screen whatever the picture's size.
#pragma once

#include <QImage>

#include <string>

namespace zaq {

struct PaneTitle {
    std::string text;  // the DVR's channel name, Mac Roman
    bool selected = false;
    int paneWidth = 0;  // points; 0 while the pane is unknown

    bool operator==(const PaneTitle& o) const {
        return selected == o.selected && paneWidth == o.paneWidth && text == o.text;
    }
    bool operator!=(const PaneTitle& o) const { return !(*this == o); }
};

// Title font size in pixels for a picture `width` wide shown in a pane `paneWidth` wide.
int titleSize(int width, int paneWidth);

// Draws `title` into `image` in place (an image of this thread's own; any thread).
void drawTitle(QImage& image, const PaneTitle& title);

}  // namespace zaq
