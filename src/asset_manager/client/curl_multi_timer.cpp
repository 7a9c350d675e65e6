#include "asset_manager/client/curl_multi_timer.hpp"

#include <boost/asio/post.hpp>

namespace qor::assets {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct CurlMultiTimer::State {
  State(asio::io_context& loop, std::function<void()> on_due) : timer(loop), on_due(std::move(on_due)) {}

  asio::steady_timer timer;
  std::function<void()> on_due;
  std::optional<Clock::time_point> due;    // curl's time, when one is set
  std::optional<Clock::time_point> armed;  // when the asio timer's wait ends, if it waits
  std::uint64_t generation = 0;            // of the wait under way; older ones are stale
  bool due_now = false;                    // curl asked for a call at once
  bool posted = false;                     // a call at once is queued on the loop
};

CurlMultiTimer::CurlMultiTimer(asio::io_context& loop, std::function<void()> on_due)
    : state_(std::make_shared<State>(loop, std::move(on_due))) {
}

void CurlMultiTimer::set(long timeout_ms) {
  State& state = *state_;
  state.due_now = timeout_ms == 0;
  state.due.reset();
  if (timeout_ms < 0) return;
  if (timeout_ms == 0) {
    if (state.posted) return;
    state.posted = true;
    asio::post(state.timer.get_executor(), [weak = std::weak_ptr<State>(state_)] {
      const auto locked = weak.lock();
      if (!locked) return;
      locked->posted = false;
      if (!locked->due_now) return;
      locked->due_now = false;
      locked->on_due();
    });
    return;
  }
  state.due = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!state.armed || *state.armed > *state.due) arm(state_, *state.due);
}

void CurlMultiTimer::cancel() {
  State& state = *state_;
  state.due_now = false;
  state.due.reset();
  if (!state.armed) return;
  state.armed.reset();
  ++state.generation;
  state.timer.cancel();
}

void CurlMultiTimer::arm(const std::shared_ptr<State>& state, Clock::time_point when) {
  state->armed = when;
  const std::uint64_t generation = ++state->generation;
  state->timer.expires_at(when);
  state->timer.async_wait([weak = std::weak_ptr<State>(state), generation](const boost::system::error_code&) {
    if (const auto locked = weak.lock()) on_wait_end(locked, generation);
  });
}

void CurlMultiTimer::on_wait_end(const std::shared_ptr<State>& state, std::uint64_t generation) {
  // A wait that was moved or cancelled has a newer generation (an expired one may still arrive
  // here without an error, after its replacement was set).
  if (generation != state->generation) return;
  state->armed.reset();
  if (!state->due) return;
  if (*state->due > Clock::now()) {
    arm(state, *state->due);  // curl moved its time later while this wait ran
    return;
  }
  state->due.reset();
  state->on_due();
}

}  // namespace qor::assets
