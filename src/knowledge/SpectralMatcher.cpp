#include "knowledge/SpectralMatcher.h"

#include "knowledge/ZeroedPages.h"

#include <fftw3.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pelmo {
namespace {

// OpenCV's rule for a window whose variance does not cover the numerator (a flat window, or
// rounding in a nearly flat one): up to 1.125 times the norm is clamped to 1, beyond it is 0.
constexpr double kClampLimit2 = 1.125 * 1.125;

// A bound on the float transforms' error in a numerator, in units of
// FLT_EPSILON * |S'| * |T'| * sqrt(log2 n / n) (S', T' the mean-free capture and template, n the
// transform size): on screen pictures the largest error seen over every placement was about 25
// such units, so this keeps a wide margin. A place's score is then known within
// bound / sqrt(t²), which is wide only for windows with little variance.
constexpr double kTransformErrorUnits = 128.0;

// The squared denominator of the score, t² = |T'|² * (window's sum of squared deviations).
// The window's part is a difference of two large sums, so a flat window can come out a rounding
// step above 0; like cv::matchTemplate, a difference within a small bound relative to the window's
// sum of squares counts as 0, and such a window then scores 0.
double denominator2(double windowSum2, double windowMean2, double templNorm2) {
    const double deviation2 = std::max(windowSum2 - windowMean2, 0.0);
    if (deviation2 <= std::min(0.5, 10.0 * FLT_EPSILON * windowSum2)) {
        return 0.0;
    }
    return deviation2 * templNorm2;
}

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

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};

// Aligned, zeroed storage for FFTW; the plans' SIMD code relies on the alignment. For one row:
// buffers of a whole picture are ZeroedPages.
template <typename T>
std::unique_ptr<T[], FftwFree> fftwBuffer(size_t count) {
    auto* p = static_cast<T*>(fftwf_malloc(count * sizeof(T)));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(static_cast<void*>(p), 0, count * sizeof(T));
    return std::unique_ptr<T[], FftwFree>(p);
}

using Complex = std::complex<float>;
using RealBuffer = std::unique_ptr<float[], FftwFree>;

template <typename T>
ZeroedPages pagesFor(size_t count) {
    return ZeroedPages(count * sizeof(T));
}

fftwf_complex* fc(Complex* p) { return reinterpret_cast<fftwf_complex*>(p); }

// The 2-D transform is done as its two passes so that a template's row pass only runs over the
// template's own rows (the rest of the padded picture is zero). Rows of both kinds start on 64
// bytes, so every row has the alignment the plans were made for and the row plans can be run
// on any row with the new-array execute functions.
struct Layout {
    int width = 0;         ///< transform width
    int height = 0;        ///< transform height
    int complexWidth = 0;  ///< width / 2 + 1 values per spectrum row
    int complexStride = 0; ///< spectrum row stride, in complex values
    int realStride = 0;    ///< real row stride, in floats

    explicit Layout(cv::Size size)
        : width(cv::getOptimalDFTSize(size.width)), height(cv::getOptimalDFTSize(size.height)),
          complexWidth(width / 2 + 1), complexStride((complexWidth + 7) / 8 * 8), realStride((width + 15) / 16 * 16) {}
    size_t spectrumSize() const { return static_cast<size_t>(height) * complexStride; }
};

struct Plans {
    fftwf_plan rowForward = nullptr;    ///< one real row to its half spectrum
    fftwf_plan columnForward = nullptr; ///< every spectrum column, out of place
    fftwf_plan columnInverse = nullptr; ///< every spectrum column, in place
    fftwf_plan rowInverse = nullptr;    ///< one half spectrum row back to real (destroys its input)

    Plans() = default;
    Plans(const Plans&) = delete;
    Plans& operator=(const Plans&) = delete;
    Plans(Plans&&) = delete;
    Plans& operator=(Plans&&) = delete;
    ~Plans() {
        for (fftwf_plan plan : {rowForward, columnForward, columnInverse, rowInverse}) {
            if (plan != nullptr) {
                fftwf_destroy_plan(plan);
            }
        }
    }
};

