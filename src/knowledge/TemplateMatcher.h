#pragma once

#include "common/Rounding.h"

#include <QByteArrayView>
#include <QImage>
#include <QRect>
#include <opencv2/core.hpp>

#include <cmath>
#include <stdexcept>

namespace pelmo {

/// A match in pixels of the source. Right and Bottom are the last column and row inside the
/// match (Left + width - 1, Top + height - 1), not one past them.
struct MatchRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    friend bool operator==(const MatchRect&, const MatchRect&) = default;
};

/// Every caller of the matcher uses this threshold.
inline constexpr double kMatchThreshold = 0.8;

/// A new 3-channel 8-bit BGR image of the bitmap's size; the alpha byte is dropped.
/// A null bitmap gives an empty matrix.
cv::Mat BitmapToIplImage(const QImage& bitmap);

/// True when every pixel of the template equals the first (no variance in any channel), or the
/// template is empty. Normalised correlation is undefined for such a template (OpenCV then
/// scores every place 1.0), so it is never "found".
bool isFlatTemplate(const cv::Mat& templ);

/// Normalised correlation-coefficient search of `templ` over `source` (both 3-channel BGR).
/// True when the best score reaches `threshold` (a score equal to it matches); only then is
/// `rect` written. Missing images, a template larger than the source, a flat template and
/// OpenCV errors all give false and leave `rect` as it was.
bool MatchTemplateImage(const cv::Mat& source, const cv::Mat& templ, MatchRect& rect, double threshold);

/// The source shrunk for the display scale: round(size * 100 / scalePercent) with a smoothing
/// (area) resize; a plain copy at 100. Empty when the scale or the source is unusable.
cv::Mat ScaledSource(const QImage& source, int scalePercent);

/// `picture` at the size it has on a 100 % picture, shrunk exactly as ScaledSource shrinks a
/// capture, so that FindTemplate finds it again on a capture at `scalePercent`. At 100 it is an
/// exact copy (Format_RGB32). Null when the scale or the picture is unusable.
QImage ShrinkToFullScale(const QImage& picture, int scalePercent);

/// A rectangle found on the shrunk source, in pixels of the capture: each value times
/// scalePercent / 100, rounded half to even.
MatchRect scaleBack(const MatchRect& rect, int scalePercent);

/// Finds `templ` on `source` captured at `scalePercent`. The template is usually at the size it
/// had on a 100 % picture: the source is shrunk, searched, and the found rectangle scaled back
/// (each value rounded half to even). A program that does not scale shows the same pixels at every
/// scale, and a fragment may be stored at the capture's own size, so away from 100 the source is
/// searched at its own size too: an unchanged copy there wins over a shrunk match that is not a
/// copy, and a match there counts where the shrunk source has none. Never throws; false means not
/// found.
bool FindTemplate(const QImage& source, const QImage& templ, MatchRect& rect, int scalePercent, double threshold);

/// The picture to store for `box` (capture pixels) of `capture` taken at `scalePercent`: its size
/// on a 100 % picture (ShrinkToFullScale), which peers expect, when the matcher finds that form
/// again at the box's place on the shrunk capture; otherwise the capture's own pixels, which the
/// matcher finds at the capture's own size. A thin box loses its details when shrunk across a
/// pixel phase other than the capture's. A box that does not lie wholly on the capture is
/// only shrunk; an empty box gives a null picture.
QImage StoredFragment(const QImage& capture, const QRect& box, int scalePercent);

/// Decodes a template picture (BMP or PNG file bytes, from the start) and calls FindTemplate.
/// Undecodable bytes give false.
bool FindTemplateInStream(const QImage& source, QByteArrayView stream, MatchRect& rect, int scalePercent,
                          double threshold);

} // namespace pelmo
