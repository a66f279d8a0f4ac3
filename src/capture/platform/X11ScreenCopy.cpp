#include "capture/platform/X11ScreenCopy.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstdint>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace pelmo {

/// A System V shared-memory segment attached both here and in the X server.
class ShmSegment {
public:
    ShmSegment(Display* display, std::size_t size) : m_display(display), m_size(size) {}
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ShmSegment(ShmSegment&&) = delete;
    ShmSegment& operator=(ShmSegment&&) = delete;
    ~ShmSegment() {
        if (m_serverAttached) {
            XShmDetach(m_display, &m_info);
            XSync(m_display, False);
        }
        if (m_mapped) {
            shmdt(m_info.shmaddr);
        }
    }

    // Returns false when the segment cannot be made here; the server's side is checked by the
    // caller, which has to catch the asynchronous error of XShmAttach.
    bool create() {
        m_info.shmid = shmget(IPC_PRIVATE, m_size, IPC_CREAT | 0600);
        if (m_info.shmid < 0) {
            return false;
        }
        void* address = shmat(m_info.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) { // NOLINT(performance-no-int-to-ptr): shmat's error value
            shmctl(m_info.shmid, IPC_RMID, nullptr);
            return false;
        }
        m_mapped = true;
        m_info.shmaddr = static_cast<char*>(address);
        m_info.readOnly = False;
        m_serverAttached = XShmAttach(m_display, &m_info) != 0;
        return m_serverAttached;
    }

    // Once both sides are attached the id can go: the segment then disappears with the last
    // detach, also when the client is killed.
    void removeId() { shmctl(m_info.shmid, IPC_RMID, nullptr); }
    void forgetServerAttachment() { m_serverAttached = false; }

    XShmSegmentInfo* info() { return &m_info; }
    std::size_t size() const { return m_size; }

private:
    Display* m_display;
    std::size_t m_size;
    XShmSegmentInfo m_info{};
    bool m_mapped = false;
    bool m_serverAttached = false;
};

namespace {

unsigned int lowestBit(unsigned long mask) {
    unsigned int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

unsigned int channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    const unsigned long value = (pixel & mask) >> lowestBit(mask);
    const unsigned long max = mask >> lowestBit(mask);
    return static_cast<unsigned int>(value * 255 / max);
}

/// Copies an X image into `target` at (dx, dy) as opaque RGB32.
void convertInto(const XImage& image, QImage& target, int dx, int dy) {
    const bool hostLittleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    const bool direct = image.bits_per_pixel == 32 && image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 &&
                        image.blue_mask == 0xFF && (image.byte_order == LSBFirst) == hostLittleEndian;
    for (int y = 0; y < image.height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(dy + y)) + dx;
        if (direct) {
            const auto* in = reinterpret_cast<const std::uint32_t*>(image.data + static_cast<std::ptrdiff_t>(y) *
                                                                                     image.bytes_per_line);
            for (int x = 0; x < image.width; ++x) {
                out[x] = 0xFF000000u | (in[x] & 0x00FFFFFFu); // the fourth byte carries nothing
            }
        } else {
            auto& img = const_cast<XImage&>(image); // XGetPixel takes a non-const image
            for (int x = 0; x < image.width; ++x) {
                const unsigned long p = XGetPixel(&img, x, y);
                out[x] =
                    qRgb(static_cast<int>(channel(p, image.red_mask)), static_cast<int>(channel(p, image.green_mask)),
                         static_cast<int>(channel(p, image.blue_mask)));
            }
        }
    }
}

} // namespace

void X11ScreenCopy::ShmImageDeleter::operator()(XImage* image) const {
    image->data = nullptr;
    XDestroyImage(image);
}

X11ScreenCopy::X11ScreenCopy(Display* display, Window root, bool sharedMemory)
    : m_display(display), m_root(root), m_sharedMemory(sharedMemory) {}

X11ScreenCopy::~X11ScreenCopy() = default;

void X11ScreenCopy::disableSharedMemory() {
    m_sharedMemory = false;
    m_segment.reset();
}

void X11ScreenCopy::releaseAfterLostConnection() {
    if (m_segment) {
        m_segment->forgetServerAttachment();
    }
    m_segment.reset();
}

