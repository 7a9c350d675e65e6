/*
 * Does the blocking work behind loading, scanning, uploading and downloading suites. A load
 * gathers the remote versions through list_versions_in_parallel, where ListingAnswers carries
 * results from the listing threads to the caller, and then looks at the folders on disk. The
 * catalog it builds is what the other operations later use to find asset ids and to tell remote
 * suites from local ones. Errors leave as exceptions, except that a scan reads
 * AssetDoesNotExistException as a suite that is only local.
 */
#include "suites/suite_operations.hpp"

#include "asset_manager/common/asset_type.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "base/path_utf8.hpp"
#include "config/constants.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qor::suites {
namespace {

namespace fs = std::filesystem;

// The answers of the listing threads, handed to the loading thread one by one.
class ListingAnswers {
 public:
  using Answer = std::pair<std::size_t, std::vector<assets::Version>>;

  explicit ListingAnswers(std::size_t count) : count_(count) {}

  // The next asset to list, or none when all are taken or a call has failed.
  std::optional<std::size_t> take_next() {
    // With three assets the calls hand out 0, 1, 2 and then none. A recorded failure ends each
    // listing loop at its next turn, while calls already under way run to their end.
    std::lock_guard lock(mutex_);
    if (failure_ || next_ >= count_) return std::nullopt;
    return next_++;
  }
  void answer(std::size_t index, std::vector<assets::Version> versions) {
    std::lock_guard lock(mutex_);
    answers_.emplace_back(index, std::move(versions));
    // Waking one thread is enough, as only the loading thread waits on changed_.
    changed_.notify_one();
  }
  void fail(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    // Later failures often follow from the first or add nothing to it, so the first one is kept
    // for the caller.
    if (!failure_) failure_ = error;
    changed_.notify_one();
  }
  // Each started thread must call this on its way out; otherwise the loading thread could wait
  // forever for an answer that no one will give.
  void thread_ended() {
    std::lock_guard lock(mutex_);
    ++ended_threads_;
    changed_.notify_one();
  }
  // The next answer; none once every thread has ended and no answer is left, or after a failure.
  std::optional<Answer> wait_answer(std::size_t threads) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || !answers_.empty() || ended_threads_ == threads; });
    // A failure wins over answers still queued. Without one, answers left behind by threads that
    // have ended are all handed out before none is returned.
    if (failure_ || answers_.empty()) return std::nullopt;
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }
  std::exception_ptr failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  const std::size_t count_;
  // Guards the counters, the queue and the failure; count_ is const and needs no lock.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t ended_threads_ = 0;
  std::deque<Answer> answers_;
  std::exception_ptr failure_;
};

}  // namespace

void list_versions_in_parallel(const std::vector<assets::Asset>& suites,
                               const std::function<std::vector<assets::Version>(const assets::Asset&)>& fetch,
                               const std::function<void(const assets::Asset&, std::vector<assets::Version>)>& on_answer,
                               std::size_t threads) {
  // The threads use this object and the parameters by reference, so they must all be joined before
  // the function returns.
  ListingAnswers answers(suites.size());
  const auto listing = [&] {
    while (const auto index = answers.take_next()) {
      try {
        // The fetch finishes before answer() takes the lock, so slow calls overlap and only the
        // queueing is serialised.
        answers.answer(*index, fetch(suites[*index]));
      } catch (...) {
        // An exception that left the thread's function would end the program, so it is carried to
        // the calling thread instead.
        answers.fail(std::current_exception());
      }
    }
    answers.thread_ended();
  };
  std::vector<std::thread> pool;
  // Twenty suites with a limit of 8 start 8 threads, three suites start 3. No suites start none,
  // and wait_answer(0) then returns at once.
  const std::size_t wanted = std::min(threads, suites.size());
  try {
    for (std::size_t i = 0; i < wanted; ++i) pool.emplace_back(listing);
  } catch (...) {
    // Threads already started must still be joined, as destroying a joinable std::thread ends the
    // program. The loop below waits on pool.size(), the number really started.
    answers.fail(std::current_exception());
  }
  std::exception_ptr failure;
  try {
    while (auto answer = answers.wait_answer(pool.size())) on_answer(suites[answer->first], std::move(answer->second));
  } catch (...) {
    // When on_answer throws, recording the error stops the listing threads from taking more
    // assets, and it is raised again after the join.
    answers.fail(std::current_exception());
  }
  for (auto& thread : pool) thread.join();
  if (const auto error = answers.failure()) std::rethrow_exception(error);
}

