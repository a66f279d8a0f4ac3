#pragma once

#include <QImage>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace pelmo::corpus {

/// A generated form-like capture with the fragments to look for on it.
struct Fragment {
    std::string kind; ///< present, repeated, near-duplicate, altered, absent, flat
    cv::Mat templ;    ///< BGR, at the size it has on the 100 % picture
};

struct Case {
    cv::Mat capture; ///< BGR, as captured at `scalePercent`
    int scalePercent = 100;
    std::vector<Fragment> fragments;
};

/// A BGR picture as the capture component holds one (32-bit RGB).
QImage toImage(const cv::Mat& bgr);

/// A form of `width` x `height` screen pixels drawn at `scalePercent` (labels, text fields,
/// buttons, check boxes, a table, repeated rows), the same layout for the same seed at any scale.
cv::Mat renderForm(unsigned seed, int width, int height, int scalePercent);

/// `count` fragments cut from the 100 % rendering of the form that `capture` shows: sizes cycle
/// through 30x20, 80x40, 150x100 and 400x300; kinds are mixed (mostly present, then repeated
/// widgets, near-duplicate labels, altered copies, fragments of another form, flat patches).
Case makeCase(unsigned seed, int width, int height, int scalePercent, int count);

/// A white 1920x1080 form: 72 input fields of `fieldWidth` x 24 in the top half, the bottom half
/// blank, and as fragments eight of the fields with one word of their text changed. With
/// 309-pixel fields the blank windows' variance lands one rounding step above 0.
Case makeBlankHalfCase(int fieldWidth);

} // namespace pelmo::corpus

namespace pelmo::corpus {

/// How an answer compares with the exhaustive search (cv::matchTemplate's float score map).
enum class Agreement {
    Same,        ///< the same decision and, when found, a place within 1e-4 of the map's best
    RoundingTie, ///< differs only where the map's own float rounding exceeds 1e-4: in double
                 ///< precision the answer's place scores within 1e-4 of the map's chosen place
                 ///< (or the best score is within 1e-4 of the threshold, where the decision is
                 ///< the map's rounding)
    Differs,
};

/// Compares an answer for `templ` on `source` with the exhaustive search at `threshold` (a flat
/// template is never found). `detail` says why when the answer is not the same.
Agreement compareWithExhaustive(const cv::Mat& source, const cv::Mat& templ, double threshold, bool found, int left,
                                int top, std::string* detail = nullptr);

/// compareWithExhaustive is not Differs.
bool agreesWithExhaustive(const cv::Mat& source, const cv::Mat& templ, double threshold, bool found, int left, int top,
                          std::string* detail = nullptr);

} // namespace pelmo::corpus
