#include "capture/TScreenSource.h"

#include "capture/CaptureError.h"

namespace pelmo {

TScreenSource::TScreenSource(DesktopServices& desktop) : FDesktop(desktop) {}

void TScreenSource::setPixelFormat(QImage::Format format) {
    FPixelFormat = format;
    if (!FBitmap.isNull() && FBitmap.format() != format) {
        FBitmap.convertTo(format);
    }
}

void TScreenSource::setSize(QSize size) {
    size = size.expandedTo(QSize(0, 0));
    if (size == FSize && (size.isEmpty() || FBitmap.format() == FPixelFormat)) {
        return;
    }
    FSize = size;
    if (size.isEmpty()) {
        FBitmap = QImage();
        return;
    }
    FBitmap = QImage(size, FPixelFormat);
    FBitmap.fill(Qt::black);
}

void TScreenSource::do_Capture() {
    const QSize size = FSize;
    if (size.isEmpty()) {
        return; // a copy of nothing, as a blit of an empty rectangle
    }
    const ScreenRect area{FPosition.x(), FPosition.y(), FPosition.x() + size.width(), FPosition.y() + size.height()};
    if (!FDesktop.copyScreenInto(area, FBitmap)) {
        // The screen could not be read: the stand-in for a desktop without a drawing context.
        throw CaptureError(QStringLiteral("TScreenSource.do_Capture - DC = 0"));
    }
    if (FBitmap.format() != FPixelFormat) {
        FBitmap.convertTo(FPixelFormat);
    }
}

void TScreenSourceRegion::Capture() { do_Capture(); }

TScreenSourceMonitor::TScreenSourceMonitor(DesktopServices& desktop) : TScreenSource(desktop) {
    // Without any monitor (no display) the source stays empty rather than failing construction.
    const auto monitors = FDesktop.monitors();
    if (!monitors.empty()) {
        setMonitorNo(0);
    }
}

void TScreenSourceMonitor::setMonitorNo(int monitorNo) {
    const auto monitors = FDesktop.monitors();
    if (monitorNo < 0 || monitorNo >= static_cast<int>(monitors.size())) {
        throw CaptureError(QStringLiteral("TScreenSourceMonitor.SetMonitorNo: 없는 모니터 번호를 지정하였습니다."));
    }
    const MonitorInfo& monitor = monitors[static_cast<std::size_t>(monitorNo)];
    FMonitorNo = monitorNo;
    FPosition = QPoint(monitor.left, monitor.top);
    setSize(QSize(monitor.width, monitor.height));
}

void TScreenSourceMonitor::Capture() { do_Capture(); }

void TScreenSourceWindow::Capture() {
    if (FTargetHandle == 0) {
        return;
    }
    const std::optional<ScreenRect> rect = FDesktop.windowRect(FTargetHandle);
    if (!rect || rect->width() <= 0 || rect->height() <= 0) {
        return;
    }
    FPosition = QPoint(rect->left, rect->top);
    if (FSize != QSize(rect->width(), rect->height())) {
        // Only a new size costs an allocation; the copy below writes every pixel.
        FSize = QSize(rect->width(), rect->height());
        FBitmap = QImage(FSize, FPixelFormat);
    }
    do_Capture();
}

} // namespace pelmo
