#include "asset_manager/common/checksum_pool.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>
#include <system_error>
#include <thread>

namespace qor::assets {

namespace {

constexpr unsigned MAX_CHECKSUM_WORKERS = 8;

// Job indices, largest file first; equal sizes keep list order.
std::vector<std::size_t> largest_first(const std::vector<ChecksumJob>& jobs) {
  std::vector<std::size_t> order(jobs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return jobs[a].size > jobs[b].size; });
  return order;
}

}  // namespace

unsigned checksum_workers() {
  return std::clamp(std::thread::hardware_concurrency(), 1U, MAX_CHECKSUM_WORKERS);
}

std::vector<ChecksumOutcome> compute_checksums(const std::vector<ChecksumJob>& jobs,
                                               const ChecksumFunction& compute_checksum, unsigned workers) {
  std::vector<ChecksumOutcome> outcomes(jobs.size());
  const std::vector<std::size_t> order = largest_first(jobs);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failed{std::numeric_limits<std::size_t>::max()};

  const auto work = [&] {
    for (std::size_t k = next++; k < order.size(); k = next++) {
      const std::size_t job = order[k];
      if (job > first_failed.load()) continue;
      try {
        outcomes[job].checksum = compute_checksum(jobs[job].path);
      } catch (...) {
        outcomes[job].failure = std::current_exception();
        std::size_t seen = first_failed.load();
        while (job < seen && !first_failed.compare_exchange_weak(seen, job)) {
        }
      }
    }
  };

  std::vector<std::jthread> helpers;
  const std::size_t wanted = std::min<std::size_t>(std::max(workers, 1U), jobs.size());
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for still do every job
    }
  }
  work();
  helpers.clear();  // joins
  return outcomes;
}

}  // namespace qor::assets