// FFTW's planner is not thread-safe, so the plans of each transform size are made once under this
// lock and kept for the life of the process. They are estimated, not measured: a measured plan
// depends on timing, which made float rounding, and so answers near a tie, differ from process to
// process, and measuring cost seconds at the first search.
std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

const Plans& plansFor(const Layout& layout) {
    static std::map<std::pair<int, int>, Plans> cache;
    const std::lock_guard<std::mutex> hold(plannerLock());
    Plans& plans = cache[{layout.width, layout.height}];
    if (plans.rowForward != nullptr) {
        return plans;
    }
    // The plans are made for arrays of the working layout's alignment and strides.
    const RealBuffer real = fftwBuffer<float>(static_cast<size_t>(layout.realStride));
    const ZeroedPages a = pagesFor<Complex>(layout.spectrumSize());
    const ZeroedPages b = pagesFor<Complex>(layout.spectrumSize());
    const unsigned flags = FFTW_ESTIMATE;
    const int n = layout.height;
    plans.columnForward =
        fftwf_plan_many_dft(1, &n, layout.complexWidth, fc(a.as<Complex>()), nullptr, layout.complexStride, 1,
                            fc(b.as<Complex>()), nullptr, layout.complexStride, 1, FFTW_FORWARD, flags);
    plans.columnInverse =
        fftwf_plan_many_dft(1, &n, layout.complexWidth, fc(b.as<Complex>()), nullptr, layout.complexStride, 1,
                            fc(b.as<Complex>()), nullptr, layout.complexStride, 1, FFTW_BACKWARD, flags);
    plans.rowInverse = fftwf_plan_dft_c2r_1d(layout.width, fc(b.as<Complex>()), real.get(), flags);
    plans.rowForward = fftwf_plan_dft_r2c_1d(layout.width, real.get(), fc(a.as<Complex>()), flags);
    if (plans.rowForward == nullptr || plans.columnForward == nullptr || plans.columnInverse == nullptr ||
        plans.rowInverse == nullptr) {
        throw std::runtime_error("SpectralMatcher: FFTW could not plan a transform");
    }
    return plans;
}

template <typename Workspace>
class WorkspacePool {
public:
    explicit WorkspacePool(const Layout& layout) : m_layout(layout) {}

    // Returns the workspace to the pool when it goes out of scope.
    class Lease {
    public:
        Lease(WorkspacePool& pool, std::unique_ptr<Workspace> space) : m_pool(pool), m_space(std::move(space)) {}
        ~Lease() { m_pool.giveBack(std::move(m_space)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease(Lease&&) = delete;
        Lease& operator=(Lease&&) = delete;
        Workspace& operator*() const { return *m_space; }

    private:
        WorkspacePool& m_pool;
        std::unique_ptr<Workspace> m_space;
    };

    Lease take() {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (!m_free.empty()) {
                std::unique_ptr<Workspace> space = std::move(m_free.back());
                m_free.pop_back();
                return {*this, std::move(space)};
            }
        }
        return {*this, std::make_unique<Workspace>(m_layout)};
    }

private:
    void giveBack(std::unique_ptr<Workspace> space) noexcept {
        const std::lock_guard<std::mutex> hold(m_lock);
        try {
            m_free.push_back(std::move(space));
        } catch (const std::bad_alloc&) {
            // The workspace is freed instead of kept.
        }
    }

