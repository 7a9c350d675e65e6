/*
 * Reads and changes the hidden bit through the Win32 attribute calls, where a failure in either
 * step becomes a filesystem_error carrying the path. Other platforms get stubs with the same
 * signatures.
 */
#include "base/file_attributes.hpp"

#ifdef _WIN32
#include <windows.h>

#include <system_error>
#endif

namespace qor::file_attributes {

#ifdef _WIN32

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const char* what) {
  // Read first, before another system call can overwrite the thread's last error.
  const auto code = static_cast<int>(::GetLastError());
  throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::system_category()));
}

}  // namespace

void set_hidden(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail(path, "GetFileAttributesW");
  // SetFileAttributesW replaces the whole set, so the bits just read are passed back along with
  // the hidden one.
  if (!::SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN)) fail(path, "SetFileAttributesW");
}

bool is_hidden(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail(path, "GetFileAttributesW");
  return (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

#else

void set_hidden(const std::filesystem::path&) {
}

bool is_hidden(const std::filesystem::path&) {
  return false;
}

#endif

}  // namespace qor::file_attributes
