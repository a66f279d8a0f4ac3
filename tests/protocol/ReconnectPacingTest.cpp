#include "protocol/ReconnectPacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmo {
namespace {

using namespace std::chrono_literals;
using Clock = ReconnectPacing::Clock;

// One connection attempt: when it starts (seconds from the start), how long the connection it
// made stayed up (negative: the attempt failed), and when the pacing allows the next one.
struct Attempt {
    double at;
    double upFor;
    double nextAt;
};

struct Case {
    const char* name;
    std::vector<Attempt> attempts;
};

class ReconnectPacingTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReconnectPacingTest, NextAttemptTimes) {
    ReconnectPacing pacing({5s, 60s, 60s});
    const Clock::time_point zero{};
    const auto at = [&](double seconds) {
        return zero + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    for (const Attempt& a : GetParam().attempts) {
        pacing.attemptStarted(at(a.at));
        double endedAt = a.at;
        if (a.upFor >= 0) {
            pacing.connected(at(a.at));
            endedAt += a.upFor;
        }
        const std::chrono::duration<double> next = pacing.ended(at(endedAt)) - zero;
        EXPECT_DOUBLE_EQ(next.count(), a.nextAt) << "attempt at " << a.at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rhythms, ReconnectPacingTest,
    ::testing::Values(
        // A server that accepts and closes: once at once, then 5, 10, 20, 40, 60, 60 s apart.
        Case{"AcceptAndClose",
             {{0, 0, 0}, {0, 0, 5}, {5, 0, 15}, {15, 0, 35}, {35, 0, 75}, {75, 0, 135}, {135, 0, 195}}},
        // A server that is down: every attempt fails, 5 s apart at first, then further apart.
        Case{"Refused", {{0, -1, 5}, {5, -1, 10}, {10, -1, 20}, {20, -1, 40}, {40, -1, 80}, {80, -1, 140}}},
        // A connection that lived a minute and more: its loss is followed at once, and failures
        // after that start the rhythm again from 5 s.
        Case{"StableThenLost", {{0, 0, 0}, {0, 0, 5}, {5, 3600, 3605}, {3605, -1, 3610}, {3610, -1, 3620}}},
        // The gap counts from the start of the previous attempt: a connection that lived 3 s waits
        // only the rest.
        Case{"ShortLife", {{0, 30, 30}, {30, 3, 35}, {35, 12, 47}}},
        Case{"SlowFailures", {{0, -1, 5}, {5, -1, 10}, {10, -1, 20}, {25, -1, 45}}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace
} // namespace pelmo
