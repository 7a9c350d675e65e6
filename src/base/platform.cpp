/*
 * Wraps system calls in one branch per platform and reports a refused call through an empty or
 * null result, which callers must check.
 */
#include "base/platform.hpp"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#endif

#include <string>
#include <system_error>
#include <vector>

namespace qor::platform {

std::optional<std::tm> local_time(std::time_t time) {
  std::tm local{};
#if defined(_WIN32)
  // Both variants fill the caller's struct, not the shared one of std::localtime. Success is 0
  // here but a non-null pointer from localtime_r.
  if (localtime_s(&local, &time) != 0) return std::nullopt;
#else
  if (!localtime_r(&time, &local)) return std::nullopt;
#endif
  return local;
}

int current_process_id() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

std::string account_login_name() {
#if defined(_WIN32)
  return {};
#else
  // The entry lives in static storage that a later call may overwrite; returning a std::string
  // copies the name out.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) return entry->pw_name;
  return {};
#endif
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#if defined(_WIN32)
  // Widening char by char suits ASCII modes such as "ab".
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

std::filesystem::path executable_path() {
#if defined(_WIN32)
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A cut-off path reports a length equal to the buffer size, so only a smaller length is
    // complete; otherwise the buffer doubles, from 260 to 520 and on.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  // With no room given, this call only stores the needed size.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  return std::filesystem::path(buffer.data());
#else
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self;
#endif
}

std::optional<FileIdentity> standard_error_identity() {
#if defined(_WIN32)
  return std::nullopt;
#else
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0) return std::nullopt;
  // An inode number is unique only within its device, so both are needed.
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
#endif
}

}  // namespace qor::platform
