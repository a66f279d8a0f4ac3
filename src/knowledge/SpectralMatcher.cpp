#include "knowledge/SpectralMatcher.h"

#include "knowledge/WorkerPool.h"
#include "knowledge/ZeroedPages.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <new>
#include <stdexcept>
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

// Spectrum columns transformed together: one cache line of complex floats per row, so that a
// block's column passes, its channel products and its inverse stay in the cache.
constexpr int kBlockColumns = 8;

// Layouts whose buffers are kept between captures: the capture's own size and its shrunk size.
constexpr size_t kKeptLayouts = 2;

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

using Complex = std::complex<float>;

template <typename T>
ZeroedPages pagesFor(size_t count) {
    return ZeroedPages(count * sizeof(T));
}

fftwf_complex* fc(Complex* p) { return reinterpret_cast<fftwf_complex*>(p); }

// The transform length for `size` values that FFTW transforms fastest: of the lengths from
// `size` to twice it with no prime factor above 5, the one of least estimated work, the length
// times the cost of its factors (per factor of 2, 3 and 5, measured on this kind of machine:
// FFTW's radix-5 and radix-3 steps cost far more than their share of the length). The smallest
// such length (cv::getOptimalDFTSize) can be a power of 5, about half again as slow as a
// slightly longer power of 2.
int fastLength(int size) {
    int best = 0;
    double bestCost = std::numeric_limits<double>::infinity();
    for (long length = std::max(size, 1); length <= 2L * std::max(size, 1); ++length) {
        long rest = length;
        double factors = 0;
        for (const auto& [prime, cost] : {std::pair{2L, 1.0}, std::pair{3L, 2.0}, std::pair{5L, 3.5}}) {
            while (rest % prime == 0) {
                rest /= prime;
                factors += cost;
            }
        }
        const double work = static_cast<double>(length) * std::max(factors, 1.0);
        if (rest == 1 && work < bestCost) {
            bestCost = work;
            best = static_cast<int>(length);
        }
    }
    return best;
}

// The 2-D transform is done as its two passes so that a template's row pass only runs over the
// template's own rows (the rest of the padded picture is zero). The column pass runs over blocks
// of kBlockColumns columns, each copied into a small buffer of its own: the three channels' column
// passes, their product and its inverse column pass then work in the cache. Rows and blocks start
// on 64 bytes, so every array has the alignment the plans were made for and the plans can be run
// on any of them with the new-array execute functions.
struct Layout {
    int width = 0;         ///< transform width
    int height = 0;        ///< transform height
    int complexWidth = 0;  ///< width / 2 + 1 values per spectrum row
    int complexStride = 0; ///< spectrum row stride, in complex values; whole blocks
    int realStride = 0;    ///< real row stride, in floats

    explicit Layout(cv::Size size)
        : width(fastLength(size.width)), height(fastLength(size.height)), complexWidth(width / 2 + 1),
          complexStride((complexWidth + kBlockColumns - 1) / kBlockColumns * kBlockColumns),
          realStride((width + 15) / 16 * 16) {}
    int blocks() const { return complexStride / kBlockColumns; }
    size_t blockSize() const { return static_cast<size_t>(height) * kBlockColumns; }
    size_t spectrumSize() const { return static_cast<size_t>(height) * complexStride; }
    bool operator==(const Layout& other) const { return width == other.width && height == other.height; }
};