SuiteList load_suite_list(const assets::AssetManager& asset_manager, const fs::path& root_folder,
                          const std::string& space_id) {
  auto catalog = std::make_shared<SuiteCatalog>();
  const auto suites =
      asset_manager.list_assets(false, std::nullopt, std::string(assets::value_of(assets::AssetType::TVF_SUITE)),
                                assets::SuiteType::VAM, assets::Uuid(space_id), false);
  list_versions_in_parallel(
      suites,
      [&](const assets::Asset& suite) {
        // Thrown on a listing thread, so a single suite without an id fails the whole load.
        if (!suite.id) throw assets::ResponseDeserializationException("The suite " + suite.name + " has no id");
        return asset_manager.list_asset_versions(*suite.id);
      },
      [&](const assets::Asset& suite, std::vector<assets::Version> versions) {
        // Runs on the calling thread, so the catalog needs no lock.
        catalog->set_remote(suite.name, RemoteVersions(versions));
      });

  // Comes after the remote listing because a local version's name is worked out from the remote
  // versions. A root folder that cannot be opened throws and fails the load.
  for (const auto& entry : fs::directory_iterator(root_folder)) {
    std::error_code error;
    if (!entry.is_directory(error)) continue;
    const std::string name = path_utf8::to_utf8(entry.path().filename());
    if (!name.ends_with(".suite") || name == config::VAM_RUN_FOLDER) continue;
    const auto versions = catalog->remote(name);
    // A folder the server does not know gets an empty version name, which differs from no local
    // version: the suite is still on disk.
    catalog->set_local(name, versions
                                 ? local_version_name(*versions, asset_manager.get_current_version(name, root_folder))
                                 : std::string());
  }

  std::vector<Suite> rows;
  for (const auto& name : catalog->all_names()) {
    Suite row{name, catalog->local_version(name), std::nullopt};
    if (const auto versions = catalog->remote(name)) {
      // Without a latest version the field stays unset, and the row's state is then
      // MISSING_FROM_REMOTE.
      if (const auto* latest = versions->latest()) row.remote_version = *latest;
    }
    rows.push_back(std::move(row));
  }
  return {std::move(catalog), std::move(rows)};
}

bool exists_locally(const fs::path& root_folder, const std::string& suite_name) {
  const fs::path name = path_utf8::from_utf8(suite_name);
  // Joined to the root folder, an empty name or "." would mean the root itself, ".." its parent,
  // and an absolute path would replace it.
  if (suite_name.empty() || name.has_parent_path() || name.has_root_path() || name == "." || name == "..") return false;
  // What cannot be looked at counts as there: the tester is asked rather than overwritten.
  std::error_code error;
  // Links are not followed, so a dangling link counts as there. A failed lookup gives another type
  // than not_found.
  return fs::symlink_status(root_folder / name, error).type() != fs::file_type::not_found;
}

ScanResult scan_suite_changes(const assets::AssetManager& asset_manager, const fs::path& root_folder,
                              const SuiteCatalog& catalog, const std::optional<std::string>& suite_name) {
  ScanResult result{suite_name, SuiteState::REMOTE_ONLY, Folder()};
  const auto local_version = suite_name ? catalog.local_version(*suite_name) : std::nullopt;
  if (!local_version) return result;
  try {
    const auto report = asset_manager.report_changes(catalog.asset_id(*suite_name), root_folder);
    for (const auto& [kind, paths] : report) {
      for (const auto& path : paths) result.changes.add_path(path, kind);
    }
    const auto versions = catalog.remote(*suite_name);
    const auto* latest = versions ? versions->latest() : nullptr;
    // Versions are compared before changes: with local "1.0", latest "1.1" and two edited files
    // the state is LOCAL_OUT_OF_DATE, and both files are still listed.
    if (!latest || latest->name != *local_version) {
      result.state = SuiteState::LOCAL_OUT_OF_DATE;
    } else if (!result.changes.is_empty()) {
      result.state = SuiteState::REMOTE_OUT_OF_DATE;
    } else {
      result.state = SuiteState::UP_TO_DATE;
    }
  } catch (const assets::AssetDoesNotExistException&) {
    result.state = SuiteState::LOCAL_ONLY;
    // Drops whatever was gathered before the exception, so that the tree holds only the files
    // added below.
    result.changes = Folder();
    const auto suite_dir = root_folder / path_utf8::from_utf8(*suite_name);
    for (const auto& file : assets::tvf_suite_ignore_rules().get_noticed_files(suite_dir))
      result.changes.add_path(assets::get_local_path(file, suite_dir), "added");
  }
  return result;
}

assets::Version upload_suite_version(const assets::AssetManager& asset_manager, const fs::path& root_folder,
                                     const std::string& space_id, const SuiteCatalog& catalog,
                                     const std::string& suite_name, const std::string& version_name) {
  // The catalog decides, not a fresh question to the server. Publishing takes the root folder and
  // the asset id, while creating takes the suite's own folder and the space.
  if (catalog.is_remote(suite_name)) {
    return asset_manager.save_and_publish_new_asset_version(catalog.asset_id(suite_name), root_folder, version_name);
  }
  return asset_manager.create_asset(root_folder / path_utf8::from_utf8(suite_name), assets::tvf_suite_ignore_rules(),
                                    version_name, assets::asset_type_default(), std::nullopt, assets::Uuid(space_id));
}

std::pair<std::string, std::string> download_latest_version(const assets::AssetManager& asset_manager,
                                                            const fs::path& root_folder, const SuiteCatalog& catalog,
                                                            const std::string& suite_name, bool overwrite,
                                                            std::shared_ptr<assets::DownloadProgressReport> progress,
                                                            std::stop_token stop) {
  const auto version = asset_manager.download_asset(root_folder, {.asset_id = catalog.asset_id(suite_name),
                                                                  .version_name = std::nullopt,
                                                                  .overwrite = overwrite,
                                                                  .download_dependencies = true,
                                                                  .progress_report = std::move(progress),
                                                                  .stop = std::move(stop)});
  // The request leaves the version open, so the name comes from the answer; the catalog may be
  // older.
  return {suite_name, version.name};
}

}  // namespace qor::suites
