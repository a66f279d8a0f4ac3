#pragma once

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

/// A form of `width` x `height` screen pixels drawn at `scalePercent` (labels, text fields,
/// buttons, check boxes, a table, repeated rows), the same layout for the same seed at any scale.
cv::Mat renderForm(unsigned seed, int width, int height, int scalePercent);

/// `count` fragments cut from the 100 % rendering of the form that `capture` shows: sizes cycle
/// through 30x20, 80x40, 150x100 and 400x300; kinds are mixed (mostly present, then repeated
/// widgets, near-duplicate labels, altered copies, fragments of another form, flat patches).
Case makeCase(unsigned seed, int width, int height, int scalePercent, int count);

} // namespace pelmo::corpus

namespace pelmo::corpus {

/// Whether an answer agrees with the exhaustive search of `templ` on `source`: the same
/// decision at `threshold` (a flat template is never found), and when found, a place whose
/// exhaustive score is within 1e-4 of the best. `detail` says why not.
bool agreesWithExhaustive(const cv::Mat& source, const cv::Mat& templ, double threshold, bool found, int left, int top,
                          std::string* detail = nullptr);

} // namespace pelmo::corpus
