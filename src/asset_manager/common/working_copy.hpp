#pragma once
// Names and files of a working copy: local and remote paths of its files, folder-name rules,
// in-place rewrites and hidden metadata.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace qor::assets {

// The path of `path` relative to `base_dir` with "/" between folder names on every platform
// (every backslash becomes "/"): the local path of index entries and change sets.
std::string get_local_path(const std::filesystem::path& path, const std::filesystem::path& base_dir);

// "{version_url}/files/{local_path}".
std::string get_remote_path(std::string_view local_path, std::string_view version_url);

// Whether a path text is absolute on some supported platform: it begins with "/" or a backslash,
// or with a drive ("C:").
bool is_absolute_on_any_platform(std::string_view path);

// A local path as a relative file-system path below a folder. Throws AssetManagerException for a
// path that is empty, absolute, or not in normal form (a ".", ".." or empty part, a NUL).
std::filesystem::path local_path_to_relative(std::string_view local_path);

// Hides a file or folder on Windows (the hidden attribute); does nothing elsewhere, where the
// leading "." of ".vam" and ".vamignore" already hides them. Throws the operating system's error.
void hide_file_or_dir(const std::filesystem::path& path);

// Opens a file for a complete rewrite. An existing file is opened without being re-created and
// truncated, so it keeps its identity and attributes (a hidden ".vamignore" stays hidden and can
// be rewritten); a missing file is created. Text mode writes the platform's line breaks.
// Throws std::filesystem::filesystem_error when the file cannot be opened.
std::fstream open_file_for_writing(const std::filesystem::path& path, bool is_binary = false);

// The bytes of a file; throws std::filesystem::filesystem_error when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& path);

// Replaces a file's content as one step: the bytes go to a new file beside it, which then takes
// its place, so a failure midway leaves the previous content whole. The file gets a new identity;
// use open_file_for_writing where it must keep it. Throws std::filesystem::filesystem_error.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

// Whether `name` is acceptable as a folder name on every supported platform.
bool is_legal_directory_name(std::string_view name);

}  // namespace qor::assets
