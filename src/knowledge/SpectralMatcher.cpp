#include "knowledge/SpectralMatcher.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace pelmo {
namespace {

// OpenCV's rule for a window whose variance does not cover the numerator (a flat window, or
// rounding in a nearly flat one): up to 1.125 times the norm is clamped to 1, beyond it is 0.
constexpr double kClampLimit2 = 1.125 * 1.125;

// Float transforms of a large capture carry rounding of up to about 2e-4 in a score, more than
// the 1e-4 within which two places count as tied. Every place within this distance of the
// transform's best is scored again exactly, and the exact scores decide.
constexpr double kRescoreBand = 1e-3;
// Beyond this many exact multiply-adds the rescoring keeps only the places the transform ranks
// highest (a template repeated all over a plain area).
constexpr double kRescoreWork = 3e7;

double scoreAt(double num, double t2) {
    const double num2 = num * num;
    if (num2 < t2) {
        return num / std::sqrt(t2);
    }
    if (num2 < t2 * kClampLimit2) {
        return num > 0 ? 1.0 : -1.0;
    }
    return 0.0;
}

// Buffers of one transform size, kept per thread: allocating and first touching tens of
// megabytes for every template costs as much as the transforms themselves.
struct Workspace {
    cv::Mat padded;
    cv::Mat spectrum;
    cv::Mat product;
    cv::Mat total;
    cv::Mat num;
};

Workspace& workspace(cv::Size size) {
    thread_local Workspace space;
    if (space.padded.size() != size) {
        space.padded = cv::Mat::zeros(size, CV_32F);
    }
    return space;
}

} // namespace

SpectralMatcher::SpectralMatcher(const cv::Mat& source) : m_source(source), m_size(source.size()) {
    if (source.empty() || source.type() != CV_8UC3) {
        m_size = {};
        return;
    }
    m_dftSize = {cv::getOptimalDFTSize(source.cols), cv::getOptimalDFTSize(source.rows)};
    const cv::Scalar mean = cv::mean(source);
    std::array<cv::Mat, 3> padded;
    for (cv::Mat& channel : padded) {
        channel = cv::Mat::zeros(m_dftSize, CV_32F);
    }
    m_sum.create(m_size.height + 1, m_size.width + 1, CV_32SC3);
    m_sqsum.create(m_size.height + 1, m_size.width + 1, CV_64F);
    m_sum.row(0).setTo(cv::Scalar::all(0));
    m_sqsum.row(0).setTo(0.0);
    // One pass builds the mean-free float channels and both integral images. The channel means
    // are removed because the correlation with a mean-free template does not change, and the
    // transforms then carry less energy, so float rounding stays small.
    for (int y = 0; y < m_size.height; ++y) {
        const auto* in = source.ptr<cv::Vec3b>(y);
        float* out[3] = {padded[0].ptr<float>(y), padded[1].ptr<float>(y), padded[2].ptr<float>(y)};
        const auto* sumAbove = m_sum.ptr<cv::Vec3i>(y);
        auto* sumRow = m_sum.ptr<cv::Vec3i>(y + 1);
        const double* sqAbove = m_sqsum.ptr<double>(y);
        double* sqRow = m_sqsum.ptr<double>(y + 1);
        cv::Vec3i run(0, 0, 0);
        double sqRun = 0;
        sumRow[0] = run;
        sqRow[0] = 0;
        for (int x = 0; x < m_size.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int v = in[x][c];
                out[c][x] = static_cast<float>(v - mean[c]);
                run[c] += v;
                sqRun += static_cast<double>(v * v);
            }
            sumRow[x + 1] = sumAbove[x + 1] + run;
            sqRow[x + 1] = sqAbove[x + 1] + sqRun;
        }
    }
    cv::parallel_for_(cv::Range(0, 3), [&](const cv::Range& range) {
        for (int c = range.start; c < range.end; ++c) {
            cv::dft(padded[c], m_spectra[c], 0, m_size.height);
        }
    });
}

bool SpectralMatcher::usable(const cv::Mat& templ) const {
    return !m_size.empty() && !templ.empty() && templ.type() == CV_8UC3 && templ.cols <= m_size.width &&
           templ.rows <= m_size.height;
}

cv::Mat SpectralMatcher::numerator(const cv::Mat& templ, double& templNorm2) const {
    Workspace& space = workspace(m_dftSize);
    std::array<cv::Mat, 3> channels;
    cv::split(templ, channels.data());
    templNorm2 = 0;
    const cv::Rect inside({0, 0}, templ.size());
    for (int c = 0; c < 3; ++c) {
        cv::Mat mf = space.padded(inside);
        channels[c].convertTo(mf, CV_32F, 1.0, -cv::mean(channels[c])[0]);
        templNorm2 += cv::norm(mf, cv::NORM_L2SQR);
        // Only the template's rows are non-zero; the row pass skips the rest.
        cv::dft(space.padded, space.spectrum, 0, templ.rows);
        cv::mulSpectrums(m_spectra[c], space.spectrum, c == 0 ? space.total : space.product, 0, true);
        if (c > 0) {
            cv::add(space.total, space.product, space.total);
        }
    }
    space.padded(inside).setTo(0.0F);
    const cv::Size valid(m_size.width - templ.cols + 1, m_size.height - templ.rows + 1);
    cv::dft(space.total, space.num, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE, valid.height);
    return space.num(cv::Rect({0, 0}, valid));
}