    Layout m_layout;
    std::mutex m_lock;
    std::vector<std::unique_ptr<Workspace>> m_free;
};

// The forward transform of a picture whose first `rows` rows are set by `fill(y, row)` (which
// writes the first `used` values of the zeroed row) and whose other rows are zero. `rowsOut`
// must be zero below `rows`, and is left so.
template <typename Fill>
void forward(const Layout& layout, const Plans& plans, int rows, int used, Fill&& fill, float* row, Complex* rowsOut,
             Complex* out) {
    for (int y = 0; y < rows; ++y) {
        fill(y, row);
        fftwf_execute_dft_r2c(plans.rowForward, row, fc(rowsOut + static_cast<size_t>(y) * layout.complexStride));
    }
    std::fill(row, row + used, 0.0F);
    fftwf_execute_dft(plans.columnForward, fc(rowsOut), fc(out));
    std::fill(rowsOut, rowsOut + static_cast<size_t>(rows) * layout.complexStride, Complex());
}

// total = (total + capture * conj(templ)) * scale element by element, or without the old total
// for the first channel. Written on the float parts, since std::complex multiplication guards
// against infinities on every element and then does not vectorise.
void accumulateProduct(const Complex* capture, const Complex* templ, Complex* total, size_t count, bool first,
                       float scale) {
    const auto* a = reinterpret_cast<const float*>(capture);
    const auto* b = reinterpret_cast<const float*>(templ);
    auto* out = reinterpret_cast<float*>(total);
    if (first) {
        for (size_t i = 0; i < 2 * count; i += 2) {
            out[i] = (a[i] * b[i] + a[i + 1] * b[i + 1]) * scale;
            out[i + 1] = (a[i + 1] * b[i] - a[i] * b[i + 1]) * scale;
        }
        return;
    }
    for (size_t i = 0; i < 2 * count; i += 2) {
        out[i] = (out[i] + a[i] * b[i] + a[i + 1] * b[i + 1]) * scale;
        out[i + 1] = (out[i + 1] + a[i + 1] * b[i] - a[i] * b[i + 1]) * scale;
    }
}

} // namespace

// Buffers of one transform size for one template at a time.
struct SpectralMatcher::Workspace {
    RealBuffer row;   ///< one padded real row; zero beyond the template's width
    ZeroedPages rows; ///< row pass output; zero below the template's rows
    ZeroedPages spectrum;
    ZeroedPages total; ///< channel sum of the products, then its inverse column pass
    ZeroedPages num;   ///< inverse rows

    explicit Workspace(const Layout& layout)
        : row(fftwBuffer<float>(static_cast<size_t>(layout.realStride))),
          rows(pagesFor<Complex>(layout.spectrumSize())), spectrum(pagesFor<Complex>(layout.spectrumSize())),
          total(pagesFor<Complex>(layout.spectrumSize())),
          num(pagesFor<float>(static_cast<size_t>(layout.height) * layout.realStride)) {}
};

// The workspaces of one capture's matcher, lent to one search at a time and kept between
// searches: allocating and first touching tens of megabytes for every template, or for every
// new thread, costs as much as the transforms themselves.
struct SpectralMatcher::Spectra {
    Layout layout;
    const Plans* plans;
    std::array<ZeroedPages, 3> channels;
    ZeroedPages sum; ///< storage of the integral images
    ZeroedPages sqsum;
    mutable WorkspacePool<Workspace> workspaces;

    explicit Spectra(cv::Size size) : layout(size), plans(&plansFor(layout)), workspaces(layout) {}
};

