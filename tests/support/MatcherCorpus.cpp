/*
 * Builds synthetic test material for a template matcher and judges its answers against an
 * exhaustive search. renderForm paints a seeded business form whose layout is fixed in 100 %
 * coordinates and scaled only when drawn, so one seed gives the same form at any scale. makeCase
 * cuts fragments of several kinds from the 100 % rendering and from a form of another seed, and
 * makeBlankHalfCase builds a grid of fields whose fragments differ only in a number.
 * compareWithExhaustive reruns OpenCV's full correlation map for one answer and tells real
 * disagreements from float rounding ties, and toImage converts pictures for Qt code.
 */
#include "MatcherCorpus.h"

#include "knowledge/TemplateMatcher.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace pelmo::corpus {
namespace {

// Draws in 100 % coordinates: every position and size is multiplied by `s` and rounded, and line
// widths never drop below one pixel, so the same calls lay out the same form at any scale.
struct Painter {
    cv::Mat& img;
    double s; // scale factor

    // Rounds to the nearest pixel, halves away from zero: at s = 1.25, 30 becomes 37.5 and then
    // 38.
    int px(double v) const { return static_cast<int>(std::lround(v * s)); }
    cv::Point pt(double x, double y) const { return {px(x), px(y)}; }
    // Fill first and border second, so the border stays visible on top of the fill.
    void box(double x, double y, double w, double h, cv::Scalar fill, cv::Scalar border) const {
        cv::rectangle(img, cv::Rect(pt(x, y), pt(x + w, y + h)), fill, cv::FILLED);
        cv::rectangle(img, cv::Rect(pt(x, y), pt(x + w, y + h)), border, std::max(1, px(1)));
    }
    void text(const std::string& t, double x, double y, double size, cv::Scalar colour) const {
        cv::putText(img, t, pt(x, y), cv::FONT_HERSHEY_SIMPLEX, size * s, colour, std::max(1, px(1)), cv::LINE_AA);
    }
};

// Exactly 16 entries; every index into it is taken modulo 16 or comes from pick(16), so changing
// the count means changing those places too.
const char* const kWords[] = {"Name",    "Account", "Amount",  "Date", "Branch", "Customer", "Code",    "Status",
                              "Remarks", "Total",   "Balance", "Rate", "Period", "Owner",    "Address", "Phone"};

} // namespace

