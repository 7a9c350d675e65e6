/*
 * Keeps assets, their versions, locks and dependencies in the map assets_, and the uploaded files
 * in version folders on disk. A public operation takes mutex_, calls ready(), finds the asset,
 * runs its checks and only then changes anything; changes to an asset's data end with save_meta.
 * Uploads are unpacked into a staging folder and moved into the version's folder by rename. A
 * version is either published or a draft, and a draft is shown by name or as the latest only to
 * the user who holds the asset's lock. Private helpers expect mutex_ to be held already.
 */
#include "asset_store.hpp"

#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/file_checksum.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "asset_problem.hpp"
#include "base/path_utf8.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "upload_unpacker.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace qor::sandbox {
namespace {

using assets::DateTime;
using assets::Uuid;

// Counted from the last successful lock_asset call; saving a draft updates last_accessed but does
// not move the expiry.
constexpr auto LOCK_LIFETIME = std::chrono::hours(1);

// Cut to whole microseconds, the same step that next_time adds to keep version times apart.
DateTime now() {
  return DateTime::from_utc(std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

// Text that is no UUID becomes a 400 problem here, so a 404 from a later look-up means a
// well-formed but unknown id.
Uuid parse_uuid(const std::string& text) {
  auto id = Uuid::parse(text);
  if (!id) throw AssetProblem::invalid_uuid(text);
  return *id;
}

// The fallback is for an absent value only. Any other text that is present counts as false, so
// "TRUE" or "yes" is false even with a fallback of true.
bool truthy(const std::optional<std::string>& value, bool fallback) {
  if (!value) return fallback;
  return *value == "True" || *value == "true" || *value == "1";
}

// An upload's unpacking folder, removed whatever happens.
struct StagingFolder {
  explicit StagingFolder(std::filesystem::path folder) : path(std::move(folder)) {
    std::filesystem::create_directories(path);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    // The error_code overload keeps file system errors from being thrown out of the destructor.
    // The folder may also be gone already, as create_asset renames it away; remove_all then has
    // nothing to do.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

// Callers run this before they take mutex_, as it needs no stored data. The reserved name belongs
// to the drafts that save_asset makes, so a published version must not take it; whether a name is
// already in use is checked by the callers.
void AssetStore::check_version_name(const std::string& name) {
  if (name.empty()) throw AssetProblem::bad_request("error/version/invalid_name", "A version name is empty");
  if (name == assets::UNPUBLISHED_VERSION_NAME)
    throw AssetProblem::bad_request("error/version/invalid_name", name + " is reserved");
}

// Size and checksum are read from the file where it lies now, which may be the staging folder,
// while the remote path is built from the version's final URL. The file must exist, as file_size
// throws otherwise.
assets::IndexEntry AssetStore::stored_entry(const std::string& local_path, const std::filesystem::path& file,
                                            const std::string& version_url) {
  return {local_path, assets::get_remote_path(local_path, version_url),
          static_cast<std::int64_t>(std::filesystem::file_size(file)), assets::calculate_checksum(file)};
}

// --- look-ups

StoredAsset& AssetStore::find_asset(const std::string& asset_id) {
  // as_const selects the const overload below; without it this function would call itself forever.
  // Casting const away is allowed because this object is not const here.
  return const_cast<StoredAsset&>(std::as_const(*this).find_asset(asset_id));
}

const StoredAsset& AssetStore::find_asset(const std::string& asset_id) const {
  // The map's keys are UUIDs in the form str() gives, so the request's text is parsed and written
  // anew before the search.
  const auto found = assets_.find(parse_uuid(asset_id).str());
  if (found == assets_.end()) throw AssetProblem::asset_not_found(asset_id);
  return found->second;
}

// An asset in the given space wins at once, and one in the global space is only remembered as a
// fallback. With "Login" in both, a search from space S finds the one in S, whichever comes first
// in the map. The result is null if neither space has the name.
const StoredAsset* AssetStore::find_asset_by_name(const std::string& name, const Uuid& space) const {
  const StoredAsset* in_global = nullptr;
  for (const auto& [id, asset] : assets_) {
    if (asset.record.name != name) continue;
    if (asset.record.space_id == space) return &asset;
    if (asset.record.space_id == Uuid(GLOBAL_SPACE_ID)) in_global = &asset;
  }
  return in_global;
}

// An expired lock counts as no lock, although its record stays in asset.lock until it is replaced
// or reset. A lock that expires at 11:00 is already void at 11:00 exactly. An empty result never
// equals a user name, so callers may compare it directly.
std::optional<std::string> AssetStore::lock_holder(const StoredAsset& asset) const {
  if (!asset.lock || asset.lock->expires.utc() <= now().utc()) return std::nullopt;
  return asset.lock->user;
}

// New versions are appended, so the walk from the back meets the newest first and steps over a
// draft. The pointer leads into the vector and is void once versions are added or erased.
const StoredVersion* AssetStore::latest_published(const StoredAsset& asset) const {
  for (auto it = asset.versions.rbegin(); it != asset.versions.rend(); ++it) {
    if (it->published) return &*it;
  }
  return nullptr;
}

// The first match is enough, because save_asset reuses an existing draft instead of adding a
// second.
StoredVersion* AssetStore::unpublished(StoredAsset& asset) {
  for (auto& version : asset.versions) {
    if (!version.published) return &version;
  }
  return nullptr;
}

// If alice holds the lock and has saved a draft on top of version-1, she gets the draft while bob
// still gets version-1. Without a draft the holder gets the latest published version like everyone
// else.
const StoredVersion& AssetStore::latest_for(const std::string& user, const StoredAsset& asset) const {
  if (lock_holder(asset) == user) {
    for (const auto& version : asset.versions) {
      if (!version.published) return version;
    }
  }
  const StoredVersion* latest = latest_published(asset);
  if (!latest) throw AssetProblem::version_not_found("latest of " + asset.record.name);
  return *latest;
}

// Another user's draft gives the same 404 as a name that does not exist, so the answer does not
// reveal it.
const StoredVersion& AssetStore::visible_version(const std::string& user, const StoredAsset& asset,
                                                 const std::string& name) const {
  const bool holder = lock_holder(asset) == user;
  for (const auto& version : asset.versions) {
    if (version.name == name && (version.published || holder)) return version;
  }
  throw AssetProblem::version_not_found(name);
}

// Each name is pinned to the version that is the latest published one now, as a pair of asset id
// and version id; a later release of the target does not move it. Names that lead to the same pair
// are stored once, in the order of their first mention, so "A", "B", "A" gives two pairs. A target
// without a published version counts as not found.
std::vector<std::pair<std::string, std::string>> AssetStore::resolve_dependencies(
    const StoredAsset& asset, const std::vector<std::string>& names) const {
  std::vector<std::pair<std::string, std::string>> resolved;
  for (const auto& name : names) {
    if (name == asset.record.name) throw AssetProblem::illegal_dependency("An asset cannot depend on itself");
    const StoredAsset* target = find_asset_by_name(name, asset.record.space_id);
    const StoredVersion* version = target ? latest_published(*target) : nullptr;
    if (!version) throw AssetProblem::asset_dependency_not_found(name);
    const std::pair<std::string, std::string> pair{target->record.id->str(), version->id};
    if (std::find(resolved.begin(), resolved.end(), pair) == resolved.end()) resolved.push_back(pair);
  }
  return resolved;
}

// Some reads call this too: get_index, latest_file and stored_file refuse an archived asset, while
// get_asset and get_version still answer for it.
void AssetStore::require_changeable(const StoredAsset& asset) const {
  if (asset.record.is_archived) throw AssetProblem::archived(asset.record.name);
}

// Both failures are 409 but differ in type: with no valid lock the caller has to lock first, and
// with another user's lock the answer names the holder.
void AssetStore::require_lock_holder(const std::string& user, const StoredAsset& asset) const {
  const auto holder = lock_holder(asset);
  if (!holder) throw AssetProblem::lock_required(asset.record.name);
  if (*holder != user) throw AssetProblem::locked(asset.record.name, *holder);
}

// The system clock can be set back, or two calls can fall into the same microsecond. If the last
// version was made at 12:00:00.000005 and the clock reads 12:00:00.000003, the result is
// 12:00:00.000006.
DateTime AssetStore::next_time(const StoredAsset& asset) const {
  DateTime time = now();
  // Creation times order the versions, so each is later than the one before.
  if (!asset.versions.empty() && time.utc() <= asset.versions.back().created.utc()) {
    time = DateTime::from_utc(asset.versions.back().created.utc() + std::chrono::microseconds(1));
  }
  return time;
}

// --- assets

std::vector<assets::Asset> AssetStore::list_assets(const Fields& query) const {
  const bool include_archived = truthy(find_field(query, "include_archived"), false);
  const auto asset_name = find_field(query, "asset_name");
  const auto asset_type = find_field(query, "asset_type_name");
  const auto suite_type = find_field(query, "suite_type");
  // Parsed before mutex_ is taken, so a malformed id fails without waiting. A query without
  // space_id searches the global space, and include_global_space then adds nothing.
  const Uuid space = parse_uuid(find_field(query, "space_id").value_or(std::string(GLOBAL_SPACE_ID)));
  const bool include_global = truthy(find_field(query, "include_global_space"), false);
  std::lock_guard lock(mutex_);
  ready();
  std::vector<assets::Asset> found;
  for (const auto& [id, asset] : assets_) {
    const auto& record = asset.record;
    if (record.is_archived && !include_archived) continue;
    if (asset_name && record.name != *asset_name) continue;
    if (asset_type && assets::value_of(record.asset_type) != *asset_type) continue;
    if (suite_type && assets::value_of(record.suite_type) != *suite_type) continue;
    if (!(record.space_id == space || (include_global && record.space_id == Uuid(GLOBAL_SPACE_ID)))) continue;
    found.push_back(asset_record(asset));
  }
  // The loop follows the order of the map, which is keyed by id. Assets of equal name from two
  // spaces may come in either order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return found;
}

assets::Asset AssetStore::get_asset(const std::string& asset_id) const {
  std::lock_guard lock(mutex_);
  ready();
  return asset_record(find_asset(asset_id));
}

// Only checks and builds the asset in memory; add_new_asset stores it. The caller must hold mutex_
// across both, or another request could take the name in between.
StoredAsset AssetStore::new_asset(const std::string& name, const std::string& type_value,
                                  const std::string& space_id) const {
  if (name.empty() || !assets::is_legal_directory_name(name))
    throw AssetProblem::bad_request("error/asset/invalid_name", name + " is not a legal asset name");
  const auto type = assets::asset_type_from_value(type_value);
  if (!type) throw AssetProblem::asset_type_not_found(type_value);
  const Uuid space = parse_uuid(space_id);
  if (!space_ids_.contains(space.str()))
    throw AssetProblem::not_found("error/space/not_found", "Space " + space.str() + " does not exist");
  // Names are unique within one space only, and an archived asset keeps its name taken.
  for (const auto& [id, asset] : assets_) {
    if (asset.record.name == name && asset.record.space_id == space) throw AssetProblem::asset_already_exists(name);
  }
  StoredAsset asset;
  asset.record.name = name;
  asset.record.id = Uuid(uuid::uuid4());
  asset.record.asset_type = *type;
  asset.record.space_id = space;
  return asset;
}

// Makes an asset together with its first, already published version. Everything that can be
// refused from memory, such as the names, type, space and dependencies, is checked before the
// archive is unpacked.
assets::Version AssetStore::create_asset(const std::string& user, const AssetUpload& upload, std::string_view archive) {
  check_version_name(upload.version_name);
  std::lock_guard lock(mutex_);
  ready();
  StoredAsset asset = new_asset(upload.asset_name, upload.asset_type, upload.space_id);
  StoredVersion version{uuid::uuid4(), upload.version_name, now(), user, true, {}};
  version.dependencies = resolve_dependencies(asset, upload.dependencies);

  // The function fills the new asset's folder. If it throws, the staging folder removes itself and
  // add_new_asset deletes what was already written for the asset.
  const StoredAsset& stored = add_new_asset(std::move(asset), [&](StoredAsset& made) {
    StagingFolder staging(root_ / "tmp" / uuid::uuid4());
    const auto names = unpack_upload_archive(archive, staging.path);
    assets::Index index{made.record.name, version_url(made, version), {}};
    // Sizes and checksums are taken while the files still lie in staging, but the remote paths
    // already name the version's final place.
    for (const auto& name : names)
      index.entries.push_back(stored_entry(name, staging.path / path_utf8::from_utf8(name), index.version_url));
    const auto target = version_dir(made.record.id->str(), version.id);
    // Only the version's folder is made, not "files" inside it: the rename turns the whole staging
    // folder into "files". Staging lies below root_ because a rename cannot move between file
    // systems.
    std::filesystem::create_directories(target);
    std::filesystem::rename(staging.path, target / "files");
    write_index(made.record.id->str(), version.id, index);
    // The move comes last, as the version's id and URL are needed above. Afterwards the local
    // version is spent, which is why the result is read from the stored asset.
    made.versions.push_back(std::move(version));
  });
  return version_record(stored, stored.versions.back());
}

// The asset enters the map only after fill and save_meta have succeeded, so other calls never find
// a half-made one. The returned reference leads to the stored asset, as the parameter has been
// moved from.
const StoredAsset& AssetStore::add_new_asset(StoredAsset asset, const std::function<void(StoredAsset&)>& fill) {
  const std::string asset_id = asset.record.id->str();
  try {
    fill(asset);
    save_meta(asset);
  } catch (...) {
    // The error_code overload keeps a failed clean-up from replacing the exception that is
    // rethrown.
    std::error_code ignored;
    std::filesystem::remove_all(asset_dir(asset_id), ignored);
    throw;
  }
  return assets_.emplace(asset_id, std::move(asset)).first->second;
}

// Sets or clears the archived flag. It leaves out require_changeable on purpose of function: with
// that check an archived asset could never be brought back.
assets::Asset AssetStore::update_asset(const std::string& asset_id, bool is_archived) {
  std::lock_guard lock(mutex_);
  ready();
  StoredAsset& asset = find_asset(asset_id);
  asset.record.is_archived = is_archived;
  save_meta(asset);
  return asset_record(asset);
}

// The caller need not hold the lock, but another user's valid lock forbids the deletion. Other
// assets may keep pairs that point here; list_dependencies skips those.
void AssetStore::delete_asset(const std::string& user, const std::string& asset_id) {
  std::lock_guard lock(mutex_);
  ready();
  StoredAsset& asset = find_asset(asset_id);
  if (const auto holder = lock_holder(asset); holder && *holder != user)
    throw AssetProblem::locked(asset.record.name, *holder);
  // A copy, because the asset that owns the id is destroyed by the erase below.
  const std::string id = asset.record.id->str();
  std::filesystem::remove_all(asset_dir(id));
  assets_.erase(id);
}

// --- locks

assets::Lock AssetStore::lock_asset(const std::string& user, const std::string& asset_id,
                                    const std::string& version_url_text) {
  // Locking needs the URL of the version the caller works from. If version-2 has been published
  // since the caller fetched version-1, the lock is refused as not latest, so no work starts from
  // an outdated state.
  std::lock_guard lock(mutex_);
  ready();
  StoredAsset& asset = find_asset(asset_id);
  require_changeable(asset);
  const auto holder = lock_holder(asset);
  if (holder && *holder != user) throw AssetProblem::locked(asset.record.name, *holder);
  const StoredVersion* latest = latest_published(asset);
  if (!latest || version_url(asset, *latest) != version_url_text)
    throw AssetProblem::version_not_latest(version_url_text);
  const DateTime time = now();
  // A holder at this point is the caller, as others were refused above. Locking again renews the
  // lock and keeps its other data; a missing or expired lock is replaced by a new one.
  if (holder) {
    asset.lock->last_accessed = time;
  } else {
    asset.lock = StoredLock{user, time, time, {}};
  }
  // Set for both branches: a lock taken at 10:00 and renewed at 10:40 runs until 11:40.
  asset.lock->expires = DateTime::from_utc(time.utc() + LOCK_LIFETIME);
  save_meta(asset);
  return lock_record(asset);
}

// Only the valid holder can unlock, and an expired lock is answered as not found. Archived assets
// can be unlocked too, as require_changeable is not called.
void AssetStore::unlock_asset(const std::string& user, const std::string& asset_id) {
  std::lock_guard lock(mutex_);
  ready();
  StoredAsset& asset = find_asset(asset_id);
  const auto holder = lock_holder(asset);
  if (!holder) throw AssetProblem::lock_not_found(asset.record.name);
  if (*holder != user) throw AssetProblem::locked(asset.record.name, *holder);
  // The saved but unpublished version goes with the lock.
  if (StoredVersion* draft = unpublished(asset)) {
    // The folder goes first, as draft points into the vector and must not be used after erase_if.
    std::filesystem::remove_all(version_dir(asset.record.id->str(), draft->id));
    std::erase_if(asset.versions, [](const StoredVersion& version) { return !version.published; });
  }
  asset.lock.reset();
  save_meta(asset);
}

assets::Lock AssetStore::lock_details(const std::string& asset_id) {
  std::lock_guard lock(mutex_);
  ready();
  const StoredAsset& asset = find_asset(asset_id);
  // An expired lock still has a record, so the test goes through lock_holder rather than
  // asset.lock.
  if (!lock_holder(asset)) throw AssetProblem::lock_not_found(asset.record.name);
  return lock_record(asset);
}

// --- versions

assets::Version AssetStore::get_version(const std::string& user, const std::string& asset_id,
                                        const std::string& name) const {
  std::lock_guard lock(mutex_);
  ready();
  const StoredAsset& asset = find_asset(asset_id);
  return version_record(asset, visible_version(user, asset, name));
}

assets::Version AssetStore::latest_version(const std::string& user, const std::string& asset_id) const {
  std::lock_guard lock(mutex_);
  ready();
  const StoredAsset& asset = find_asset(asset_id);
  return version_record(asset, latest_for(user, asset));
}

// Searches all assets, as no map leads from a version id to its asset. The id is compared as plain
// text, so a malformed one gives 404 and not 400. A draft is found only by the holder of its
// asset's lock.
assets::Version AssetStore::version_by_id(const std::string& user, const std::string& version_id) const {
  std::lock_guard lock(mutex_);
  ready();
  for (const auto& [id, asset] : assets_) {
    for (const auto& version : asset.versions) {
      if (version.id == version_id && (version.published || lock_holder(asset) == user))
        return version_record(asset, version);
    }
  }
  throw AssetProblem::version_not_found(version_id);
}

// Lists published versions in stored order. There is no user parameter, so even the lock holder
// does not see the draft here.
std::vector<assets::Version> AssetStore::list_versions(const std::string& asset_id) const {
  std::lock_guard lock(mutex_);
  ready();
  const StoredAsset& asset = find_asset(asset_id);
  std::vector<assets::Version> versions;
  for (const auto& version : asset.versions) {
    if (version.published) versions.push_back(version_record(asset, version));
  }
  return versions;
}

assets::Index AssetStore::get_index(const std::string& user, const std::string& asset_id,
                                    const std::string& name) const {
  std::lock_guard lock(mutex_);
  ready();
  const StoredAsset& asset = find_asset(asset_id);
  require_changeable(asset);
  return read_index(asset.record.id->str(), visible_version(user, asset, name).id);
}

std::filesystem::path AssetStore::latest_file(const std::string& user, const std::string& asset_id,
                                              const std::string& local_path) const {
  std::string file_asset;
  std::string remote_path;
  {
    std::lock_guard lock(mutex_);
    ready();
    const StoredAsset& asset = find_asset(asset_id);
    require_changeable(asset);
    // The index of the latest version can name files kept in folders of earlier versions, as
    // apply_upload stores only what changed. If version 2 changed a.script alone, the entry for
    // b.script still points to version 1.
    const auto index = read_index(asset.record.id->str(), latest_for(user, asset).id);
    const auto entry = index.get_entry(local_path);
    if (!entry || !entry->remote_path)
      throw AssetProblem::not_found("error/file/not_found", "File " + local_path + " does not exist");
    file_asset = asset.record.id->str();
    remote_path = *entry->remote_path;
  }
  // "/ASSET/VERSION/files/PATH"
  const auto parts = text::split(remote_path, "/");
  // "/A/V/files/x.script" splits into "", "A", "V", "files" and "x.script", so parts[2] is the id
  // of the version that stores the file. Subfolders in the path only add parts at the end.
  if (parts.size() < 5 || parts[3] != "files")
    throw AssetProblem::not_found("error/file/not_found", "File " + local_path + " does not exist");
  // The block above has released mutex_, because stored_file takes it itself. It also looks up the
  // asset and version again, so a removal in between ends in a problem answer.
  return stored_file(file_asset, parts[2], local_path);
}

// Gives a list of exactly one record: the version the user sees as latest, with the sorted local
// paths that end in ".script".
std::vector<assets::Script> AssetStore::latest_scripts(const std::string& user, const std::string& asset_id) const {
  std::lock_guard lock(mutex_);
  ready();
  const StoredAsset& asset = find_asset(asset_id);
  const StoredVersion& latest = latest_for(user, asset);
  assets::Script script{version_record(asset, latest), {}};
  for (const auto& entry : read_index(asset.record.id->str(), latest.id).entries) {
    if (entry.local_path && entry.local_path->ends_with(".script")) script.scripts.push_back(*entry.local_path);
  }
  std::sort(script.scripts.begin(), script.scripts.end());
  return {script};
}

// Publishing changes only the draft's name and flag. Its id stays, so its folder and the remote
// paths in its index remain valid without moving a file. The lock stays with the caller.
assets::Version AssetStore::publish_version(const std::string& user, const std::string& asset_id,
                                            const std::string& name, const std::string& new_name) {
  check_version_name(new_name);
  std::lock_guard lock(mutex_);
  ready();
  StoredAsset& asset = find_asset(asset_id);
  require_changeable(asset);
  require_lock_holder(user, asset);
  const StoredVersion& found = visible_version(user, asset, name);
  // visible_version also finds published versions, and those must not be renamed through this
  // call.
  if (found.published)
    throw AssetProblem::bad_request("error/version/published", "Version " + name + " is already published");
  for (const auto& version : asset.versions) {
    if (version.name == new_name) throw AssetProblem::version_already_exists(new_name);
  }
  // Cannot be null: the version found above is unpublished, so the asset has a draft.
  StoredVersion& draft = *unpublished(asset);
  draft.name = new_name;
  draft.published = true;
  save_meta(asset);
  return version_record(asset, draft);
}

// --- uploads of changes

assets::Index AssetStore::apply_upload(const StoredAsset& asset, const std::string& target_version_id,
                                       assets::Index base, std::string_view changes_text, std::string_view archive) {
  // Expects the asset, a target version id and a copy of the index that the changes build on. It
  // writes the target's files and index but leaves the version list alone, which is the caller's
  // part. Unreadable changes are refused before anything is unpacked.
  assets::Changes changes;
  try {
    changes = assets::parse_record<assets::Changes>(changes_text);
  } catch (const assets::AssetManagerException& error) {
    throw AssetProblem::bad_request("error/changes/invalid", error.what());
  }
  StagingFolder staging(root_ / "tmp" / uuid::uuid4());
  unpack_upload_archive(archive, staging.path);
  const std::string asset_id = asset.record.id->str();
  base.asset_name = asset.record.name;
  try {
    // The target's path prefix is passed along with the staging folder, where the new contents
    // lie. A file system error here is answered as an archive that lacks a file the changes name.
    base.apply_changes(changes, "/" + asset_id + "/" + target_version_id, staging.path);
  } catch (const assets::AssetManagerException& error) {
    throw AssetProblem::bad_request("error/changes/invalid", error.what());
  } catch (const std::filesystem::filesystem_error& error) {
    throw AssetProblem::illegal_tar(std::string("The archive lacks a changed file: ") + error.what());
  }
  const auto files = version_dir(asset_id, target_version_id) / "files";
  // Only added and modified files are moved into the target's folder. Unchanged ones stay in the
  // version that first stored them and are reached through the index.
  std::vector<std::string> stored = changes.added;
  for (const auto& path : changes.modified_local_paths()) stored.push_back(path);
  for (const auto& path : stored) {
    const auto relative = assets::local_path_to_relative(path);
    // A rename does not create missing folders, so the parent is made first. When a draft is saved
    // again, the rename replaces the draft's earlier copy of the file.
    std::filesystem::create_directories((files / relative).parent_path());
    std::filesystem::rename(staging.path / relative, files / relative);
  }
  write_index(asset_id, target_version_id, base);
  return base;
}

// The first save under a lock creates a draft from the latest published version; later saves
// update that same draft, with changes taken against the draft's own index.
assets::Version AssetStore::save_asset(const std::string& user, const std::string& asset_id, std::string_view changes,
                                       std::string_view archive) {
  std::lock_guard lock(mutex_);
  ready();
  StoredAsset& asset = find_asset(asset_id);
  require_changeable(asset);
  require_lock_holder(user, asset);
  const std::string id = asset.record.id->str();
  if (StoredVersion* draft = unpublished(asset)) {
    apply_upload(asset, draft->id, read_index(id, draft->id), changes, archive);
    asset.lock->last_accessed = now();
    save_meta(asset);
    return version_record(asset, *draft);
  }
  const StoredVersion* base = latest_published(asset);
  if (!base) throw AssetProblem::version_not_found("latest of " + asset.record.name);
  // The draft inherits the base's dependencies and carries the reserved name until publish_version
  // gives it a real one.
  StoredVersion draft{uuid::uuid4(),     std::string(assets::UNPUBLISHED_VERSION_NAME), next_time(asset), user, false,
                      base->dependencies};
  try {
    apply_upload(asset, draft.id, read_index(id, base->id), changes, archive);
  } catch (...) {
    // The draft is not in the version list yet, so removing its folder undoes the failed save.
    std::error_code ignored;
    std::filesystem::remove_all(version_dir(id, draft.id), ignored);
    throw;
  }
  // Appending may move the vector's contents, so base must not be used from here on.
  asset.versions.push_back(std::move(draft));
  asset.lock->last_accessed = now();
  save_meta(asset);
  return version_record(asset, asset.versions.back());
}

// Uploads and publishes in one step, without needing a lock first. The URL plays the lock's part:
// it must name the latest published version, so of two uploads based on version-1 the second is
// refused.
assets::Version AssetStore::new_version(const std::string& user, const std::string& asset_id,
                                        const std::string& version_url_text, const std::string& version_name,
                                        const std::vector<std::string>& dependencies, std::string_view changes,
                                        std::string_view archive) {
  check_version_name(version_name);
  std::lock_guard lock(mutex_);
  ready();
  StoredAsset& asset = find_asset(asset_id);
  require_changeable(asset);
  if (const auto holder = lock_holder(asset); holder && *holder != user)
    throw AssetProblem::locked(asset.record.name, *holder);
  const StoredVersion* base = latest_published(asset);
  if (!base || version_url(asset, *base) != version_url_text) throw AssetProblem::version_not_latest(version_url_text);
  for (const auto& version : asset.versions) {
    if (version.name == version_name) throw AssetProblem::version_already_exists(version_name);
  }
  const std::string id = asset.record.id->str();
  // Dependencies come from the given names alone; unlike in save_asset, the base's are not carried
  // over. They are resolved before any file is written, so an unknown name leaves nothing to clean
  // up.
  StoredVersion version{uuid::uuid4(), version_name, next_time(asset),
                        user,          true,         resolve_dependencies(asset, dependencies)};
  try {
    // Builds on the published base and not on a draft, so the new index does not depend on the
    // draft folder removed below.
    apply_upload(asset, version.id, read_index(id, base->id), changes, archive);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(version_dir(id, version.id), ignored);
    throw;
  }
  // The one-step upload ends unlocked; a draft of the caller's own lock is superseded.
  if (StoredVersion* draft = unpublished(asset)) {
    std::filesystem::remove_all(version_dir(id, draft->id));
    std::erase_if(asset.versions, [](const StoredVersion& stored) { return !stored.published; });
  }
  // Appended after the draft is gone, so the new version ends up last. next_time was called while
  // the draft was still listed, so the new time is later than the draft's as well.
  asset.versions.push_back(std::move(version));
  asset.lock.reset();
  save_meta(asset);
  return version_record(asset, asset.versions.back());
}

// --- dependencies

assets::VersionDependency AssetStore::create_dependency(const std::string& user, const std::string& asset_id,
                                                        const std::string& name, const std::string& depends_on_asset,
                                                        const std::string& depends_on_version) {
  // Adds a dependency to an existing version, published or the caller's own draft, without asking
  // for a lock.
  std::lock_guard lock(mutex_);
  ready();
  StoredAsset& asset = find_asset(asset_id);
  require_changeable(asset);
  const StoredVersion& source = visible_version(user, asset, name);
  const auto target_id = Uuid::parse(depends_on_asset);
  if (!target_id) throw AssetProblem::invalid_uuid(depends_on_asset);
  // Searched directly rather than through find_asset, so that a missing target is reported as a
  // missing dependency and not as a missing asset.
  const auto found = assets_.find(target_id->str());
  if (found == assets_.end()) throw AssetProblem::asset_dependency_not_found(depends_on_asset);
  const StoredAsset& target_asset = found->second;
  // Comparing addresses is enough, as both references lead into assets_.
  if (&target_asset == &asset) throw AssetProblem::illegal_dependency("An asset cannot depend on itself");
  const StoredVersion& target = visible_version(user, target_asset, depends_on_version);

  // Refuse a cycle: the target must not lead back to the source.
  std::function<bool(const std::string&, const std::string&)> leads_to_source = [&](const std::string& a,
                                                                                    const std::string& v) {
    // If B/1 already depends on A/1 and A/1 is to depend on B/1, the walk starts at B/1, follows
    // its pair to A/1 and returns true. It keeps no list of visited versions and so relies on the
    // stored dependencies being free of cycles, the rule this check upholds.
    if (a == asset.record.id->str() && v == source.id) return true;
    const auto next = assets_.find(a);
    // A deleted asset ends this branch of the walk, as it leads nowhere.
    if (next == assets_.end()) return false;
    for (const auto& version : next->second.versions) {
      if (version.id != v) continue;
      for (const auto& [da, dv] : version.dependencies) {
        if (leads_to_source(da, dv)) return true;
      }
    }
    return false;
  };
  if (leads_to_source(target_asset.record.id->str(), target.id))
    throw AssetProblem::illegal_dependency("The dependency would make a cycle");

  // The version belongs to the non-const asset above; only visible_version returns it as const.
  auto& source_version = const_cast<StoredVersion&>(source);
  const std::pair<std::string, std::string> pair{target_asset.record.id->str(), target.id};
  // Adding the same dependency twice succeeds and gives the same answer, but the pair is stored
  // once and the second call saves nothing.
  if (std::find(source_version.dependencies.begin(), source_version.dependencies.end(), pair) ==
      source_version.dependencies.end()) {
    source_version.dependencies.push_back(pair);
    save_meta(asset);
  }
  return {version_record(asset, source), version_record(target_asset, target)};
}

void AssetStore::delete_dependency(const std::string& user, const std::string& asset_id, const std::string& name,
                                   const std::string& depends_on_asset, const std::string& depends_on_version) {
  std::lock_guard lock(mutex_);
  ready();
  StoredAsset& asset = find_asset(asset_id);
  require_changeable(asset);
  auto& source = const_cast<StoredVersion&>(visible_version(user, asset, name));
  const auto target_id = Uuid::parse(depends_on_asset);
  if (!target_id) throw AssetProblem::invalid_uuid(depends_on_asset);
  // The stored pairs hold version ids while the caller gives a version name, so each id is looked
  // up in the target asset to compare names. A pair whose target is gone has no name to match and
  // stays.
  const auto removed = std::erase_if(source.dependencies, [&](const auto& pair) {
    if (pair.first != target_id->str()) return false;
    const auto target = assets_.find(pair.first);
    if (target == assets_.end()) return false;
    for (const auto& version : target->second.versions) {
      if (version.id == pair.second) return version.name == depends_on_version;
    }
    return false;
  });
  // Nothing was changed in this case, so the problem is thrown before save_meta.
  if (removed == 0) throw AssetProblem::version_dependency_not_found();
  save_meta(asset);
}

std::vector<assets::Version> AssetStore::list_dependencies(const std::string& user, const std::string& asset_id,
                                                           const std::string& name) const {
  std::lock_guard lock(mutex_);
  ready();
  const StoredAsset& asset = find_asset(asset_id);
  std::vector<assets::Version> versions;
  // The pairs are followed in their stored order; one whose version no longer exists adds nothing
  // to the list.
  for (const auto& [target_asset, target_version] : visible_version(user, asset, name).dependencies) {
    const auto found = assets_.find(target_asset);
    if (found == assets_.end()) continue;  // deleted since
    for (const auto& version : found->second.versions) {
      if (version.id == target_version) versions.push_back(version_record(found->second, version));
    }
  }
  return versions;
}

std::vector<assets::Version> AssetStore::list_dependants(const std::string& user, const std::string& asset_id,
                                                         const std::string& name) const {
  std::lock_guard lock(mutex_);
  ready();
  const StoredAsset& asset = find_asset(asset_id);
  // The pair names one exact version, so a version that depends on version-1 is not listed for
  // version-2.
  const std::pair<std::string, std::string> wanted{asset.record.id->str(), visible_version(user, asset, name).id};
  std::vector<assets::Version> versions;
  // Dependencies are stored only on the depending side, so the reverse question takes a walk over
  // all versions. Drafts are left out, even for the user who holds their lock.
  for (const auto& [id, other] : assets_) {
    for (const auto& version : other.versions) {
      if (!version.published) continue;
      if (std::find(version.dependencies.begin(), version.dependencies.end(), wanted) != version.dependencies.end())
        versions.push_back(version_record(other, version));
    }
  }
  return versions;
}

// --- file area

std::filesystem::path AssetStore::stored_file(const std::string& asset_id, const std::string& version_id,
                                              const std::string& local_path) const {
  std::filesystem::path relative;
  try {
    // Runs before mutex_ is taken, as it needs no stored data. A path that the conversion refuses
    // is answered as a missing file.
    relative = assets::local_path_to_relative(local_path);
  } catch (const assets::AssetManagerException& error) {
    throw AssetProblem::not_found("error/file/not_found", error.what());
  }
  std::lock_guard lock(mutex_);
  ready();
  const StoredAsset& asset = find_asset(asset_id);
  require_changeable(asset);
  // The id becomes a folder name below, so it must first equal the id of a stored version. Drafts
  // count as well, because latest_file fetches a lock holder's draft files through here.
  const bool known = std::any_of(asset.versions.begin(), asset.versions.end(),
                                 [&](const StoredVersion& version) { return version.id == version_id; });
  if (!known) throw AssetProblem::version_not_found(version_id);
  const auto file = version_dir(asset.record.id->str(), version_id) / "files" / relative;
  // A path that names a folder is refused like a missing one, since only regular files can be
  // served.
  if (!std::filesystem::is_regular_file(file))
    throw AssetProblem::not_found("error/file/not_found", "File " + local_path + " does not exist");
  return file;
}

}  // namespace qor::sandbox
