// The searcher's parallel path: findAll spreads the fragments over threads.
#include "MatcherCorpus.h"
#include "knowledge/TemplateMatcher.h"
#include "knowledge/TemplateSearcher.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

TEST(TemplateSearcher, FindAllAnswersLikeFindTemplate) {
    const QImage capture = corpus::toImage(corpus::renderForm(3, 480, 320, 100));
    const std::vector<QImage> templates = {capture.copy(50, 50, 80, 40), capture.copy(0, 0, 481, 10),
                                           capture.copy(200, 100, 150, 100), QImage()};
    const auto answers = TemplateSearcher::fromCapture(capture, 100).findAll(templates, kMatchThreshold);
    ASSERT_EQ(answers.size(), templates.size());
    for (size_t i = 0; i < templates.size(); ++i) {
        MatchRect rect;
        const bool found = FindTemplate(capture, templates[i], rect, 100, kMatchThreshold);
        ASSERT_EQ(answers[i].has_value(), found) << i;
        if (found) {
            EXPECT_EQ(*answers[i], rect) << i;
        }
    }
}

} // namespace
} // namespace pelmo
