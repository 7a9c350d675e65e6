#pragma once
// Checksums of many files at once on a few threads, the largest files first, so that one big
// file does not leave the other threads idle at the end.

#include "asset_manager/common/file_checksum.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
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

// Runs compute_checksum once for each job on up to `workers` threads (the calling one among
// them) and returns the outcomes in job order. With more than one worker, compute_checksum is
// called from several threads at once. Once a job has failed, the jobs after it in the list are
// no longer started, while those before it still are: the first failure in list order is then
// the one that computing them one after the other would have met.
std::vector<ChecksumOutcome> compute_checksums(const std::vector<ChecksumJob>& jobs,
                                               const ChecksumFunction& compute_checksum, unsigned workers);

}  // namespace qor::assets
