#include "knowledge/TemplateSearcher.h"

#include "knowledge/WorkerPool.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace pelmo {
namespace {

// A pixel-identical copy scores exactly 1 and so ties with the best place, but float rounding in
// the exhaustive score map grows as the window variance shrinks; below this mean squared
// deviation (per channel value) a copy is not trusted to be within the tie tolerance.
constexpr double kCopyMinVariance = 4.0;

// One byte of the template checked before whole rows are compared.
struct Probe {
    int row;
    size_t offset; ///< in the row, in bytes
    uchar value;
};

// Up to `count` bytes of the template, each of another channel value, rarest on the source
// first. Distinct values matter on a picture with large plain areas: in a black area every
// pixel matches the black of a black-and-white template, and only a white probe rejects the
// place at once.
std::vector<Probe> rareBytes(const cv::Mat& templ, const TemplateSearcher::ByteCounts& counts, size_t count) {
    // The first byte of each channel value, found in one pass.
    std::array<std::optional<Probe>, size_t{3} * 256> firstOf;
    for (int y = 0; y < templ.rows; ++y) {
        const uchar* row = templ.ptr<uchar>(y);
        for (size_t i = 0; i < static_cast<size_t>(templ.cols) * 3; ++i) {
            std::optional<Probe>& slot = firstOf[(i % 3) * 256 + row[i]];
            if (!slot) {
                slot = Probe{y, i, row[i]};
            }
        }
    }
    std::vector<std::pair<long, Probe>> values;
    for (size_t key = 0; key < firstOf.size(); ++key) {
        if (firstOf[key]) {
            values.push_back({counts[key / 256][key % 256], *firstOf[key]});
        }
    }
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.offset < b.second.offset;
    });
    std::vector<Probe> probes;
    for (size_t i = 0; i < values.size() && i < count; ++i) {
        probes.push_back(values[i].second);
    }
    return probes;
}

// Two neighbouring, different pixels of the template (6 bytes), the pair holding the value that
// is rarest on the source; searched for as a string it skips plain areas, which a single value
// cannot: in a black area every pixel is a hit for the black of a black-and-white template.
// The anchor probe alone (1 byte) when no row has two different neighbours.
Probe anchorOf(const cv::Mat& templ, const TemplateSearcher::ByteCounts& counts, size_t& length) {
    Probe anchor{0, 0, 0};
    long fewest = std::numeric_limits<long>::max();
    length = 0;
    for (int y = 0; y < templ.rows; ++y) {
        const uchar* row = templ.ptr<uchar>(y);
        for (size_t x = 0; x + 1 < static_cast<size_t>(templ.cols); ++x) {
            if (std::memcmp(row + 3 * x, row + 3 * x + 3, 3) == 0) {
                continue;
            }
            for (size_t i = 3 * x; i < 3 * x + 6; ++i) {
                if (counts[i % 3][row[i]] < fewest) {
                    fewest = counts[i % 3][row[i]];
                    anchor = {y, 3 * x, row[3 * x]};
                    length = 6;
                }
            }
        }
    }
    return anchor;
}

