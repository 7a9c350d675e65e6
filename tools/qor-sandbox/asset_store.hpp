#pragma once
// The sandbox's versioned asset store: assets with spaces and types, immutable versions whose
// indexes point at the version that last stored each file, locks with the lock holder's
// unpublished version, dependencies between versions, and the archive flag. Everything lives
// below one folder and survives restarts:
//
//   ROOT/assets/ASSET_ID/asset.json                        the asset, its versions, its lock
//   ROOT/assets/ASSET_ID/versions/VERSION_ID/index.json    the version's index
//   ROOT/assets/ASSET_ID/versions/VERSION_ID/files/PATH    the files this version stored
//   ROOT/tmp/                                              uploads being unpacked
//
// A version's URL is "/ASSET_ID/VERSION_ID"; its files are served below "/assets" + the URL +
// "/files/". Failures are thrown as AssetProblem. One lock guards the whole store.

#include "asset_manager/common/records.hpp"
#include "asset_seed.hpp"
#include "http_types.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qor::sandbox {

struct StoredVersion {
  std::string id;
  std::string name;
  assets::DateTime created;
  std::string user;
  bool published = true;
  std::vector<std::pair<std::string, std::string>> dependencies;  // (asset id, version id), in order
};

struct StoredLock {
  std::string user;
  assets::DateTime created;
  assets::DateTime last_accessed;
  assets::DateTime expires;
};

struct StoredAsset {
  assets::AssetWithoutVersion record;
  std::vector<StoredVersion> versions;  // creation order; at most one unpublished
  std::optional<StoredLock> lock;
};

// What an upload carries besides its archive.
struct AssetUpload {
  std::string asset_name;
  std::string version_name;
  std::string asset_type;
  std::vector<std::string> dependencies;  // asset names
  std::string space_id;
};

class AssetStore {
 public:
  // make_root names the store's folder; it is called, and what the folder holds loaded, at the
  // first request that needs the store, so a sandbox that serves no assets leaves no files.
  // space_ids are the spaces assets may belong to.
  AssetStore(std::function<std::filesystem::path()> make_root, std::set<std::string> space_ids);

  std::vector<assets::Asset> list_assets(const Fields& query) const;
  assets::Asset get_asset(const std::string& asset_id) const;
  assets::Version create_asset(const std::string& user, const AssetUpload& upload, std::string_view archive);
  assets::Asset update_asset(const std::string& asset_id, bool is_archived);
  void delete_asset(const std::string& user, const std::string& asset_id);

  assets::Lock lock_asset(const std::string& user, const std::string& asset_id, const std::string& version_url);
  void unlock_asset(const std::string& user, const std::string& asset_id);
  assets::Lock lock_details(const std::string& asset_id);

  // Version look-ups: "__UNPUBLISHED__" is seen by the lock holder only.
  assets::Version get_version(const std::string& user, const std::string& asset_id, const std::string& name) const;
  assets::Version latest_version(const std::string& user, const std::string& asset_id) const;
  assets::Version version_by_id(const std::string& user, const std::string& version_id) const;
  std::vector<assets::Version> list_versions(const std::string& asset_id) const;
  assets::Index get_index(const std::string& user, const std::string& asset_id, const std::string& name) const;
  // The stored file of the latest version's entry for local_path.
  std::filesystem::path latest_file(const std::string& user, const std::string& asset_id,
                                    const std::string& local_path) const;
  std::vector<assets::Script> latest_scripts(const std::string& user, const std::string& asset_id) const;

  assets::Version publish_version(const std::string& user, const std::string& asset_id, const std::string& name,
                                  const std::string& new_name);
  // Applies a change set and the archive of its files to the lock holder's unpublished version
  // (made from the latest version when there is none).
  assets::Version save_asset(const std::string& user, const std::string& asset_id, std::string_view changes,
                             std::string_view archive);
  // Lock, save, publish as version_name and unlock in one step; version_url must be the latest.
  assets::Version new_version(const std::string& user, const std::string& asset_id, const std::string& version_url,
                              const std::string& version_name, const std::vector<std::string>& dependencies,
                              std::string_view changes, std::string_view archive);

