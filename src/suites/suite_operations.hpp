#pragma once
// The work of the suite manager's operations, run on its worker threads: each takes what it
// needs explicitly and touches nothing but the catalog, the asset store and the suite folders.

#include "asset_manager/client/asset_manager.hpp"
#include "suites/suite_catalog.hpp"
#include "suites/suite_records.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace qor::suites {

// The most version listings in flight at once while loading.
inline constexpr std::size_t VERSION_LISTING_THREADS = 8;

// Calls fetch for every asset on at most `threads` threads and hands each answer to on_answer on
// the calling thread as it arrives, in any order. The first failure stops further calls; it is
// raised once the calls in flight have finished (their answers are dropped).
void list_versions_in_parallel(const std::vector<assets::Asset>& suites,
                               const std::function<std::vector<assets::Version>(const assets::Asset&)>& fetch,
                               const std::function<void(const assets::Asset&, std::vector<assets::Version>)>& on_answer,
                               std::size_t threads = VERSION_LISTING_THREADS);

// What a load found: a new catalog, and the rows of the suite list sorted without regard to case.
struct SuiteList {
  std::shared_ptr<const SuiteCatalog> catalog;
  std::vector<Suite> rows;
};

// Builds a new catalog from the server's suites of the space and the root folder's ".suite" folders.
SuiteList load_suite_list(const assets::AssetManager& asset_manager, const std::filesystem::path& root_folder,
                          const std::string& space_id);

// Whether anything by the suite's name lies in the root folder, asked of the disk itself (the
// catalog may be older). A name that is no single folder name is never local.
bool exists_locally(const std::filesystem::path& root_folder, const std::string& suite_name);

struct ScanResult {
  std::optional<std::string> suite_name;
  SuiteState state;
  Folder changes;
};

// The suite's changed files and state; a suite the server does not know lists every file the
// suite ignore rules notice as added.
ScanResult scan_suite_changes(const assets::AssetManager& asset_manager, const std::filesystem::path& root_folder,
                              const SuiteCatalog& catalog, const std::optional<std::string>& suite_name);

// A new published version of a remote suite, or the first version of a new asset.
assets::Version upload_suite_version(const assets::AssetManager& asset_manager,
                                     const std::filesystem::path& root_folder, const std::string& space_id,
                                     const SuiteCatalog& catalog, const std::string& suite_name,
                                     const std::string& version_name);

// Downloads the latest version (with its helper suites); returns (suite name, version name). A
// stop request cancels it (AssetManagerException "Download cancelled"): files being received are
// left as partial files beside their places, for the next download to go on from.
std::pair<std::string, std::string> download_latest_version(const assets::AssetManager& asset_manager,
                                                            const std::filesystem::path& root_folder,
                                                            const SuiteCatalog& catalog, const std::string& suite_name,
                                                            bool overwrite,
                                                            std::shared_ptr<assets::DownloadProgressReport> progress,
                                                            std::stop_token stop = {});

}  // namespace qor::suites
