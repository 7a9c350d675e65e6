// Times the upload archive of a suite folder: every file the rules notice, gzip-compressed tar.
//
//   upload_archive_bench SUITE    writes SUITE/.vam/<name>.tar.gz and prints
//                                 "seconds=<s> files=<n> bytes=<archive size> rss_mb=<peak>"

#include "asset_manager/client/working_copy_metadata.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: upload_archive_bench SUITE\n";
    return 2;
  }
  using namespace qor::assets;
  const std::filesystem::path suite = argv[1];
  const IgnoreRules rules;
  try {
    const auto start = std::chrono::steady_clock::now();
    const auto files = rules.get_noticed_files(suite).size();
    ensure_vam_dir(suite);
    const auto tar = create_tar(suite, rules);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds=%.3f files=%zu bytes=%ju rss_mb=%.1f\n", elapsed.count(), files,
                static_cast<std::uintmax_t>(std::filesystem::file_size(tar)),
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::filesystem::remove(tar);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "upload_archive_bench: " << error.what() << "\n";
    return 1;
  }
}
