// The polite termination request of the system, turned into a Qt signal for the normal shutdown.
#include "app/TerminationSignal.h"

#include "RecordingEffects.h"

#include <gtest/gtest.h>

#include <csignal>

namespace pelmo::test {
namespace {

using namespace std::chrono_literals;

TEST(TerminationSignal, EachSignalBecomesOneRequestOnceTheEventLoopRuns) {
    const TerminationSignal termination;
    int requests = 0;
    QObject::connect(&termination, &TerminationSignal::requested, [&requests] { ++requests; });
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(std::raise(sig), 0); // the process survives: the signal is caught
    }
    EXPECT_EQ(requests, 0) << "reported before any event loop ran";
    EXPECT_TRUE(pumpUntil([&requests] { return requests == 3; }, 30s)) << requests;
}

} // namespace
} // namespace pelmo::test
