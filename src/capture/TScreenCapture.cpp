/*
 * Owns one source of each kind plus a cursor sampler, with FSource pointing at the selected
 * source. Capture runs the source first, then samples the cursor using the source's position as
 * the offset, and optionally paints the cursor into the source's bitmap. Exceptions from either
 * step are rethrown as CaptureError with a prefix naming the step.
 */
#include "capture/TScreenCapture.h"

#include "capture/CaptureError.h"

namespace pelmo {
namespace {

// Keeps the inner message whole so that the wrapping prefix can be put in front of it.
QString messageOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const CaptureError*>(&error)) {
        return own->message();
    }
    return QString::fromUtf8(error.what());
}

} // namespace

TScreenCapture::TScreenCapture(DesktopServices& desktop)
    : FCursorCaptrue(std::make_unique<TCursorCaptrue>(desktop)),
      FSourceRegion(std::make_unique<TScreenSourceRegion>(desktop)),
      FSourceMonitor(std::make_unique<TScreenSourceMonitor>(desktop)),
      FSourceWindow(std::make_unique<TScreenSourceWindow>(desktop)) {
    // The monitor source starts as current, matching the default FScreenSourceType.
    FSource = FSourceMonitor.get();
}

TScreenCapture::~TScreenCapture() = default;

void TScreenCapture::Capture() {
    try {
        FSource->Capture();
    } catch (const std::exception& error) {
        throw CaptureError(QStringLiteral("TScreenCapture.Capture - ") + messageOf(error));
    }
    // Set before sampling so that Draw maps screen coordinates into the picture's coordinates.
    FCursorCaptrue->setOffset(FSource->Position());
    try {
        FCursorCaptrue->Capture();
    } catch (const std::exception& error) {
        throw CaptureError(QStringLiteral("TScreenCapture.Capture (CursorCaptrue) - ") + messageOf(error));
    }
    if (FWithCursor) {
        FCursorCaptrue->Draw(FSource->FBitmap);
    }
}

// FScreenSourceType changes only after a valid case, so a throw leaves both the source and the
// type as they were.
void TScreenCapture::setScreenSourceType(TScreenSourceType type) {
    switch (type) {
    case ssRegion: FSource = FSourceRegion.get(); break;
    case ssMonitor: FSource = FSourceMonitor.get(); break;
    case ssWindow: FSource = FSourceWindow.get(); break;
    default: throw CaptureError(QStringLiteral("TScreenCapture.SetScreenSourceType: 알 수 없는 타입입니다."));
    }
    FScreenSourceType = type;
}

// All three sources are set, so switching the source later keeps the same format.
void TScreenCapture::setPixelFormat(QImage::Format format) {
    FSourceRegion->setPixelFormat(format);
    FSourceMonitor->setPixelFormat(format);
    FSourceWindow->setPixelFormat(format);
}

} // namespace pelmo
