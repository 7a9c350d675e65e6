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

// Runs a loop until `limit` and records when the timer's calls came, from the start.
struct TimerRun {
  boost::asio::io_context loop;
  Clock::time_point start = Clock::now();
  std::vector<Clock::duration> calls;
  CurlMultiTimer timer{loop, [this] { calls.push_back(Clock::now() - start); }};

  void run_for(Clock::duration limit) {
    boost::asio::steady_timer stop(loop, limit);
    stop.async_wait([this](const auto&) { loop.stop(); });
    loop.run();
  }
};

TEST(CurlMultiTimer, ATimeMovedLaterIsKeptAndCalledOnce) {
  TimerRun run;
  run.timer.set(10);
  run.timer.set(150);  // curl replaced its time: the earlier one no longer counts
  run.run_for(400ms);
  ASSERT_EQ(run.calls.size(), 1U);
  EXPECT_GE(run.calls[0], 150ms);
}

TEST(CurlMultiTimer, ATimeMovedEarlierIsCalledAtTheEarlierTime) {
  TimerRun run;
  run.timer.set(5000);
  run.timer.set(10);
  run.run_for(300ms);  // well before the first time
  ASSERT_EQ(run.calls.size(), 1U);
  EXPECT_GE(run.calls[0], 10ms);
}

TEST(CurlMultiTimer, NowIsOneCallHoweverOftenItIsAskedBeforeTheLoopRuns) {
  TimerRun run;
  run.timer.set(0);
  run.timer.set(0);
  run.timer.set(0);
  run.run_for(50ms);
  EXPECT_EQ(run.calls.size(), 1U);
}

TEST(CurlMultiTimer, NoTimeOrACancelLeavesNothingToCall) {
  for (const auto& clear : std::vector<std::function<void(CurlMultiTimer&)>>{
           [](CurlMultiTimer& timer) { timer.set(-1); }, [](CurlMultiTimer& timer) { timer.cancel(); }}) {
    TimerRun run;
    run.timer.set(0);
    run.timer.set(20);
    clear(run.timer);
    run.run_for(150ms);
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
  boost::asio::steady_timer stop(loop, 1s);
  stop.async_wait([&](const auto&) { loop.stop(); });
  loop.run();
  EXPECT_EQ(calls, 5);
}

TEST(CurlMultiTimer, NothingIsCalledOnceTheTimerIsGone) {
  boost::asio::io_context loop;
  int calls = 0;
  auto timer = std::make_unique<CurlMultiTimer>(loop, [&] { ++calls; });
  timer->set(0);
  timer->set(5);
  timer.reset();
  boost::asio::steady_timer stop(loop, 100ms);
  stop.async_wait([&](const auto&) { loop.stop(); });
  loop.run();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace qor::assets
