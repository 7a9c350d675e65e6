#pragma once
// Small text and path functions of the session: the content hash of listed files and the path
// splitting and joining that the file actions and image names use.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace qor::agent {

class Utilities {
 public:
  // The content hash sent with listed files: h = (31 h + c) mod 2^25 over the ASCII characters,
  // a line feed counting as carriage return plus line feed, so that a file hashes alike
  // whichever line ends it has. Characters beyond ASCII are skipped.
  static std::int64_t calculateCRC(std::string_view text);

  // (folder part, file name), split at the last path separator as os.path.split does; when the
  // path ends with a separator, the file name is the last element of the folder part.
  static std::pair<std::string, std::string> fileNameFromPath(std::string_view path);

  // The path's elements joined with "/" on every platform.
  static std::string toForwardSlash(const std::filesystem::path& relative_path);
};

// os.path.split: (head, tail) at the last separator, the head without its trailing separators
// unless it is made of separators only. Backslashes separate as well on Windows.
std::pair<std::string, std::string> split_path(std::string_view path);

}  // namespace qor::agent
