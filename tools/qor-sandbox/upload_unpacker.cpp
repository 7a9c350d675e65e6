/*
 * Walks a tar archive held in memory and writes its regular files below a folder, one member at a
 * time. Each name is normalised and checked before its path is used on disk, and the data then
 * goes out block by block. A refusal ends the walk with an exception; files written from earlier
 * members stay in the folder, so the caller has to discard it. Local write errors are
 * std::runtime_error, apart from the illegal-archive error.
 */
#include "upload_unpacker.hpp"

#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "asset_problem.hpp"
#include "base/path_utf8.hpp"
#include "base/text.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <set>

namespace qor::sandbox {
namespace {

struct ReaderFree {
  void operator()(archive* handle) const { archive_read_free(handle); }
};

[[noreturn]] void illegal(const std::string& detail) {
  throw AssetProblem::illegal_tar(detail);
}

// libarchive returns null when it has recorded no message.
std::string error_text(archive* handle) {
  const char* text = archive_error_string(handle);
  return text ? text : "unreadable archive";
}

// The member name as a local path: "./" prefixes and a trailing "/" dropped.
std::string local_name(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  while (name.ends_with("/")) name.pop_back();
  // For example "././Scripts/Login.script" gives "Scripts/Login.script", and "./" gives an empty
  // name.
  return name;
}

}  // namespace

std::vector<std::string> unpack_upload_archive(std::string_view archive_bytes, const std::filesystem::path& folder) {
  std::unique_ptr<archive, ReaderFree> handle(archive_read_new());
  archive_read_support_filter_gzip(handle.get());
  archive_read_support_format_tar(handle.get());
  // The handle reads straight from archive_bytes without a copy, so the view must stay valid until
  // the function returns.
  if (archive_read_open_memory(handle.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
    illegal("The upload is not a gzip-compressed tar archive: " + error_text(handle.get()));

  std::vector<std::string> written;
  std::set<std::string> seen;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(handle.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // libarchive's failure codes are negative: a warning (-20) is let through, while failed (-25)
    // and fatal (-30) are refused.
    if (status < ARCHIVE_WARN) illegal("The upload archive is damaged: " + error_text(handle.get()));
    const char* raw_name = archive_entry_pathname_utf8(entry);
    if (!raw_name) raw_name = archive_entry_pathname(entry);
    const std::string name = local_name(raw_name ? raw_name : "");
    const auto type = archive_entry_filetype(entry);
    // Folders are made from the paths of their files, so an empty folder in the archive leaves no
    // trace.
    if (type == AE_IFDIR) continue;
    // A hard link can be reported with the regular file type, so it needs its own test.
    if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr)
      illegal("The upload archive member " + name + " is not a regular file");
    std::filesystem::path relative;
    try {
      relative = assets::local_path_to_relative(name);
    } catch (const assets::AssetManagerException& error) {
      illegal(std::string("The upload archive member is refused: ") + error.what());
    }
    // Index paths are plain: no empty, "." or ".." segments, no backslashes.
    for (const auto& segment : text::split(name, "/")) {
      // "a//b" is refused for its empty segment and "a/../b" for "..", even though the latter
      // stays inside the folder.
      if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string::npos)
        illegal("The upload archive member " + name + " is not a plain relative path");
    }
    const auto target = folder / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + target.string());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = archive_read_data_block(handle.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read < ARCHIVE_WARN) illegal("The upload archive is damaged: " + error_text(handle.get()));
      // Blocks carry their own offset, and a sparse member can skip ranges, so each is placed by
      // position.
      out.seekp(offset);
      out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
    }
    out.close();
    // Tested after close, because buffered bytes may only fail when they are flushed.
    if (!out) throw std::runtime_error("cannot write " + target.string());
    // A repeated member overwrites the earlier file, but its name keeps its first place in the
    // list.
    if (seen.insert(name).second) written.push_back(name);
  }
  return written;
}

}  // namespace qor::sandbox
