// The asset store's files: loading at start-up, writing after each change, and the records the
// API sends.
#include "asset_problem.hpp"
#include "asset_store.hpp"

#include "asset_manager/common/working_copy.hpp"

#include <iostream>

namespace qor::sandbox {
namespace {

using assets::DateTime;

// Throws on a malformed date-time, which makes load() skip the asset that holds it.
DateTime read_time(const json::Json& value) {
  auto parsed = DateTime::parse(value.get<std::string>());
  if (!parsed) throw std::invalid_argument("bad date-time " + value.get<std::string>());
  return *parsed;
}

// A dependency is written as a two-element array, so asset a1 at version v3 becomes ["a1","v3"];
// read_version takes the two back by position, so the order must stay the same in both.
json::Json version_json(const StoredVersion& version) {
  json::Json dependencies = json::Json::array();
  for (const auto& [asset, target] : version.dependencies) dependencies.push_back({asset, target});
  return {{"id", version.id},     {"name", version.name},           {"created", version.created.iso_format()},
          {"user", version.user}, {"published", version.published}, {"dependencies", dependencies}};
}

// at() throws on a missing key, so a version lacking one of these fields makes load() drop its
// whole asset, not just that version.
StoredVersion read_version(const json::Json& value) {
  StoredVersion version{value.at("id").get<std::string>(), value.at("name").get<std::string>(),
                        read_time(value.at("created")),    value.at("user").get<std::string>(),
                        value.at("published").get<bool>(), {}};
  for (const auto& pair : value.at("dependencies"))
    version.dependencies.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  return version;
}

}  // namespace

AssetStore::AssetStore(std::function<std::filesystem::path()> make_root, std::set<std::string> space_ids)
    : make_root_(std::move(make_root)), space_ids_(std::move(space_ids)) {
}

// Does its work on the first call and returns at once afterwards. root_ has to be set before the
// rest, since load() and the path helpers build on it.
void AssetStore::ready() const {
  if (loaded_) return;
  root_ = make_root_();
  std::filesystem::create_directories(root_ / "assets");
  std::filesystem::remove_all(root_ / "tmp");  // uploads cut short by an earlier end
  std::filesystem::create_directories(root_ / "tmp");
  // Const look-ups may be the first to need the store, yet load() fills assets_, which is not
  // mutable, hence the cast.
  const_cast<AssetStore*>(this)->load();
  // Set last, so that if a step above throws, the next call tries again.
  loaded_ = true;
}

std::filesystem::path AssetStore::asset_dir(const std::string& asset_id) const {
  return root_ / "assets" / asset_id;
}

std::filesystem::path AssetStore::version_dir(const std::string& asset_id, const std::string& version_id) const {
  return asset_dir(asset_id) / "versions" / version_id;
}

// The map key is the id inside asset.json, not the folder's name. Later paths are built from that
// id, so the two must match for the asset's files to be found.
void AssetStore::load() {
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "assets")) {
    const auto meta = entry.path() / "asset.json";
    // A folder without asset.json is passed over without a message.
    if (!std::filesystem::is_regular_file(meta)) continue;
    try {
      const json::Json value = json::Json::parse(assets::read_file_bytes(meta));
      // Built up in a local and added to assets_ only once everything has parsed, so a damaged
      // file costs that one asset and never leaves half of it in the map.
      StoredAsset asset;
      asset.record = assets::read_record<assets::AssetWithoutVersion>(value.at("asset"));
      for (const auto& version : value.at("versions")) asset.versions.push_back(read_version(version));
      // save_meta writes null for an unlocked asset, but the key itself must exist. A lock past
      // its expiry is loaded as it stands.
      if (const auto& lock = value.at("lock"); !lock.is_null()) {
        asset.lock = StoredLock{lock.at("user").get<std::string>(), read_time(lock.at("created")),
                                read_time(lock.at("last_accessed")), read_time(lock.at("expires"))};
      }
      if (!asset.record.id) throw std::invalid_argument("the asset has no id");
      const std::string id = asset.record.id->str();
      // The id was copied out beforehand because the asset is moved here. If two folders hold the
      // same id, the first one read stays.
      assets_.emplace(id, std::move(asset));
    } catch (const std::exception& error) {
      std::cerr << "qor-sandbox: skipping the stored asset " << entry.path().string() << ": " << error.what()
                << std::endl;
    }
  }
}

// Rewrites the asset's whole asset.json from memory, so it must be called after the change to the
// asset. The record needs its id, which names the folder.
void AssetStore::save_meta(const StoredAsset& asset) const {
  json::Json versions = json::Json::array();
  for (const auto& version : asset.versions) versions.push_back(version_json(version));
  // Stays null when there is no lock, which load() reads back as unlocked.
  json::Json lock;
  if (asset.lock) {
    lock = {{"user", asset.lock->user},
            {"created", asset.lock->created.iso_format()},
            {"last_accessed", asset.lock->last_accessed.iso_format()},
            {"expires", asset.lock->expires.iso_format()}};
  }
  const json::Json value{{"asset", assets::record_to_json(asset.record)}, {"versions", versions}, {"lock", lock}};
  const auto dir = asset_dir(asset.record.id->str());
  std::filesystem::create_directories(dir);
  assets::replace_file(dir / "asset.json", json::indented(value));
}

assets::Index AssetStore::read_index(const std::string& asset_id, const std::string& version_id) const {
  return assets::load_record_file<assets::Index>(version_dir(asset_id, version_id) / "index.json");
}

void AssetStore::write_index(const std::string& asset_id, const std::string& version_id,
                             const assets::Index& index) const {
  const auto dir = version_dir(asset_id, version_id);
  // Lets a version that stored no files of its own still have a folder for its index.
  std::filesystem::create_directories(dir);
  assets::store_record_file(dir / "index.json", index);
}

std::string AssetStore::version_url(const StoredAsset& asset, const StoredVersion& version) const {
  return "/" + asset.record.id->str() + "/" + version.id;
}

assets::Version AssetStore::version_record(const StoredAsset& asset, const StoredVersion& version) const {
  assets::Version record;
  record.name = version.name;
  record.url = version_url(asset, version);
  record.created = version.created;
  record.user = version.user;
  record.asset = asset.record;
  return record;
}

// latest_version stays unset while the asset has no published version, so an unpublished one does
// not show up here.
assets::Asset AssetStore::asset_record(const StoredAsset& asset) const {
  assets::Asset record;
  static_cast<assets::AssetWithoutVersion&>(record) = asset.record;
  if (const StoredVersion* latest = latest_published(asset)) {
    // The cast drops the nested asset, whose fields the record already carries itself.
    record.latest_version = static_cast<assets::VersionWithoutAsset>(version_record(asset, *latest));
  }
  return record;
}

// Call only while asset.lock is set, as it is dereferenced without a check.
assets::Lock AssetStore::lock_record(const StoredAsset& asset) const {
  return assets::Lock{asset.record.name, asset.lock->user, asset.lock->created, asset.lock->last_accessed,
                      asset.lock->expires};
}

}  // namespace qor::sandbox
