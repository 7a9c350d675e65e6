#pragma once
// Assets and their versions as the asset store sends them.

#include "asset_manager/common/asset_type.hpp"
#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/date_time.hpp"
#include "asset_manager/common/uuid_value.hpp"
#include "base/json_text.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qor::assets {

namespace detail {
class FieldReader;
}

// An asset without its latest version.
struct AssetWithoutVersion {
  static constexpr std::string_view RECORD_NAME = "AssetWithoutVersion";

  std::string name;  // also the name of the asset's local folder
  std::optional<Uuid> id;
  bool is_archived = false;
  AssetType asset_type = asset_type_default();
  SuiteType suite_type = SuiteType::VAM;
  Uuid space_id{GLOBAL_SPACE_ID};

  bool operator==(const AssetWithoutVersion&) const = default;
};

// A version without its asset.
struct VersionWithoutAsset {
  static constexpr std::string_view RECORD_NAME = "VersionWithoutAsset";

  std::string name;
  std::string url;  // the version's URL path on the server, "/..."
  DateTime created;
  std::string user;

  // The text after the last "/" of url.
  std::string id() const;
  // url without its leading "/", normalised, with the platform's separators.
  std::filesystem::path relative_path() const;

  bool operator==(const VersionWithoutAsset&) const = default;
};

struct Asset : AssetWithoutVersion {
  static constexpr std::string_view RECORD_NAME = "Asset";

  std::optional<VersionWithoutAsset> latest_version;

  bool operator==(const Asset&) const = default;
  // Records of different types are never equal.
  bool operator==(const AssetWithoutVersion&) const = delete;
};

struct Version : VersionWithoutAsset {
  static constexpr std::string_view RECORD_NAME = "Version";

  AssetWithoutVersion asset;

  bool operator==(const Version&) const = default;
  bool operator==(const VersionWithoutAsset&) const = delete;
};

// Sorting: assets by name (character codes, case-sensitive); versions by creation time, and
// versions of differently named assets by their assets.
bool operator<(const AssetWithoutVersion& a, const AssetWithoutVersion& b);
bool operator<(const VersionWithoutAsset& a, const VersionWithoutAsset& b);
bool operator<(const Version& a, const Version& b);

// Log forms: "VersionWithoutAsset<name>", "Version<asset:name>".
std::string to_string(const VersionWithoutAsset& version);
std::string to_string(const Version& version);

void to_json(json::Json& out, const AssetWithoutVersion& record);
void to_json(json::Json& out, const Asset& record);
void to_json(json::Json& out, const VersionWithoutAsset& record);
void to_json(json::Json& out, const Version& record);
void from_json(const json::Json& in, AssetWithoutVersion& record);
void from_json(const json::Json& in, Asset& record);
void from_json(const json::Json& in, VersionWithoutAsset& record);
void from_json(const json::Json& in, Version& record);
void read_fields(const detail::FieldReader& in, AssetWithoutVersion& record);
void read_fields(const detail::FieldReader& in, Asset& record);
void read_fields(const detail::FieldReader& in, VersionWithoutAsset& record);
void read_fields(const detail::FieldReader& in, Version& record);

}  // namespace qor::assets

template <>
struct std::hash<qor::assets::AssetWithoutVersion> {
  std::size_t operator()(const qor::assets::AssetWithoutVersion& record) const;
};
template <>
struct std::hash<qor::assets::Asset> {
  std::size_t operator()(const qor::assets::Asset& record) const;
};
template <>
struct std::hash<qor::assets::VersionWithoutAsset> {
  std::size_t operator()(const qor::assets::VersionWithoutAsset& record) const;
};
template <>
struct std::hash<qor::assets::Version> {
  std::size_t operator()(const qor::assets::Version& record) const;
};
