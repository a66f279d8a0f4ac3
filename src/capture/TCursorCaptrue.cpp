/*
 * Samples the cursor through DesktopServices and caches one entry per shape handle, keeping the
 * picture and hot spot from first sight. Capture selects an entry; Draw paints that entry relative
 * to the offset.
 */
#include "capture/TCursorCaptrue.h"

#include <QPainter>

namespace pelmo {

TCursorCaptrue::TCursorCaptrue(DesktopServices& desktop) : m_desktop(desktop) {}

void TCursorCaptrue::Capture() {
    // Reset first, so a hidden cursor leaves no stale index for Draw.
    FCursorIndex = -1;
    CursorSample sample = m_desktop.cursor();
    if (!sample.shown) {
        return;
    }
    // A known handle updates only the position; the cached picture and hot spot are kept.
    for (std::size_t i = 0; i < FCursorImages.size(); ++i) {
        if (FCursorImages[i]->FHandle == sample.handle) {
            FCursorImages[i]->FPosition = sample.position;
            FCursorIndex = static_cast<int>(i);
            return;
        }
    }
    auto image = std::make_unique<TCursorImage>();
    image->FHandle = sample.handle;
    image->FPosition = sample.position;
    image->FHotSpot = sample.hotSpot;
    image->FPicture = std::move(sample.picture);
    FCursorImages.push_back(std::move(image));
    FCursorIndex = static_cast<int>(FCursorImages.size()) - 1;
}

void TCursorCaptrue::Draw(QImage& bitmap) const {
    if (FCursorIndex < 0 || bitmap.isNull()) {
        return;
    }
    // The offset is copied into the entry even when no picture follows.
    TCursorImage& image = *FCursorImages[static_cast<std::size_t>(FCursorIndex)];
    image.FOffset = FOffset;
    if (image.FPicture.isNull()) {
        return;
    }
    // Example: cursor at (500,300), hot spot (4,4), offset (100,0) gives drawing at (396,296) in
    // the picture.
    const QPoint at = image.FPosition - image.FHotSpot - image.FOffset;
    QPainter painter(&bitmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(at, image.FPicture);
}

} // namespace pelmo