namespace {

// Runs every job, spread over the available cores; the calling thread takes part. The first
// exception a job throws is thrown again here once every thread has ended.
void runOnCores(const std::vector<std::function<void()>>& jobs) {
    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto work = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            try {
                jobs[i]();
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failureLock);
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
    };
    {
        const size_t helpers = std::min<size_t>(std::max(1U, std::thread::hardware_concurrency()), jobs.size()) - 1;
        std::vector<std::jthread> threads;
        for (size_t t = 0; t < helpers; ++t) {
            threads.emplace_back(work);
        }
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

SpectralMatcher::SpectralMatcher(const cv::Mat& source) : m_source(source), m_size(source.size()) {
    if (source.empty() || source.type() != CV_8UC3) {
        m_size = {};
        return;
    }
    auto spectra = std::make_shared<Spectra>(m_size);
    const Layout& layout = spectra->layout;
    const cv::Scalar mean = cv::mean(source);
    const cv::Size integralSize(m_size.width + 1, m_size.height + 1);
    spectra->sum = ZeroedPages(integralSize.area() * sizeof(cv::Vec3i));
    spectra->sqsum = ZeroedPages(integralSize.area() * sizeof(double));
    m_sum = cv::Mat(integralSize, CV_32SC3, spectra->sum.as<void>());
    m_sqsum = cv::Mat(integralSize, CV_64F, spectra->sqsum.as<void>());
    std::vector<std::function<void()>> jobs;
    jobs.emplace_back([this, &source] { integrate(source); });
    // The channel means are removed because the correlation with a mean-free template does not
    // change, and the transforms then carry less energy, so float rounding stays small.
    for (int c = 0; c < 3; ++c) {
        spectra->channels[c] = pagesFor<Complex>(layout.spectrumSize());
        jobs.emplace_back([&, c] {
            // The row buffers are a workspace's, which the first templates then find touched.
            const auto space = spectra->workspaces.take();
            forward(
                layout, *spectra->plans, m_size.height, m_size.width,
                [&](int y, float* out) {
                    const auto* in = source.ptr<cv::Vec3b>(y);
                    for (int x = 0; x < m_size.width; ++x) {
                        out[x] = static_cast<float>(in[x][c] - mean[c]);
                    }
                },
                (*space).row.get(), (*space).rows.as<Complex>(), spectra->channels[c].as<Complex>());
        });
    }
    runOnCores(jobs);
    const cv::Vec3i total = m_sum.at<cv::Vec3i>(m_size.height, m_size.width);
    double meanPart = 0;
    for (int c = 0; c < 3; ++c) {
        meanPart += static_cast<double>(total[c]) * total[c];
    }
    m_sourceNorm = std::sqrt(
        std::max(0.0, m_sqsum.at<double>(m_size.height, m_size.width) - meanPart / static_cast<double>(m_size.area())));
    m_spectra = std::move(spectra);
}

void SpectralMatcher::integrate(const cv::Mat& source) {
    m_sum.row(0).setTo(cv::Scalar::all(0));
    m_sqsum.row(0).setTo(0.0);
    for (int y = 0; y < m_size.height; ++y) {
        const auto* in = source.ptr<cv::Vec3b>(y);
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
                run[c] += v;
                sqRun += static_cast<double>(v * v);
            }
            sumRow[x + 1] = sumAbove[x + 1] + run;
            sqRow[x + 1] = sqAbove[x + 1] + sqRun;
        }
    }
}

bool SpectralMatcher::usable(const cv::Mat& templ) const {
    return !m_size.empty() && !templ.empty() && templ.type() == CV_8UC3 && templ.cols <= m_size.width &&
           templ.rows <= m_size.height;
}

cv::Mat SpectralMatcher::numerator(const cv::Mat& templ, Workspace& space, double& templNorm2) const {
    const Layout& layout = m_spectra->layout;
    const Plans& plans = *m_spectra->plans;
    const int w = templ.cols;
    const int h = templ.rows;
    const cv::Scalar mean = cv::mean(templ);
    templNorm2 = 0;
    const size_t count = layout.spectrumSize();
    // The inverse transform is unnormalised; the scale is folded into the last product.
    const float scale = 1.0F / (static_cast<float>(layout.width) * static_cast<float>(layout.height));
    for (int c = 0; c < 3; ++c) {
        // The channel's squared deviation from whole-number sums: exact, so a plain channel
        // adds exactly 0.
        std::int64_t sum = 0;
        std::int64_t sum2 = 0;
        forward(
            layout, plans, h, w,
            [&](int y, float* out) {
                const auto* in = templ.ptr<cv::Vec3b>(y);
                for (int x = 0; x < w; ++x) {
                    out[x] = static_cast<float>(in[x][c] - mean[c]);
                    sum += in[x][c];
                    sum2 += static_cast<std::int64_t>(in[x][c]) * in[x][c];
                }
            },
            space.row.get(), space.rows.as<Complex>(), space.spectrum.as<Complex>());
        templNorm2 += static_cast<double>(sum2) -
                      static_cast<double>(sum) * static_cast<double>(sum) / (static_cast<double>(w) * h);
        // Correlation is the product with the conjugate template spectrum.
        accumulateProduct(m_spectra->channels[c].as<Complex>(), space.spectrum.as<Complex>(), space.total.as<Complex>(),
                          count, c == 0, c == 2 ? scale : 1.0F);
    }
    const cv::Size valid(m_size.width - w + 1, m_size.height - h + 1);
    Complex* total = space.total.as<Complex>();
    fftwf_execute_dft(plans.columnInverse, fc(total), fc(total));
    for (int y = 0; y < valid.height; ++y) {
        fftwf_execute_dft_c2r(plans.rowInverse, fc(total + static_cast<size_t>(y) * layout.complexStride),
                              space.num.as<float>() + static_cast<size_t>(y) * layout.realStride);
    }
    return cv::Mat(valid, CV_32F, space.num.as<float>(), static_cast<size_t>(layout.realStride) * sizeof(float));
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
            visit(x, y, static_cast<double>(n[x]), denominator2(sum2, mean2 * invArea, templNorm2));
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
        const double s =
            static_cast<double>(m_sum.at<cv::Vec3i>(at.y + h, at.x + w)[c] - m_sum.at<cv::Vec3i>(at.y + h, at.x)[c] -
                                m_sum.at<cv::Vec3i>(at.y, at.x + w)[c] + m_sum.at<cv::Vec3i>(at.y, at.x)[c]);
        mean2 += s * s;
    }
    const double sum2 = m_sqsum.at<double>(at.y + h, at.x + w) - m_sqsum.at<double>(at.y + h, at.x) -
                        m_sqsum.at<double>(at.y, at.x + w) + m_sqsum.at<double>(at.y, at.x);
    const double invArea = 1.0 / (static_cast<double>(w) * h);
    return scoreAt(num, denominator2(sum2, mean2 * invArea, templNorm2));
}

