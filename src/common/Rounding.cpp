#include "common/Rounding.h"

#include <climits>
#include <cmath>
#include <stdexcept>

namespace pelmo {

int roundHalfEven(double value) {
    // nearbyint follows the current rounding mode, which the program never changes from
    // round-to-nearest-even.
    const double rounded = std::nearbyint(value);
    if (!(rounded >= INT_MIN && rounded <= INT_MAX)) {
        throw std::range_error("coordinate out of range");
    }
    return static_cast<int>(rounded);
}

} // namespace pelmo
