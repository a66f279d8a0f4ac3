#pragma once

#include "knowledge/SpectralMatcher.h"
#include "knowledge/TemplateMatcher.h"

#include <QImage>
#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <vector>

namespace pelmo {

/// Searches many templates on one capture quickly, with the answers of the exhaustive
/// MatchTemplateImage: the same found / not-found decision and the same rectangle, or one whose
/// exhaustive score is tied with the best within 1e-4.
///
/// The capture is prepared once (scaled, converted, grey pyramid). Each search ranks places on a
/// coarse grey level, then confirms candidates with the exact colour score at full resolution in
/// a neighbourhood that covers every place the coarse cell stands for. It runs the exhaustive
/// search itself when the coarse level cannot be trusted: templates too small to shrink, a grey
/// level without contrast, or more plausible candidates than confirming would be worth.
/// Const methods may be called from several threads at once.
class TemplateSearcher {
public:
    /// `source` is the 3-channel BGR picture to search, already at the matching scale.
    explicit TemplateSearcher(cv::Mat source, int scalePercent = 100);

    /// Prepares a capture the way FindTemplate treats it at `scalePercent`.
    static TemplateSearcher fromCapture(const QImage& capture, int scalePercent);

    struct Outcome {
        bool found = false;
        MatchRect rect;          ///< in pixels of the prepared source; valid when found
        double score = 0;        ///< best exact score confirmed
        bool exhaustive = false; ///< the coarse level could not decide
        int confirmed = 0;       ///< neighbourhoods scored exactly
        int candidates = 0;      ///< coarse peaks above the floor
    };

    /// One template (BGR) on the prepared source, without scaling back.
    Outcome search(const cv::Mat& templ, double threshold) const;

    /// FindTemplate on the prepared capture: true and `rect` (scaled back to capture pixels)
    /// when found; `rect` untouched otherwise. Never throws.
    bool find(const QImage& templ, MatchRect& rect, double threshold) const;

    /// Many templates, spread over the available cores; one answer per template, in order.
    std::vector<std::optional<MatchRect>> findAll(const std::vector<QImage>& templates, double threshold) const;

    const cv::Mat& source() const { return m_source; }

    /// How often each value occurs in each channel of the source.
    using ByteCounts = std::array<std::array<long, 256>, 3>;

private:
    struct Level {
        int factor;
        cv::Mat grey;
    };

    Outcome exhaustive(const cv::Mat& templ, double threshold) const;

    cv::Mat m_source;
    int m_scalePercent;
    SpectralMatcher m_full;
    std::vector<Level> m_levels;
    ByteCounts m_byteCounts{};
};

} // namespace pelmo
