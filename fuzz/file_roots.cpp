// Paths the server names for its file actions, opened through the session's FileRoots, on trees
// the input lays out. The input's first line picks the items of the tree (files, folders, links
// in and out, relative and absolute, loops, dangling); each further line is one path. Checked:
// - whatever FileRoots opens is a file or folder inside the roots (by device and inode, against
//   a walk of the roots that follows no link), and so is the folder a change would work in;
// - beneath a root, the kernel's confinement (openat2) and the walk one component at a time
//   reach the same verdict and the same file.
// File access is confined to a play folder (see play_folder.hpp).
#include "agent/file_roots.hpp"
#include "base/beneath.hpp"
#include "fuzz_input.hpp"
#include "play_folder.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <utility>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;
namespace beneath = qor::beneath;
using Inode = std::pair<std::uint64_t, std::uint64_t>;

fs::path& play() {
  static fs::path folder;
  return folder;
}

// The items a tree may hold, each picked by its letter.
void lay_out_item(char item) {
  const fs::path& p = play();
  std::error_code ignored;
  const auto link = [&](const fs::path& target, const fs::path& at) { fs::create_symlink(target, p / at, ignored); };
  switch (item) {
    case 'a': qor::fuzz::write_play_file(p / "root/a.txt", "a"); break;
    case 'b': qor::fuzz::write_play_file(p / "root/sub/b.txt", "b"); break;
    case 'c': qor::fuzz::write_play_file(p / "root/sub/deeper/c.txt", "c"); break;
    case 'd': link("sub", "root/link-in"); break;
    case 'e': link("../outside", "root/link-out"); break;
    case 'f': link(p / "root/sub", "root/abs-in"); break;
    case 'g': link(p / "outside", "root/abs-out"); break;
    case 'h':
      fs::create_directories(p / "root/sub");
      link("..", "root/sub/up");
      break;
    case 'i':
      fs::create_directories(p / "root/sub");
      link("../..", "root/sub/up2");
      break;
    case 'j': link("sub/b.txt", "root/file-in"); break;
    case 'k': link("../outside/secret.txt", "root/file-out"); break;
    case 'l': link("loop", "root/loop"); break;
    case 'm': link("missing", "root/dangling"); break;
    case 'n': link("../root/a.txt", "extra/to-root"); break;
    case 'o': link(p / "root", "outside/back-in"); break;
    case 'p':
      fs::create_directories(p / "root/sub");
      link(p / "root/sub/..", "root/sub/abs-up");
      break;
    case 'q': link(".", "root/dot"); break;
    case 'r': link(p / "extra", "root/abs-extra"); break;
    case 's': link("a.txt/..", "root/file-dotdot"); break;
    case 't': link("link-out/", "root/link-of-link-out"); break;
    default: break;
  }
}

std::set<Inode> inside;

// Every file and folder of the roots, the roots included, reached without following a link.
void record_inside(const fs::path& root) {
  struct stat status {};
  if (::lstat(root.c_str(), &status) == 0) inside.insert({status.st_dev, status.st_ino});
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::lstat(entry.path().c_str(), &status) == 0 && !S_ISLNK(status.st_mode))
      inside.insert({status.st_dev, status.st_ino});
  }
}

void lay_out_tree(std::string_view items) {
  static std::string laid_out = "-";
  if (items == laid_out) return;
  laid_out = items;
  std::error_code ignored;
  for (const char* folder : {"root", "extra", "outside"}) fs::remove_all(play() / folder, ignored);
  qor::fuzz::write_play_file(play() / "extra/c.txt", "c");
  qor::fuzz::write_play_file(play() / "outside/secret.txt", "secret");
  qor::fuzz::write_play_file(play() / "outside/dir/deeper.txt", "deeper");
  fs::create_directories(play() / "root");
  for (const char item : items) lay_out_item(item);
  inside.clear();
  record_inside(play() / "root");
  record_inside(play() / "extra");
}

Inode identity(const beneath::Handle& handle) {
  const auto status = beneath::status(handle);
  return {status.device, status.inode};
}

void require_inside(const beneath::Resolution& resolution) {
  if (resolution.opened() && !inside.contains(identity(resolution.handle))) std::abort();
}

// The kernel's verdict and the walk's, beneath the root the path enters.
void compare_with_the_walk(const fs::path& path, const std::vector<beneath::Handle>& roots, beneath::Target target) {
  const auto anchor = beneath::anchor(path, roots);
  if (!anchor) return;
  const auto& root = roots[anchor->folder];
  const auto kernel = beneath::open(root, anchor->rest, target);
  const auto walk = beneath::open_by_walk(root, anchor->rest, target);
  if (kernel.outcome != walk.outcome) std::abort();
  if (kernel.opened() && identity(kernel.handle) != identity(walk.handle)) std::abort();
  require_inside(kernel);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  play() = qor::fuzz::enter_empty_play_folder(argc, argv, "file_roots_play");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qor::agent::FileRoots roots("root", " " + (play() / "extra").string() + " ");
  const std::string_view text = qor::fuzz::as_text(data, size);
  const std::size_t first_end = std::min(text.find('\n'), text.size());
  lay_out_tree(text.substr(0, first_end));
  std::vector<beneath::Handle> root_handles;
  root_handles.push_back(beneath::open_folder(play() / "root"));
  root_handles.push_back(beneath::open_folder(play() / "extra"));
  for (std::size_t start = first_end + 1; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.find('\0') != std::string_view::npos) continue;  // no path holds one
    const fs::path path{std::string(line)};
    for (const auto target : {beneath::Target::file, beneath::Target::folder}) {
      require_inside(roots.open(path, target));
      compare_with_the_walk(path, root_handles, target);
    }
    // A change works in the folder that holds the last name; that folder must be inside.
    require_inside(roots.open_parent(path).folder);
  }
  return 0;
}
