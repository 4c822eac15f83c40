#include "media/pane_title.h"

#include <QFont>
#include <QPainter>

#include <algorithm>

#include "media/mac_roman.h"

namespace zaq {

int titleSize(int width, int paneWidth) {
    float ratio = paneWidth > 0 ? float(width) / float(paneWidth) : 1.0f;
    return int(14.0f * std::max(1.0f, ratio));
}

void drawTitle(QImage& image, const PaneTitle& title) {
    // Every picture of a pane carries the same title: the font and the text are made again
    // only when they change.
    thread_local QFont font;
    thread_local int fontSize = -1;
    thread_local std::string lastText;
    thread_local QString text;
    thread_local bool haveText = false;
    const int size = titleSize(image.width(), title.paneWidth);
    if (size != fontSize) {
        // The metric twin of the classic bold sans title font; any bold sans where it is
        // missing.
        font = QFont(QStringLiteral("Liberation Sans"));
        font.setStyleHint(QFont::SansSerif);
        font.setBold(true);
        font.setPixelSize(std::max(1, size));
        fontSize = size;
    }
    if (!haveText || title.text != lastText) {
        lastText = title.text;
        haveText = true;
        text = fromMacRoman(lastText.c_str(), lastText.size());
    }
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(title.selected ? QColor(255, 255, 0) : QColor(255, 255, 255));
    painter.drawText(QPointF(4, size + 4), text);
}

}  // namespace zaq
