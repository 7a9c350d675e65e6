// Assets made straight in the store from seed data (see asset_seed.hpp).
#include "asset_problem.hpp"
#include "asset_store.hpp"

#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/ignore_rules.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "base/path_utf8.hpp"
#include "base/uuid.hpp"

#include <set>
#include <sstream>

namespace qor::sandbox {
namespace {

// Text of the ignore file that a seeded version gets when its seed files carry none.
std::string default_ignore_file() {
  std::ostringstream text;
  assets::tvf_suite_ignore_rules().write_vam_ignore(text);
  return text.str();
}

// A malformed date-time throws from inside the fill callback, after earlier versions may already
// have written files, so cleaning up is left to add_new_asset.
assets::DateTime creation_time(const SeedVersion& version, const assets::DateTime& fallback) {
  if (!version.created) return fallback;
  const auto parsed = assets::DateTime::parse(*version.created);
  if (!parsed) throw AssetProblem::bad_request("error/request/invalid", "bad date-time " + *version.created);
  return *parsed;
}

}  // namespace

assets::Asset AssetStore::seed_asset(const SeedAsset& seed) {
  // Names are checked before the lock is taken and before anything is written, so a bad or
  // repeated name leaves the disk untouched.
  std::set<std::string> names;
  for (const auto& version : seed.versions) {
    check_version_name(version.name);
    if (!names.insert(version.name).second) throw AssetProblem::version_already_exists(version.name);
  }
  // ready() relies on its caller holding mutex_, so the lock comes first.
  std::lock_guard lock(mutex_);
  ready();
  StoredAsset asset = new_asset(seed.name, seed.asset_type, seed.space_id.value_or(std::string(GLOBAL_SPACE_ID)));
  return asset_record(add_new_asset(std::move(asset), [&](StoredAsset& made) {
    for (const auto& seeded : seed.versions) {
      // next_time sees only the versions made before this one, because this one joins the list at
      // the end of the loop body.
      StoredVersion version{uuid::uuid4(), seeded.name, creation_time(seeded, next_time(made)), seeded.user, true, {}};
      auto files = seeded.files;
      // try_emplace leaves an ignore file supplied by the seed as it is.
      files.try_emplace(std::string(assets::VAM_IGNORE_FILE_NAME), default_ignore_file());
      // Nothing is inherited from the previous version: each entry gets this version's own URL,
      // because its file is stored here.
      assets::Index index{made.record.name, version_url(made, version), {}};
      const auto folder = version_dir(made.record.id->str(), version.id) / "files";
      for (const auto& [local_path, content] : files) {
        std::filesystem::path relative;
        try {
          relative = assets::local_path_to_relative(local_path);
        } catch (const assets::AssetManagerException& error) {
          throw AssetProblem::bad_request("error/request/invalid", error.what());
        }
        const auto file = folder / relative;
        std::filesystem::create_directories(file.parent_path());
        assets::replace_file(file, content);
        index.entries.push_back(stored_entry(local_path, file, index.version_url));
      }
      write_index(made.record.id->str(), version.id, index);
      made.versions.push_back(std::move(version));
    }
  }));
}

}  // namespace qor::sandbox
