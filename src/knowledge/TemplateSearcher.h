#pragma once

#include "knowledge/SpectralMatcher.h"
#include "knowledge/TemplateMatcher.h"

#include <QImage>
#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace pelmo {

/// Searches many templates on one capture quickly, with the answers of the exhaustive
/// MatchTemplateImage: the same found / not-found decision and the same place, or one whose
/// score is tied with the best within 1e-4 (where cv::matchTemplate's own float rounding
/// exceeds that, the place that is best in double precision).
///
/// The capture is prepared once (scaled, converted, byte counts). A template whose pixels occur
/// unchanged on the capture scores the highest possible score there, so a byte search settles
/// it: the first such place in row order is the answer. Every other template goes through the
/// exhaustive transform search (SpectralMatcher), whose preparation is made on first need and
/// shared. Nothing is decided from a reduced picture: no cheaper level could be shown to keep
/// the best place of every template.
/// A capture prepared away from 100 % is searched at its own size as well, as FindTemplate does:
/// an unchanged copy at either size settles a template (the shrunk one first); any other goes
/// through the transform search shrunk, and at the capture's own size only when that finds nothing.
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
        double score = 0;        ///< best score, in double precision
        bool exhaustive = false; ///< the transform search decided (not the byte search)
        int rescored = 0;        ///< places the transform search scored exactly
    };

    /// One template (BGR) on the prepared source, without scaling back.
    Outcome search(const cv::Mat& templ, double threshold) const;

    /// The capture at its own size, searched beside the shrunk one; null at 100 %.
    const TemplateSearcher* ownSize() const { return m_ownSize.get(); }

    /// FindTemplate on the prepared capture: true and `rect` (scaled back to capture pixels)
    /// when found; `rect` untouched otherwise. Never throws.
    bool find(const QImage& templ, MatchRect& rect, double threshold) const;

    /// Many templates, spread over the pool of workers (one per core); one answer per template, in order.
    std::vector<std::optional<MatchRect>> findAll(const std::vector<QImage>& templates, double threshold) const;

    const cv::Mat& source() const { return m_source; }

    /// How often each value occurs in each channel of the source.
    using ByteCounts = std::array<std::array<long, 256>, 3>;

private:
    struct Exhaustive;

    void prepareExhaustive() const;
    Outcome exhaustive(const cv::Mat& templ, double threshold) const;
    bool searchable(const cv::Mat& templ) const;
    /// The byte search alone: an unchanged copy of the template, if there is one.
    std::optional<Outcome> copyOf(const cv::Mat& templ, double threshold) const;
    /// The better of the shrunk and the own-size answers, with `scaledBack` saying which won.
    Outcome searchBothSizes(const cv::Mat& templ, double threshold, bool& scaledBack) const;

    cv::Mat m_source;
    int m_scalePercent;
    ByteCounts m_byteCounts{};
    std::shared_ptr<Exhaustive> m_exhaustive; ///< made on first need; shared by copies
    std::shared_ptr<const TemplateSearcher> m_ownSize;
};

} // namespace pelmo
