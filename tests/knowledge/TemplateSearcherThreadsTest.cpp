// The searcher's parallel path: findAll spreads the fragments over threads.
#include "MatcherCorpus.h"
#include "knowledge/SpectralMatcher.h"
#include "knowledge/TemplateMatcher.h"
#include "knowledge/TemplateSearcher.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>

namespace pelmo {
namespace {

// Away from 100 % the capture is searched at its own size too; the changed copy needs the
// transform search at both sizes, whose preparations the threads share.
TEST(TemplateSearcher, FindAllAnswersLikeFindTemplate) {
    const QImage capture = corpus::toImage(corpus::renderForm(3, 480, 320, 100));
    QImage changed = capture.copy(120, 60, 90, 40);
    for (int x = 0; x < changed.width(); x += 7) {
        changed.setPixel(x, 15, qRgb(255, 0, 0));
    }
    const std::vector<QImage> templates = {capture.copy(50, 50, 80, 40), capture.copy(0, 0, 481, 10),
                                           capture.copy(200, 100, 150, 100), QImage(), changed};
    for (const int scale : {100, 150}) {
        const auto answers = TemplateSearcher::fromCapture(capture, scale).findAll(templates, kMatchThreshold);
        ASSERT_EQ(answers.size(), templates.size());
        for (size_t i = 0; i < templates.size(); ++i) {
            MatchRect rect;
            const bool found = FindTemplate(capture, templates[i], rect, scale, kMatchThreshold);
            ASSERT_EQ(answers[i].has_value(), found) << scale << " #" << i;
            if (found) {
                EXPECT_EQ(*answers[i], rect) << scale << " #" << i;
            }
        }
    }
}

// Buffers are kept only for the sizes searched last: a matcher of a size whose buffers were freed
// (here while another thread searched with them) still answers, and every size as before.
TEST(SpectralMatcher, MatchersOfSizesWhoseBuffersWereFreedStillAnswer) {
    const std::vector<cv::Mat> captures = {corpus::renderForm(9, 301, 203, 100), corpus::renderForm(3, 320, 80, 100),
                                           corpus::renderForm(4, 200, 140, 100)};
    std::array<std::unique_ptr<SpectralMatcher>, 3> matchers;
    const auto answersAsTheLiteralSearch = [&](size_t i) {
        cv::Mat templ = captures[i](cv::Rect(20, 30, 41, 23)).clone();
        templ.at<cv::Vec3b>(5, 5) = cv::Vec3b(1, 2, 3);
        const SpectralMatcher::Best best = matchers[i]->best(templ);
        return best.valid && corpus::agreesWithExhaustive(captures[i], templ, kMatchThreshold,
                                                          best.score >= kMatchThreshold, best.at.x, best.at.y);
    };
    matchers[0] = std::make_unique<SpectralMatcher>(captures[0]);
    bool firstMeanwhile = false;
    std::thread searching([&] {
        for (int i = 0; i < 5; ++i) {
            firstMeanwhile = answersAsTheLiteralSearch(0);
        }
    });
    matchers[1] = std::make_unique<SpectralMatcher>(captures[1]);
    matchers[2] = std::make_unique<SpectralMatcher>(captures[2]);
    searching.join();
    EXPECT_TRUE(firstMeanwhile);
    for (size_t i = 0; i < captures.size(); ++i) {
        EXPECT_TRUE(answersAsTheLiteralSearch(i)) << i;
    }
}

} // namespace
} // namespace pelmo
