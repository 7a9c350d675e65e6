#pragma once
// The two enumerations of the asset store, written and read by their value texts.

#include <optional>
#include <string_view>

namespace qor::assets {

// Decides whether the suite's "SuiteInfo" file is processed (helper suites, path rewrites).
enum class AssetType { GENERIC, TVF_SUITE };

// How the asset is stored on the server; assets created by this client are VAM.
enum class SuiteType { GIT, VAM };

// AssetType.default()
inline constexpr AssetType asset_type_default() {
  return AssetType::TVF_SUITE;
}

// "Generic", "TVF Suite"; "GIT", "VAM".
std::string_view value_of(AssetType type);
std::string_view value_of(SuiteType type);

std::optional<AssetType> asset_type_from_value(std::string_view value);
std::optional<SuiteType> suite_type_from_value(std::string_view value);

}  // namespace qor::assets
