/*
 * Creates files and folders with owner-only rights from the start, by passing the mode to open and
 * mkdir, so there is no moment when others could read them. replace_file builds on create_file for
 * its temporary file. Failures are thrown, except in open_for_appending, which leaves them in
 * errno.
 */
#include "base/private_files.hpp"

#include "base/uuid.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qor::private_files {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

void replace_file(const std::filesystem::path& file, std::string_view bytes) {
  // Beside the target, so that the renaming stays within one file system; the UUID keeps two
  // writers apart.
  const std::filesystem::path aside = std::filesystem::path(file).concat(".tmp-" + uuid::uuid4());
  try {
    // Must come before the ofstream, which would create the file with default permissions;
    // truncating an existing one keeps its 0600.
    create_file(aside);
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing writes out what is still buffered, so the check must follow it.
    out.close();
    if (!out) fail("Cannot write the file", aside, EIO);
    std::filesystem::rename(aside, file);
  } catch (...) {
    // The non-throwing remove lets the original exception go on to the caller.
    std::error_code ignored;
    std::filesystem::remove(aside, ignored);
    throw;
  }
}

void create_file(const std::filesystem::path& file) {
#if defined(_WIN32)
  std::FILE* stream = _wfopen(file.c_str(), L"ab");
  if (!stream) fail("Cannot create the file", file, errno);
  std::fclose(stream);
#else
  // Without O_TRUNC an existing file keeps its content.
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) fail("Cannot create the file", file, errno);
  ::close(descriptor);
#endif
}

void create_folders(const std::filesystem::path& folder) {
  // The missing folders, innermost last.
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  // Walks outwards but inserts at the front, so parents are created first: a, a/b, a/b/c. A
  // relative path ends at an empty parent; a root is its own parent, hence the break.
  for (auto path = folder; !path.empty() && !std::filesystem::exists(path, error); path = path.parent_path()) {
    missing.insert(missing.begin(), path);
    if (path == path.parent_path()) break;
  }
  for (const auto& path : missing) {
#if defined(_WIN32)
    std::filesystem::create_directory(path);
#else
    // Another process may have created the folder meanwhile. If a plain file has the name, the
    // check after the loop catches it.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail("Cannot create the folder", path, errno);
#endif
  }
  if (!std::filesystem::is_directory(folder)) fail("Not a folder", folder, ENOTDIR);
}

void restrict_to_owner(const std::filesystem::path& path) {
#if !defined(_WIN32)
  using std::filesystem::perms;
  std::filesystem::permissions(path, perms::group_all | perms::others_all, std::filesystem::perm_options::remove);
#else
  (void)path;
#endif
}

std::FILE* open_for_appending(const std::filesystem::path& file) {
#if defined(_WIN32)
  return _wfopen(file.c_str(), L"ab");
#else
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (descriptor < 0) return nullptr;
  std::FILE* stream = ::fdopen(descriptor, "ab");
  if (!stream) {
    // close may overwrite errno, which the caller reads.
    const int error = errno;
    ::close(descriptor);
    errno = error;
  }
  return stream;
#endif
}

}  // namespace qor::private_files
