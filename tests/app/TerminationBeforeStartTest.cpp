// Termination requests that arrive before the application object exists, as they do while the
// client starts: they wait and reach the first event loop. The test brings its own main, since
// every other test main makes the application object first.
#include "app/TerminationSignal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>

namespace pelmo::test {
namespace {

TEST(TerminationBeforeStart, RequestsFromBeforeTheApplicationReachItsFirstEventLoop) {
    // One request already pending when the process starts, from a launcher that blocked it.
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &hangup, nullptr), 0);
    ASSERT_EQ(std::raise(SIGHUP), 0);

    TerminationSignal termination;
    ASSERT_EQ(std::raise(SIGTERM), 0); // the process survives: caught before the application exists

    int argc = 1;
    char name[] = "termination-before-start";
    char* argv[] = {name, nullptr};
    const QCoreApplication app(argc, argv);
    int requests = 0;
    QObject::connect(&termination, &TerminationSignal::requested, [&requests] { ++requests; });
    termination.startReporting();
    EXPECT_EQ(requests, 0) << "reported before any event loop ran";
    const QDeadlineTimer deadline(30000);
    while (requests < 2 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    EXPECT_EQ(requests, 2);
}

} // namespace
} // namespace pelmo::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
