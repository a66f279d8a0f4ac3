/*
 * Picks the earliest next attempt from time points the caller reports; each call to ended counts
 * one more failure, after resetting the count when the connection lasted `stable`.
 */
#include "protocol/ReconnectPacing.h"

#include <algorithm>

namespace pelmo {

void ReconnectPacing::attemptStarted(Clock::time_point now) { m_lastAttempt = now; }

void ReconnectPacing::connected(Clock::time_point now) { m_connectedAt = now; }

ReconnectPacing::Clock::time_point ReconnectPacing::ended(Clock::time_point now) {
    const bool lived = m_connectedAt.has_value();
    if (lived && now - *m_connectedAt >= m_rhythm.stable) {
        m_failures = 0;
    }
    m_connectedAt.reset();
    if (lived && m_failures == 0) {
        m_failures = 1;
        return now;
    }
    // base, base, 2 base, 4 base, ... after the first failure, never more than the ceiling.
    const int doublings = std::clamp(m_failures - 1, 0, 16);
    // With base 5 s and ceiling 60 s, failure counts 1 to 5 give gaps of 5, 10, 20, 40 and 60 s;
    // the clamp keeps the shift bounded.
    const auto gap = std::min<std::chrono::milliseconds>(m_rhythm.base * (1LL << doublings), m_rhythm.ceiling);
    ++m_failures;
    return std::max(now, m_lastAttempt + gap);
}

} // namespace pelmo
