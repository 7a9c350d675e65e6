#pragma once
// Paths as UTF-8 text and back, the same on every platform (std::filesystem::path::string()
// would use the ANSI code page on Windows).

#include <filesystem>
#include <string>
#include <string_view>

namespace qor::path_utf8 {

std::string to_utf8(const std::filesystem::path& path);
// The path with "/" between its parts on every platform.
std::string to_generic_utf8(const std::filesystem::path& path);
std::filesystem::path from_utf8(std::string_view text);

}  // namespace qor::path_utf8