// The first place (row order) where `source` holds exactly the pixels of `templ`, if any.
// Fragments cut from an earlier capture of the same screen usually appear unchanged, and a
// byte search settles them far faster than any correlation: an anchor of the template is
// searched for along the source rows, and at each occurrence a few of the template's rarest
// bytes are checked before whole rows are compared.
std::optional<cv::Point> findCopy(const cv::Mat& source, const TemplateSearcher::ByteCounts& counts,
                                  const cv::Mat& templ) {
    const std::vector<Probe> probes = rareBytes(templ, counts, 8);
    size_t length = 0;
    Probe anchor = anchorOf(templ, counts, length);
    if (length == 0) {
        anchor = probes.front();
        length = 1;
    }
    const uchar* needle = templ.ptr<uchar>(anchor.row) + anchor.offset;
    const size_t rowBytes = static_cast<size_t>(templ.cols) * 3;
    // Bytes of a source row in which the anchor of some placement can lie.
    const size_t first = anchor.offset;
    const size_t span = static_cast<size_t>(source.cols - templ.cols) * 3 + length;
    const auto matches = [&](int top, size_t offset) {
        for (const Probe& probe : probes) {
            if (source.ptr<uchar>(top + probe.row)[offset + probe.offset] != probe.value) {
                return false;
            }
        }
        for (int r = 0; r < templ.rows; ++r) {
            const int y = (anchor.row + r) % templ.rows; // the anchor's row first: it fails soonest
            if (std::memcmp(source.ptr<uchar>(top + y) + offset, templ.ptr<uchar>(y), rowBytes) != 0) {
                return false;
            }
        }
        return true;
    };
    for (int top = 0; top <= source.rows - templ.rows; ++top) {
        const uchar* begin = source.ptr<uchar>(top + anchor.row) + first;
        const uchar* end = begin + span;
        for (const uchar* at = begin; at + length <= end;) {
            at = static_cast<const uchar*>(memmem(at, static_cast<size_t>(end - at), needle, length));
            if (at == nullptr) {
                break;
            }
            const auto offset = static_cast<size_t>(at - begin);
            if (offset % 3 == 0 && matches(top, offset)) {
                return cv::Point(static_cast<int>(offset / 3), top);
            }
            ++at;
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

struct TemplateSearcher::Exhaustive {
    std::once_flag prepared;
    std::optional<SpectralMatcher> matcher;
};

TemplateSearcher::TemplateSearcher(cv::Mat source, int scalePercent)
    : m_source(std::move(source)), m_scalePercent(scalePercent), m_exhaustive(std::make_shared<Exhaustive>()) {
    for (int y = 0; y < m_source.rows; ++y) {
        const auto* row = m_source.ptr<cv::Vec3b>(y);
        for (int x = 0; x < m_source.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                ++m_byteCounts[c][row[x][c]];
            }
        }
    }
}

TemplateSearcher TemplateSearcher::fromCapture(const QImage& capture, int scalePercent) {
    cv::Mat scaled;
    try {
        scaled = ScaledSource(capture, scalePercent);
    } catch (const std::exception&) {
        scaled.release();
    }
    TemplateSearcher searcher(scaled, scalePercent);
    // The transform search's preparation is made now, with the capture, so that the searches
    // find it ready; at the capture's own size only on first need, which is rare.
    searcher.prepareExhaustive();
    if (scalePercent != 100 && !scaled.empty()) {
        try {
            searcher.m_ownSize = std::make_shared<const TemplateSearcher>(BitmapToIplImage(capture), 100);
        } catch (const std::exception&) {
            searcher.m_ownSize.reset();
        }
    }
    return searcher;
}

void TemplateSearcher::prepareExhaustive() const {
    std::call_once(m_exhaustive->prepared, [this] { m_exhaustive->matcher.emplace(m_source); });
}

TemplateSearcher::Outcome TemplateSearcher::exhaustive(const cv::Mat& templ, double threshold) const {
    prepareExhaustive();
    const SpectralMatcher::Best best = m_exhaustive->matcher->best(templ);
    Outcome outcome;
    outcome.exhaustive = true;
    outcome.rescored = best.rescored;
    outcome.score = best.score;
    outcome.found = best.valid && best.score >= threshold;
    outcome.rect = {best.at.x, best.at.y, best.at.x + templ.cols - 1, best.at.y + templ.rows - 1};
    return outcome;
}

bool TemplateSearcher::searchable(const cv::Mat& templ) const {
    return !m_source.empty() && !templ.empty() && templ.type() == m_source.type() && templ.cols <= m_source.cols &&
           templ.rows <= m_source.rows && !isFlatTemplate(templ);
}

std::optional<TemplateSearcher::Outcome> TemplateSearcher::copyOf(const cv::Mat& templ, double threshold) const {
    if (!templ.isContinuous() || meanSquaredDeviation(templ) < kCopyMinVariance) {
        return std::nullopt;
    }
    const std::optional<cv::Point> copy = findCopy(m_source, m_byteCounts, templ);
    if (!copy) {
        return std::nullopt;
    }
    Outcome outcome;
    outcome.found = 1.0 >= threshold;
    outcome.score = 1.0;
    outcome.rect = {copy->x, copy->y, copy->x + templ.cols - 1, copy->y + templ.rows - 1};
    return outcome;
}

TemplateSearcher::Outcome TemplateSearcher::search(const cv::Mat& templ, double threshold) const {
    if (!searchable(templ)) {
        return {};
    }
    if (std::optional<Outcome> copy = copyOf(templ, threshold)) {
        return *copy;
    }
    return exhaustive(templ, threshold);
}

TemplateSearcher::Outcome TemplateSearcher::searchBothSizes(const cv::Mat& templ, double threshold,
                                                            bool& scaledBack) const {
    scaledBack = true;
    const bool here = searchable(templ);
    const bool there = m_ownSize->searchable(templ);
    // A copy scores the highest possible score, which nothing at the other size can beat.
    if (here) {
        if (std::optional<Outcome> copy = copyOf(templ, threshold)) {
            return *copy;
        }
    }
    if (there) {
        if (std::optional<Outcome> copy = m_ownSize->copyOf(templ, threshold)) {
            scaledBack = false;
            return *copy;
        }
    }
    Outcome shrunk = here ? exhaustive(templ, threshold) : Outcome{};
    // The own size is searched in full only where the shrunk one finds nothing: the fragments of
    // a program that scales are found shrunk, and would otherwise pay for both sizes.
    if (there && !shrunk.found) {
        Outcome own = m_ownSize->exhaustive(templ, threshold);
        if (own.found) {
            scaledBack = false;
            return own;
        }
    }
    return shrunk;
}

bool TemplateSearcher::find(const QImage& templ, MatchRect& rect, double threshold) const {
    try {
        const cv::Mat bgr = BitmapToIplImage(templ);
        bool scaledBack = true;
        const Outcome outcome = m_ownSize ? searchBothSizes(bgr, threshold, scaledBack) : search(bgr, threshold);
        if (!outcome.found) {
            return false;
        }
        rect = scaledBack ? scaleBack(outcome.rect, m_scalePercent) : outcome.rect;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::optional<MatchRect>> TemplateSearcher::findAll(const std::vector<QImage>& templates,
                                                                double threshold) const {
    // On the pool's workers, one template at a time to whichever is free; the calling thread
    // waits rather than taking a share, so that the cores are not asked for one thread more.
    std::vector<std::optional<MatchRect>> answers(templates.size());
    WorkerPool::shared().run(templates.size(), [&](size_t i) {
        MatchRect rect;
        if (find(templates[i], rect, threshold)) {
            answers[i] = rect;
        }
    });
    return answers;
}

} // namespace pelmo
