// The searcher's parallel path: findAll spreads the fragments over threads.
#include "MatcherCorpus.h"
#include "knowledge/TemplateMatcher.h"
#include "knowledge/TemplateSearcher.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace pelmo
