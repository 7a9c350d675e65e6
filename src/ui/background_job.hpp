#pragma once
// Work that must not block the window (server calls, disk scans) runs on a thread of its own;
// its outcome comes back to the GUI thread, where a timer of the owning widget polls for it every
// 100 ms and hands it to the callback as (result, no error) or (no result, error).
//
// The job's thread does not keep the program alive. When the owning widget is destroyed before
// the job ends, the polling ends with it and the outcome is dropped: a callback never runs for a
// widget that is gone.

#include "base/exception_chain.hpp"
#include "base/log.hpp"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace qor::ui {

inline constexpr std::chrono::milliseconds BACKGROUND_JOB_POLL{100};

// The outcome handed to a job's callback: a result, or the error that ended the job.
template <class Result>
using JobCallback = std::function<void(std::optional<Result> result, std::exception_ptr error)>;

// One run of fn on a thread of its own; the outcome waits in a one-item queue.
template <class Result>
class BackgroundJob {
 public:
  explicit BackgroundJob(std::function<Result()> fn) : state_(std::make_shared<State>()) { state_->fn = std::move(fn); }

  // Runs run() on a new thread that does not keep the program alive.
  void start() {
    std::thread([state = state_] { run(*state); }).detach();
  }

  // The outcome without waiting: none while the job runs, the result when it returned; the
  // error it raised is raised again here.
  std::optional<Result> get_result() {
    std::lock_guard lock(state_->mutex);
    if (!state_->outcome) return std::nullopt;
    if (auto* error = std::get_if<std::exception_ptr>(&*state_->outcome)) std::rethrow_exception(*error);
    return std::get<Result>(*state_->outcome);
  }

 private:
  struct State {
    std::function<Result()> fn;
    std::mutex mutex;
    std::optional<std::variant<Result, std::exception_ptr>> outcome;
  };

  static void run(State& state) {
    std::variant<Result, std::exception_ptr> outcome;
    try {
      outcome.template emplace<Result>(state.fn());
    } catch (...) {
      outcome.template emplace<std::exception_ptr>(std::current_exception());
    }
    // The work's captures go with the thread, not with the widget that polls.
    state.fn = nullptr;
    std::lock_guard lock(state.mutex);
    state.outcome = std::move(outcome);
  }

  std::shared_ptr<State> state_;
};

namespace detail {

void report_failed_job(std::exception_ptr error);

template <class Result>
void poll(QPointer<QObject> widget, BackgroundJob<Result> job, JobCallback<Result> callback) {
  std::optional<Result> result;
  std::exception_ptr error;
  try {
    result = job.get_result();
    if (!result) {
      QTimer::singleShot(BACKGROUND_JOB_POLL, widget.data(),
                         [widget, job, callback]() mutable { poll(widget, std::move(job), std::move(callback)); });
      return;
    }
    callback(std::move(result), nullptr);
    return;
  } catch (...) {
    error = std::current_exception();
  }
  report_failed_job(error);
  try {
    callback(std::nullopt, error);
  } catch (...) {
    std::cerr << "Exception in the error callback of a background job: " << exception_message(std::current_exception())
              << std::endl;
  }
}

}  // namespace detail

// Runs fn(args...) on a new thread and later calls callback on the GUI thread, from a timer of
// widget: callback(result, nullptr) when fn returned, callback(nullopt, error) when fn raised or
// when callback itself raised on the result (after "Background job failed" and the trace are
// logged). The first poll comes 100 ms after the start.
template <class Fn, class... Args>
void run_background_job(QObject* widget, JobCallback<std::invoke_result_t<Fn, Args...>> callback, Fn fn, Args... args) {
  using Result = std::invoke_result_t<Fn, Args...>;
  static_assert(!std::is_void_v<Result>, "a background job hands back a value (true when it has nothing else)");
  BackgroundJob<Result> job([fn = std::move(fn), arguments = std::make_tuple(std::move(args)...)]() mutable {
    return std::apply(fn, arguments);
  });
  QPointer<QObject> owner(widget);
  QTimer::singleShot(BACKGROUND_JOB_POLL, widget, [owner, job, callback = std::move(callback)]() mutable {
    detail::poll(owner, std::move(job), std::move(callback));
  });
  job.start();
}

}  // namespace qor::ui
