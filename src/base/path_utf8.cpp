/*
 * Copies bytes between std::string and std::u8string, the type by which std::filesystem::path
 * knows text as UTF-8.
 */
#include "base/path_utf8.hpp"

namespace qor::path_utf8 {
namespace {

std::string from_u8(const std::u8string& text) {
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string to_utf8(const std::filesystem::path& path) {
  return from_u8(path.u8string());
}

std::string to_generic_utf8(const std::filesystem::path& path) {
  return from_u8(path.generic_u8string());
}

std::filesystem::path from_utf8(std::string_view text) {
  // Plain char text would be read in the platform's narrow encoding instead.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace qor::path_utf8