bool X11ScreenCopy::copyInto(XErrorTrap& trap, const ScreenRect& area, QSize screen, QImage& target) {
    if (area.width() <= 0 || area.height() <= 0 || screen.isEmpty()) {
        return false;
    }
    // The server refuses a rectangle that reaches beyond the root, so only the visible part is read.
    const int left = std::max(area.left, 0);
    const int top = std::max(area.top, 0);
    const int right = std::min(area.right, screen.width());
    const int bottom = std::min(area.bottom, screen.height());
    const bool anyVisible = right > left && bottom > top;

    // The server is read before `target` is touched, so a failed read leaves it as it was.
    ShmImagePtr sharedHolder;
    XImagePtr plain;
    const XImage* image = nullptr;
    if (anyVisible) {
        const int width = right - left;
        const int height = bottom - top;
        if (m_sharedMemory) {
            image = sharedCopy(trap, left, top, width, height, sharedHolder);
        }
        if (image == nullptr) {
            plain.reset(XGetImage(m_display, m_root, left, top, static_cast<unsigned int>(width),
                                  static_cast<unsigned int>(height), XAllPlanes(), ZPixmap));
            image = plain.get();
        }
        if (image == nullptr) {
            return false;
        }
    }

    const QSize size(area.width(), area.height());
    // A buffer shared with a reader's copy is not written: that would copy it first and change
    // nothing for the reader.
    if (target.size() != size || target.format() != QImage::Format_RGB32 || !target.isDetached()) {
        QImage fresh(size, QImage::Format_RGB32);
        if (fresh.isNull()) {
            return false;
        }
        target = std::move(fresh);
    }
    const bool whollyVisible =
        anyVisible && left == area.left && top == area.top && right == area.right && bottom == area.bottom;
    if (!whollyVisible) {
        target.fill(Qt::black);
    }
    if (image != nullptr) {
        convertInto(*image, target, left - area.left, top - area.top);
    }
    return true;
}

XImage* X11ScreenCopy::sharedCopy(XErrorTrap& trap, int x, int y, int width, int height, ShmImagePtr& holder) {
    Visual* visual = XDefaultVisual(m_display, XDefaultScreen(m_display));
    const int depth = XDefaultDepth(m_display, XDefaultScreen(m_display));
    holder.reset(XShmCreateImage(m_display, visual, static_cast<unsigned int>(depth), ZPixmap, nullptr, nullptr,
                                 static_cast<unsigned int>(width), static_cast<unsigned int>(height)));
    if (!holder) {
        return nullptr;
    }
    const std::size_t needed =
        static_cast<std::size_t>(holder->bytes_per_line) * static_cast<std::size_t>(holder->height);
    // One segment is kept and reused while it is large enough; copies of a window repeat.
    if (!m_segment || m_segment->size() < needed) {
        m_segment.reset();
        auto segment = std::make_unique<ShmSegment>(m_display, needed);
        const bool created = segment->create();
        if (!created || trap.syncFailed()) {
            // A remote server cannot reach our memory; stop trying for this connection.
            segment->forgetServerAttachment();
            m_sharedMemory = false;
            return nullptr;
        }
        segment->removeId();
        m_segment = std::move(segment);
    }
    holder->data = m_segment->info()->shmaddr;
    holder->obdata = reinterpret_cast<char*>(m_segment->info());
    if (XShmGetImage(m_display, m_root, holder.get(), x, y, XAllPlanes()) == 0 || trap.syncFailed()) {
        return nullptr;
    }
    return holder.get();
}

CursorSample readCursor(Display* display) {
    CursorSample sample;
    const XPtr<XFixesCursorImage> image(XFixesGetCursorImage(display));
    if (!image) {
        return sample;
    }
    sample.handle = image->cursor_serial;
    sample.position = QPoint(image->x, image->y);
    sample.hotSpot = QPoint(image->xhot, image->yhot);
    QImage picture(image->width, image->height, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) {
        return sample;
    }
    bool visible = false;
    const unsigned long* in = image->pixels;
    for (int y = 0; y < picture.height(); ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            // Xlib hands the 32-bit pixels out as unsigned long, 64 bits wide here.
            out[x] = static_cast<std::uint32_t>(*in++ & 0xFFFFFFFFu);
            visible = visible || (out[x] >> 24) != 0;
        }
    }
    sample.shown = visible;
    if (visible) {
        sample.picture = std::move(picture);
    }
    return sample;
}

} // namespace pelmo
