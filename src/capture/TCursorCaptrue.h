#pragma once

#include "capture/platform/DesktopServices.h"

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <memory>
#include <vector>

namespace pelmo {

/// One cursor shape as first seen, and where the cursor was when last sampled.
struct TCursorImage {
    std::uint64_t FHandle = 0; ///< the desktop's shape handle, the cache key
    QPoint FPosition;          ///< screen position of the hot spot
    QPoint FHotSpot;           ///< hot spot inside FPicture
    /// Premultiplied ARGB. It stands in for the mask, colour and invert bitmaps: its alpha
    /// blending gives what their AND, OR and XOR copies give for the shapes X11 reports.
    QImage FPicture;
    QPoint FOffset;
};

/// Samples the mouse cursor and paints it into a capture. Shapes are loaded once per handle and
/// kept, in order of first sight, for the sampler's lifetime.
class TCursorCaptrue {
public:
    explicit TCursorCaptrue(DesktopServices& desktop);

    /// Reads the cursor; afterwards CursorIndex is its cache entry, or -1 when no cursor is shown.
    void Capture();
    /// Paints the last sampled cursor into `bitmap`, whose top-left pixel is at Offset on the
    /// screen. Nothing happens when no cursor was sampled.
    void Draw(QImage& bitmap) const;

    QPoint Offset() const { return FOffset; }
    void setOffset(QPoint offset) { FOffset = offset; }
    int CursorIndex() const { return FCursorIndex; }
    const std::vector<std::unique_ptr<TCursorImage>>& CursorImages() const { return FCursorImages; }

private:
    DesktopServices& m_desktop;
    std::vector<std::unique_ptr<TCursorImage>> FCursorImages;
    int FCursorIndex = -1;
    QPoint FOffset;
};

} // namespace pelmo
