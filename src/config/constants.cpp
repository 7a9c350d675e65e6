/*
 * Finds the user's home folder from the environment, then the account database on non-Windows
 * platforms, and falls back to the current directory; the default INI path is built on it.
 */
#include "config/constants.hpp"

#include <cstdlib>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace qor::config {

std::string_view to_string(ExecEnum mode) {
  return mode == ExecEnum::RUN ? "RUN" : "DESIGN";
}

std::filesystem::path home_folder() {
#if defined(_WIN32)
  for (const char* name : {"USERPROFILE", "HOME"}) {
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  const char* drive = std::getenv("HOMEDRIVE");
  const char* path = std::getenv("HOMEPATH");
  if (drive && path) return std::filesystem::path(drive) / path;
  return ".";
#else
  // An empty HOME counts as unset, so the account's entry is tried next.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return ".";
#endif
}

std::string DEFAULT_INI_PATH() {
  return (home_folder() / ".tavelornQOR.ini").string();
}

}  // namespace qor::config
