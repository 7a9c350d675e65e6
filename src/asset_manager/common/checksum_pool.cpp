#include "asset_manager/common/checksum_pool.hpp"

#include <algorithm>
#include <system_error>

namespace qor::assets {

namespace {

constexpr unsigned MAX_CHECKSUM_WORKERS = 8;

}  // namespace

unsigned checksum_workers() {
  return std::clamp(std::thread::hardware_concurrency(), 1U, MAX_CHECKSUM_WORKERS);
}

ChecksumPool::ChecksumPool(ChecksumFunction compute_checksum, unsigned workers)
    : compute_checksum_(std::move(compute_checksum)), max_helpers_(std::max(workers, 1U) - 1) {
}

void ChecksumPool::start_helpers() {
  // One job needs no helper (the calling thread takes it at the end), and a helper more than
  // jobs would only wait: a small folder starts no thread at all.
  while (helpers_.size() < max_helpers_ && helpers_.size() + 1 < slots_.size() && !helpers_failed_) {
    try {
      helpers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      helpers_failed_ = true;  // fewer threads than asked for still do every job
    }
  }
}

ChecksumPool::~ChecksumPool() {
  {
    const std::lock_guard lock(mutex_);
    if (!listed_) queued_.clear();  // not finished: nobody waits for the rest
    listed_ = true;
  }
  added_.notify_all();
  helpers_.clear();  // joins
}

std::size_t ChecksumPool::add(ChecksumJob job) {
  std::size_t number = 0;
  {
    const std::lock_guard lock(mutex_);
    number = slots_.size();
    slots_.push_back({std::move(job), {}});
    queued_.push_back(number);
  }
  added_.notify_one();
  start_helpers();
  return number;
}

void ChecksumPool::add_all(const std::vector<ChecksumJob>& jobs) {
  {
    const std::lock_guard lock(mutex_);
    for (const auto& job : jobs) {
      slots_.push_back({job, {}});
      queued_.push_back(slots_.size() - 1);
    }
    sort_queue();
  }
  added_.notify_all();
  start_helpers();
}

void ChecksumPool::sort_queue() {
  // Largest first; equal sizes keep list order.
  std::stable_sort(queued_.begin(), queued_.end(),
                   [&](std::size_t a, std::size_t b) { return slots_[a].job.size > slots_[b].job.size; });
}

std::vector<ChecksumOutcome> ChecksumPool::finish() {
  {
    const std::lock_guard lock(mutex_);
    sort_queue();
    listed_ = true;
  }
  added_.notify_all();
  work();
  helpers_.clear();  // joins
  std::vector<ChecksumOutcome> outcomes;
  outcomes.reserve(slots_.size());
  for (auto& slot : slots_) outcomes.push_back(std::move(slot.outcome));
  return outcomes;
}

std::optional<std::size_t> ChecksumPool::next_job(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    added_.wait(lock, [&] { return listed_ || !queued_.empty(); });
    if (queued_.empty()) return std::nullopt;
    const std::size_t number = queued_.front();
    queued_.pop_front();
    if (number < first_failed_) return number;
  }
}

void ChecksumPool::work() {
  std::unique_lock lock(mutex_);
  while (const auto number = next_job(lock)) {
    // The slot keeps its address, and only this thread touches it until the pool finishes.
    Slot& slot = slots_[*number];
    lock.unlock();
    try {
      slot.outcome.checksum = compute_checksum_(slot.job.path);
    } catch (...) {
      slot.outcome.failure = std::current_exception();
    }
    lock.lock();
    if (slot.outcome.failure) first_failed_ = std::min(first_failed_, *number);
  }
}

std::vector<ChecksumOutcome> compute_checksums(const std::vector<ChecksumJob>& jobs,
                                               const ChecksumFunction& compute_checksum, unsigned workers) {
  ChecksumPool pool(compute_checksum, workers);
  pool.add_all(jobs);
  return pool.finish();
}

}  // namespace qor::assets
