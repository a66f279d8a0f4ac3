#pragma once

#include <chrono>
#include <optional>

namespace pelmo {

/// When the next connection attempt may start. The first reconnection after a connection that
/// lived is immediate. After that, attempts start at least `base` apart, the gap doubling while
/// failures go on, up to `ceiling`. A connection that stays up for `stable` ends the run of
/// failures, so its loss is again followed by an immediate reconnection.
///
/// A plain value: the caller gives every time point, so the rhythm is the same on any clock.
class ReconnectPacing {
public:
    using Clock = std::chrono::steady_clock;
    struct Rhythm {
        std::chrono::milliseconds base{5000};
        std::chrono::milliseconds ceiling{60000};
        std::chrono::milliseconds stable{60000};
    };

    explicit ReconnectPacing(Rhythm rhythm) : m_rhythm(rhythm) {}

    void attemptStarted(Clock::time_point now);
    void connected(Clock::time_point now);
    /// The attempt failed or the connection ended: the earliest time of the next attempt
    /// (`now` when it may start at once).
    Clock::time_point ended(Clock::time_point now);

private:
    Rhythm m_rhythm;
    Clock::time_point m_lastAttempt{};
    std::optional<Clock::time_point> m_connectedAt;
    int m_failures = 0; ///< connections lost or attempts failed since the link was last stable
};

} // namespace pelmo
