#include "knowledge/TemplateSearcher.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>

namespace pelmo {
namespace {

// A coarse template needs some area to rank places by; below this the grey level is noise.
constexpr int kMinCoarseShortSide = 5;
constexpr int kMinCoarseLongSide = 7;

// Every coarse peak at or above this is confirmed unless a certain match ends the search. On the
// generated form captures a floor of 0.7 already missed one place of exact score 0.82 (an
// altered fragment), so the floor is kept low and the confirmation budget decides the cost.
constexpr double kCoarseFloor = 0.45;

// Once a confirmed place reaches the threshold, better places are only looked for among peaks
// whose coarse score is within this distance of the best coarse score.
constexpr double kCoarseBand = 0.25;

// A confirmed score this close to 1 cannot be beaten by more than the tie tolerance (1e-4).
constexpr double kCertainScore = 1.0 - 5e-5;

struct Peak {
    float score;
    int x;
    int y;
};

// Local maxima of a score map at or above `floor`.
std::vector<Peak> localPeaks(const cv::Mat& map, double floor) {
    cv::Mat dilated;
    cv::dilate(map, dilated, cv::Mat());
    std::vector<Peak> peaks;
    for (int y = 0; y < map.rows; ++y) {
        const float* row = map.ptr<float>(y);
        const float* top = dilated.ptr<float>(y);
        for (int x = 0; x < map.cols; ++x) {
            if (row[x] >= floor && row[x] >= top[x]) {
                peaks.push_back({row[x], x, y});
            }
        }
    }
    return peaks;
}

// The rough cost of confirming one candidate in multiples of one template placement, against
// the cost of an exhaustive search; beyond the budget the exhaustive search is cheaper.
double confirmBudget(const cv::Mat& source, const cv::Mat& templ, int factor) {
    const double exhaustiveCost = static_cast<double>(source.total()) * 3.0;
    const double oneConfirm = static_cast<double>((templ.cols + 2 * factor + 2) * (templ.rows + 2 * factor + 2)) *
                              std::max(1.0, std::log2(static_cast<double>(templ.total())));
    return std::max(8.0, 0.25 * exhaustiveCost / oneConfirm);
}

// A pixel-identical copy scores exactly 1 and so ties with the best place, but float rounding in
// the exhaustive score map grows as the window variance shrinks; below this mean squared
// deviation (per channel value) a copy is not trusted to be within the tie tolerance.
constexpr double kCopyMinVariance = 4.0;

// The first place (row order) where `source` holds exactly the pixels of `templ`, if any.
// Fragments cut from an earlier capture of the same screen usually appear unchanged, and a
// byte search settles them far faster than any correlation. Form pictures are mostly long runs
// of a few colours, on which a substring search along a row keeps re-reading the same bytes;
// instead the template's channel value that is rarest on the source is located with memchr and
// only its occurrences are compared.
std::optional<cv::Point> findCopy(const cv::Mat& source, const TemplateSearcher::ByteCounts& counts,
                                  const cv::Mat& templ) {
    int anchorX = 0;
    int anchorY = 0;
    int channel = 0;
    long fewest = std::numeric_limits<long>::max();
    for (int y = 0; y < templ.rows; ++y) {
        const auto* row = templ.ptr<cv::Vec3b>(y);
        for (int x = 0; x < templ.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                if (counts[c][row[x][c]] < fewest) {
                    fewest = counts[c][row[x][c]];
                    anchorX = x;
                    anchorY = y;
                    channel = c;
                }
            }
        }
    }
    const auto value = static_cast<unsigned char>(templ.ptr<cv::Vec3b>(anchorY)[anchorX][channel]);
    const size_t rowBytes = static_cast<size_t>(templ.cols) * 3;
    // Byte offsets of the anchor for the first and the last placement along a row.
    const size_t first = static_cast<size_t>(anchorX) * 3 + static_cast<size_t>(channel);
    const size_t last = static_cast<size_t>(source.cols - templ.cols + anchorX) * 3 + static_cast<size_t>(channel);
    for (int top = 0; top <= source.rows - templ.rows; ++top) {
        const uchar* row = source.ptr<uchar>(top + anchorY);
        const uchar* end = row + last + 1;
        for (auto* at = static_cast<const uchar*>(std::memchr(row + first, value, last + 1 - first)); at != nullptr;
             at = static_cast<const uchar*>(std::memchr(at + 1, value, static_cast<size_t>(end - at - 1)))) {
            const auto offset = static_cast<size_t>(at - row) - first;
            if (offset % 3 == 0) {
                bool same = true;
                for (int r = 0; r < templ.rows && same; ++r) {
                    const int y = (anchorY + r) % templ.rows; // the anchor's row first: it fails soonest
                    same = std::memcmp(source.ptr<uchar>(top + y) + offset, templ.ptr<uchar>(y), rowBytes) == 0;
                }
                if (same) {
                    return cv::Point(static_cast<int>(offset / 3), top);
                }
            }
            if (at + 1 >= end) {
                break;
            }
        }
    }
    return std::nullopt;
}

double meanSquaredDeviation(const cv::Mat& templ) {
    cv::Scalar mean;
    cv::Scalar stddev;
    cv::meanStdDev(templ, mean, stddev);
    return (stddev[0] * stddev[0] + stddev[1] * stddev[1] + stddev[2] * stddev[2]) / 3.0;
}

} // namespace

