#pragma once

#include "X11TestDisplay.h"

namespace pelmo::test {

/// The DPI this run of a test is made at: PELMO_TEST_XFT_DPI, 96 when it is not set.
int testDpi();

/// The private display of the run, once runOnScaledDisplay has started it.
X11TestDisplay*& testDisplay();

/// Runs the tests inside a QApplication on a private display whose Xft.dpi is testDpi(). The DPI
/// is read once, when the application connects, so each DPI needs a run (and a display) of its own.
int runOnScaledDisplay(int argc, char** argv, int width = X11TestDisplay::kWidth, int height = X11TestDisplay::kHeight);

} // namespace pelmo::test
