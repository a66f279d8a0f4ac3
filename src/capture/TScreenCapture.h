#pragma once

#include "capture/TCursorCaptrue.h"
#include "capture/TScreenSource.h"

#include <memory>

namespace pelmo {

/// Copies what the screen shows into a picture: a free rectangle, one monitor or the area of one
/// top-level window, optionally with the mouse cursor painted in. After construction the monitor
/// source is current and the cursor is drawn.
///
/// Failures are CaptureError exceptions with the messages:
///   "TScreenCapture.Capture - <inner>"                 the source could not copy the screen
///   "TScreenCapture.Capture (CursorCaptrue) - <inner>" the cursor could not be sampled
///   "TScreenCapture.SetScreenSourceType: 알 수 없는 타입입니다."   source type outside 0..2
///   "TScreenSourceMonitor.SetMonitorNo: 없는 모니터 번호를 지정하였습니다."  missing monitor
class TScreenCapture {
public:
    explicit TScreenCapture(DesktopServices& desktop);
    ~TScreenCapture();
    TScreenCapture(const TScreenCapture&) = delete;
    TScreenCapture& operator=(const TScreenCapture&) = delete;
    TScreenCapture(TScreenCapture&&) = delete;
    TScreenCapture& operator=(TScreenCapture&&) = delete;

    /// Takes a new picture with the current source, then samples the cursor (also when it is not
    /// drawn) and, with WithCursor, paints it into the picture.
    void Capture();

    /// The current source's picture; it stays owned by the source.
    const QImage& Bitmap() const { return FSource->Bitmap(); }

    TScreenSourceType ScreenSourceType() const { return FScreenSourceType; }
    /// Selects the current source; a value outside 0..2 throws and changes nothing.
    void setScreenSourceType(TScreenSourceType type);

    QImage::Format PixelFormat() const { return FSource->PixelFormat(); }
    /// Sets the pixel format of all three sources.
    void setPixelFormat(QImage::Format format);

    int X() const { return FSource->Position().x(); }
    int Y() const { return FSource->Position().y(); }
    void setX(int x) { FSource->setPosition(QPoint(x, Y())); }
    void setY(int y) { FSource->setPosition(QPoint(X(), y)); }
    int Width() const { return FSource->Size().width(); }
    int Height() const { return FSource->Size().height(); }
    void setWidth(int width) { FSource->setSize(QSize(width, Height())); }
    void setHeight(int height) { FSource->setSize(QSize(Width(), height)); }

    int MonitorNo() const { return FSourceMonitor->MonitorNo(); }
    void setMonitorNo(int monitorNo) { FSourceMonitor->setMonitorNo(monitorNo); }
    WindowHandle TargetHandle() const { return FSourceWindow->TargetHandle(); }
    void setTargetHandle(WindowHandle handle) { FSourceWindow->setTargetHandle(handle); }

    bool WithCursor() const { return FWithCursor; }
    void setWithCursor(bool withCursor) { FWithCursor = withCursor; }

    TScreenSource& ScreenSource() const { return *FSource; }
    const TCursorCaptrue& CursorCaptrue() const { return *FCursorCaptrue; }

private:
    std::unique_ptr<TCursorCaptrue> FCursorCaptrue;
    TScreenSource* FSource = nullptr;
    std::unique_ptr<TScreenSourceRegion> FSourceRegion;
    std::unique_ptr<TScreenSourceMonitor> FSourceMonitor;
    std::unique_ptr<TScreenSourceWindow> FSourceWindow;
    bool FWithCursor = true;
    TScreenSourceType FScreenSourceType = ssMonitor;
};

} // namespace pelmo
