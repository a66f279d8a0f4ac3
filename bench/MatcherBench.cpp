// The knowledge display searches every known fragment on one capture. This compares the literal
// way (FindTemplate per fragment: conversion and an exhaustive search each time) with a
// TemplateSearcher prepared once, and checks every fast answer against the exhaustive search on
// the whole generated corpus (scale 100 and 125).
#include "MatcherCorpus.h"
#include "knowledge/TemplateMatcher.h"
#include "knowledge/TemplateSearcher.h"

#include <QImage>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

using pelmo::corpus::Case;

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
    int scale;
    std::vector<QImage> templates;
};

Prepared prepare(const Case& c) {
    Prepared p{toImage(c.capture), c.scalePercent, {}};
    for (const auto& f : c.fragments) {
        p.templates.push_back(toImage(f.templ));
    }
    return p;
}

const Prepared& timedSet(int width, int height) {
    static std::map<int, Prepared> sets;
    auto it = sets.find(width);
    if (it == sets.end()) {
        it = sets.emplace(width, prepare(pelmo::corpus::makeCase(11, width, height, 100, 100))).first;
    }
    return it->second;
}

void Literal(benchmark::State& state) {
    const Prepared& set = timedSet(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        int found = 0;
        for (const QImage& templ : set.templates) {
            pelmo::MatchRect rect;
            found += pelmo::FindTemplate(set.capture, templ, rect, set.scale, pelmo::kMatchThreshold) ? 1 : 0;
        }
        state.counters["found"] = found;
    }
}

void Fast(benchmark::State& state) {
    const Prepared& set = timedSet(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        const auto searcher = pelmo::TemplateSearcher::fromCapture(set.capture, set.scale);
        const auto answers = searcher.findAll(set.templates, pelmo::kMatchThreshold);
        int found = 0;
        for (const auto& a : answers) {
            found += a ? 1 : 0;
        }
        state.counters["found"] = found;
    }
}

// Every fragment of the corpus for one capture size: the fast answer against the exhaustive
// score map on the same (scaled) source.
void checkAgreement(int width, int height) {
    int total = 0;
    int agreeing = 0;
    int exhaustiveFallbacks = 0;
    for (const int scale : {100, 125}) {
        const Case c = pelmo::corpus::makeCase(scale == 100 ? 11 : 12, width, height, scale, 100);
        const auto searcher = pelmo::TemplateSearcher::fromCapture(toImage(c.capture), scale);
        for (const auto& f : c.fragments) {
            const auto outcome = searcher.search(f.templ, pelmo::kMatchThreshold);
            std::string why;
            ++total;
            exhaustiveFallbacks += outcome.exhaustive ? 1 : 0;
            if (pelmo::corpus::agreesWithExhaustive(searcher.source(), f.templ, pelmo::kMatchThreshold, outcome.found,
                                                    outcome.rect.Left, outcome.rect.Top, &why)) {
                ++agreeing;
            } else {
                std::printf("  disagreement at scale %d, %s %dx%d: %s\n", scale, f.kind.c_str(), f.templ.cols,
                            f.templ.rows, why.c_str());
            }
        }
    }
    std::printf("agreement %dx%d: %d of %d fragments (exhaustive fallback used %d times)\n", width, height, agreeing,
                total, exhaustiveFallbacks);
}

} // namespace

BENCHMARK(Literal)->Args({1920, 1080})->Args({2560, 1440})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Fast)->Args({1920, 1080})->Args({2560, 1440})->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (std::getenv("PELMO_SKIP_AGREEMENT") == nullptr) {
        checkAgreement(1920, 1080);
        checkAgreement(2560, 1440);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
