/*
 * Packs files from disk into one compressed tar through libarchive. The writer sets up the
 * archive, passes each member in turn through one shared buffer, and closes the archive itself so
 * that late write errors are seen. Failures anywhere become filesystem_error, and a guard object
 * then deletes the unfinished file; only a successful close disarms that guard.
 */
#include "asset_manager/client/upload_archive.hpp"

#include "asset_manager/common/constants.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace qor::assets {
namespace {

constexpr std::size_t BLOCK_SIZE = 256 * 1024;

struct ArchiveFree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Owns a read-only descriptor. A failed open leaves -1 without throwing, so the user must test
// fd() and take errno before making another call.
class File {
 public:
  explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

[[noreturn]] void archive_failure(archive* handle, const std::filesystem::path& tar_path) {
  // libarchive may report no error number; EIO stands in, because an error_code of 0 would read as
  // success.
  const int error = archive_errno(handle) != 0 ? archive_errno(handle) : EIO;
  const char* text = archive_error_string(handle);
  fail(std::string("Cannot write the upload archive: ") + (text ? text : "libarchive failed"), tar_path, error);
}

// The header goes first and already carries the size, so the body must follow on the same handle
// before the next member. The buffer must not be empty, since a read of 0 bytes is taken as the
// end of the file.
void add_member(archive* handle, const std::filesystem::path& tar_path, const ArchiveMember& member,
                std::string& buffer) {
  File file(member.source);
  if (file.fd() < 0) fail("Cannot read a file for the upload archive", member.source, errno);
  // Asking the open descriptor, not the path, ties the size and mode to the very file that is read
  // below, even if the path is replaced meanwhile.
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0) fail("Cannot read a file for the upload archive", member.source, errno);
  if (!S_ISREG(status.st_mode)) fail("Not a regular file", member.source, EINVAL);

  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  // The name's UTF-8 bytes as they are: converting them through the locale's character set would
  // fail under a C locale.
  archive_entry_copy_pathname(entry.get(), member.name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), status.st_mode & 07777);
  archive_entry_set_size(entry.get(), status.st_size);
  archive_entry_set_mtime(entry.get(), status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  // Only results below ARCHIVE_WARN stop the work: a mere warning still leaves a usable entry.
  if (archive_write_header(handle, entry.get()) < ARCHIVE_WARN) archive_failure(handle, tar_path);

  // A file that shrinks meanwhile is padded and one that grows is cut at the size in the header.
  for (;;) {
    // With the 256 KiB buffer, a 600 KiB file typically comes as 256, 256 and 88 KiB, then 0. A
    // read interrupted by a signal is simply repeated.
    const ssize_t got = ::read(file.fd(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("Cannot read a file for the upload archive", member.source, errno);
    }
    if (got == 0) break;
    if (archive_write_data(handle, buffer.data(), static_cast<size_t>(got)) < 0) archive_failure(handle, tar_path);
  }
  if (archive_write_finish_entry(handle) < ARCHIVE_WARN) archive_failure(handle, tar_path);
}

}  // namespace

void write_upload_archive(const std::filesystem::path& tar_path, const std::vector<ArchiveMember>& members) {
  // Declared before the handle and so destroyed after it: on a failure the archive is closed first
  // and its file deleted second.
  ArchiveRemover remove_on_failure(tar_path);
  std::unique_ptr<archive, ArchiveFree> handle(archive_write_new());
  if (!handle) fail("Cannot write the upload archive", tar_path, ENOMEM);
  archive_write_add_filter_gzip(handle.get());
  archive_write_set_format_pax_restricted(handle.get());  // plain ustar unless a name needs more
  archive_write_set_format_option(handle.get(), "pax", "hdrcharset", "BINARY");
  archive_write_set_bytes_per_block(handle.get(), 64 * 1024);
  archive_write_set_bytes_in_last_block(handle.get(), 1);  // the compressed stream needs no padding
  if (archive_write_open_filename(handle.get(), tar_path.c_str()) != ARCHIVE_OK)
    archive_failure(handle.get(), tar_path);

  std::string buffer(BLOCK_SIZE, '\0');
  for (const auto& member : members) add_member(handle.get(), tar_path, member, buffer);
  // Closing writes out the last compressed data. Left to the handle's deleter, an error at this
  // point would be lost and a truncated archive kept.
  if (archive_write_close(handle.get()) != ARCHIVE_OK) archive_failure(handle.get(), tar_path);
  remove_on_failure.release();
}

ArchiveRemover::~ArchiveRemover() {
  if (path_.empty()) return;
  std::error_code error;
  // The overload without exceptions is needed because this may run while another exception unwinds
  // the stack. A file that is already gone counts as no error.
  std::filesystem::remove(path_, error);
  if (error) {
    log::get(SERVICE_NAME)
        ->warn("Could not delete the upload archive {}: {}", path_utf8::to_utf8(path_), error.message());
  }
}

}  // namespace qor::assets