struct Plans {
    fftwf_plan rowForward = nullptr;    ///< one real row to its half spectrum
    fftwf_plan columnForward = nullptr; ///< the columns of one block, block to block
    fftwf_plan columnInverse = nullptr; ///< the columns of one block, block to spectrum rows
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

// FFTW's planner is not thread-safe, so plans are made under this lock. They are estimated, not
// measured: a measured plan depends on timing, which made float rounding, and so answers near a
// tie, differ from process to process, and measuring costs seconds at the first search.
std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

void makePlans(const Layout& layout, Plans& plans) {
    // Planned on arrays of the working layout's alignment and strides; estimating does not
    // touch them.
    const ZeroedPages row = pagesFor<float>(static_cast<size_t>(layout.realStride));
    const ZeroedPages spectrum = pagesFor<Complex>(layout.spectrumSize());
    const ZeroedPages blockIn = pagesFor<Complex>(layout.blockSize());
    const ZeroedPages blockOut = pagesFor<Complex>(layout.blockSize());
    const unsigned flags = FFTW_ESTIMATE;
    const int n = layout.height;
    const std::lock_guard<std::mutex> hold(plannerLock());
    plans.rowForward = fftwf_plan_dft_r2c_1d(layout.width, row.as<float>(), fc(spectrum.as<Complex>()), flags);
    plans.columnForward =
        fftwf_plan_many_dft(1, &n, kBlockColumns, fc(blockIn.as<Complex>()), nullptr, kBlockColumns, 1,
                            fc(blockOut.as<Complex>()), nullptr, kBlockColumns, 1, FFTW_FORWARD, flags);
    plans.columnInverse =
        fftwf_plan_many_dft(1, &n, kBlockColumns, fc(blockOut.as<Complex>()), nullptr, kBlockColumns, 1,
                            fc(spectrum.as<Complex>()), nullptr, layout.complexStride, 1, FFTW_BACKWARD, flags);
    plans.rowInverse = fftwf_plan_dft_c2r_1d(layout.width, fc(spectrum.as<Complex>()), row.as<float>(), flags);
    if (plans.rowForward == nullptr || plans.columnForward == nullptr || plans.columnInverse == nullptr ||
        plans.rowInverse == nullptr) {
        throw std::runtime_error("SpectralMatcher: FFTW could not plan a transform");
    }
}

// A block buffer for the column pass: its first `rows` rows are copied from a row pass's
// output (spectrum rows), the rest stays zero.
class ColumnBlock {
public:
    explicit ColumnBlock(const Layout& layout) : m_pages(pagesFor<Complex>(layout.blockSize())) {}

    Complex* fill(const Complex* spectrumRows, int rows, int column, int complexStride) {
        Complex* block = m_pages.as<Complex>();
        if (m_dirtyRows > rows) {
            std::fill(block + static_cast<size_t>(rows) * kBlockColumns,
                      block + static_cast<size_t>(m_dirtyRows) * kBlockColumns, Complex());
        }
        m_dirtyRows = rows;
        for (int y = 0; y < rows; ++y) {
            std::memcpy(static_cast<void*>(block + static_cast<size_t>(y) * kBlockColumns),
                        spectrumRows + static_cast<size_t>(y) * complexStride + column,
                        sizeof(Complex) * kBlockColumns);
        }
        return block;
    }

private:
    ZeroedPages m_pages;
    int m_dirtyRows = 0;
};

} // namespace

// Buffers of one transform size for one template at a time.
struct SpectralMatcher::Workspace {
    ZeroedPages row;                   ///< one padded real row; zero beyond the template's width
    std::array<ZeroedPages, 3> rows;   ///< each channel's row pass; only the template's rows are used
    ColumnBlock block;                 ///< column pass input
    std::array<ZeroedPages, 3> blocks; ///< each channel's column pass of one block
    ZeroedPages total;                 ///< inverse column pass of the channels' product
    ZeroedPages num;                   ///< inverse rows

    explicit Workspace(const Layout& layout)
        : row(pagesFor<float>(static_cast<size_t>(layout.realStride))), rows{pagesFor<Complex>(layout.spectrumSize()),
                                                                             pagesFor<Complex>(layout.spectrumSize()),
                                                                             pagesFor<Complex>(layout.spectrumSize())},
          block(layout), blocks{pagesFor<Complex>(layout.blockSize()), pagesFor<Complex>(layout.blockSize()),
                                pagesFor<Complex>(layout.blockSize())},
          total(pagesFor<Complex>(layout.spectrumSize())),
          num(pagesFor<float>(static_cast<size_t>(layout.height) * layout.realStride)) {
        // First touches now, on the thread that prepares the capture, rather than by the search.
        for (ZeroedPages* pages : {&total, &num}) {
            std::memset(pages->as<void>(), 0, pages->size());
        }
    }
};