// Walks the placements whose numerator passes `wanted`, with t² = |T'|² * (window variance sum),
// the squared denominator of the normalised score, taken from the integral images as OpenCV
// does. The window sums are only read for placements that pass.
template <typename Wanted, typename Visit>
void SpectralMatcher::forEachPlacement(const cv::Mat& num, cv::Size templ, double templNorm2, Wanted&& wanted,
                                       Visit&& visit) const {
    const int w = templ.width;
    const int h = templ.height;
    const double invArea = 1.0 / (static_cast<double>(w) * h);
    for (int y = 0; y < num.rows; ++y) {
        const float* n = num.ptr<float>(y);
        const cv::Vec3i* s0 = m_sum.ptr<cv::Vec3i>(y);
        const cv::Vec3i* s1 = m_sum.ptr<cv::Vec3i>(y + h);
        const double* q0 = m_sqsum.ptr<double>(y);
        const double* q1 = m_sqsum.ptr<double>(y + h);
        for (int x = 0; x < num.cols; ++x) {
            if (!wanted(n[x])) {
                continue;
            }
            double mean2 = 0;
            for (int c = 0; c < 3; ++c) {
                const double s = static_cast<double>(s1[x + w][c] - s1[x][c] - s0[x + w][c] + s0[x][c]);
                mean2 += s * s;
            }
            const double sum2 = q1[x + w] - q1[x] - q0[x + w] + q0[x];
            const double variance = sum2 - mean2 * invArea;
            visit(x, y, static_cast<double>(n[x]), variance > 0 ? variance * templNorm2 : 0.0);
        }
    }
}

double SpectralMatcher::exactScore(const cv::Mat& templ, const cv::Mat& meanFree, double templNorm2,
                                   cv::Point at) const {
    double num = 0;
    for (int y = 0; y < templ.rows; ++y) {
        const auto* in = m_source.ptr<cv::Vec3b>(at.y + y) + at.x;
        const auto* t = meanFree.ptr<cv::Vec3d>(y);
        for (int x = 0; x < templ.cols; ++x) {
            num += in[x][0] * t[x][0] + in[x][1] * t[x][1] + in[x][2] * t[x][2];
        }
    }
    const int w = templ.cols;
    const int h = templ.rows;
    double mean2 = 0;
    for (int c = 0; c < 3; ++c) {
        const double s = static_cast<double>(m_sum.at<cv::Vec3i>(at.y + h, at.x + w)[c] -
                                             m_sum.at<cv::Vec3i>(at.y + h, at.x)[c] -
                                             m_sum.at<cv::Vec3i>(at.y, at.x + w)[c] + m_sum.at<cv::Vec3i>(at.y, at.x)[c]);
        mean2 += s * s;
    }
    const double sum2 = m_sqsum.at<double>(at.y + h, at.x + w) - m_sqsum.at<double>(at.y + h, at.x) -
                        m_sqsum.at<double>(at.y, at.x + w) + m_sqsum.at<double>(at.y, at.x);
    const double variance = sum2 - mean2 / (static_cast<double>(w) * h);
    return scoreAt(num, variance > 0 ? variance * templNorm2 : 0.0);
}

SpectralMatcher::Best SpectralMatcher::best(const cv::Mat& templ) const {
    Best out;
    if (!usable(templ)) {
        return out;
    }
    double templNorm2 = 0;
    const cv::Mat num = numerator(templ, templNorm2);
    if (!(templNorm2 > 0)) {
        return out;
    }
    // Most placements lose against the best so far on the sign of the numerator alone, or without
    // a square root.
    double top = -std::numeric_limits<double>::infinity();
    forEachPlacement(
        num, templ.size(), templNorm2, [&](float n) { return top < 0 || n > 0; },
        [&](int, int, double n, double t2) {
            if (top >= 0 && n * n <= top * top * t2) {
                return;
            }
            top = std::max(top, scoreAt(n, t2));
        });

    struct Candidate {
        double score;
        cv::Point at;
    };
    std::vector<Candidate> candidates;
    const double floor = top - kRescoreBand;
    forEachPlacement(
        num, templ.size(), templNorm2, [&](float n) { return floor < 0 || n > 0; },
        [&](int x, int y, double n, double t2) {
            if (floor >= 0 && n * n < floor * floor * t2) {
                return;
            }
            const double score = scoreAt(n, t2);
            if (score >= floor) {
                candidates.push_back({score, {x, y}});
            }
        });
    const auto limit = static_cast<size_t>(std::max(1.0, kRescoreWork / (3.0 * static_cast<double>(templ.total()))));
    if (candidates.size() > limit) {
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(limit), candidates.end(),
                          [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        candidates.resize(limit);
    }
    cv::Mat meanFree;
    templ.convertTo(meanFree, CV_64FC3);
    meanFree -= cv::mean(templ);
    out.valid = true;
    out.score = -std::numeric_limits<double>::infinity();
    for (const Candidate& candidate : candidates) {
        const double score = exactScore(templ, meanFree, templNorm2, candidate.at);
        // Equal scores keep the first place in row order, as a scan of the whole map would.
        if (score > out.score || (score == out.score && (candidate.at.y < out.at.y ||
                                                         (candidate.at.y == out.at.y && candidate.at.x < out.at.x)))) {
            out.score = score;
            out.at = candidate.at;
        }
    }
    return out;
}

cv::Mat SpectralMatcher::scores(const cv::Mat& templ) const {
    if (!usable(templ)) {
        return {};
    }
    double templNorm2 = 0;
    const cv::Mat num = numerator(templ, templNorm2);
    if (!(templNorm2 > 0)) {
        return {};
    }
    cv::Mat map(num.size(), CV_32F);
    forEachPlacement(
        num, templ.size(), templNorm2, [](float) { return true; },
        [&](int x, int y, double n, double t2) { map.at<float>(y, x) = static_cast<float>(scoreAt(n, t2)); });
    return map;
}

} // namespace pelmo