TemplateSearcher::TemplateSearcher(cv::Mat source, int scalePercent)
    : m_source(std::move(source)), m_scalePercent(scalePercent), m_full(m_source) {
    if (m_source.empty()) {
        return;
    }
    for (auto& channel : m_byteCounts) {
        channel.fill(0);
    }
    for (int y = 0; y < m_source.rows; ++y) {
        const auto* row = m_source.ptr<cv::Vec3b>(y);
        for (int x = 0; x < m_source.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                ++m_byteCounts[c][row[x][c]];
            }
        }
    }
    cv::Mat grey;
    cv::cvtColor(m_source, grey, cv::COLOR_BGR2GRAY);
    for (int factor = 2; factor <= 16; factor *= 2) {
        const cv::Size size(m_source.cols / factor, m_source.rows / factor);
        if (size.width < 8 || size.height < 8) {
            break;
        }
        Level level{factor, {}};
        // Crop to a multiple of the factor so that coarse cell (x, y) is exactly the block at
        // (x * factor, y * factor).
        cv::resize(grey(cv::Rect(0, 0, size.width * factor, size.height * factor)), level.grey, size, 0, 0,
                   cv::INTER_AREA);
        m_levels.push_back(std::move(level));
    }
}

TemplateSearcher TemplateSearcher::fromCapture(const QImage& capture, int scalePercent) {
    cv::Mat scaled;
    try {
        scaled = ScaledSource(capture, scalePercent);
    } catch (const std::exception&) {
        scaled.release();
    }
    return TemplateSearcher(scaled, scalePercent);
}

TemplateSearcher::Outcome TemplateSearcher::exhaustive(const cv::Mat& templ, double threshold) const {
    Outcome outcome;
    outcome.exhaustive = true;
    const SpectralMatcher::Best best = m_full.best(templ);
    const cv::Point at = best.at;
    outcome.score = best.score;
    outcome.found = best.valid && best.score >= threshold;
    outcome.rect = {at.x, at.y, at.x + templ.cols - 1, at.y + templ.rows - 1};
    return outcome;
}

