// The knowledge display searches every known fragment on one capture. This compares the literal
// way (FindTemplate per fragment: conversion and an exhaustive search each time) with a
// TemplateSearcher prepared once, on pictures of real X programs photographed under a private
// Xvfb (a Qt business form, a calculator, a terminal, an editor, a font selector).
//
// It prints, before the Google Benchmark runs:
//  - the first prepared search in this fresh process (preparation and 100 fragments on
//    1920x1080, both cores) next to the literal loop over the same fragments, and their ratio;
//  - the agreement of every fast answer with the exhaustive search on the three real-window
//    cases (1920x1080, 2560x1440, 125 % on 2400x1350) and on the blank-half form.
#include "DesktopCorpus.h"
#include "knowledge/TemplateMatcher.h"
#include "knowledge/TemplateSearcher.h"

#include <QImage>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

using pelmo::corpus::Case;
using Clock = std::chrono::steady_clock;

QImage toImage(const cv::Mat& bgr) {
    QImage image(bgr.cols, bgr.rows, QImage::Format_RGB32);
    for (int y = 0; y < bgr.rows; ++y) {
        const auto* in = bgr.ptr<cv::Vec3b>(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bgr.cols; ++x) {
            out[x] = qRgb(in[x][2], in[x][1], in[x][0]);
        }
    }
    return image;
}

struct Prepared {
    QImage capture;
    int scale = 100;
    std::vector<QImage> templates;
};

Prepared prepare(const Case& c) {
    Prepared p{toImage(c.capture), c.scalePercent, {}};
    for (const auto& f : c.fragments) {
        p.templates.push_back(toImage(f.templ));
    }
    return p;
}

// Photographed once; every benchmark works on the same pictures.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = pelmo::corpus::desktopCases(pelmo::corpus::DesktopPictures::photograph(), 100);
    return all;
}

const Prepared& timedSet(size_t index) {
    static std::map<size_t, Prepared> sets;
    auto it = sets.find(index);
    if (it == sets.end()) {
        it = sets.emplace(index, prepare(cases().at(index))).first;
    }
    return it->second;
}

int literalLoop(const Prepared& set) {
    int found = 0;
    for (const QImage& templ : set.templates) {
        pelmo::MatchRect rect;
        found += pelmo::FindTemplate(set.capture, templ, rect, set.scale, pelmo::kMatchThreshold) ? 1 : 0;
    }
    return found;
}

int fastSearch(const Prepared& set) {
    const auto searcher = pelmo::TemplateSearcher::fromCapture(set.capture, set.scale);
    int found = 0;
    for (const auto& answer : searcher.findAll(set.templates, pelmo::kMatchThreshold)) {
        found += answer ? 1 : 0;
    }
    return found;
}

void Literal(benchmark::State& state) {
    const Prepared& set = timedSet(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.counters["found"] = literalLoop(set);
    }
}

void Fast(benchmark::State& state) {
    const Prepared& set = timedSet(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.counters["found"] = fastSearch(set);
    }
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The first search of this process: nothing of the matcher has run before it.
void firstSearchAgainstLiteral() {
    const Prepared& set = timedSet(0);
    auto start = Clock::now();
    const auto searcher = pelmo::TemplateSearcher::fromCapture(set.capture, set.scale);
    const double preparation = secondsSince(start);
    const auto answers = searcher.findAll(set.templates, pelmo::kMatchThreshold);
    const double fast = secondsSince(start);
    int fastFound = 0;
    for (const auto& answer : answers) {
        fastFound += answer ? 1 : 0;
    }
    start = Clock::now();
    const int literalFound = literalLoop(set);
    const double literal = secondsSince(start);
    std::printf("first search in a fresh process, %zu fragments on %dx%d: prepared search %.3f s (preparation "
                "%.3f s), literal loop %.3f s, ratio %.1fx; found %d (fast) and %d (literal)\n",
                set.templates.size(), set.capture.width(), set.capture.height(), fast, preparation, literal,
                literal / fast, fastFound, literalFound);
}

// Every fragment: the fast answer against the exhaustive score map on the same (scaled) source.
void checkAgreement(const Case& c, const char* name) {
    int same = 0;
    int roundingTies = 0;
    int found = 0;
    int exhaustiveFallbacks = 0;
    const auto searcher = pelmo::TemplateSearcher::fromCapture(toImage(c.capture), c.scalePercent);
    for (const auto& f : c.fragments) {
        const auto outcome = searcher.search(f.templ, pelmo::kMatchThreshold);
        std::string why;
        exhaustiveFallbacks += outcome.exhaustive ? 1 : 0;
        found += outcome.found ? 1 : 0;
        switch (pelmo::corpus::compareWithExhaustive(searcher.source(), f.templ, pelmo::kMatchThreshold, outcome.found,
                                                     outcome.rect.Left, outcome.rect.Top, &why)) {
        case pelmo::corpus::Agreement::Same: ++same; break;
        case pelmo::corpus::Agreement::RoundingTie:
            ++roundingTies;
            std::printf("  rounding tie, %s %dx%d: %s\n", f.kind.c_str(), f.templ.cols, f.templ.rows, why.c_str());
            break;
        case pelmo::corpus::Agreement::Differs:
            std::printf("  DISAGREEMENT, %s %dx%d: %s\n", f.kind.c_str(), f.templ.cols, f.templ.rows, why.c_str());
            break;
        }
    }
    std::printf("agreement %s: %d of %zu the same, %d tied only in double precision, %zu differ; %d found; exhaustive "
                "step used %d times\n",
                name, same, c.fragments.size(), roundingTies, c.fragments.size() - same - roundingTies, found,
                exhaustiveFallbacks);
}

} // namespace

BENCHMARK(Literal)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Fast)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    firstSearchAgainstLiteral();
    if (std::getenv("PELMO_SKIP_AGREEMENT") == nullptr) {
        const char* names[] = {"1920x1080", "2560x1440", "125 % on 2400x1350"};
        for (size_t i = 0; i < cases().size(); ++i) {
            checkAgreement(cases()[i], names[i]);
        }
        for (const int width : {309, 310}) {
            checkAgreement(pelmo::corpus::makeBlankHalfCase(width),
                           width == 309 ? "blank half, 309-px fields" : "blank half, 310-px fields");
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
