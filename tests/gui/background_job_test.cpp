/*
 * Runs small functions through run_background_job and records what comes back to the callback: how
 * often, with what, and on which thread. Results arrive only while the GUI thread's event loop
 * turns, so the tests wait with QTest and then wait a little longer to catch a second, unwanted
 * call.
 */
#include "ui/background_job.hpp"

#include "support/log_capture.hpp"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace qor::ui {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  int calls = 0;
  std::optional<int> result;
  std::string error;
  std::thread::id thread;
};

// The callback refers to outcome, which therefore has to be declared before the owner widget and
// outlive the job's delivery.
JobCallback<int> record(Outcome& outcome) {
  return [&outcome](std::optional<int> result, std::exception_ptr error) {
    ++outcome.calls;
    outcome.result = result;
    outcome.thread = std::this_thread::get_id();
    if (error) outcome.error = exception_message(error);
  };
}

TEST(BackgroundJob, TheResultReachesTheCallbackOnTheGuiThreadAtAPoll) {
  QWidget owner;
  Outcome outcome;
  // Written on the worker thread and read only after the callback has run, by which time the
  // function has returned.
  std::thread::id worker;
  run_background_job(
      &owner, record(outcome),
      [&worker](int a, int b) {
        worker = std::this_thread::get_id();
        return a + b;
      },
      40, 2);
  EXPECT_EQ(outcome.calls, 0) << "the callback never runs before the first poll";
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.calls > 0; }, 5000));
  // Leaves time for further polls, so that a job still being polled after its delivery would show
  // as a second call.
  QTest::qWait(250);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.result, 42);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.thread, std::this_thread::get_id());
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(BackgroundJob, AFailureIsLoggedWithItsTraceAndHandedToTheCallbackOnce) {
  test::LogCapture log;
  QWidget owner;
  Outcome outcome;
  run_background_job(&owner, record(outcome), []() -> int { throw std::runtime_error("server unreachable"); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.calls > 0; }, 5000));
  QTest::qWait(250);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, "server unreachable");
  EXPECT_TRUE(log.contains("[ERROR] Background job failed\nruntime_error: server unreachable")) << log.text();
}

TEST(BackgroundJob, ACallbackThatFailsOnTheResultIsCalledAgainWithItsError) {
  test::LogCapture log;
  QWidget owner;
  std::vector<std::string> calls;
  // The callback throws both times. Its first error comes back to it as the error of a second
  // call; the error thrown there is not handed over again, so exactly two entries are expected.
  run_background_job(&owner, JobCallback<int>([&calls](std::optional<int> result, std::exception_ptr error) {
    if (result) {
      calls.push_back("result " + std::to_string(*result));
      throw std::logic_error("cannot show it");
    }
    calls.push_back("error " + exception_message(error));
    throw std::logic_error("cannot show the error either");
  }),
                     [] { return 7; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() >= 2; }, 5000));
  QTest::qWait(250);
  EXPECT_EQ(calls, (std::vector<std::string>{"result 7", "error cannot show it"}));
  EXPECT_TRUE(log.contains("Background job failed")) << log.text();
}

TEST(BackgroundJob, AJobWhoseWidgetIsGoneDropsItsResult) {
  Outcome outcome;
  // Holds the function back until the widget is destroyed, so the job is certain to outlive its
  // owner.
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  {
    QWidget owner;
    run_background_job(&owner, record(outcome), [&] {
      while (!release) std::this_thread::sleep_for(5ms);
      finished = true;
      return 1;
    });
    // Lets the loop turn while the job is still unfinished, before the owner goes.
    QTest::qWait(150);
  }
  release = true;
  // The function refers to locals of this test, so the test must not end before it has finished.
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 5000));
  QTest::qWait(300);
  EXPECT_EQ(outcome.calls, 0);
}

}  // namespace
}  // namespace qor::ui