// Every random draw comes from one generator in a fixed order, so the picture depends only on the
// seed and the 100 % size. baseW and baseH recover that size: 2400x1350 at 125 % gives 1920x1080,
// the same layout and draws as a 1920x1080 form at 100 %. Adding or reordering pick calls changes
// every later element.
cv::Mat renderForm(unsigned seed, int width, int height, int scalePercent) {
    std::mt19937 rng(seed);
    const double s = scalePercent / 100.0;
    const int baseW = static_cast<int>(std::lround(width / s));
    const int baseH = static_cast<int>(std::lround(height / s));
    // Only the blue channel varies with the seed, from 225 to 236.
    const cv::Scalar background(236 - static_cast<int>(rng() % 12), 238, 240);
    cv::Mat img(height, width, CV_8UC3, background);
    const Painter p{img, s};
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

    // Title bar and a menu row.
    p.box(0, 0, baseW, 28, cv::Scalar(120, 70, 30), cv::Scalar(100, 60, 20));
    p.text("Work program - form " + std::to_string(seed), 10, 19, 0.5, cv::Scalar(255, 255, 255));
    for (int i = 0; i < 8; ++i) {
        p.text(kWords[pick(16)], 10 + i * 90, 46, 0.42, cv::Scalar(30, 30, 30));
    }
    // Columns of labelled fields; some rows repeat exactly (same label, same empty field).
    int y = 70;
    int row = 0;
    // Field rows fill about the upper 55 % of the height; each column needs 320 base pixels and
    // columns are 330 apart.
    while (y + 30 < baseH * 0.55) {
        for (int col = 0; col * 330 + 320 < baseW; ++col) {
            const int x = 12 + col * 330;
            // Rows 2, 5, 8 and so on carry the identical "Amount:" label and an empty field, at y
            // = 70 + 34 × row, e.g. 138 and 240; makeCase's repeated fragments cut around these.
            const bool repeated = row % 3 == 2;
            const std::string label = repeated ? "Amount" : std::string(kWords[pick(16)]) + " " + std::to_string(row);
            p.text(label + ":", x, y + 17, 0.45, cv::Scalar(20, 20, 20));
            p.box(x + 110, y, 190, 24, cv::Scalar(255, 255, 255), cv::Scalar(150, 150, 150));
            // The short-circuit skips the draw for repeated rows; about two thirds of the other
            // fields get a six-digit number.
            if (!repeated && pick(3) != 0) {
                p.text(std::to_string(100000 + pick(900000)), x + 116, y + 17, 0.42, cv::Scalar(60, 40, 10));
            }
        }
        y += 34;
        ++row;
    }
    // Check boxes and a row of identical buttons.
    for (int i = 0; i * 160 + 150 < baseW; ++i) {
        p.box(12 + i * 160, y + 6, 14, 14, cv::Scalar(255, 255, 255), cv::Scalar(90, 90, 90));
        if (pick(2) != 0) {
            // Two segments form a check mark inside the 14x14 box; about half of the boxes get
            // one.
            cv::line(img, p.pt(14 + i * 160, y + 13), p.pt(19 + i * 160, y + 18), cv::Scalar(20, 20, 20),
                     std::max(1, p.px(2)));
            cv::line(img, p.pt(19 + i * 160, y + 18), p.pt(25 + i * 160, y + 8), cv::Scalar(20, 20, 20),
                     std::max(1, p.px(2)));
        }
        p.text(kWords[pick(16)], 32 + i * 160, y + 18, 0.42, cv::Scalar(20, 20, 20));
    }
    y += 36;
    for (int i = 0; i * 110 + 100 < baseW; ++i) {
        p.box(12 + i * 110, y, 96, 28, cv::Scalar(225, 225, 225), cv::Scalar(110, 110, 110));
        // Every fourth button reads Search; the rest are identical Save buttons.
        p.text(i % 4 == 3 ? "Search" : "Save", 30 + i * 110, y + 19, 0.45, cv::Scalar(10, 10, 10));
    }
    y += 42;
    // A table with a header, striped rows and numbers.
    const int columns = std::max(2, (baseW - 24) / 120);
    p.box(12, y, columns * 120, 24, cv::Scalar(200, 180, 160), cv::Scalar(120, 100, 80));
    for (int c = 0; c < columns; ++c) {
        // Header words come from the seed, not the generator, so they do not shift later draws.
        p.text(kWords[(c + seed) % 16], 18 + c * 120, y + 17, 0.42, cv::Scalar(0, 0, 0));
    }
    y += 24;
    for (int r = 0; y + 22 < baseH - 30; ++r, y += 22) {
        const cv::Scalar fill = r % 2 == 0 ? cv::Scalar(255, 255, 255) : cv::Scalar(246, 242, 238);
        p.box(12, y, columns * 120, 22, fill, cv::Scalar(210, 210, 210));
        for (int c = 0; c < columns; ++c) {
            if (pick(5) != 0) {
                p.text(std::to_string(pick(100000)), 18 + c * 120, y + 16, 0.4, cv::Scalar(40, 40, 40));
            }
        }
    }
    // Status bar.
    p.box(0, baseH - 24, baseW, 24, cv::Scalar(210, 210, 210), cv::Scalar(170, 170, 170));
    p.text("Ready", 8, baseH - 7, 0.4, cv::Scalar(30, 30, 30));
    return img;
}

