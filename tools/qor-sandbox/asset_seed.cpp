/*
 * Turns seed JSON into SeedAsset values and checks its shape on the way. seed_assets_from_json
 * hands each object to SeedAsset::from_json, which hands each version to version_from_json. Both
 * read their keys through member and text, so a missing key and a null one count the same, and a
 * value of the wrong type throws std::invalid_argument.
 */
#include "asset_seed.hpp"

namespace qor::sandbox {
namespace {

const json::Json& member(const json::Json& object, const char* key) {
  // The static null outlives the call, so callers can bind the returned reference whether or not
  // the key exists.
  static const json::Json none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

std::string text(const json::Json& value, const std::string& what) {
  if (!value.is_string()) throw std::invalid_argument(what + " must be a string");
  return value.get<std::string>();
}

SeedVersion version_from_json(const json::Json& value) {
  if (!value.is_object()) throw std::invalid_argument("a seeded version must be an object");
  SeedVersion version;
  version.name = text(member(value, "name"), "a version's \"name\"");
  // An absent or null user leaves the default "sandbox" of SeedVersion in place.
  if (const auto& user = member(value, "user"); !user.is_null()) version.user = text(user, "\"user\"");
  if (const auto& created = member(value, "created"); !created.is_null())
    version.created = text(created, "\"created\"");
  if (const auto& files = member(value, "files"); !files.is_null()) {
    if (!files.is_object()) throw std::invalid_argument("\"files\" must map local paths to contents");
    for (const auto& [path, content] : files.items()) version.files[path] = text(content, "the file " + path);
  }
  return version;
}

}  // namespace

SeedAsset SeedAsset::from_json(const json::Json& value) {
  if (!value.is_object()) throw std::invalid_argument("a seeded asset must be an object");
  SeedAsset asset;
  asset.name = text(member(value, "name"), "an asset's \"name\"");
  if (const auto& space = member(value, "space_id"); !space.is_null()) asset.space_id = text(space, "\"space_id\"");
  if (const auto& type = member(value, "asset_type"); !type.is_null()) asset.asset_type = text(type, "\"asset_type\"");
  if (const auto& versions = member(value, "versions"); !versions.is_null()) {
    if (!versions.is_array()) throw std::invalid_argument("\"versions\" must be an array");
    for (const auto& version : versions) asset.versions.push_back(version_from_json(version));
  }
  return asset;
}

std::vector<SeedAsset> seed_assets_from_json(const json::Json& value) {
  std::vector<SeedAsset> assets;
  if (value.is_array()) {
    for (const auto& item : value) assets.push_back(SeedAsset::from_json(item));
  } else {
    // Null, text or a number also lands here and is refused by from_json, while an empty array
    // above gives no assets.
    assets.push_back(SeedAsset::from_json(value));
  }
  return assets;
}

}  // namespace qor::sandbox
