#pragma once

#include "capture/platform/DesktopServices.h"
#include "capture/platform/X11Support.h"

#include <QImage>
#include <X11/Xlib.h>

#include <memory>

namespace pelmo {

class ShmSegment;

// What the screen shows, read into pictures: the screen's pixels and the cursor drawn over them.

/// Copies rectangles of the screen (the root window) into opaque RGB32 pictures: through one
/// shared-memory segment, kept and reused while it is large enough, or through a plain GetImage
/// where the server cannot share memory (a remote server, or after disableSharedMemory). Not
/// thread-safe: the backend calls it under its lock.
class X11ScreenCopy {
public:
    /// `sharedMemory`: the server offers MIT-SHM.
    X11ScreenCopy(Display* display, Window root, bool sharedMemory);
    /// Releases the segment; the connection must still be up (see releaseAfterLostConnection).
    ~X11ScreenCopy();
    X11ScreenCopy(const X11ScreenCopy&) = delete;
    X11ScreenCopy& operator=(const X11ScreenCopy&) = delete;
    X11ScreenCopy(X11ScreenCopy&&) = delete;
    X11ScreenCopy& operator=(X11ScreenCopy&&) = delete;

    /// DesktopServices::copyScreenInto for a screen of `screen` pixels, inside `trap`.
    bool copyInto(XErrorTrap& trap, const ScreenRect& area, QSize screen, QImage& target);

    bool usesSharedMemory() const { return m_sharedMemory; }
    /// From now on copies go through GetImage; the segment is released (inside a trap).
    void disableSharedMemory();
    /// The server is gone and with it its side of the segment: only ours is released.
    void releaseAfterLostConnection();

private:
    struct ShmImageDeleter {
        void operator()(XImage* image) const;
    };
    /// An XImage header whose pixel memory is the segment's: the header is freed, the memory is not.
    using ShmImagePtr = std::unique_ptr<XImage, ShmImageDeleter>;

    /// Reads a rectangle inside the root through the segment; null when that is not possible, so
    /// the caller falls back to GetImage.
    XImage* sharedCopy(XErrorTrap& trap, int x, int y, int width, int height, ShmImagePtr& holder);

    Display* m_display;
    Window m_root;
    bool m_sharedMemory;
    std::unique_ptr<ShmSegment> m_segment;
};

/// The current cursor as XFixes shows it (the caller checked that the server offers XFixes).
CursorSample readCursor(Display* display);

} // namespace pelmo
