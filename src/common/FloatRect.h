#pragma once

namespace pelmo {

/// A rectangle as four 32-bit floats (Left, Top, Right, Bottom), in pixels of the captured picture.
struct FloatRect {
    float Left = 0.0F;
    float Top = 0.0F;
    float Right = 0.0F;
    float Bottom = 0.0F;

    bool operator==(const FloatRect&) const = default;
};

} // namespace pelmo