namespace {

// The plans and the workspaces of one transform size, kept for the life of the process:
// allocating and first touching tens of megabytes for every template, every capture or every
// thread costs as much as the transforms themselves.
template <typename Space>
class SizeResources {
public:
    explicit SizeResources(const Layout& layout) : m_layout(layout) { makePlans(layout, m_plans); }

    const Layout& layout() const { return m_layout; }
    const Plans& plans() const { return m_plans; }

    // Returns the workspace to the resources when it goes out of scope.
    class Lease {
    public:
        Lease(SizeResources& owner, std::unique_ptr<Space> space) : m_owner(owner), m_space(std::move(space)) {}
        ~Lease() { m_owner.giveBack(std::move(m_space)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease(Lease&&) = delete;
        Lease& operator=(Lease&&) = delete;
        Space& operator*() const { return *m_space; }
        Space* operator->() const { return m_space.get(); }

    private:
        SizeResources& m_owner;
        std::unique_ptr<Space> m_space;
    };

    Lease take() {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (!m_free.empty()) {
                std::unique_ptr<Space> space = std::move(m_free.back());
                m_free.pop_back();
                return {*this, std::move(space)};
            }
        }
        return {*this, std::make_unique<Space>(m_layout)};
    }

    /// Makes sure `count` workspaces are kept, made and touched on the pool.
    void reserve(size_t count, WorkerPool& pool) {
        size_t missing = 0;
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            missing = count > m_free.size() ? count - m_free.size() : 0;
        }
        pool.run(missing, [this](size_t) { giveBack(std::make_unique<Space>(m_layout)); });
    }

    /// Frees the kept workspaces; those lent out are freed when they come back.
    void release() {
        std::vector<std::unique_ptr<Space>> freed;
        const std::lock_guard<std::mutex> hold(m_lock);
        freed.swap(m_free);
        m_keep = false;
    }
    void keep() {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_keep = true;
    }

private:
    void giveBack(std::unique_ptr<Space> space) noexcept {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (!m_keep) {
            return;
        }
        try {
            m_free.push_back(std::move(space));
        } catch (const std::bad_alloc&) {
            // The workspace is freed instead of kept.
        }
    }