  assets::VersionDependency create_dependency(const std::string& user, const std::string& asset_id,
                                              const std::string& name, const std::string& depends_on_asset,
                                              const std::string& depends_on_version);
  void delete_dependency(const std::string& user, const std::string& asset_id, const std::string& name,
                         const std::string& depends_on_asset, const std::string& depends_on_version);
  std::vector<assets::Version> list_dependencies(const std::string& user, const std::string& asset_id,
                                                 const std::string& name) const;
  std::vector<assets::Version> list_dependants(const std::string& user, const std::string& asset_id,
                                               const std::string& name) const;

  // Makes an asset with its versions as given, all published (asset_store_seed.cpp).
  assets::Asset seed_asset(const SeedAsset& seed);

  // The file a version stored under local_path, for the file area: "/assets/ASSET/VERSION/files/PATH".
  std::filesystem::path stored_file(const std::string& asset_id, const std::string& version_id,
                                    const std::string& local_path) const;

 private:
  // State (asset_store_state.cpp). ready() makes and loads the folder once; callers hold mutex_.
  void ready() const;
  void load();
  void save_meta(const StoredAsset& asset) const;
  std::filesystem::path asset_dir(const std::string& asset_id) const;
  std::filesystem::path version_dir(const std::string& asset_id, const std::string& version_id) const;
  assets::Index read_index(const std::string& asset_id, const std::string& version_id) const;
  void write_index(const std::string& asset_id, const std::string& version_id, const assets::Index& index) const;

  // A new asset of that name, type and space, checked; callers hold mutex_.
  StoredAsset new_asset(const std::string& name, const std::string& type_value, const std::string& space_id) const;
  // Keeps a new asset once `fill` has stored its versions; a failure leaves nothing of it behind.
  // Callers hold mutex_.
  const StoredAsset& add_new_asset(StoredAsset asset, const std::function<void(StoredAsset&)>& fill);
  static void check_version_name(const std::string& name);
  // The index entry of a version's file stored at `file`.
  static assets::IndexEntry stored_entry(const std::string& local_path, const std::filesystem::path& file,
                                         const std::string& version_url);

  // Look-ups; callers hold mutex_.
  StoredAsset& find_asset(const std::string& asset_id);
  const StoredAsset& find_asset(const std::string& asset_id) const;
  const StoredAsset* find_asset_by_name(const std::string& name, const assets::Uuid& space) const;
  std::optional<std::string> lock_holder(const StoredAsset& asset) const;
  const StoredVersion* latest_published(const StoredAsset& asset) const;
  StoredVersion* unpublished(StoredAsset& asset);
  const StoredVersion& latest_for(const std::string& user, const StoredAsset& asset) const;
  const StoredVersion& visible_version(const std::string& user, const StoredAsset& asset,
                                       const std::string& name) const;
  std::vector<std::pair<std::string, std::string>> resolve_dependencies(const StoredAsset& asset,
                                                                        const std::vector<std::string>& names) const;
  void require_changeable(const StoredAsset& asset) const;
  void require_lock_holder(const std::string& user, const StoredAsset& asset) const;

  // Records as the API sends them.
  assets::Version version_record(const StoredAsset& asset, const StoredVersion& version) const;
  assets::Asset asset_record(const StoredAsset& asset) const;
  assets::Lock lock_record(const StoredAsset& asset) const;
  std::string version_url(const StoredAsset& asset, const StoredVersion& version) const;

  // Writes the files of `changes` from the archive into `target` and returns base + changes.
  assets::Index apply_upload(const StoredAsset& asset, const std::string& target_version_id, assets::Index base,
                             std::string_view changes_text, std::string_view archive);
  assets::DateTime next_time(const StoredAsset& asset) const;

  std::function<std::filesystem::path()> make_root_;
  mutable std::filesystem::path root_;
  mutable bool loaded_ = false;
  std::set<std::string> space_ids_;
  mutable std::mutex mutex_;
  std::map<std::string, StoredAsset> assets_;
};

}  // namespace qor::sandbox