double SpectralMatcher::numeratorError(double templNorm2) const {
    const double n = static_cast<double>(m_spectra->layout.width) * m_spectra->layout.height;
    return kTransformErrorUnits * FLT_EPSILON * m_sourceNorm * std::sqrt(templNorm2) * std::sqrt(std::log2(n) / n);
}

SpectralMatcher::Best SpectralMatcher::best(const cv::Mat& templ) const {
    Best out;
    if (!usable(templ)) {
        return out;
    }
    const auto space = m_spectra->workspaces.take();
    double templNorm2 = 0;
    const cv::Mat num = numerator(templ, *space, templNorm2);
    if (!(templNorm2 > 0)) {
        return out;
    }
    // Every place's exact score lies in [lower, upper] around its transform score. Places whose
    // upper bound reaches the highest lower bound may be the best; they are scored exactly in
    // order of their upper bound until no remaining one can reach the best exact score. A window
    // without variance scores exactly 0, as in cv::matchTemplate.
    const double error = numeratorError(templNorm2);
    struct Candidate {
        double upper;
        cv::Point at;
    };
    std::vector<Candidate> candidates;
    double bestLower = -1.0;
    const auto prune = [&] { std::erase_if(candidates, [&](const Candidate& c) { return c.upper < bestLower; }); };
    forEachPlacement(
        num, templ.size(), templNorm2, [&](float n) { return bestLower <= 0 || n + error > 0; },
        [&](int x, int y, double n, double t2) {
            double lower = 0;
            double upper = 0;
            if (t2 > 0) {
                // Most places lose here without a square root.
                if (bestLower > 0 && (n + error) * (n + error) < bestLower * bestLower * t2) {
                    return;
                }
                const double norm = std::sqrt(t2);
                lower = std::clamp((n - error) / norm, -1.0, 1.0);
                upper = std::min(1.0, (n + error) / norm);
            }
            if (upper < bestLower) {
                return;
            }
            bestLower = std::max(bestLower, lower);
            candidates.push_back({upper, {x, y}});
            if (candidates.size() >= 4096 && candidates.size() % 4096 == 0) {
                prune();
            }
        });
    prune();
    // Highest upper bound first; equal bounds in row order, so that equal exact scores keep the
    // first place in row order, as a scan of the whole map would.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.upper != b.upper) {
            return a.upper > b.upper;
        }
        return a.at.y != b.at.y ? a.at.y < b.at.y : a.at.x < b.at.x;
    });
    cv::Mat meanFree;
    templ.convertTo(meanFree, CV_64FC3);
    meanFree -= cv::mean(templ);
    out.valid = true;
    out.score = -std::numeric_limits<double>::infinity();
    for (const Candidate& candidate : candidates) {
        if (candidate.upper < out.score) {
            break;
        }
        ++out.rescored;
        const double score = exactScore(templ, meanFree, templNorm2, candidate.at);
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
    const auto space = m_spectra->workspaces.take();
    double templNorm2 = 0;
    const cv::Mat num = numerator(templ, *space, templNorm2);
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
