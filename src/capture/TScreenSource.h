#pragma once

#include "capture/platform/DesktopServices.h"

#include <QImage>
#include <QPoint>
#include <QSize>

namespace pelmo {

enum TScreenSourceType { ssRegion = 0, ssMonitor = 1, ssWindow = 2 };

/// One way of choosing the screen area to copy. Each source keeps its own picture and position
/// until its next successful capture. The picture's pixel memory is reused from capture to
/// capture while the size stays the same and no reader holds a copy of it.
class TScreenSource {
public:
    explicit TScreenSource(DesktopServices& desktop);
    virtual ~TScreenSource() = default;
    TScreenSource(const TScreenSource&) = delete;
    TScreenSource& operator=(const TScreenSource&) = delete;
    TScreenSource(TScreenSource&&) = delete;
    TScreenSource& operator=(TScreenSource&&) = delete;

    /// Takes a new picture. Throws CaptureError when the screen cannot be read.
    virtual void Capture() = 0;

    /// The last picture; owned here. Readers copy it (cheaply, QImage shares until written).
    const QImage& Bitmap() const { return FBitmap; }
    QImage::Format PixelFormat() const { return FPixelFormat; }
    /// Converts the current picture and every later one to `format`.
    void setPixelFormat(QImage::Format format);
    /// Screen coordinates of the picture's top-left pixel.
    QPoint Position() const { return FPosition; }
    void setPosition(QPoint position) { FPosition = position; }
    /// The picture's width and height. A size with one side 0 is kept (the picture is then
    /// empty), so that width and height can be set one after the other.
    QSize Size() const { return FSize; }
    /// Resizes the picture; its pixels are black afterwards. The same size keeps everything.
    void setSize(QSize size);

protected:
    friend class TScreenCapture; // paints the cursor into the source's own picture

    /// Copies the screen rectangle at Position with the picture's size into the picture; the part
    /// outside the screen is black.
    void do_Capture();

    DesktopServices& FDesktop; ///< stands in for the screen's drawing context
    QImage FBitmap;
    QPoint FPosition;
    QSize FSize{0, 0};
    QImage::Format FPixelFormat = QImage::Format_RGB32;
};

/// A free rectangle: Position and Size as last set.
class TScreenSourceRegion final : public TScreenSource {
public:
    using TScreenSource::TScreenSource;
    void Capture() override;
};

/// One whole monitor of the desktop's list.
class TScreenSourceMonitor final : public TScreenSource {
public:
    /// Selects monitor 0 when the desktop has one.
    explicit TScreenSourceMonitor(DesktopServices& desktop);
    void Capture() override;

    int MonitorNo() const { return FMonitorNo; }
    /// Takes the monitor's bounds as Position and Size. Throws CaptureError for a monitor that
    /// does not exist; then nothing changes.
    void setMonitorNo(int monitorNo);

private:
    int FMonitorNo = 0;
};

/// The outer rectangle (frame included) of one top-level window.
class TScreenSourceWindow final : public TScreenSource {
public:
    using TScreenSource::TScreenSource;
    /// Without a window, or when its rectangle cannot be read (closed), returns at once and keeps
    /// the previous picture and position.
    void Capture() override;

    WindowHandle TargetHandle() const { return FTargetHandle; }
    void setTargetHandle(WindowHandle handle) { FTargetHandle = handle; }

private:
    WindowHandle FTargetHandle = 0;
};

} // namespace pelmo
