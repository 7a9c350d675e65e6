#pragma once
// Dependencies between versions, and the scripts list of a version.

#include "asset_manager/common/asset.hpp"
#include "base/json_text.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor::assets {

// `version` depends on `depends_on_version`.
struct VersionDependency {
  static constexpr std::string_view RECORD_NAME = "VersionDependency";

  Version version;
  Version depends_on_version;

  bool operator==(const VersionDependency&) const = default;
};

// The body for creating a dependency.
struct VersionDependencyInput {
  static constexpr std::string_view RECORD_NAME = "VersionDependencyInput";

  std::string depends_on_asset;    // the identifier of the asset depended on
  std::string depends_on_version;  // that asset's version name

  bool operator==(const VersionDependencyInput&) const = default;
};

// The script names of a version.
struct Script {
  static constexpr std::string_view RECORD_NAME = "Script";

  Version version;
  std::vector<std::string> scripts;

  bool operator==(const Script&) const = default;
};

void to_json(json::Json& out, const VersionDependency& record);
void to_json(json::Json& out, const VersionDependencyInput& record);
void to_json(json::Json& out, const Script& record);
void from_json(const json::Json& in, VersionDependency& record);
void from_json(const json::Json& in, VersionDependencyInput& record);
void from_json(const json::Json& in, Script& record);
void read_fields(const detail::FieldReader& in, VersionDependency& record);
void read_fields(const detail::FieldReader& in, VersionDependencyInput& record);
void read_fields(const detail::FieldReader& in, Script& record);

}  // namespace qor::assets

template <>
struct std::hash<qor::assets::VersionDependency> {
  std::size_t operator()(const qor::assets::VersionDependency& record) const;
};
template <>
struct std::hash<qor::assets::VersionDependencyInput> {
  std::size_t operator()(const qor::assets::VersionDependencyInput& record) const;
};
template <>
struct std::hash<qor::assets::Script> {
  std::size_t operator()(const qor::assets::Script& record) const;
};
