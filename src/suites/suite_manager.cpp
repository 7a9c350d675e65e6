/*
 * Runs each load, scan and transfer as a background job and brings its end back to the dialog. A
 * job's work gets its own copies of the root folder, the asset manager pointer and, except for a
 * load, the current catalog; its completion runs on the GUI thread, where it may use the dialog
 * and the members. Loads and scans draw tags from one counter, so an end whose tag is no longer
 * current is recognised and dropped. A successful transfer ends by starting a load, which swaps in
 * the catalog that the getters answer from.
 */
#include "suites/suite_manager.hpp"

#include "base/exception_chain.hpp"
#include "base/path_utf8.hpp"
#include "suites/suite_messages.hpp"
#include "suites/suite_operations.hpp"

namespace qor::suites {

SuiteManager::SuiteManager(std::shared_ptr<assets::AssetManager> asset_manager, std::string root_folder,
                           std::string space_id, SuiteDialog& manage_suites_dialog, std::unique_ptr<JobStarter> jobs)
    : asset_manager_(std::move(asset_manager)),
      root_folder_(path_utf8::from_utf8(root_folder)),
      space_id_(std::move(space_id)),
      manage_suites_dialog_(manage_suites_dialog),
      jobs_(std::move(jobs)) {
}

template <class Result>
void SuiteManager::start_background_job(std::function<Result()> work,
                                        std::function<void(std::optional<Result>, std::exception_ptr)> completion,
                                        std::function<bool()> is_current) {
  manage_suites_dialog_.busy();
  // The worker fills this slot and the finishing callback empties it. Both closures share
  // ownership, so neither depends on the other still being there.
  auto result = std::make_shared<std::optional<Result>>();
  // The work must not capture this, since a job may outlive the manager. Only the finishing
  // callback does, and JobStarter never runs that once the owner of the jobs is gone.
  jobs_->start(
      [work = std::move(work), result] { result->emplace(work()); },
      [this, result, completion = std::move(completion), is_current = std::move(is_current)](std::exception_ptr error) {
        if (is_current && !is_current()) return;
        // Comes before the completion because that may call load_suites, whose busy() this call
        // would otherwise undo at once.
        manage_suites_dialog_.not_busy();
        if (error) return completion(std::nullopt, error);
        // No error means that the work returned, so the slot holds a value and a completion may
        // dereference its result once it has checked the error.
        completion(std::move(*result), nullptr);
      });
}

void SuiteManager::load_suites() {
  // With last_request_ at 4, all three tags become 5, so a scan started as 4 no longer matches
  // current_scan_ and its end is dropped. The first tag is 1, which leaves 0 free to mean that no
  // load runs.
  const auto tag = ++last_request_;
  current_load_ = tag;
  // A scan asked for before describes a list that this load replaces.
  current_scan_ = tag;
  load_in_flight_ = tag;
  manage_suites_dialog_.suite_list_loading(true);
  start_background_job<SuiteList>(
      [vam = asset_manager_, root = root_folder_, space = space_id_] { return load_suite_list(*vam, root, space); },
      [this](std::optional<SuiteList> list, std::exception_ptr error) {
        // A replaced load never gets here, so one that ends late cannot clear the mark of a newer
        // load. After an error catalog_ stays as it was.
        load_in_flight_ = 0;
        manage_suites_dialog_.suite_list_loading(false);
        if (error) {
          return manage_suites_dialog_.set_suite_information(std::string(LOAD_FAILED) + exception_message(error),
                                                             Severity::ERROR);
        }
        // Swapped before the rows are shown, so a getter called while they are filled in already
        // answers from the new list. Jobs still running keep the old catalog alive through their
        // own pointer.
        catalog_ = std::move(list->catalog);
        manage_suites_dialog_.populate_suites(list->rows);
      },
      [this, tag] { return tag == current_load_; });
}

void SuiteManager::scan_suite(std::optional<std::string> suite_name) {
  if (loading()) return;
  const auto tag = ++last_request_;
  current_scan_ = tag;
  start_background_job<ScanResult>([vam = asset_manager_, root = root_folder_, catalog = catalog_,
                                    suite_name] { return scan_suite_changes(*vam, root, *catalog, suite_name); },
                                   [this](std::optional<ScanResult> scan, std::exception_ptr error) {
                                     if (error) {
                                       return manage_suites_dialog_.set_suite_information(
                                           std::string(SCAN_FAILED) + exception_message(error), Severity::ERROR);
                                     }
                                     manage_suites_dialog_.populate_deltas(scan->suite_name, scan->state,
                                                                           scan->changes);
                                   },
                                   [this, tag] { return tag == current_scan_; });
}

bool SuiteManager::exists_locally(const std::string& suite_name) const {
  return suites::exists_locally(root_folder_, suite_name);
}

void SuiteManager::upload_suite(std::string suite_name, std::string new_version_name) {
  if (loading()) return;
  auto progress = TransferProgress::upload(suite_name, new_version_name);
  manage_suites_dialog_.transfer_started(progress);
  // No is_current is passed, so the end is delivered even when scans were started meanwhile, and
  // the dialog gets the transfer_ended that matches transfer_started.
  start_background_job<assets::Version>(
      [vam = asset_manager_, root = root_folder_, space = space_id_, catalog = catalog_, suite_name, new_version_name] {
        return upload_suite_version(*vam, root, space, *catalog, suite_name, new_version_name);
      },
      [this, progress](std::optional<assets::Version>, std::exception_ptr error) {
        manage_suites_dialog_.transfer_ended(*progress);
        if (error) {
          return manage_suites_dialog_.set_suite_information(std::string(UPLOAD_FAILED) + exception_message(error),
                                                             Severity::ERROR);
        }
        manage_suites_dialog_.set_lasting_suite_information(std::string(UPLOADED), Severity::INFO);
        load_suites();
      });
}

void SuiteManager::download_suite(std::string suite_name, bool should_overwrite_local_changes) {
  if (loading()) return;
  auto progress = TransferProgress::download(suite_name, root_folder_);
  manage_suites_dialog_.transfer_started(progress);
  start_background_job<std::pair<std::string, std::string>>(
      [vam = asset_manager_, root = root_folder_, catalog = catalog_, suite_name, should_overwrite_local_changes,
       progress] {
        return download_latest_version(*vam, root, *catalog, suite_name, should_overwrite_local_changes, progress);
      },
      [this, progress](std::optional<std::pair<std::string, std::string>> downloaded, std::exception_ptr error) {
        manage_suites_dialog_.transfer_ended(*progress);
        if (error) {
          manage_suites_dialog_.set_suite_information(std::string(DOWNLOAD_FAILED) + exception_message(error),
                                                      Severity::ERROR);
          // No reload follows a failure, so the download is enabled again here for another try.
          return manage_suites_dialog_.enable_download();
        }
        const auto& [name, version] = *downloaded;
        manage_suites_dialog_.set_lasting_suite_information(downloaded_message(version, name), Severity::INFO);
        load_suites();
      });
}

std::vector<std::string> SuiteManager::get_existing_version_names(const std::string& suite_name) const {
  return existing_version_names(*catalog_, suite_name);
}

// Gives a copy, which stays valid when the next load replaces the catalog.
std::optional<assets::Version> SuiteManager::get_latest_version(const std::string& suite_name) const {
  const auto versions = catalog_->remote(suite_name);
  if (!versions || !versions->latest()) return std::nullopt;
  return *versions->latest();
}

std::string SuiteManager::suggest_version_name(const std::string& suite_name) const {
  return suggested_version_name(*catalog_, suite_name);
}

std::vector<std::string> SuiteManager::get_local_suite_names() const {
  return catalog_->local_names();
}

assets::Uuid SuiteManager::get_asset_id(const std::string& suite_name) const {
  return catalog_->asset_id(suite_name);
}

}  // namespace qor::suites
