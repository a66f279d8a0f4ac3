#pragma once

#include "MatcherCorpus.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace pelmo::corpus {

/// Which programs a desktop shows: the work set (a Qt business form, a calculator, a terminal
/// and an editor with a ledger, a font selector, eyes) or another set that shares none of its
/// pictures (a graphics demo, a manual browser, a message box, a logo).
enum class ProgramSet { Work, Other };

/// One desktop to photograph: a private X server of `width` x `height`, the programs of `set`
/// laid out for that size and drawn at `scalePercent` (the Qt form and the terminal's font are
/// scaled; the Athena programs draw at one size whatever the scale, as old programs do).
/// `variant` changes some field texts, check marks and ledger lines while keeping every place.
struct Desktop {
    int width = 1920;
    int height = 1080;
    int scalePercent = 100;
    ProgramSet set = ProgramSet::Work;
    int variant = 0;
};

/// Starts Xvfb with the desktop's programs, waits until the screen stops changing (within a
/// generous deadline) and returns its picture as 3-channel BGR. Everything started is stopped
/// before it returns. Throws std::runtime_error when the server or a program cannot start or
/// the screen never settles.
cv::Mat photographDesktop(const Desktop& desktop);

/// The pictures a set of cases is cut from, photographed once: work desktops at 1920x1080 and
/// 2560x1440, the 1920x1080 one again with its variant, the same desktop at 125 % on
/// 2400x1350, and the other program set.
struct DesktopPictures {
    cv::Mat work1920;
    cv::Mat work1920Variant;
    cv::Mat work2560;
    cv::Mat work2560Variant;
    cv::Mat work125;
    cv::Mat other1920;

    static DesktopPictures photograph();
};

/// `count` fragments for a capture of real windows: exact cuts, cuts around repeated widgets,
/// cuts from the variant desktop (text changed) or with a painted patch, cuts from the other
/// program set, and flat patches, at sizes from 30x20 to 400x300, all at the size they have on
/// the 100 % picture `base`. The same seed gives the same fragments for the same pictures.
Case makeDesktopCase(const cv::Mat& capture, int scalePercent, const cv::Mat& base, const cv::Mat& variant,
                     const cv::Mat& other, unsigned seed, int count);

/// The three cases of the real-window corpus: 1920x1080, 2560x1440 and 125 % on 2400x1350,
/// `count` fragments each.
std::vector<Case> desktopCases(const DesktopPictures& pictures, int count);

} // namespace pelmo::corpus
