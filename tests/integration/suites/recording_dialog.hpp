#pragma once
// The suite manager's dialog for tests without widgets: it records what the manager tells it.
// Its jobs run at once on the calling thread (InlineJobs), or on threads of their own with their
// ends run when the test says (ThreadedJobs).

#include "suites/suite_manager.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qor::test {

struct Deltas {
  std::optional<std::string> suite_name;
  suites::SuiteState state;
  suites::Folder folder;
};

class RecordingDialog final : public suites::SuiteDialog {
 public:
  void busy() override { events.push_back("busy"); }
  void not_busy() override { events.push_back("not_busy"); }
  void set_suite_information(const std::string& message, std::optional<suites::Severity> severity) override {
    events.push_back("information " + severity_text(severity) + ": " + message);
  }
  void set_lasting_suite_information(const std::string& message, suites::Severity severity) override {
    events.push_back("lasting information " + severity_text(severity) + ": " + message);
  }
  // Kept apart from the events, which tell what the tester sees happen.
  void suite_list_loading(bool loading) override {
    list_loading = loading;
    if (loading) ++loads_started;
  }
  void populate_suites(const std::vector<suites::Suite>& list) override {
    events.push_back("populate_suites");
    suites = list;
  }
  void populate_deltas(const std::optional<std::string>& suite_name, suites::SuiteState state,
                       const suites::Folder& folder) override {
    events.push_back("populate_deltas");
    deltas = Deltas{suite_name, state, folder};
  }
  void enable_download() override { events.push_back("enable_download"); }
  void transfer_started(std::shared_ptr<const suites::TransferProgress> progress) override {
    events.push_back("transfer_started");
    transfer = std::move(progress);
  }
  void transfer_ended(const suites::TransferProgress&) override { events.push_back("transfer_ended"); }

  // The events since the last call.
  std::vector<std::string> take_events() { return std::exchange(events, {}); }

  std::vector<std::string> events;
  bool list_loading = false;
  int loads_started = 0;
  std::vector<suites::Suite> suites;
  std::optional<Deltas> deltas;
  std::shared_ptr<const suites::TransferProgress> transfer;

 private:
  static std::string severity_text(std::optional<suites::Severity> severity) {
    return severity ? std::string(suites::value_of(*severity)) : "none";
  }
};

// Runs the work at once and then its end, as if the poll had come.
class InlineJobs final : public suites::JobStarter {
 public:
  void start(std::function<void()> work, std::function<void(std::exception_ptr)> finished) override {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    finished(error);
  }
};

// Runs each job on a thread of its own, as the window does, and its end on the test's thread
// when the test asks for it (in the order the jobs ended), as the window's poll would.
class ThreadedJobs final : public suites::JobStarter {
 public:
  ~ThreadedJobs() override {
    for (auto& thread : threads_) thread.join();
  }

  void start(std::function<void()> work, std::function<void(std::exception_ptr)> finished) override {
    threads_.emplace_back([this, work = std::move(work), finished = std::move(finished)] {
      std::exception_ptr error;
      try {
        work();
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        ended_.push_back([finished, error] { finished(error); });
      }
      changed_.notify_all();
    });
  }

  // Waits until a job has ended and runs its end; false when none ends within the limit.
  bool run_next_end(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::function<void()> end;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, limit, [&] { return !ended_.empty(); })) return false;
      end = std::move(ended_.front());
      ended_.pop_front();
    }
    end();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> ended_;
  std::vector<std::thread> threads_;
};

}  // namespace qor::test