    Layout m_layout;
    Plans m_plans;
    std::mutex m_lock;
    std::vector<std::unique_ptr<Space>> m_free;
    bool m_keep = true;
};

// The resources of the sizes searched last. Plans stay for the life of the process (they are
// small and FFTW keeps what it learnt anyway); the workspaces of a size not among the last
// kKeptLayouts are freed, so that a work program that changes size does not pile them up.
template <typename Space>
SizeResources<Space>& resourcesFor(const Layout& layout) {
    static std::mutex lock;
    static std::list<SizeResources<Space>> all; // stable addresses; most recently used first
    const std::lock_guard<std::mutex> hold(lock);
    auto it = std::find_if(all.begin(), all.end(), [&](const SizeResources<Space>& r) { return r.layout() == layout; });
    if (it == all.end()) {
        all.emplace_front(layout);
    } else {
        all.splice(all.begin(), all, it);
    }
    size_t rank = 0;
    for (SizeResources<Space>& resources : all) {
        if (rank++ < kKeptLayouts) {
            resources.keep();
        } else {
            resources.release();
        }
    }
    return all.front();
}

// total = (capture0 * conj(templ0) + capture1 * conj(templ1) + capture2 * conj(templ2)) * scale,
// element by element, in one pass. Written on the float parts, since std::complex
// multiplication guards against infinities on every element and then does not vectorise.
void channelProduct(const std::array<const Complex*, 3>& capture, const std::array<const Complex*, 3>& templ,
                    Complex* total, size_t count, float scale) {
    const auto* a0 = reinterpret_cast<const float*>(capture[0]);
    const auto* a1 = reinterpret_cast<const float*>(capture[1]);
    const auto* a2 = reinterpret_cast<const float*>(capture[2]);
    const auto* b0 = reinterpret_cast<const float*>(templ[0]);
    const auto* b1 = reinterpret_cast<const float*>(templ[1]);
    const auto* b2 = reinterpret_cast<const float*>(templ[2]);
    auto* out = reinterpret_cast<float*>(total);
    for (size_t i = 0; i < 2 * count; i += 2) {
        float re = a0[i] * b0[i] + a0[i + 1] * b0[i + 1];
        float im = a0[i + 1] * b0[i] - a0[i] * b0[i + 1];
        re = re + a1[i] * b1[i] + a1[i + 1] * b1[i + 1];
        im = im + a1[i + 1] * b1[i] - a1[i] * b1[i + 1];
        out[i] = (re + a2[i] * b2[i] + a2[i + 1] * b2[i + 1]) * scale;
        out[i + 1] = (im + a2[i + 1] * b2[i] - a2[i] * b2[i + 1]) * scale;
    }
}

// The integer window sums of one placement: each channel's sum and the sum of B² + G² + R².
struct WindowSums {
    std::array<std::int64_t, 3> sum{};
    std::int64_t sum2 = 0;
};

// The squared denominator from exact window sums, as from the integral images OpenCV uses.
double denominatorOf(const WindowSums& window, double invArea, double templNorm2) {
    double mean2 = 0;
    for (int c = 0; c < 3; ++c) {
        const auto s = static_cast<double>(window.sum[c]);
        mean2 += s * s;
    }
    return denominator2(static_cast<double>(window.sum2), mean2 * invArea, templNorm2);
}

} // namespace

// The capture's channel spectra, stored block by block (each block's rows one after the other),
// as the template's blocks are made; of the mean-free channels.
struct SpectralMatcher::Spectra {
    SizeResources<Workspace>* resources;
    std::array<ZeroedPages, 3> channels;
    ZeroedPages sum; ///< storage of the integral images
    ZeroedPages sqsum;

    explicit Spectra(cv::Size size) : resources(&resourcesFor<Workspace>(Layout(size))) {}
    const Layout& layout() const { return resources->layout(); }
    const Plans& plans() const { return resources->plans(); }
    Complex* block(int c, int b) const {
        return channels[c].as<Complex>() + static_cast<size_t>(b) * layout().blockSize();
    }
};

