#pragma once
// The suite manager's dialog for tests without widgets: it records what the manager tells it,
// and runs each job at once on the calling thread.

#include "ui/suite_manager.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

struct Deltas {
  std::optional<std::string> suite_name;
  ui::SuiteState state;
  ui::Folder folder;
};

class RecordingDialog final : public ui::SuiteDialog {
 public:
  void busy() override { events.push_back("busy"); }
  void not_busy() override { events.push_back("not_busy"); }
  void set_suite_information(const std::string& message, std::optional<ui::Severity> severity) override {
    events.push_back("information " + severity_text(severity) + ": " + message);
  }
  void set_lasting_suite_information(const std::string& message, ui::Severity severity) override {
    events.push_back("lasting information " + severity_text(severity) + ": " + message);
  }
  void populate_suites(const std::vector<ui::Suite>& list) override {
    events.push_back("populate_suites");
    suites = list;
  }
  void populate_deltas(const std::optional<std::string>& suite_name, ui::SuiteState state,
                       const ui::Folder& folder) override {
    events.push_back("populate_deltas");
    deltas = Deltas{suite_name, state, folder};
  }
  void enable_download() override { events.push_back("enable_download"); }
  void transfer_started(std::shared_ptr<const ui::TransferProgress> progress) override {
    events.push_back("transfer_started");
    transfer = std::move(progress);
  }
  void transfer_ended(const ui::TransferProgress&) override { events.push_back("transfer_ended"); }

  // The events since the last call.
  std::vector<std::string> take_events() { return std::exchange(events, {}); }

  std::vector<std::string> events;
  std::vector<ui::Suite> suites;
  std::optional<Deltas> deltas;
  std::shared_ptr<const ui::TransferProgress> transfer;

 private:
  static std::string severity_text(std::optional<ui::Severity> severity) {
    return severity ? std::string(ui::value_of(*severity)) : "none";
  }
};

// Runs the work at once and then its end, as if the poll had come.
class InlineJobs final : public ui::JobStarter {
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

}  // namespace qor::test
