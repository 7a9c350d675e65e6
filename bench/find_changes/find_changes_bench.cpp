// Times Index::find_changes over a folder.
//
//   find_changes_bench make-index SUITE INDEX   writes an index of SUITE whose sizes match every file
//                                               and whose checksums match none, so each file is read
//   find_changes_bench run SUITE INDEX          compares SUITE with INDEX and prints
//                                               "seconds=<s> files=<n> modified=<n> ... rss_mb=<peak>"
//   find_changes_bench limit SUITE INDEX        prints the seconds that SHA-1 alone takes for the
//                                               bytes of INDEX from memory, on every worker thread
//   find_changes_bench read SUITE INDEX         prints the seconds that reading the files of INDEX
//                                               alone takes (the copies from the page cache, no
//                                               checksum), on every worker thread

#include "asset_manager/common/checksum_pool.hpp"
#include "asset_manager/common/records.hpp"
#include "asset_manager/common/tree_scan.hpp"
#include "asset_manager/common/working_copy.hpp"

#include <openssl/evp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qor::assets;

int make_index(const std::filesystem::path& suite, const std::filesystem::path& index_path) {
  Index index{"Bench.suite", "/assets/bench/versions/1", {}};
  for (const auto& file : scantree(suite)) {
    const auto local = get_local_path(file.path(), suite);
    index.entries.push_back({local, get_remote_path(local, index.version_url),
                             static_cast<std::int64_t>(file.file_size()), std::string(40, '0')});
  }
  std::ofstream(index_path, std::ios::binary) << write_record(index);
  return 0;
}

Index read_index(const std::filesystem::path& index_path) {
  std::ifstream in(index_path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return parse_record<Index>(text.str());
}

// Bytes per second that one core hashes with SHA-1 from memory: the best of a few rounds.
double sha1_bytes_per_second() {
  const std::vector<unsigned char> block(std::size_t{64} << 20, 0x5A);
  unsigned char digest[EVP_MAX_MD_SIZE];
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    EVP_Digest(block.data(), block.size(), digest, nullptr, EVP_sha1(), nullptr);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::max(best, static_cast<double>(block.size()) / elapsed.count());
  }
  return best;
}

int limit(const std::filesystem::path& index_path) {
  const auto index = read_index(index_path);
  double bytes = 0;
  for (const auto& entry : index.entries) bytes += static_cast<double>(entry.size);
  std::printf("%.3f\n", bytes / (sha1_bytes_per_second() * checksum_workers()));
  return 0;
}

// Reads each file through as the checksum does and returns its byte count as text.
std::string read_only(const std::filesystem::path& path) {
  std::size_t bytes = 0;
  read_blocks(path, [&](const char*, std::size_t size) { bytes += size; });
  return std::to_string(bytes);
}

int read(const std::filesystem::path& suite, const std::filesystem::path& index_path) {
  const auto index = read_index(index_path);
  std::vector<ChecksumJob> jobs;
  for (const auto& entry : index.entries) {
    jobs.push_back({suite / local_path_to_relative(*entry.local_path), static_cast<std::uintmax_t>(entry.size)});
  }
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    compute_checksums(jobs, read_only, checksum_workers());
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  std::printf("%.3f\n", best);
  return 0;
}

int run(const std::filesystem::path& suite, const std::filesystem::path& index_path) {
  const auto index = read_index(index_path);

  const auto start = std::chrono::steady_clock::now();
  const auto changes = index.find_changes(suite, IgnoreRules());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f files=%zu modified=%zu added=%zu deleted=%zu workers=%u rss_mb=%.1f\n", elapsed.count(),
              index.entries.size(), changes.modified.size(), changes.added.size(), changes.deleted.size(),
              checksum_workers(), static_cast<double>(usage.ru_maxrss) / 1024.0);
  return changes.modified.size() == index.entries.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: find_changes_bench make-index|run|limit|read SUITE INDEX\n";
    return 2;
  }
  try {
    const std::string mode = argv[1];
    if (mode == "make-index") return make_index(argv[2], argv[3]);
    if (mode == "run") return run(argv[2], argv[3]);
    if (mode == "limit") return limit(argv[3]);
    if (mode == "read") return read(argv[2], argv[3]);
  } catch (const std::exception& error) {
    std::cerr << "find_changes_bench: " << error.what() << "\n";
    return 1;
  }
  std::cerr << "unknown mode " << argv[1] << "\n";
  return 2;
}