SpectralMatcher::SpectralMatcher(const cv::Mat& source) : m_source(source), m_size(source.size()) {
    if (source.empty() || source.type() != CV_8UC3) {
        m_size = {};
        return;
    }
    WorkerPool& pool = WorkerPool::shared();
    auto spectra = std::make_shared<Spectra>(m_size);
    const Layout& layout = spectra->layout();
    const Plans& plans = spectra->plans();
    // The capture's sums, exact: its mean per channel and its deviation from it.
    std::array<std::int64_t, 3> total{};
    std::int64_t total2 = 0;
    for (int y = 0; y < m_size.height; ++y) {
        const auto* in = source.ptr<cv::Vec3b>(y);
        for (int x = 0; x < m_size.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                total[c] += in[x][c];
                total2 += static_cast<std::int64_t>(in[x][c]) * in[x][c];
            }
        }
    }
    const auto area = static_cast<double>(m_size.area());
    double meanPart = 0;
    std::array<float, 3> mean{};
    for (int c = 0; c < 3; ++c) {
        meanPart += static_cast<double>(total[c]) * static_cast<double>(total[c]);
        mean[c] = static_cast<float>(static_cast<double>(total[c]) / area);
    }
    m_sourceNorm = std::sqrt(std::max(0.0, static_cast<double>(total2) - meanPart / area));

    // The channel means are removed because the correlation with a mean-free template does not
    // change, and the transforms then carry less energy, so float rounding stays small. Rows are
    // transformed in bands, then columns in runs of blocks, each a job for the pool.
    const cv::Size integralSize(m_size.width + 1, m_size.height + 1);
    spectra->sum = ZeroedPages(integralSize.area() * sizeof(cv::Vec3i));
    spectra->sqsum = ZeroedPages(integralSize.area() * sizeof(double));
    m_sum = cv::Mat(integralSize, CV_32SC3, spectra->sum.as<void>());
    m_sqsum = cv::Mat(integralSize, CV_64F, spectra->sqsum.as<void>());
    const int parts = static_cast<int>(pool.size()) * 2;
    const auto range = [parts](int count, int part) {
        return std::pair<int, int>(count * part / parts, count * (part + 1) / parts);
    };
    {
        // The capture's row passes, given back once its columns are done: kept in a workspace they
        // would hold the capture's whole height for the life of the process.
        const size_t rowPass = static_cast<size_t>(m_size.height) * layout.complexStride;
        const std::array<ZeroedPages, 3> rows = {pagesFor<Complex>(rowPass), pagesFor<Complex>(rowPass),
                                                 pagesFor<Complex>(rowPass)};
        // The integral images are one more job beside the row passes.
        pool.run(size_t{3} * static_cast<size_t>(parts) + 1, [&](size_t job) {
            if (job == size_t{3} * static_cast<size_t>(parts)) {
                integrate(source);
                return;
            }
            const int c = static_cast<int>(job) % 3;
            const auto [from, to] = range(m_size.height, static_cast<int>(job) / 3);
            const ZeroedPages row = pagesFor<float>(static_cast<size_t>(layout.realStride));
            float* out = row.as<float>();
            for (int y = from; y < to; ++y) {
                const auto* in = source.ptr<cv::Vec3b>(y);
                for (int x = 0; x < m_size.width; ++x) {
                    out[x] = static_cast<float>(in[x][c]) - mean[c];
                }
                fftwf_execute_dft_r2c(plans.rowForward, out,
                                      fc(rows[c].as<Complex>() + static_cast<size_t>(y) * layout.complexStride));
            }
        });
        for (int c = 0; c < 3; ++c) {
            spectra->channels[c] = pagesFor<Complex>(layout.spectrumSize());
        }
        pool.run(size_t{3} * static_cast<size_t>(parts), [&](size_t job) {
            const int c = static_cast<int>(job) % 3;
            const auto [from, to] = range(layout.blocks(), static_cast<int>(job) / 3);
            ColumnBlock block(layout);
            for (int b = from; b < to; ++b) {
                Complex* in = block.fill(rows[c].as<Complex>(), m_size.height, b * kBlockColumns, layout.complexStride);
                fftwf_execute_dft(plans.columnForward, fc(in), fc(spectra->block(c, b)));
            }
        });
    }
    // One workspace per worker ready for the templates.
    spectra->resources->reserve(pool.size(), pool);
    m_spectra = std::move(spectra);
}

bool SpectralMatcher::usable(const cv::Mat& templ) const {
    return !m_size.empty() && !templ.empty() && templ.type() == CV_8UC3 && templ.cols <= m_size.width &&
           templ.rows <= m_size.height;
}

