#pragma once
// The few operating-system calls that the layers above need and that differ per platform, so that
// their own files stay free of platform branches (the Windows compile check covers this one).

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace qor::platform {

// The moment in the local time zone; none when the platform cannot convert it. Safe on any thread.
std::optional<std::tm> local_time(std::time_t time);

int current_process_id();

// The login name of the account the process runs as, from the account database; empty when it
// has none (Windows: the environment names it instead).
std::string account_login_name();

// std::fopen of a path with any characters in its name (Windows takes them only through _wfopen).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// The running program's file; empty when the platform will not say.
std::filesystem::path executable_path();

// What identifies the file behind the standard error stream; none when it cannot be told.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
std::optional<FileIdentity> standard_error_identity();

}  // namespace qor::platform
