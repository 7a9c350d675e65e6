#pragma once
// Checksums of many files at once on a few threads. Work starts while the files are still being
// listed; once the list is complete, the rest go largest first, so that one big file does not
// leave the other threads idle at the end.

#include "asset_manager/common/file_checksum.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qor::assets {

struct ChecksumJob {
  std::filesystem::path path;
  std::uintmax_t size = 0;  // decides the order in which the jobs are started
};

// The checksum of a job, or the failure of computing it. A job that comes after a failed one in
// the job list may be left undone, with neither.
struct ChecksumOutcome {
  std::optional<std::string> checksum;
  std::exception_ptr failure;
};

// The number of threads that checksum a working copy: one per core, at most 8 (more readers do
// not make one disk faster).
unsigned checksum_workers();

// Runs compute_checksum once for each job added, on up to `workers` threads: while jobs are
// being added, on the helper threads only, in the order added; from finish() on, on the calling
// thread too, largest first. Helpers start as jobs come (none for a single job). With more than
// one worker, compute_checksum is called from several threads at once. Once a job has failed,
// the jobs after it in the list are no longer started, while those before it still are: the
// first failure in list order is then the one that computing them one after the other would
// have met.
class ChecksumPool {
 public:
  ChecksumPool(ChecksumFunction compute_checksum, unsigned workers);
  // Without finish(), jobs not yet started are dropped; those under way are waited for.
  ~ChecksumPool();
  ChecksumPool(const ChecksumPool&) = delete;
  ChecksumPool& operator=(const ChecksumPool&) = delete;

  // Not after finish(). Returns the job's place among the outcomes.
  std::size_t add(ChecksumJob job);
  // Several jobs at once, which start largest first.
  void add_all(const std::vector<ChecksumJob>& jobs);

  // Works through the jobs left with the helpers and returns the outcomes in the order added.
  std::vector<ChecksumOutcome> finish();

 private:
  struct Slot {
    ChecksumJob job;
    ChecksumOutcome outcome;
  };

  void work();
  // The number of the next slot to start, or none once there is none left; waits for one while
  // jobs are being added. Called with mutex_ held.
  std::optional<std::size_t> next_job(std::unique_lock<std::mutex>& lock);
  void sort_queue();  // with mutex_ held
  void start_helpers();

  const ChecksumFunction compute_checksum_;
  std::mutex mutex_;
  std::condition_variable added_;
  // In the order added; a deque keeps their addresses. Only the owner's thread adds, so it reads
  // the size without the lock.
  std::deque<Slot> slots_;
  std::deque<std::size_t> queued_;  // slot numbers not yet started
  std::size_t first_failed_ = SIZE_MAX;
  bool listed_ = false;  // every job is in: the queue is sorted and nothing more comes
  // The helpers: touched by the owner's thread only.
  const unsigned max_helpers_;
  bool helpers_failed_ = false;
  std::vector<std::jthread> helpers_;
};

// All jobs at once: the outcomes in job order.
std::vector<ChecksumOutcome> compute_checksums(const std::vector<ChecksumJob>& jobs,
                                               const ChecksumFunction& compute_checksum, unsigned workers);

}  // namespace qor::assets
