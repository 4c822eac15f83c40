#include "media/pane_title.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "media/mac_roman.h"

namespace zaq {

int titleSize(int width, int paneWidth) {
    float ratio = paneWidth > 0 ? float(width) / float(paneWidth) : 1.0f;
    return int(14.0f * std::max(1.0f, ratio));
}

namespace {

// Blends a premultiplied stamp into an RGB32 picture at (x, y), clipped to the picture: the
// source-over rule of the painter, without its set-up on every picture.
void blendStamp(QImage& image, const QImage& stamp, int x, int y) {
    const int width = std::min(stamp.width(), image.width() - x);
    const int height = std::min(stamp.height(), image.height() - y);
    for (int row = 0; row < height; ++row) {
        const auto* src = reinterpret_cast<const QRgb*>(stamp.constScanLine(row));
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y + row)) + x;
        for (int col = 0; col < width; ++col) {
            const QRgb s = src[col];
            const uint32_t alpha = qAlpha(s);
            if (alpha == 0) continue;
            const uint32_t keep = 255 - alpha;
            const QRgb d = dst[col];
            auto mix = [&](uint32_t sc, uint32_t dc) { return sc + (dc * keep + 127) / 255; };
            dst[col] = qRgb(int(mix(qRed(s), qRed(d))), int(mix(qGreen(s), qGreen(d))),
                            int(mix(qBlue(s), qBlue(d))));
        }
    }
}

}  // namespace

void drawTitle(QImage& image, const PaneTitle& title) {
    // Every picture of a pane carries the same title: it is laid out and drawn once, onto a
    // transparent stamp, and each picture gets only the stamp's pixels blended in. Each
    // thread (a decoder worker per slot) keeps its own stamp.
    thread_local QImage stamp;
    thread_local std::string stampText;
    thread_local int stampSize = -1;
    thread_local bool stampSelected = false;
    const int size = titleSize(image.width(), title.paneWidth);
    if (size != stampSize || title.selected != stampSelected || title.text != stampText) {
        stampText = title.text;
        stampSize = size;
        stampSelected = title.selected;
        // The metric twin of the classic bold sans title font; any bold sans where it is
        // missing.
        QFont font(QStringLiteral("Liberation Sans"));
        font.setStyleHint(QFont::SansSerif);
        font.setBold(true);
        font.setPixelSize(std::max(1, size));
        const QString text = fromMacRoman(stampText.c_str(), stampText.size());
        const QFontMetrics metrics(font);
        // The stamp goes to (2, 2) and the text to (2, size + 2) on it: the baseline at
        // (4, size + 4) on the picture, with 2 pixels around for accents and overhangs.
        const int width = std::max(1, metrics.horizontalAdvance(text) + size + 4);
        const int height = std::max(1, size + metrics.descent() + 4);
        stamp = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        stamp.fill(Qt::transparent);
        QPainter painter(&stamp);
        painter.setFont(font);
        painter.setPen(title.selected ? QColor(255, 255, 0) : QColor(255, 255, 255));
        painter.drawText(QPointF(2, size + 2), text);
    }
    blendStamp(image, stamp, 2, 2);
}

}  // namespace zaq
