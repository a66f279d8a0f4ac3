#include "knowledge/TemplateMatcher.h"

#include "MatcherCorpus.h"
#include "common/PictureFile.h"
#include "knowledge/SpectralMatcher.h"
#include "knowledge/TemplateSearcher.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cmath>

namespace pelmo {
namespace {

using corpus::toImage;

QImage form() {
    static const QImage image = toImage(corpus::renderForm(3, 480, 320, 100));
    return image;
}

// A picture in which no two places look alike, for tests that expect one exact place.
QImage noise() {
    static const QImage image = [] {
        cv::Mat mat(240, 360, CV_8UC3);
        cv::RNG rng(7);
        rng.fill(mat, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(mat, mat, cv::Size(3, 3), 0);
        return toImage(mat);
    }();
    return image;
}

TEST(TemplateMatcher, RoundsHalvesToEven) {
    EXPECT_EQ(roundHalfEven(2.5), 2);
    EXPECT_EQ(roundHalfEven(3.5), 4);
    EXPECT_EQ(roundHalfEven(-0.5), 0);
    EXPECT_EQ(roundHalfEven(7.49), 7);
    EXPECT_THROW(roundHalfEven(1e12), std::range_error);
}

TEST(TemplateMatcher, BitmapBecomesThreeChannelBgr) {
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgba(10, 20, 30, 40));
    const cv::Mat mat = BitmapToIplImage(image);
    ASSERT_EQ(mat.type(), CV_8UC3);
    EXPECT_EQ(mat.size(), cv::Size(3, 2));
    EXPECT_EQ(mat.at<cv::Vec3b>(1, 2), cv::Vec3b(30, 20, 10));
    EXPECT_TRUE(BitmapToIplImage(QImage()).empty());
}

TEST(TemplateMatcher, FindsAFragmentWhereItWasCut) {
    MatchRect rect;
    ASSERT_TRUE(FindTemplate(noise(), noise().copy(100, 60, 50, 30), rect, 100, kMatchThreshold));
    EXPECT_EQ(rect, (MatchRect{100, 60, 149, 89}));
}

TEST(TemplateMatcher, TemplateOfTheSourceSizeAndOneWider) {
    const QImage source = form().copy(40, 40, 60, 30);
    MatchRect rect{7, 7, 7, 7};
    ASSERT_TRUE(FindTemplate(source, source, rect, 100, kMatchThreshold));
    EXPECT_EQ(rect, (MatchRect{0, 0, 59, 29}));
    MatchRect untouched{7, 7, 7, 7};
    EXPECT_FALSE(FindTemplate(source, form().copy(40, 40, 61, 30), untouched, 100, kMatchThreshold));
    EXPECT_EQ(untouched, (MatchRect{7, 7, 7, 7}));
}

TEST(TemplateMatcher, FlatTinyAndMissingTemplatesAreNotFound) {
    QImage flat(20, 20, QImage::Format_RGB32);
    flat.fill(Qt::white);
    MatchRect rect{1, 2, 3, 4};
    EXPECT_FALSE(FindTemplate(form(), flat, rect, 100, kMatchThreshold)); // OpenCV alone says 1.0 at (0, 0)
    // A deviation computed in floating point is a rounding step above 0 for this size.
    QImage wideFlat(309, 24, QImage::Format_RGB32);
    wideFlat.fill(Qt::white);
    EXPECT_TRUE(isFlatTemplate(BitmapToIplImage(wideFlat)));
    EXPECT_FALSE(FindTemplate(form(), wideFlat, rect, 100, kMatchThreshold));
    EXPECT_FALSE(FindTemplate(form(), form().copy(5, 5, 1, 1), rect, 100, kMatchThreshold));
    EXPECT_FALSE(FindTemplate(form(), QImage(), rect, 100, kMatchThreshold));
    EXPECT_FALSE(FindTemplate(QImage(), form(), rect, 100, kMatchThreshold));
    EXPECT_FALSE(FindTemplate(form(), form().copy(0, 0, 30, 30), rect, 0, kMatchThreshold));
    EXPECT_EQ(rect, (MatchRect{1, 2, 3, 4}));
}

TEST(TemplateMatcher, RepeatedFragmentIsReportedAtItsBestPlace) {
    QImage source = noise();
    const QImage piece = noise().copy(300, 200, 40, 24);
    // A second copy, slightly dimmed, scores below the original.
    QImage dimmed = piece;
    for (int y = 0; y < dimmed.height(); ++y) {
        for (int x = 0; x < dimmed.width(); x += 5) {
            dimmed.setPixel(x, y, qRgb(0, 0, 0));
        }
    }
    for (int y = 0; y < piece.height(); ++y) {
        for (int x = 0; x < piece.width(); ++x) {
            source.setPixel(20 + x, 250 + y, dimmed.pixel(x, y));
        }
    }
    MatchRect rect;
    ASSERT_TRUE(FindTemplate(source, piece, rect, 100, kMatchThreshold));
    EXPECT_EQ(rect, (MatchRect{300, 200, 339, 223}));
}

TEST(TemplateMatcher, ShrinksTheSourceAndScalesTheRectangleBack) {
    for (const int scale : {125, 150}) {
        const double s = scale / 100.0;
        const cv::Mat base = corpus::renderForm(5, 480, 320, 100);
        const cv::Mat big = corpus::renderForm(5, static_cast<int>(480 * s), static_cast<int>(320 * s), scale);
        MatchRect rect;
        const cv::Rect cut(120, 70, 90, 40);
        ASSERT_TRUE(FindTemplate(toImage(big), toImage(base(cut).clone()), rect, scale, kMatchThreshold)) << scale;
        // What the exhaustive search gives on the shrunk copy, multiplied and rounded.
        MatchRect shrunk;
        ASSERT_TRUE(MatchTemplateImage(ScaledSource(toImage(big), scale), base(cut).clone(), shrunk, kMatchThreshold));
        EXPECT_EQ(rect, scaleBack(shrunk, scale));
        EXPECT_EQ(rect.Left, roundHalfEven(shrunk.Left * s));
        EXPECT_NEAR(rect.Left, cut.x * s, 2 * s);
        EXPECT_NEAR(rect.Top, cut.y * s, 2 * s);
    }
}

// A program that does not scale shows its 100 % pixels on a display at 125, 150 or 200 %: a
// fragment cut at 100 % is found at the capture's own size, where it lies, both as a copy and
// with a few pixels changed (which the prepared search settles with its transform search).
TEST(TemplateMatcher, AProgramThatDoesNotScaleIsFoundAtEveryScale) {
    const QImage screen = toImage(corpus::renderForm(5, 480, 320, 100));
    const QRect cut(121, 71, 90, 40);
    QImage changed = screen.copy(cut);
    for (int x = 0; x < changed.width(); x += 9) {
        changed.setPixel(x, 20, qRgb(255, 0, 0));
    }
    for (const QImage& fragment : {screen.copy(cut), changed}) {
        for (const int scale : {125, 150, 200}) {
            MatchRect rect;
            ASSERT_TRUE(FindTemplate(screen, fragment, rect, scale, kMatchThreshold)) << scale;
            EXPECT_EQ(rect, (MatchRect{121, 71, 210, 110})) << scale;
            MatchRect prepared;
            ASSERT_TRUE(TemplateSearcher::fromCapture(screen, scale).find(fragment, prepared, kMatchThreshold))
                << scale;
            EXPECT_EQ(prepared, rect) << scale;
        }
    }
}

// Address fields on a 200 % screen whose text keeps hairline strokes (as fonts hinted for the
// display do): the field's frame and the letters are one pixel wide.
QImage hairlineForm() {
    cv::Mat form(700, 1200, CV_8UC3, cv::Scalar(240, 240, 240));
    const char* const addresses[] = {"Seoul Gangnam-gu Teheran-ro 12", "Busan Haeundae-gu Centum 7",
                                     "Incheon Namdong-gu 331", "Daegu Suseong-gu Dalgubeol 88"};
    for (int row = 0; row < 8; ++row) {
        const cv::Rect field(40, 40 + row * 80, 900, 38);
        cv::rectangle(form, field, cv::Scalar(255, 255, 255), cv::FILLED);
        cv::rectangle(form, field, cv::Scalar(120, 120, 120), 1);
        cv::putText(form, std::string(addresses[row % 4]) + "-" + std::to_string(row), cv::Point(52, field.y + 28),
                    cv::FONT_HERSHEY_SIMPLEX, 0.9, cv::Scalar(0, 0, 0), 1, cv::LINE_8);
    }
    return toImage(form);
}

// At 200 % a thin box (456 x 38) on odd pixels, shrunk to half its size across the other pixel
// phase than the capture's, loses its strokes and was never found again. It is stored at the
// capture's own size then, and at its 100 % size (what peers expect) where that is found again.
TEST(TemplateMatcher, AStoredFragmentIsFoundAgain) {
    const QImage screen = hairlineForm();
    struct Case {
        QRect box;
        QSize stored;
    };
    const Case cases[] = {
        {{41, 201, 456, 38}, {456, 38}},
        {{41, 200, 456, 38}, {456, 38}},
        {{40, 200, 456, 38}, {228, 19}},
        {{40, 120, 600, 120}, {300, 60}},
    };
    const QRect odd = cases[0].box;
    MatchRect shrunkFound;
    ASSERT_FALSE(FindTemplate(screen, ShrinkToFullScale(screen.copy(odd), 200), shrunkFound, 200, kMatchThreshold))
        << "the fixture shows a thin box that its half size does not find";
    const TemplateSearcher prepared = TemplateSearcher::fromCapture(screen, 200);
    for (const Case& c : cases) {
        const QImage stored = StoredFragment(screen, c.box, 200);
        EXPECT_EQ(stored.size(), c.stored) << c.box.x() << "," << c.box.y();
        MatchRect rect;
        ASSERT_TRUE(FindTemplate(screen, stored, rect, 200, kMatchThreshold)) << c.box.x() << "," << c.box.y();
        EXPECT_NEAR(rect.Left, c.box.left(), 1) << c.box.x() << "," << c.box.y();
        EXPECT_NEAR(rect.Top, c.box.top(), 1) << c.box.x() << "," << c.box.y();
        EXPECT_NEAR(rect.Right, c.box.right(), 1) << c.box.x() << "," << c.box.y();
        EXPECT_NEAR(rect.Bottom, c.box.bottom(), 1) << c.box.x() << "," << c.box.y();
        MatchRect again;
        ASSERT_TRUE(prepared.find(stored, again, kMatchThreshold)) << c.box.x() << "," << c.box.y();
        EXPECT_EQ(again, rect) << c.box.x() << "," << c.box.y();
    }
    EXPECT_EQ(StoredFragment(screen, QRect(40, 40, 60, 30), 100), screen.copy(40, 40, 60, 30));
    EXPECT_TRUE(StoredFragment(screen, QRect(), 200).isNull());
}

TEST(TemplateMatcher, TemplateFromAStream) {
    MatchRect rect;
    ASSERT_TRUE(FindTemplateInStream(noise(), encodeBmpFile(noise().copy(10, 30, 60, 40)), rect, 100, kMatchThreshold));
    EXPECT_EQ(rect, (MatchRect{10, 30, 69, 69}));
    EXPECT_FALSE(FindTemplateInStream(form(), QByteArray("BM garbage"), rect, 100, kMatchThreshold));
    EXPECT_FALSE(FindTemplateInStream(form(), QByteArray(), rect, 100, kMatchThreshold));
}

TEST(PictureFile, ChecksTheBmpBeforeDecoding) {
    const QByteArray good = encodeBmpFile(form().copy(0, 0, 9, 7));
    EXPECT_EQ(decodeBmpFile(good), form().copy(0, 0, 9, 7));
    const auto patched = [&](int at, char value) {
        QByteArray bytes = good;
        bytes[at] = value;
        return bytes;
    };
    const QByteArray bad[] = {
        {},
        good.left(good.size() - 1), // truncated rows
        good.left(20),              // truncated header
        patched(0, 'X'),            // no BM
        patched(14, '\x07'),        // unknown info header size
        patched(18, '\x00'),        // width 0
        patched(21, '\x7f'),        // absurd width
        patched(28, '\x05'),        // 5 bits per pixel
        patched(30, '\x02'),        // run-length coded
        patched(10, '\x01'),        // pixel data inside the headers
    };
    for (const QByteArray& bytes : bad) {
        EXPECT_THROW(decodeBmpFile(bytes), PictureError);
    }
}

TEST(TemplateSearcher, AgreesWithTheExhaustiveSearchOnGeneratedForms) {
    int checked = 0;
    for (const int scale : {100, 125}) {
        const corpus::Case c = corpus::makeCase(21 + scale, 640, 400, scale, 24);
        const TemplateSearcher searcher = TemplateSearcher::fromCapture(toImage(c.capture), scale);
        for (const auto& f : c.fragments) {
            const auto outcome = searcher.search(f.templ, kMatchThreshold);
            std::string why;
            EXPECT_TRUE(corpus::agreesWithExhaustive(searcher.source(), f.templ, kMatchThreshold, outcome.found,
                                                     outcome.rect.Left, outcome.rect.Top, &why))
                << "scale " << scale << ", " << f.kind << " " << f.templ.cols << "x" << f.templ.rows << ": " << why;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 48);
}

// The prepared transform search must give cv::matchTemplate's map (up to float rounding) and
// its best place, for template sizes that do and do not divide the capture.
TEST(SpectralMatcher, GivesTheExhaustiveScoreMap) {
    const cv::Mat capture = corpus::renderForm(9, 301, 203, 100);
    const SpectralMatcher matcher(capture);
    for (const cv::Rect cut : {cv::Rect(10, 30, 30, 20), cv::Rect(20, 90, 81, 43), cv::Rect(0, 0, 301, 203)}) {
        const cv::Mat templ = capture(cut).clone();
        cv::Mat expected;
        cv::matchTemplate(capture, templ, expected, cv::TM_CCOEFF_NORMED);
        const cv::Mat map = matcher.scores(templ);
        ASSERT_EQ(map.size(), expected.size()) << cut;
        // Windows without variance are where float rounding decides (OpenCV scores them 0 or
        // clamps); elsewhere the maps agree closely.
        cv::Mat diff;
        cv::absdiff(map, expected, diff);
        double worst = 0;
        cv::minMaxLoc(diff, nullptr, &worst, nullptr, nullptr, expected > 0.2F);
        EXPECT_LT(worst, 1e-3) << cut;
        const SpectralMatcher::Best best = matcher.best(templ);
        ASSERT_TRUE(best.valid);
        EXPECT_NEAR(best.score, 1.0, 1e-6);
        EXPECT_TRUE(corpus::agreesWithExhaustive(capture, templ, kMatchThreshold, true, best.at.x, best.at.y)) << cut;
    }
}

// The transform search's answer is the best place in double precision, also where float
// rounding is largest: near-copies of a widget and thin lines on plain areas.
TEST(SpectralMatcher, GivesTheBestPlaceInDoublePrecision) {
    cv::Mat capture = corpus::renderForm(4, 200, 140, 100);
    cv::line(capture, cv::Point(150, 100), cv::Point(150, 130), cv::Scalar(200, 200, 200));
    capture(cv::Rect(10, 60, 40, 20)).copyTo(capture(cv::Rect(120, 110, 40, 20)));
    capture.at<cv::Vec3b>(115, 130)[2] ^= 0x01;
    const SpectralMatcher matcher(capture);
    const auto exact = [&](const cv::Mat& templ, cv::Point at) {
        cv::Mat window;
        cv::Mat pattern;
        capture(cv::Rect(at, templ.size())).convertTo(window, CV_64FC3);
        templ.convertTo(pattern, CV_64FC3);
        const double sum2 = window.dot(window);
        window -= cv::mean(window);
        pattern -= cv::mean(pattern);
        const double deviation2 = window.dot(window);
        // A window whose deviation is within rounding of 0 scores 0, as in cv::matchTemplate.
        if (deviation2 <= std::min(0.5, 10.0 * FLT_EPSILON * sum2)) {
            return 0.0;
        }
        return window.dot(pattern) / std::sqrt(deviation2 * pattern.dot(pattern));
    };
    for (const cv::Rect cut : {cv::Rect(10, 60, 40, 20), cv::Rect(140, 98, 16, 12), cv::Rect(60, 30, 12, 8)}) {
        cv::Mat templ = capture(cut).clone();
        templ.at<cv::Vec3b>(templ.rows / 2, templ.cols / 2)[0] ^= 0x10;
        double top = -2;
        cv::Point first;
        for (int y = 0; y + templ.rows <= capture.rows; ++y) {
            for (int x = 0; x + templ.cols <= capture.cols; ++x) {
                const double score = exact(templ, {x, y});
                if (score > top + 1e-12) {
                    top = score;
                    first = {x, y};
                }
            }
        }
        const SpectralMatcher::Best best = matcher.best(templ);
        ASSERT_TRUE(best.valid) << cut;
        EXPECT_NEAR(best.score, top, 1e-9) << cut;
        EXPECT_NEAR(exact(templ, best.at), top, 1e-9) << cut << " answered " << best.at << ", best " << first;
    }
}

TEST(SpectralMatcher, RefusesWhatItCannotScore) {
    const cv::Mat capture = corpus::renderForm(9, 320, 80, 100);
    const SpectralMatcher matcher(capture);
    const cv::Mat flat(10, 10, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Mat wideFlat(24, 309, CV_8UC3, cv::Scalar(255, 255, 255));
    for (const cv::Mat& templ : {cv::Mat(), flat, wideFlat, cv::Mat(capture.rows + 1, 4, CV_8UC3, cv::Scalar(1, 2, 3)),
                                 cv::Mat(10, 10, CV_8UC1, cv::Scalar(0))}) {
        EXPECT_FALSE(matcher.best(templ).valid);
        EXPECT_TRUE(matcher.scores(templ).empty());
    }
    EXPECT_FALSE(SpectralMatcher(cv::Mat()).best(capture(cv::Rect(0, 0, 10, 10)).clone()).valid);
}

// Blank windows whose variance comes out a rounding step above 0 (309-pixel fields) must score 0
// as they do in cv::matchTemplate; otherwise transform rounding ranks them above the real place.
TEST(SpectralMatcher, BlankWindowsDoNotHideTheBestPlace) {
    for (const int width : {309, 310}) {
        const corpus::Case c = corpus::makeBlankHalfCase(width);
        const SpectralMatcher matcher(c.capture);
        const TemplateSearcher searcher(c.capture);
        std::vector<QImage> templates;
        for (const auto& f : c.fragments) {
            templates.push_back(toImage(f.templ));
        }
        const auto answers = searcher.findAll(templates, kMatchThreshold);
        // Every window in the blank half scores exactly 0, whatever the transform's rounding.
        const cv::Mat map = matcher.scores(c.fragments.front().templ);
        const cv::Mat blankHalf = map(cv::Range(540, map.rows), cv::Range::all());
        EXPECT_EQ(cv::countNonZero(blankHalf), 0) << width;
        // Every fragment is altered, so each answer comes from the transform search.
        for (size_t i = 0; i < c.fragments.size(); ++i) {
            const cv::Mat& templ = c.fragments[i].templ;
            ASSERT_TRUE(answers[i].has_value()) << width << " #" << i;
            std::string why;
            EXPECT_TRUE(corpus::agreesWithExhaustive(c.capture, templ, kMatchThreshold, true, answers[i]->Left,
                                                     answers[i]->Top, &why))
                << width << " #" << i << ": " << why;
        }
    }
}

// A fragment whose pixels occur unchanged is settled by the byte search; one altered by a single
// pixel value must still go through the correlation and land at the same place.
TEST(TemplateSearcher, ExactCopiesAndNearCopiesLandOnTheSamePlace) {
    const cv::Mat capture = BitmapToIplImage(noise());
    const TemplateSearcher searcher(capture);
    cv::Mat templ = capture(cv::Rect(211, 97, 40, 30)).clone();
    const auto copy = searcher.search(templ, kMatchThreshold);
    ASSERT_TRUE(copy.found);
    EXPECT_EQ(copy.rect, (MatchRect{211, 97, 250, 126}));
    EXPECT_FALSE(copy.exhaustive);
    templ.at<cv::Vec3b>(5, 5)[1] ^= 0x40;
    const auto near = searcher.search(templ, kMatchThreshold);
    ASSERT_TRUE(near.found);
    EXPECT_EQ(near.rect, copy.rect);
    EXPECT_LT(near.score, 1.0);
}

} // namespace
} // namespace pelmo
