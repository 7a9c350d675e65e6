/*
 * Maps the two enumerations to their value texts and back, the reverse lookups searching with
 * value_of so each text is spelled once.
 */
#include "asset_manager/common/asset_type.hpp"

namespace qor::assets {

std::string_view value_of(AssetType type) {
  return type == AssetType::GENERIC ? "Generic" : "TVF Suite";
}

std::string_view value_of(SuiteType type) {
  return type == SuiteType::GIT ? "GIT" : "VAM";
}

// The match is exact, so "generic" gives nullopt. A new enumerator must join this list to be
// readable.
std::optional<AssetType> asset_type_from_value(std::string_view value) {
  for (auto type : {AssetType::GENERIC, AssetType::TVF_SUITE}) {
    if (value_of(type) == value) return type;
  }
  return std::nullopt;
}

std::optional<SuiteType> suite_type_from_value(std::string_view value) {
  for (auto type : {SuiteType::GIT, SuiteType::VAM}) {
    if (value_of(type) == value) return type;
  }
  return std::nullopt;
}

}  // namespace qor::assets
