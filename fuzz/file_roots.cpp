// Paths the server names for its file actions, judged by the session's FileRoots: each line of
// the input is one path. Whatever FileRoots lets through must, when the kernel opens it, be a
// file or folder inside the roots (compared by device and inode with a walk of the roots that
// follows no link); for a change, the folder that would hold the file must be inside them.
// File access is confined to a play folder (see confinement.hpp) full of links in and out.
#include "agent/file_roots.hpp"
#include "confinement.hpp"
#include "fuzz_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;
using Inode = std::pair<dev_t, ino_t>;

std::set<Inode>& inside() {
  static std::set<Inode> inodes;
  return inodes;
}

void lay_out_play_folder(const fs::path& play) {
  std::error_code ignored;
  fs::remove_all(play, ignored);
  qor::fuzz::write_play_file(play / "root/a.txt", "a");
  qor::fuzz::write_play_file(play / "root/sub/b.txt", "b");
  qor::fuzz::write_play_file(play / "extra/c.txt", "c");
  qor::fuzz::write_play_file(play / "outside/secret.txt", "secret");
  qor::fuzz::write_play_file(play / "outside/dir/deeper.txt", "deeper");
  fs::create_directory_symlink("sub", play / "root/link-in");
  fs::create_directory_symlink("../outside", play / "root/link-out");
  fs::create_symlink("../outside/secret.txt", play / "root/file-link-out");
  fs::create_symlink("sub/b.txt", play / "root/file-link-in");
  fs::create_symlink("../root/a.txt", play / "extra/to-root");
  fs::create_symlink("loop", play / "root/loop");
  fs::create_symlink("missing", play / "root/dangling");
  fs::create_directory_symlink(play / "root", play / "outside/back-in");
}

// Every file and folder of the roots, the roots included, reached without following a link.
void record_inside(const fs::path& root) {
  struct stat status {};
  if (::lstat(root.c_str(), &status) == 0) inside().insert({status.st_dev, status.st_ino});
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::lstat(entry.path().c_str(), &status) == 0 && !S_ISLNK(status.st_mode))
      inside().insert({status.st_dev, status.st_ino});
  }
}

// The inode the kernel reaches for path, if it can open it.
std::optional<Inode> opened(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  ::close(fd);
  if (!known) return std::nullopt;
  return Inode{status.st_dev, status.st_ino};
}

void require_inside(const std::optional<Inode>& reached) {
  if (reached && !inside().contains(*reached)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  auto access = qor::fuzz::absolute_arguments(argc, argv);
  const fs::path play = fs::absolute("file_roots_play");
  lay_out_play_folder(play);
  fs::current_path(play);
  record_inside(play / "root");
  record_inside(play / "extra");
  qor::fuzz::confine_to_play_folder(std::move(access), play);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qor::agent::FileRoots roots("root", " extra ");
  const std::string_view text = qor::fuzz::as_text(data, size);
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.find('\0') != std::string_view::npos) continue;  // no path holds one
    const fs::path path{std::string(line)};
    if (roots.resolve(path)) require_inside(opened(path, 0));
    if (roots.resolve_for_change(path)) {
      const auto name = path.filename();
      if (name.empty() || name == "." || name == "..") {
        require_inside(opened(path, 0));
      } else {
        // The folder that would hold the file, as the kernel finds it; the last name itself is
        // never followed by a change.
        require_inside(opened(path.parent_path().empty() ? fs::path(".") : path.parent_path(), O_DIRECTORY));
      }
    }
  }
  return 0;
}
