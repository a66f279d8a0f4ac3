#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <memory>

namespace pelmo {

/// The exhaustive normalised correlation-coefficient search (TM_CCOEFF_NORMED over three
/// channels) of many templates on one capture, cheaper per template than cv::matchTemplate.
///
/// cv::matchTemplate transforms the capture again for every template and channel. Here the
/// capture's channel spectra (FFTW, single precision, plans made once per size) are computed
/// once, on every core; a template then costs three transforms of its own channels (row passes
/// only over its own rows) and a single inverse transform, since the channel sum of the
/// correlations is taken in the frequency domain. The column passes, the channels' product and
/// the inverse column pass run block by block in the cache. Window sums come from integral images
/// made with the spectra. Plans and buffers are kept for the sizes searched last.
/// Scores follow OpenCV's rules, including its treatment of windows without variance (a window
/// whose variance is within rounding of 0 scores 0). The answer is exact: the transform's float
/// rounding is bounded for every place (with a wide margin over the largest error measured on
/// screen pictures), and every place whose bound reaches the best is scored
/// again in double precision before one is chosen. The plans are estimated, not timed, so the
/// answer is the same in every process. Preparation uses every core.
/// Const methods may be called from several threads at once.
class SpectralMatcher {
public:
    /// `source`: 3-channel 8-bit BGR. An empty source gives a matcher that finds nothing.
    explicit SpectralMatcher(const cv::Mat& source);

    struct Best {
        double score = 0;
        cv::Point at;
        bool valid = false; ///< false when the template is empty, flat, of another type or too large
        int rescored = 0;   ///< places scored exactly
    };

    /// The highest score over every placement of `templ` (3-channel 8-bit BGR), in double
    /// precision, and the first place (in row order) that has it.
    Best best(const cv::Mat& templ) const;

    /// The whole score map, (W - w + 1) x (H - h + 1), CV_32F; empty when `best` would be invalid.
    cv::Mat scores(const cv::Mat& templ) const;

private:
    struct Workspace; ///< buffers of one search at a time; kept between searches

    bool usable(const cv::Mat& templ) const;
    /// The correlation numerators, a view into `space`.
    cv::Mat numerator(const cv::Mat& templ, Workspace& space, double& templNorm2) const;
    template <typename Wanted, typename Visit>
    void forEachPlacement(const cv::Mat& num, cv::Size templ, double templNorm2, Wanted&& wanted, Visit&& visit) const;
    double exactScore(const cv::Mat& templ, const std::array<double, 3>& templMean, double templNorm2,
                      cv::Point at) const;
    /// A bound on the transforms' rounding in one numerator.
    double numeratorError(double templNorm2) const;
    void integrate(const cv::Mat& source);

    struct Spectra;

    cv::Mat m_source;
    cv::Size m_size;
    std::shared_ptr<const Spectra> m_spectra; ///< of the mean-free channels; shared by copies
    cv::Mat m_sum;                            ///< CV_32SC3 integral of the channels
    cv::Mat m_sqsum;                          ///< CV_64F integral of B² + G² + R²
    double m_sourceNorm = 0;                  ///< |S'|: the capture's deviation from its channel means
};

} // namespace pelmo
