#pragma once
// The body of the asset store's error answers (a problem document), and the problem types the
// client knows.

#include "base/json_text.hpp"

#include <string>
#include <string_view>

namespace qor::assets {

struct Problem {
  static constexpr std::string_view RECORD_NAME = "Problem";

  std::string type_;  // "error/asset/locked", ...; empty when missing or null
  std::string title;
  std::string detail;
  int status = 400;

  bool operator==(const Problem&) const = default;
};

// Reads a problem document: an object whose "type" and "title" are text or null, "detail" text
// and "status" an integer, each optional; other keys are ignored. Throws AssetManagerException
// naming what is wrong.
Problem read_problem(const json::Json& value);

namespace problem_types {
inline constexpr std::string_view VERSION_NOT_LATEST = "error/version/not_latest";
inline constexpr std::string_view VERSION_NOT_FOUND = "error/version/not_found";
inline constexpr std::string_view LOCK_NOT_FOUND = "error/lock/not_found";
inline constexpr std::string_view ASSET_NOT_FOUND = "error/asset/not_found";
inline constexpr std::string_view ASSET_ALREADY_EXISTS = "error/asset/already_exists";
inline constexpr std::string_view VERSION_ALREADY_EXISTS = "error/version/already_exists";
inline constexpr std::string_view ASSET_LOCK_REQUIRED = "error/asset/lock_required";
inline constexpr std::string_view ASSET_LOCKED = "error/asset/locked";
inline constexpr std::string_view AUTHORIZATION = "error/authorization";
inline constexpr std::string_view ILLEGAL_TAR = "error/illegal_tar";
inline constexpr std::string_view ILLEGAL_DEPENDENCY = "error/illegal_dependency";
inline constexpr std::string_view ASSET_ARCHIVED = "error/asset/archived";
inline constexpr std::string_view ASSET_TYPE_NOT_FOUND = "error/asset_type/not_found";
inline constexpr std::string_view ASSET_DEPENDENCY_NOT_FOUND = "error/asset_dependency/not_found";
inline constexpr std::string_view VERSION_DEPENDENCY_NOT_FOUND = "error/version_dependency/not_found";
inline constexpr std::string_view INVALID_UUID = "error/invalid_uuid";
}  // namespace problem_types

}  // namespace qor::assets