cv::Mat SpectralMatcher::numerator(const cv::Mat& templ, Workspace& space, double& templNorm2) const {
    const Layout& layout = m_spectra->layout();
    const Plans& plans = m_spectra->plans();
    const int w = templ.cols;
    const int h = templ.rows;
    const cv::Scalar mean = cv::mean(templ);
    templNorm2 = 0;
    float* row = space.row.as<float>();
    for (int c = 0; c < 3; ++c) {
        // The channel's squared deviation from whole-number sums: exact, so a plain channel
        // adds exactly 0.
        std::int64_t sum = 0;
        std::int64_t sum2 = 0;
        for (int y = 0; y < h; ++y) {
            const auto* in = templ.ptr<cv::Vec3b>(y);
            for (int x = 0; x < w; ++x) {
                row[x] = static_cast<float>(in[x][c] - mean[c]);
                sum += in[x][c];
                sum2 += static_cast<std::int64_t>(in[x][c]) * in[x][c];
            }
            fftwf_execute_dft_r2c(plans.rowForward, row,
                                  fc(space.rows[c].as<Complex>() + static_cast<size_t>(y) * layout.complexStride));
        }
        std::fill(row, row + w, 0.0F);
        templNorm2 += static_cast<double>(sum2) -
                      static_cast<double>(sum) * static_cast<double>(sum) / (static_cast<double>(w) * h);
    }
    // The inverse transform is unnormalised; the scale is folded into the product. Correlation
    // is the product with the conjugate template spectrum.
    const float scale = 1.0F / (static_cast<float>(layout.width) * static_cast<float>(layout.height));
    Complex* total = space.total.as<Complex>();
    const std::array<const Complex*, 3> templBlocks = {space.blocks[0].as<Complex>(), space.blocks[1].as<Complex>(),
                                                       space.blocks[2].as<Complex>()};
    for (int b = 0; b < layout.blocks(); ++b) {
        const int column = b * kBlockColumns;
        for (int c = 0; c < 3; ++c) {
            Complex* in = space.block.fill(space.rows[c].as<Complex>(), h, column, layout.complexStride);
            fftwf_execute_dft(plans.columnForward, fc(in), fc(space.blocks[c].as<Complex>()));
        }
        Complex* product = space.blocks[0].as<Complex>();
        channelProduct({m_spectra->block(0, b), m_spectra->block(1, b), m_spectra->block(2, b)}, templBlocks, product,
                       layout.blockSize(), scale);
        fftwf_execute_dft(plans.columnInverse, fc(product), fc(total + column));
    }
    const cv::Size valid(m_size.width - w + 1, m_size.height - h + 1);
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

double SpectralMatcher::exactScore(const cv::Mat& templ, const std::array<double, 3>& templMean, double templNorm2,
                                   cv::Point at) const {
    // Whole numbers throughout: the products of the pixels and their sums, exactly; the means
    // come in once per channel.
    std::array<std::int64_t, 3> dot{};
    WindowSums window;
    for (int y = 0; y < templ.rows; ++y) {
        const auto* in = m_source.ptr<cv::Vec3b>(at.y + y) + at.x;
        const auto* t = templ.ptr<cv::Vec3b>(y);
        for (int x = 0; x < templ.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                dot[c] += static_cast<std::int64_t>(in[x][c]) * t[x][c];
                window.sum[c] += in[x][c];
                window.sum2 += static_cast<std::int64_t>(in[x][c]) * in[x][c];
            }
        }
    }
    double num = 0;
    for (int c = 0; c < 3; ++c) {
        num += static_cast<double>(dot[c]) - templMean[c] * static_cast<double>(window.sum[c]);
    }
    const double invArea = 1.0 / (static_cast<double>(templ.cols) * templ.rows);
    return scoreAt(num, denominatorOf(window, invArea, templNorm2));
}

double SpectralMatcher::numeratorError(double templNorm2) const {
    const double n = static_cast<double>(m_spectra->layout().width) * m_spectra->layout().height;
    return kTransformErrorUnits * FLT_EPSILON * m_sourceNorm * std::sqrt(templNorm2) * std::sqrt(std::log2(n) / n);
}

SpectralMatcher::Best SpectralMatcher::best(const cv::Mat& templ) const {
    Best out;
    if (!usable(templ)) {
        return out;
    }
    const auto space = m_spectra->resources->take();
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
    const cv::Scalar mean = cv::mean(templ);
    const std::array<double, 3> templMean = {mean[0], mean[1], mean[2]};
    out.valid = true;
    out.score = -std::numeric_limits<double>::infinity();
    for (const Candidate& candidate : candidates) {
        if (candidate.upper < out.score) {
            break;
        }
        ++out.rescored;
        const double score = exactScore(templ, templMean, templNorm2, candidate.at);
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
    const auto space = m_spectra->resources->take();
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
