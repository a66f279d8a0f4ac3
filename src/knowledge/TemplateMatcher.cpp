/*
 * Turns QImages into 3-channel 8-bit BGR matrices and finds a template in a capture by normalised
 * correlation coefficient, optionally on a copy of the capture resized by a percentage.
 * FindTemplate searches the resized capture first. Unless the template lies there as an exact
 * pixel copy, it also searches the unresized capture, and it prefers that place when it is an
 * exact copy or when only it reaches the threshold. Places found on the resized capture are mapped
 * back with scaleBack. StoredFragment uses the same resizing to decide which pixels of a box to
 * keep. Flat templates and OpenCV exceptions give no match.
 */
#include "knowledge/TemplateMatcher.h"

#include "common/PictureFile.h"

#include <opencv2/imgproc.hpp>

#include <climits>
#include <cstring>
#include <exception>
#include <optional>

namespace pelmo {

cv::Mat BitmapToIplImage(const QImage& bitmap) {
    if (bitmap.isNull()) {
        return {};
    }
    // Formats other than RGB32 and ARGB32 are converted first; ARGB32 is used as it is, and its
    // alpha byte is dropped by the BGRA to BGR conversion.
    const QImage rgb32 = bitmap.format() == QImage::Format_RGB32 || bitmap.format() == QImage::Format_ARGB32
                             ? bitmap
                             : bitmap.convertToFormat(QImage::Format_RGB32);
    // QImage rows are 32-bit B, G, R, x on little-endian machines; view them without copying.
    const cv::Mat bgrx(rgb32.height(), rgb32.width(), CV_8UC4, const_cast<uchar*>(rgb32.constBits()),
                       static_cast<size_t>(rgb32.bytesPerLine()));
    // cvtColor writes a new buffer, so the returned matrix owns its pixels and does not point into
    // rgb32, which goes out of scope.
    cv::Mat bgr;
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

bool isFlatTemplate(const cv::Mat& templ) {
    // Compared pixel by pixel: a deviation computed in floating point can come out a rounding
    // step above 0 for a plain template (all white 309 x 24 does), which cv::matchTemplate then
    // scores up to 1.0 at an arbitrary place.
    if (templ.empty()) {
        return true;
    }
    // Each pixel is compared as raw bytes (elemSize bytes, 3 for CV_8UC3) with the first pixel.
    const size_t pixel = templ.elemSize();
    const uchar* first = templ.ptr<uchar>(0);
    for (int y = 0; y < templ.rows; ++y) {
        const uchar* row = templ.ptr<uchar>(y);
        for (int x = 0; x < templ.cols; ++x) {
            if (std::memcmp(row + static_cast<size_t>(x) * pixel, first, pixel) != 0) {
                return false;
            }
        }
    }
    return true;
}

namespace {

struct Scored {
    double score = 0;
    MatchRect rect;
};

// The best place of `templ` on `source` and its score; none for an unusable pair or an OpenCV error.
std::optional<Scored> bestPlace(const cv::Mat& source, const cv::Mat& templ) {
    // matchTemplate needs a template no larger than the source and of the same type; this pair
    // gives no place instead of an exception.
    if (source.empty() || templ.empty() || templ.cols > source.cols || templ.rows > source.rows ||
        source.type() != templ.type()) {
        return std::nullopt;
    }
    try {
        if (isFlatTemplate(templ)) {
            return std::nullopt;
        }
        cv::Mat scores;
        cv::matchTemplate(source, templ, scores, cv::TM_CCOEFF_NORMED);
        double maxScore = 0;
        cv::Point at;
        cv::minMaxLoc(scores, nullptr, &maxScore, nullptr, &at);
        // The rectangle is inclusive: a 20 x 8 template whose best place is at (10, 5) gives Left
        // 10, Top 5, Right 29, Bottom 12.
        return Scored{maxScore, {at.x, at.y, at.x + templ.cols - 1, at.y + templ.rows - 1}};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An absent place never reaches any threshold.
bool reaches(const std::optional<Scored>& place, double threshold) { return place && place->score >= threshold; }

// True when `source` holds exactly the template's pixels at `rect`.
bool isCopyAt(const cv::Mat& source, const cv::Mat& templ, const MatchRect& rect) {
    // Only Left and Top are read; the size comes from the template, so the rectangle must lie
    // inside the source.
    const cv::Mat there = source(cv::Rect(rect.Left, rect.Top, templ.cols, templ.rows));
    for (int y = 0; y < templ.rows; ++y) {
        if (std::memcmp(there.ptr<uchar>(y), templ.ptr<uchar>(y), static_cast<size_t>(templ.cols) * templ.elemSize()) !=
            0) {
            return false;
        }
    }
    return true;
}

} // namespace

bool MatchTemplateImage(const cv::Mat& source, const cv::Mat& templ, MatchRect& rect, double threshold) {
    const std::optional<Scored> best = bestPlace(source, templ);
    if (!reaches(best, threshold)) {
        return false;
    }
    rect = best->rect;
    return true;
}

cv::Mat ScaledSource(const QImage& source, int scalePercent) {
    if (scalePercent <= 0) {
        return {};
    }
    cv::Mat full = BitmapToIplImage(source);
    if (full.empty() || scalePercent == 100) {
        return full;
    }
    // The capture is divided by the percentage: 1920 x 1080 at 150 gives 1280 x 720, and 50
    // doubles it.
    const int width = roundHalfEven(full.cols * 100.0 / scalePercent);
    const int height = roundHalfEven(full.rows * 100.0 / scalePercent);
    // Sizes more than four times kMaxPictureSide, which small percentages can produce, are
    // refused.
    if (width <= 0 || height <= 0 || width > kMaxPictureSide * 4 || height > kMaxPictureSide * 4) {
        return {};
    }
    cv::Mat scaled;
    cv::resize(full, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    return scaled;
}

QImage ShrinkToFullScale(const QImage& picture, int scalePercent) {
    if (scalePercent == 100) {
        return picture.convertToFormat(QImage::Format_RGB32);
    }
    const cv::Mat shrunk = ScaledSource(picture, scalePercent);
    if (shrunk.empty()) {
        return {};
    }
    QImage result(shrunk.cols, shrunk.rows, QImage::Format_RGB32);
    cv::Mat bgrx(result.height(), result.width(), CV_8UC4, result.bits(), static_cast<size_t>(result.bytesPerLine()));
    // BGR2BGRA fills the fourth byte of each RGB32 pixel.
    cv::cvtColor(shrunk, bgrx, cv::COLOR_BGR2BGRA);
    return result;
}

MatchRect scaleBack(const MatchRect& rect, int scalePercent) {
    // This inverts ScaledSource's division: Left 1280 at 150 gives 1920. Each corner is rounded on
    // its own, so the mapped width can differ by one from the exact scaled width.
    const auto back = [scalePercent](int value) {
        return roundHalfEven(value * static_cast<double>(scalePercent) / 100.0);
    };
    return {back(rect.Left), back(rect.Top), back(rect.Right), back(rect.Bottom)};
}

bool FindTemplate(const QImage& source, const QImage& templ, MatchRect& rect, int scalePercent, double threshold) {
    try {
        const cv::Mat pattern = BitmapToIplImage(templ);
        const cv::Mat shrunkSource = ScaledSource(source, scalePercent);
        const std::optional<Scored> shrunk = bestPlace(shrunkSource, pattern);
        // A percentage of 0 or below leaves shrunkSource empty, so shrunk is absent and the
        // function returns false.
        if (scalePercent != 100 && scalePercent > 0 && !(shrunk && isCopyAt(shrunkSource, pattern, shrunk->rect))) {
            const cv::Mat ownSource = BitmapToIplImage(source);
            const std::optional<Scored> own = bestPlace(ownSource, pattern);
            if (own &&
                (isCopyAt(ownSource, pattern, own->rect) || (!reaches(shrunk, threshold) && reaches(own, threshold)))) {
                rect = own->rect;
                return true;
            }
        }
        if (!reaches(shrunk, threshold)) {
            return false;
        }
        rect = scaleBack(shrunk->rect, scalePercent);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QImage StoredFragment(const QImage& capture, const QRect& box, int scalePercent) {
    if (box.isEmpty()) {
        return {};
    }
    const QImage own = capture.copy(box).convertToFormat(QImage::Format_RGB32);
    // A box that extends beyond the capture, or a percentage of 100, is stored shrunk without
    // checking.
    if (scalePercent == 100 || !capture.rect().contains(box)) {
        return ShrinkToFullScale(own, scalePercent);
    }
    const QImage shrunk = ShrinkToFullScale(own, scalePercent);
    try {
        // Looked for where the matcher will look: on the whole capture shrunk, near the box's place.
        const cv::Mat source = ScaledSource(capture, scalePercent);
        const auto shrink = [scalePercent](int value) { return roundHalfEven(value * 100.0 / scalePercent); };
        // kSlack is a two-pixel margin around the box's shrunk position, which allows for rounding
        // differences between shrinking the box and shrinking the whole capture.
        constexpr int kSlack = 2;
        const cv::Rect near = cv::Rect(shrink(box.left()) - kSlack, shrink(box.top()) - kSlack,
                                       shrunk.width() + 2 * kSlack, shrunk.height() + 2 * kSlack) &
                              cv::Rect(0, 0, source.cols, source.rows);
        // The check uses kMatchThreshold, not a caller's threshold.
        if (!shrunk.isNull() && !source.empty() &&
            reaches(bestPlace(source(near), BitmapToIplImage(shrunk)), kMatchThreshold)) {
            return shrunk;
        }
    } catch (const std::exception&) {
        // The capture's own pixels are stored; they are found at the capture's own size.
    }
    return own;
}

bool FindTemplateInStream(const QImage& source, QByteArrayView stream, MatchRect& rect, int scalePercent,
                          double threshold) {
    QImage templ;
    try {
        // A decode failure reported as PictureError means no match.
        templ = decodePictureFile(stream);
    } catch (const PictureError&) {
        return false;
    }
    return FindTemplate(source, templ, rect, scalePercent, threshold);
}

} // namespace pelmo
