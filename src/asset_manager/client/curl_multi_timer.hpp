#pragma once
// The one timer a curl multi handle asks for, kept on an asio loop.
//
// curl moves its timer after nearly every step of a transfer, most often to "now" or to a time
// later than the one already set. Every move of an asio timer resets the loop's kernel timer,
// one system call each, which costs more than the small transfers themselves. So "now" is a
// posted call, and the asio timer is only ever moved earlier: a wait that ends before curl's
// time simply waits again.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qor::assets {

class CurlMultiTimer {
 public:
  // `on_due` runs on the loop's thread when curl's time has come.
  CurlMultiTimer(boost::asio::io_context& loop, std::function<void()> on_due);
  CurlMultiTimer(const CurlMultiTimer&) = delete;
  CurlMultiTimer& operator=(const CurlMultiTimer&) = delete;

  // What curl's timer function received: below zero no timer, zero at once, else milliseconds.
  // Replaces the time set before.
  void set(long timeout_ms);

  // No call of `on_due` until the next set().
  void cancel();

 private:
  struct State;
  static void arm(const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point when);
  static void on_wait_end(const std::shared_ptr<State>& state, std::uint64_t generation);

  // Pending handlers hold it weakly: once the timer is gone, they do nothing.
  std::shared_ptr<State> state_;
};

}  // namespace qor::assets
