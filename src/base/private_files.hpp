#pragma once
// Files and folders that hold secrets (client secrets, the server's traffic in the log) are the
// tester's alone: owner-only permissions where the system has them (POSIX). On Windows the
// user's profile folders are private already and nothing is changed.

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace qor::private_files {

// Creates the file, empty and readable and writable by its owner only (0600), unless it exists;
// an existing file keeps its permissions. Throws std::filesystem::filesystem_error.
void create_file(const std::filesystem::path& file);

// Creates the folder and its missing parents; those it creates are the owner's only (0700).
// Throws std::filesystem::filesystem_error.
void create_folders(const std::filesystem::path& folder);

// Takes every permission of group and others away from an existing file or folder. Throws
// std::filesystem::filesystem_error.
void restrict_to_owner(const std::filesystem::path& path);

// Puts bytes in the file as a whole: written into an owner-only file beside it, then moved over
// it, so a failed write leaves the old file (or none) and a reader never sees half of one.
// Throws std::filesystem::filesystem_error.
void replace_file(const std::filesystem::path& file, std::string_view bytes);

// std::fopen(file, "ab"), a new file being created owner-only (0600); null with errno set
// when it cannot be opened.
std::FILE* open_for_appending(const std::filesystem::path& file);

}  // namespace qor::private_files
