// The prepared search against the literal one on pictures of real X programs (a Qt business
// form, a calculator, a terminal, an editor, a font selector; 1920x1080, 2560x1440 and 125 %),
// photographed under private Xvfb servers when the test starts.
#include "DesktopCorpus.h"
#include "knowledge/TemplateMatcher.h"
#include "knowledge/TemplateSearcher.h"

#include <QImage>
#include <gtest/gtest.h>

namespace pelmo {
namespace {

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

const std::vector<corpus::Case>& cases() {
    static const std::vector<corpus::Case> all = corpus::desktopCases(corpus::DesktopPictures::photograph(), 10);
    return all;
}

// findAll (both cores) gives, for every fragment, the literal search's decision and its place or
// one tied with it within 1e-4; ten fragments per desktop hold every kind and size once. The
// searcher works on the capture shrunk as FindTemplate shrinks it, so that its places are places
// of the literal score map.
TEST(DesktopAgreement, FindAllAnswersAsTheLiteralSearchOnRealWindows) {
    for (const corpus::Case& c : cases()) {
        const cv::Mat source = ScaledSource(toImage(c.capture), c.scalePercent);
        const TemplateSearcher searcher(source);
        std::vector<QImage> templates;
        for (const corpus::Fragment& f : c.fragments) {
            templates.push_back(toImage(f.templ));
        }
        const auto answers = searcher.findAll(templates, kMatchThreshold);
        ASSERT_EQ(answers.size(), c.fragments.size());
        int found = 0;
        for (size_t i = 0; i < c.fragments.size(); ++i) {
            const corpus::Fragment& f = c.fragments[i];
            const std::string where = std::to_string(c.capture.cols) + "x" + std::to_string(c.capture.rows) + " at " +
                                      std::to_string(c.scalePercent) + " %, #" + std::to_string(i) + " " + f.kind +
                                      " " + std::to_string(f.templ.cols) + "x" + std::to_string(f.templ.rows);
            const MatchRect rect = answers[i].value_or(MatchRect{});
            if (answers[i]) {
                EXPECT_EQ(rect.Right - rect.Left + 1, f.templ.cols) << where;
                EXPECT_EQ(rect.Bottom - rect.Top + 1, f.templ.rows) << where;
                ++found;
            }
            std::string why;
            EXPECT_TRUE(corpus::agreesWithExhaustive(source, f.templ, kMatchThreshold, answers[i].has_value(),
                                                     rect.Left, rect.Top, &why))
                << where << ": " << why;
        }
        // The corpus is only a check when it holds both answers.
        EXPECT_GT(found, 0);
        EXPECT_LT(found, static_cast<int>(c.fragments.size()));
    }
}

// A program that does not scale (the Athena programs here, many older ones) shows the same pixels
// at 120, 144 and 192 dpi as at 96. Knowledge cut from its 100 % picture is found there, at the
// place it was cut from; before, the capture was only searched shrunk, and none of it was.
TEST(DesktopAgreement, FragmentsCutAt100AreFoundOnAnUnscaledProgramAtEveryScale) {
    const corpus::Case& unscaled = cases().front();
    ASSERT_EQ(unscaled.scalePercent, 100);
    const QImage capture = toImage(unscaled.capture);
    const TemplateSearcher at100 = TemplateSearcher::fromCapture(capture, 100);
    std::vector<QImage> present;
    std::vector<MatchRect> where;
    for (const corpus::Fragment& f : unscaled.fragments) {
        MatchRect rect;
        if (f.kind == "present" && at100.find(toImage(f.templ), rect, kMatchThreshold)) {
            present.push_back(toImage(f.templ));
            where.push_back(rect);
        }
    }
    ASSERT_GE(present.size(), 2U);
    for (const int dpi : {120, 144, 192}) {
        const int scale = dpi * 100 / 96;
        const auto answers = TemplateSearcher::fromCapture(capture, scale).findAll(present, kMatchThreshold);
        for (size_t i = 0; i < present.size(); ++i) {
            EXPECT_EQ(answers[i].value_or(MatchRect{}), where[i]) << dpi << " dpi, #" << i;
            MatchRect literal;
            EXPECT_TRUE(FindTemplate(capture, present[i], literal, scale, kMatchThreshold)) << dpi << " dpi, #" << i;
            EXPECT_EQ(literal, where[i]) << dpi << " dpi, #" << i;
        }
    }
}

} // namespace
} // namespace pelmo
