/*
 * Checks that a TerminationSignals object turns a raised SIGINT or SIGTERM into exactly one
 * terminationRequested emission carrying that signal number, delivered through the Qt event loop.
 */
#include "app/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace zol::app {
namespace {

TEST(TerminationSignals, SigintAndSigtermArriveOnTheEventLoop) {
  TerminationSignals signals_;
  ASSERT_TRUE(signals_.installed());
  std::vector<int> received;
  QObject::connect(&signals_, &TerminationSignals::terminationRequested,
                   [&](int number) { received.push_back(number); });
  for (int number : {SIGINT, SIGTERM}) {
    received.clear();
    ASSERT_EQ(::raise(number), 0);
    const QDeadlineTimer deadline(5000);
    // Waits at most 5 s, in slices of up to 50 ms, for the emission to reach the lambda.
    while (received.empty() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_EQ(received, std::vector<int>{number});
  }
}

}  // namespace
}  // namespace zol::app
