#pragma once
// The rules for the name of a version to upload, shared by the upload dialog and the command
// line: never empty, never one of the suite's existing names (exact, case-sensitive), without "/"
// and at most 50 characters. The dialog's entry keeps the last two from being typed at all.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::suites {

inline constexpr std::size_t MAX_VERSION_NAME_LENGTH = 50;
inline constexpr std::string_view VERSION_NAME_FORBIDDEN = "/";

// What is wrong with the name, as the tester is told; none for a name that may be uploaded.
// "Please enter a version name", "Version NAME already exists", "Version names have at most 50
// characters", "Version names cannot contain \"/\"".
std::optional<std::string> version_name_problem(std::string_view name, const std::vector<std::string>& existing);

}  // namespace qor::suites
