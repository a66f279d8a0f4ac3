#pragma once

namespace pelmo {

/// Nearest integer with halves going to the even neighbour (2.5 -> 2, 3.5 -> 4), the rounding
/// used for every coordinate in the system. Throws std::range_error for NaN or values outside int.
int roundHalfEven(double value);

} // namespace pelmo
