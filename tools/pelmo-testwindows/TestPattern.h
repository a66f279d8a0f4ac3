#pragma once

#include <cstdint>

// The picture pelmo-testwindows paints into a window opened with the "pattern" option, so that a
// test can check a screen copy pixel by pixel. Neighbouring pixels always differ, so a copy that
// is shifted by one pixel or mirrored does not match.
namespace pelmo::testwindows {

/// 0xRRGGBB of the pixel at (x, y) inside the window's client area.
constexpr std::uint32_t patternPixel(int x, int y) {
    const auto r = static_cast<std::uint32_t>((x * 3 + y) & 0xFF);
    const auto g = static_cast<std::uint32_t>((y * 5 + 7) & 0xFF);
    const auto b = static_cast<std::uint32_t>((x ^ y) & 0xFF);
    return r << 16 | g << 8 | b;
}

} // namespace pelmo::testwindows
