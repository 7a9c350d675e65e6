#pragma once
// What the tester is told when a suite operation ends, the same in the suite dialog and on the
// command line.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace qor::suites {

// Followed by the error's text.
inline constexpr std::string_view LOAD_FAILED = "Unable to load suites: ";
inline constexpr std::string_view SCAN_FAILED = "Unable to get file changes: ";
inline constexpr std::string_view UPLOAD_FAILED = "Failed to upload suite: ";
inline constexpr std::string_view DOWNLOAD_FAILED = "Failed to download suite: ";

inline constexpr std::string_view UPLOADED = "Suite successfully uploaded";

inline std::string downloaded_message(std::string_view version_name, std::string_view suite_name) {
  return fmt::format("Downloaded version {} of suite {}", version_name, suite_name);
}

}  // namespace qor::suites
