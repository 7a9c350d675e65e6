#include "asset_manager/client/curl_multi_timer.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <vector>

namespace qor::assets {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the loop until `limit`.
void run_for(boost::asio::io_context& loop, Clock::duration limit) {
  boost::asio::steady_timer stop(loop, limit);
  stop.async_wait([&](const auto&) { loop.stop(); });
  loop.run();
}

// A timer on a loop of its own that records when its calls came, from the start.
struct TimerRun {
  boost::asio::io_context loop;
  Clock::time_point start = Clock::now();
  std::vector<Clock::duration> calls;
  CurlMultiTimer timer{loop, [this] { calls.push_back(Clock::now() - start); }};
};

// curl replaces its time with each call: the last one counts, whether later or earlier.
TEST(CurlMultiTimer, TheLastTimeSetIsCalledOnceAtThatTime) {
  struct Case {
    long first_ms;
    long last_ms;
    Clock::duration run;  // well before the first time when the last is earlier
  };
  for (const Case& each : {Case{10, 150, 400ms}, Case{5000, 10, 300ms}}) {
    TimerRun run;
    run.timer.set(each.first_ms);
    run.timer.set(each.last_ms);
    run_for(run.loop, each.run);
    ASSERT_EQ(run.calls.size(), 1U) << each.first_ms << " then " << each.last_ms;
    EXPECT_GE(run.calls[0], std::chrono::milliseconds(each.last_ms)) << each.first_ms << " then " << each.last_ms;
  }
}

TEST(CurlMultiTimer, NowIsOneCallHoweverOftenItIsAskedBeforeTheLoopRuns) {
  TimerRun run;
  run.timer.set(0);
  run.timer.set(0);
  run.timer.set(0);
  run_for(run.loop, 50ms);
  EXPECT_EQ(run.calls.size(), 1U);
}

TEST(CurlMultiTimer, NoTimeOrACancelLeavesNothingToCall) {
  for (const auto& clear : std::vector<std::function<void(CurlMultiTimer&)>>{
           [](CurlMultiTimer& timer) { timer.set(-1); }, [](CurlMultiTimer& timer) { timer.cancel(); }}) {
    TimerRun run;
    run.timer.set(0);
    run.timer.set(20);
    clear(run.timer);
    run_for(run.loop, 150ms);
    EXPECT_TRUE(run.calls.empty());
  }
}

TEST(CurlMultiTimer, ACallMaySetTheNextTime) {
  boost::asio::io_context loop;
  int calls = 0;
  std::unique_ptr<CurlMultiTimer> timer;
  timer = std::make_unique<CurlMultiTimer>(loop, [&] {
    // As curl does from inside its step: the next time, then at once, then later.
    if (++calls < 5) timer->set(calls % 2 == 0 ? 0 : 5);
  });
  timer->set(1);
  run_for(loop, 1s);
  EXPECT_EQ(calls, 5);
}

TEST(CurlMultiTimer, NothingIsCalledOnceTheTimerIsGone) {
  boost::asio::io_context loop;
  int calls = 0;
  auto timer = std::make_unique<CurlMultiTimer>(loop, [&] { ++calls; });
  timer->set(0);
  timer->set(5);
  timer.reset();
  run_for(loop, 100ms);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace qor::assets