// base is the capture itself at 100 %, otherwise a fresh 100 % rendering of the same seed, so
// fragments always have their unscaled size. other uses another seed at base's size: same style,
// different content. The fragment generator mixes in scalePercent, so one form at two scales gets
// different cut positions.
Case makeCase(unsigned seed, int width, int height, int scalePercent, int count) {
    Case out;
    out.scalePercent = scalePercent;
    out.capture = renderForm(seed, width, height, scalePercent);
    const double s = scalePercent / 100.0;
    const cv::Mat base = scalePercent == 100 ? out.capture
                                             : renderForm(seed, static_cast<int>(std::lround(width / s)),
                                                          static_cast<int>(std::lround(height / s)), 100);
    const cv::Mat other = renderForm(seed + 7919, base.cols, base.rows, 100);
    std::mt19937 rng(seed * 31 + static_cast<unsigned>(scalePercent));
    // Sizes cycle with i % 4; cutAt needs its source to be at least 400x300.
    const cv::Size sizes[] = {{30, 20}, {80, 40}, {150, 100}, {400, 300}};
    const auto cutAt = [&](const cv::Mat& from, cv::Size size) {
        // x is drawn from 0 to cols − width, so the cut always lies inside the picture.
        const int x = static_cast<int>(rng() % static_cast<unsigned>(from.cols - size.width + 1));
        const int y = static_cast<int>(rng() % static_cast<unsigned>(from.rows - size.height + 1));
        return from(cv::Rect(x, y, size.width, size.height)).clone();
    };
    for (int i = 0; i < count; ++i) {
        const cv::Size size = sizes[i % 4];
        Fragment f;
        // Kinds follow i % 20: of each 20 fragments, 11 are present, 2 repeated, 2 altered, 1
        // near-duplicate, 3 absent and 1 flat. With count below 20 the later kinds never appear.
        switch (i % 20) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
            f.kind = "present";
            f.templ = cutAt(base, size);
            break;
        case 11:
        case 12: {
            // The "Amount" rows and the "Save" buttons repeat; cut around one copy.
            f.kind = "repeated";
            // Picks field row 2 or 5 and column 0 or 1 in base coordinates, starting 2 pixels
            // before the label; clamp keeps the larger cuts inside the picture.
            const int rowY = static_cast<int>(70 + 34 * 2 + 34 * 3 * (rng() % 2));
            const int colX = static_cast<int>(12 + 330 * (rng() % 2));
            const int x = std::clamp(colX - 2, 0, base.cols - size.width);
            const int y = std::clamp(rowY - 2, 0, base.rows - size.height);
            f.templ = base(cv::Rect(x, y, size.width, size.height)).clone();
            break;
        }
        case 13:
        case 14: {
            // A copy with a small part repainted: scores high, but not 1, at its place.
            f.kind = "altered";
            f.templ = cutAt(base, size);
            // For 80x40 the patch covers 8x5 pixels at (26,13); for 30x20 it covers 3x2 at (10,6).
            const cv::Rect patch(size.width / 3, size.height / 3, std::max(2, size.width / 10),
                                 std::max(2, size.height / 8));
            cv::rectangle(f.templ, patch, cv::Scalar(30, 30, 200), cv::FILLED);
            break;
        }
        case 15:
            // Label text close to other labels of the form (same style, other words).
            f.kind = "near-duplicate";
            // Drawn at a fixed font size on a background close to the form's, not cut from any
            // picture.
            f.templ = cv::Mat(size, CV_8UC3, cv::Scalar(238, 238, 240));
            cv::putText(f.templ, std::string(kWords[rng() % 16]) + " 9", cv::Point(2, size.height / 2 + 5),
                        cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(20, 20, 20), 1, cv::LINE_AA);
            break;
        case 16:
        case 17:
        case 18:
            f.kind = "absent";
            f.templ = cutAt(other, size);
            break;
        default:
            f.kind = "flat";
            f.templ = cv::Mat(size, CV_8UC3, cv::Scalar(255, 255, 255));
            break;
        }
        out.fragments.push_back(std::move(f));
    }
    return out;
}

// Draws 72 fields, in 6 columns 320 pixels apart and 12 rows 44 apart, on a white 1920x1080
// capture; fieldWidth must be at most 312 so the last column's field fits. The 8 fragments are the
// fields at index 4, 13, … 67, redrawn with 51 added to the number: field 4 shows 100148 on the
// capture and 100199 in its fragment.
Case makeBlankHalfCase(int fieldWidth) {
    constexpr int kColumns = 6;
    constexpr int kRows = 12;
    constexpr int kFieldHeight = 24;
    const cv::Scalar white(255, 255, 255);
    const auto field = [&](const std::string& text) {
        cv::Mat f(kFieldHeight, fieldWidth, CV_8UC3, white);
        cv::rectangle(f, cv::Rect(0, 0, fieldWidth, kFieldHeight), cv::Scalar(122, 122, 122), 1);
        cv::putText(f, text, cv::Point(6, 17), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(30, 30, 30), 1, cv::LINE_AA);
        return f;
    };
    // Label, a second word and a number; the changed word is the number, with its last digits new.
    const auto text = [](int i, bool changed) {
        return std::string(kWords[i % 16]) + " " + kWords[(i * 7 + 3) % 16] + " " +
               std::to_string(100000 + i * 37 + (changed ? 51 : 0));
    };
    Case out;
    out.capture = cv::Mat(1080, 1920, CV_8UC3, white);
    const int stepX = 1920 / kColumns;
    for (int i = 0; i < kColumns * kRows; ++i) {
        const cv::Rect at((i % kColumns) * stepX + 8, (i / kColumns) * 44 + 10, fieldWidth, kFieldHeight);
        field(text(i, false)).copyTo(out.capture(at));
    }
    for (int i = 0; i < 8; ++i) {
        const int which = i * 9 + 4;
        out.fragments.push_back({"altered", field(text(which, true))});
    }
    return out;
}