TemplateSearcher::Outcome TemplateSearcher::search(const cv::Mat& templ, double threshold) const {
    if (m_source.empty() || templ.empty() || templ.type() != m_source.type() || templ.cols > m_source.cols ||
        templ.rows > m_source.rows || isFlatTemplate(templ)) {
        return {};
    }
    if (templ.isContinuous() && meanSquaredDeviation(templ) >= kCopyMinVariance) {
        if (const std::optional<cv::Point> copy = findCopy(m_source, m_byteCounts, templ)) {
            Outcome outcome;
            outcome.found = 1.0 >= threshold;
            outcome.score = 1.0;
            outcome.rect = {copy->x, copy->y, copy->x + templ.cols - 1, copy->y + templ.rows - 1};
            return outcome;
        }
    }
    const int shortSide = std::min(templ.cols, templ.rows);
    const int longSide = std::max(templ.cols, templ.rows);
    const Level* level = nullptr;
    for (const Level& candidate : m_levels) {
        if ((shortSide - candidate.factor / 2) / candidate.factor >= kMinCoarseShortSide &&
            longSide / candidate.factor >= kMinCoarseLongSide && templ.cols / candidate.factor <= candidate.grey.cols &&
            templ.rows / candidate.factor <= candidate.grey.rows) {
            level = &candidate;
        }
    }
    if (level == nullptr) {
        return exhaustive(templ, threshold);
    }
    const int k = level->factor;

    cv::Mat greyTempl;
    cv::cvtColor(templ, greyTempl, cv::COLOR_BGR2GRAY);
    // A template placed at x covers the coarse blocks exactly only when x is a multiple of k.
    // Cropping the template by half a block gives a second grid, so that every placement is
    // within a quarter block of one of the four crops, and the true place ranks high.
    std::vector<Peak> peaks;
    const int half = k / 2;
    for (const int dy : {0, half}) {
        for (const int dx : {0, half}) {
            const cv::Size coarseSize((templ.cols - dx) / k, (templ.rows - dy) / k);
            cv::Mat coarseTempl;
            cv::resize(greyTempl(cv::Rect(dx, dy, coarseSize.width * k, coarseSize.height * k)), coarseTempl,
                       coarseSize, 0, 0, cv::INTER_AREA);
            if (isFlatTemplate(coarseTempl)) {
                return exhaustive(templ, threshold);
            }
            cv::Mat coarse;
            cv::matchTemplate(level->grey, coarseTempl, coarse, cv::TM_CCOEFF_NORMED);
            for (Peak peak : localPeaks(coarse, kCoarseFloor)) {
                // Placement whose crop starts on block (x, y).
                peak.x = peak.x * k - dx;
                peak.y = peak.y * k - dy;
                peaks.push_back(peak);
            }
        }
    }
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.score > b.score; });
    const double budget = confirmBudget(m_source, templ, k);

    const int maxX = m_source.cols - templ.cols;
    const int maxY = m_source.rows - templ.rows;
    Outcome outcome;
    bool haveBest = false;
    double confirmed = 0;
    std::vector<cv::Rect> done; // ranges of placements already scored exactly
    for (const Peak& peak : peaks) {
        if (outcome.found && peak.score < peaks.front().score - kCoarseBand) {
            break;
        }
        // The peak stands for placements within half a block of it; one block either way also
        // covers a peak that the coarse level placed one cell off.
        const int x0 = std::max(0, peak.x - k);
        const int y0 = std::max(0, peak.y - k);
        const int x1 = std::min(maxX, peak.x + k);
        const int y1 = std::min(maxY, peak.y + k);
        if (x0 > x1 || y0 > y1) {
            continue;
        }
        const cv::Rect range(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
        if (std::any_of(done.begin(), done.end(), [&](const cv::Rect& r) { return (r & range) == range; })) {
            continue;
        }
        if (++confirmed > budget) {
            Outcome full = exhaustive(templ, threshold);
            full.confirmed = static_cast<int>(confirmed);
            full.candidates = static_cast<int>(peaks.size());
            return full;
        }
        outcome.confirmed = static_cast<int>(confirmed);
        outcome.candidates = static_cast<int>(peaks.size());
        done.push_back(range);
        cv::Mat scores;
        const cv::Rect window(x0, y0, range.width + templ.cols - 1, range.height + templ.rows - 1);
        cv::matchTemplate(m_source(window), templ, scores, cv::TM_CCOEFF_NORMED);
        double best = 0;
        cv::Point at;
        cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
        if (!haveBest || best > outcome.score) {
            haveBest = true;
            outcome.score = best;
            outcome.rect = {x0 + at.x, y0 + at.y, x0 + at.x + templ.cols - 1, y0 + at.y + templ.rows - 1};
            outcome.found = best >= threshold;
        }
        if (outcome.score >= kCertainScore) {
            break;
        }
    }
    return outcome;
}

bool TemplateSearcher::find(const QImage& templ, MatchRect& rect, double threshold) const {
    try {
        const Outcome outcome = search(BitmapToIplImage(templ), threshold);
        if (!outcome.found) {
            return false;
        }
        rect = scaleBack(outcome.rect, m_scalePercent);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::optional<MatchRect>> TemplateSearcher::findAll(const std::vector<QImage>& templates,
                                                                double threshold) const {
    std::vector<std::optional<MatchRect>> answers(templates.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < templates.size(); i = next++) {
            MatchRect rect;
            if (find(templates[i], rect, threshold)) {
                answers[i] = rect;
            }
        }
    };
    const unsigned helpers =
        std::min<unsigned>(std::max(1U, std::thread::hardware_concurrency()), static_cast<unsigned>(templates.size()));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < helpers; ++t) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return answers;
}

} // namespace pelmo
