/*
 * Builds the box once with one pane per slot up to kMaxSlots, each made by VideoCIView::create
 * with the same logo. Later, attach wires the panes, the layout buttons and box resizes to a
 * Main_Dialog. attach connects only buttons that already exist, so makeSplitButton has to run
 * before it. After a layout change from a button or a pane click, syncSplitButtons checks only the
 * button whose mode matches the controller's split mode.
 */
#include "ui/widgets/VideoWall.h"

#include <QToolButton>

#include "ui/Main_Dialog.h"
#include "ui/widgets/Artwork.h"
#include "ui/widgets/PaneHost.h"
#include "ui/widgets/VideoCIView.h"

namespace zaq {

VideoWall::VideoWall(QWidget* parent) : m_box(new PaneHost(parent)) {
    const QImage logo = art::logoImage();
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        m_panes[slot] = VideoCIView::create(slot, logo);
        m_box->setPane(slot, m_panes[slot]->widget());
    }
}

QToolButton* VideoWall::splitButton(int mode) const {
    // Searches the five modes in order; a mode outside kSplitModes, such as 2, gives null.
    for (int k = 0; k < kLayouts; ++k) {
        if (kSplitModes[k] == mode) return m_split[k];
    }
    return nullptr;
}

QToolButton* VideoWall::makeSplitButton(int index, QWidget* parent) {
    auto* b = new QToolButton(parent);
    const int mode = kSplitModes[index];
    b->setIcon(art::splitIcon(mode));
    b->setIconSize(QSize(26, 20));
    // Mode 1 gets the singular text; mode 9, for example, reads "9 channels; again for the next
    // group".
    b->setToolTip(mode == 1 ? QStringLiteral("One channel; again for the next")
                            : QStringLiteral("%1 channels; again for the next group").arg(mode));
    b->setCheckable(true);
    m_split[index] = b;
    return b;
}

void VideoWall::attach(Main_Dialog& dlg, QObject* context) {
    m_dlg = &dlg;
    for (int k = 0; k < kLayouts; ++k) {
        // A layout without a button yet is skipped, and this call never connects it.
        if (!m_split[k]) continue;
        const int mode = kSplitModes[k];
        QObject::connect(m_split[k], &QToolButton::clicked, context, [this, mode] {
            m_dlg->setSplitMode(mode, 0, 0);
            // Clicking a checkable button toggles it by itself, so the check marks are reset from
            // the controller's mode right after.
            syncSplitButtons();
        });
    }
    for (VideoCIView* pane : m_panes) {
        pane->onClicked = [this](int slot, int clicks) {
            m_dlg->paneClicked(slot, clicks);
            syncSplitButtons();
        };
        pane->onZoom = [this](int slot, const QRectF& area) {
            m_dlg->setChannelZoom(slot, area.x(), area.y(), area.width(), area.height());
        };
        pane->onRect = [this, pane](int slot, const QRectF& r) {
            m_dlg->setChannelUIRect(slot, r.x(), r.y(), r.width(), r.height(),
                                    pane->widget()->devicePixelRatioF());
        };
        // Sizes reported before the controller existed.
        QSize size = pane->widget()->size();
        // Each current size is sent now, with the pane's device pixel ratio, because a size from
        // before attach had no controller to reach.
        m_dlg->setChannelUIRect(pane->slot(), 0, 0, size.width(), size.height(),
                                pane->widget()->devicePixelRatioF());
    }
    m_box->onResized = [this] { m_dlg->relayout(); };
}

void VideoWall::syncSplitButtons() {
    // Before attach there is no controller to ask, so the buttons are left as they are.
    if (!m_dlg) return;
    for (int k = 0; k < kLayouts; ++k) {
        if (m_split[k]) m_split[k]->setChecked(kSplitModes[k] == m_dlg->getSplitMode());
    }
}

}  // namespace zaq
