#pragma once
// The logic behind the manage-suites dialog, for one suite root folder and one space: it lists
// the space's suites with their local and remote versions, scans a suite for local changes,
// uploads a suite as a new asset or a new version and downloads the latest version. Every server
// operation runs as a background job while the dialog shows itself busy; results and errors come
// back to the dialog on the GUI thread.
//
// Each scan and load answers the request that started it: a result that a newer request has
// replaced is dropped. While a load runs, the list it will replace starts no scan or transfer.
//
// Free of Qt: the dialog is reached through SuiteDialog and jobs are started through JobStarter,
// so the logic can be driven without widgets.

#include "asset_manager/client/asset_manager.hpp"
#include "suites/suite_catalog.hpp"
#include "suites/suite_records.hpp"
#include "suites/transfer_progress.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qor::suites {

// What the suite manager needs of its dialog. Every call comes on the GUI thread.
class SuiteDialog {
 public:
  virtual ~SuiteDialog() = default;
  virtual void busy() = 0;
  virtual void not_busy() = 0;
  // The information line; no severity shows no icon.
  virtual void set_suite_information(const std::string& message, std::optional<Severity> severity) = 0;
  // A success message that stays through the busy states of the reload that follows it and of the
  // scans that reload sets off, until the tester selects a suite or another message replaces it.
  virtual void set_lasting_suite_information(const std::string& message, Severity severity) = 0;
  // A load of the list has started (true) or ended (false): meanwhile the list shown is about to
  // be replaced, and the dialog keeps the tester from acting on it.
  virtual void suite_list_loading(bool loading) = 0;
  virtual void populate_suites(const std::vector<Suite>& suites) = 0;
  virtual void populate_deltas(const std::optional<std::string>& suite_name, SuiteState state,
                               const Folder& folder) = 0;
  virtual void enable_download() = 0;
  // A download or upload has started; the dialog shows its progress until transfer_ended.
  virtual void transfer_started(std::shared_ptr<const TransferProgress> progress) = 0;
  virtual void transfer_ended(const TransferProgress& progress) = 0;
};

// Starts a job's work on a thread of its own; `finished` later runs on the GUI thread with the
// error the work raised, or null. When the owner of the jobs is gone, `finished` never runs.
class JobStarter {
 public:
  virtual ~JobStarter() = default;
  virtual void start(std::function<void()> work, std::function<void(std::exception_ptr error)> finished) = 0;
};

class SuiteManager {
 public:
  SuiteManager(std::shared_ptr<assets::AssetManager> asset_manager, std::string root_folder, std::string space_id,
               SuiteDialog& manage_suites_dialog, std::unique_ptr<JobStarter> jobs);

  // Background operations. A scan, upload or download asked for while a load runs is ignored.
  void load_suites();
  void scan_suite(std::optional<std::string> suite_name);
  void upload_suite(std::string suite_name, std::string new_version_name);
  void download_suite(std::string suite_name, bool should_overwrite_local_changes);

  // Whether a load of the list is under way.
  bool loading() const { return load_in_flight_ != 0; }
  // Whether the suite is on disk in the root folder, asked of the disk itself.
  bool exists_locally(const std::string& suite_name) const;

  // Immediate answers from the last load.
  std::vector<std::string> get_existing_version_names(const std::string& suite_name) const;
  std::optional<assets::Version> get_latest_version(const std::string& suite_name) const;
  std::string suggest_version_name(const std::string& suite_name) const;
  std::vector<std::string> get_local_suite_names() const;
  assets::Uuid get_asset_id(const std::string& suite_name) const;

 private:
  // busy(), then work on a worker thread, then not_busy() and completion on the GUI thread.
  // When is_current says no at the end, the job's end is dropped whole: a newer request's job
  // has made or will make the dialog not busy and show its own result.
  template <class Result>
  void start_background_job(std::function<Result()> work,
                            std::function<void(std::optional<Result>, std::exception_ptr)> completion,
                            std::function<bool()> is_current = {});

  const std::shared_ptr<assets::AssetManager> asset_manager_;
  const std::filesystem::path root_folder_;
  const std::string space_id_;
  SuiteDialog& manage_suites_dialog_;
  std::unique_ptr<JobStarter> jobs_;
  // The last load's catalog, replaced whole by the next load. Each job takes the one current
  // when it starts; a job may outlive the manager when the dialog closes while it runs.
  std::shared_ptr<const SuiteCatalog> catalog_ = std::make_shared<SuiteCatalog>();
  // Tags of the newest requests; a load also makes every scan before it out of date.
  std::uint64_t last_request_ = 0;
  std::uint64_t current_load_ = 0;
  std::uint64_t current_scan_ = 0;
  std::uint64_t load_in_flight_ = 0;  // the current load's tag while it runs, else 0
};

}  // namespace qor::suites
