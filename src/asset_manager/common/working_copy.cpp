/*
 * Path and file helpers for a working copy. Local paths are turned into "/"-separated relative
 * text and, in the other direction, checked before they become file system paths. Files are
 * written in two ways: open_file_for_writing empties an existing file and reuses it, while
 * replace_file writes a temporary neighbour and renames it over the target. Failed opens are
 * reported as filesystem_error with the errno of the call, which is why errno is cleared before
 * each one.
 */
#include "asset_manager/common/working_copy.hpp"

#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "base/beneath_tree.hpp"
#include "base/file_attributes.hpp"
#include "base/path_utf8.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

namespace qor::assets {
namespace {

// `error` is the errno of the failed call, or 0 when the library left none and `fallback` applies.
[[noreturn]] void throw_system_error(const char* what, const std::filesystem::path& path, int error, int fallback) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error ? error : fallback, std::generic_category()));
}

}  // namespace

std::string get_local_path(const std::filesystem::path& path, const std::filesystem::path& base_dir) {
  // Works on the path text alone and never touches the disk. With base "/w/a", "/w/a/src/x.c"
  // gives "src/x.c", and a path outside the base begins with "..".
  return text::replace_all(path_utf8::to_generic_utf8(path.lexically_relative(base_dir)), "\\", "/");
}

std::string get_remote_path(std::string_view local_path, std::string_view version_url) {
  return fmt::format("{}/files/{}", version_url, local_path);
}

// Tests the text by itself because std::filesystem judges by the platform it runs on: on Linux
// "C:\x" would pass as relative. "C:x" counts as absolute here too.
bool is_absolute_on_any_platform(std::string_view path) {
  if (path.empty()) return false;
  if (path.front() == '/' || path.front() == '\\') return true;
  const bool drive_letter =
      (path.front() >= 'A' && path.front() <= 'Z') || (path.front() >= 'a' && path.front() <= 'z');
  return path.size() >= 2 && drive_letter && path[1] == ':';
}

std::filesystem::path local_path_to_relative(std::string_view local_path) {
  if (local_path.empty()) throw AssetManagerException("A local path is empty");
  const auto path = path_utf8::from_utf8(local_path);
  // has_root_path adds whatever else the current platform regards as a root.
  if (is_absolute_on_any_platform(local_path) || path.has_root_path()) {
    throw AssetManagerException(fmt::format("The local path {} is absolute", local_path));
  }
  if (!beneath::Tree::is_plain(path)) {
    throw AssetManagerException(
        fmt::format("The local path {} is not a plain relative path (\".\", \"..\" or an empty part)", local_path));
  }
  return path;
}

void hide_file_or_dir(const std::filesystem::path& path) {
  file_attributes::set_hidden(path);
}

std::fstream open_file_for_writing(const std::filesystem::path& path, bool is_binary) {
  const auto text_or_binary = is_binary ? std::ios::binary : std::ios::openmode();
  std::fstream stream;
  errno = 0;
  // Re-creating the file ("w") would fail on a hidden file on Windows and give it a new identity.
  stream.open(path, std::ios::in | std::ios::out | text_or_binary);
  // Saved at once, since the calls below may overwrite errno.
  const int open_error = errno;
  if (stream.is_open()) {
    std::error_code error;
    // Nothing has been read or written yet, so the stream still stands at position 0 of the
    // emptied file.
    std::filesystem::resize_file(path, 0, error);
    if (error) throw std::filesystem::filesystem_error("Unable to truncate file", path, error);
    return stream;
  }
  std::error_code status_error;
  // The file is there but would not open, so the first error is reported and no attempt is made to
  // create it.
  if (std::filesystem::exists(path, status_error)) {
    throw_system_error("Unable to open file for writing", path, open_error, EACCES);
  }
  errno = 0;
  stream.open(path, std::ios::out | std::ios::trunc | text_or_binary);
  if (!stream.is_open()) throw_system_error("Unable to create file", path, errno, EIO);
  return stream;
}

std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream file;
  errno = 0;
  file.open(path, std::ios::binary);
  if (!file) throw_system_error("Unable to open file for reading", path, errno, ENOENT);
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) throw_system_error("Unable to read file", path, errno, EIO);
  return bytes;
}

void replace_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = path;
  // The same folder keeps the rename within one file system, and the random part keeps parallel
  // writers apart.
  temporary += ".tmp-" + uuid::uuid4();
  try {
    {
      std::ofstream file;
      errno = 0;
      file.open(temporary, std::ios::binary | std::ios::trunc);
      if (!file) throw_system_error("Unable to create file", temporary, errno, EIO);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // Closing writes out the buffer, so the check after it also sees late errors. The file must
      // be closed before the rename, which Windows can refuse for an open file.
      file.close();
      if (!file) throw_system_error("Unable to write file", temporary, errno, EIO);
    }
    // Up to this step the target keeps its old content.
    std::filesystem::rename(temporary, path);
  } catch (...) {
    // A failed removal is ignored so that the caller gets the original exception.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

bool is_legal_directory_name(std::string_view name) {
  if (name.find_first_of(ILLEGAL_FILENAME_CHARACTERS) != std::string_view::npos) return false;
  // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and count as a control character;
  // the cast makes it 195.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; })) return false;
  if (std::find(RESERVED_FILENAMES.begin(), RESERVED_FILENAMES.end(), name) != RESERVED_FILENAMES.end()) return false;
  // back() needs at least one character, so an empty name skips this test.
  if (!name.empty() && (name.back() == ' ' || name.back() == '.')) return false;
  return true;
}

}  // namespace qor::assets