// Expects 8-bit 3-channel BGR. Swaps each pixel to Qt's RGB order, with alpha set opaque by qRgb.
QImage toImage(const cv::Mat& bgr) {
    QImage image(bgr.cols, bgr.rows, QImage::Format_RGB32);
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x) {
            const auto p = bgr.at<cv::Vec3b>(y, x);
            image.setPixel(x, y, qRgb(p[2], p[1], p[0]));
        }
    }
    return image;
}

} // namespace pelmo::corpus

namespace pelmo::corpus {

namespace {

// The correlation coefficient of `templ` at `place` in double precision, over all three channels.
double exactScore(const cv::Mat& source, const cv::Mat& templ, cv::Point place) {
    // cv::mean gives a mean for each channel, and each is subtracted from its own channel; the dot
    // products then sum over all channels together, as TM_CCOEFF_NORMED does for colour images. A
    // constant window or template has zero norm and scores 0.
    cv::Mat window;
    cv::Mat pattern;
    source(cv::Rect(place, templ.size())).convertTo(window, CV_64FC3);
    templ.convertTo(pattern, CV_64FC3);
    window -= cv::mean(window);
    pattern -= cv::mean(pattern);
    const double norms = window.dot(window) * pattern.dot(pattern);
    return norms > 0 ? window.dot(pattern) / std::sqrt(norms) : 0.0;
}

} // namespace

// The exhaustive map is built only for a non-flat template that fits inside source. Otherwise
// expected stays false and best stays 0, so only a "not found" answer can agree. detail is written
// only for verdicts returned through say, never on a plain Same.
Agreement compareWithExhaustive(const cv::Mat& source, const cv::Mat& templ, double threshold, bool found, int left,
                                int top, std::string* detail) {
    constexpr double kTie = 1e-4;
    bool expected = false;
    double best = 0;
    cv::Point at;
    cv::Mat scores;
    const bool flat = isFlatTemplate(templ);
    if (!flat && templ.cols <= source.cols && templ.rows <= source.rows) {
        cv::matchTemplate(source, templ, scores, cv::TM_CCOEFF_NORMED);
        cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
        expected = best >= threshold;
    }
    const auto say = [&](Agreement verdict, const std::string& why) {
        if (detail != nullptr) {
            *detail = why + " (exhaustive best " + std::to_string(best) + " at " + std::to_string(at.x) + "," +
                      std::to_string(at.y) + "; answer " + (found ? "found" : "not found") + " at " +
                      std::to_string(left) + "," + std::to_string(top) + ")";
        }
        return verdict;
    };
    if (expected != found) {
        // A decision mismatch counts as a rounding tie only when the best window's
        // double-precision score lies within 1e-4 of the threshold, e.g. a float best of 0.899995
        // against a threshold of 0.9 with an exact score of 0.900002.
        if (!flat && std::abs(exactScore(source, templ, at) - threshold) <= kTie) {
            return say(Agreement::RoundingTie, "decision at the threshold differs by the map's rounding");
        }
        return say(Agreement::Differs, "decision differs");
    }
    if (!found) {
        return Agreement::Same;
    }
    // Reached only when found is true, and then expected is true as well, so the score map exists;
    // the answer's top-left corner must index into it.
    if (left < 0 || top < 0 || left >= scores.cols || top >= scores.rows) {
        return say(Agreement::Differs, "place outside the score map");
    }
    // An answer within 1e-4 of the map's maximum agrees, even if another window holds the maximum.
    if (scores.at<float>(top, left) >= best - kTie) {
        return Agreement::Same;
    }
    // The map's float rounding can part windows whose true scores are equal; the scores in double
    // precision tell such a case from a wrong place.
    const double here = exactScore(source, templ, {left, top});
    const double there = exactScore(source, templ, at);
    char scoresText[160];
    std::snprintf(scoresText, sizeof scoresText, "score %.7f; in double precision %.9f here, %.9f at the best",
                  scores.at<float>(top, left), here, there);
    if (here >= there - kTie) {
        return say(Agreement::RoundingTie, std::string("tied in double precision (") + scoresText + ")");
    }
    return say(Agreement::Differs, std::string("place not tied with the best (") + scoresText + ")");
}

// Counts rounding ties as agreement; only Differs fails.
bool agreesWithExhaustive(const cv::Mat& source, const cv::Mat& templ, double threshold, bool found, int left, int top,
                          std::string* detail) {
    return compareWithExhaustive(source, templ, threshold, found, left, top, detail) != Agreement::Differs;
}

} // namespace pelmo::corpus
