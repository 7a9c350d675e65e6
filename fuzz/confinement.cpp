// What a download writes into an asset folder: local paths from a version's index, written,
// replaced, renamed and deleted beneath the folder as the download does, on trees the input lays
// out. Nothing outside the asset folder may change, whatever links the tester keeps in it. The
// input's first line picks the tree's items; each further line is an operation letter and a
// local path ("w" write, "r" replace, "d" delete, "e" delete an empty folder, "m" rename to the
// path after "|").
// File access is confined to a play folder (see play_folder.hpp).
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "base/beneath_tree.hpp"
#include "fuzz_input.hpp"
#include "play_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

fs::path& play() {
  static fs::path folder;
  return folder;
}

void lay_out_item(char item) {
  const fs::path& p = play();
  std::error_code ignored;
  const auto link = [&](const fs::path& target, const fs::path& at) { fs::create_symlink(target, p / at, ignored); };
  switch (item) {
    case 'a': qor::fuzz::write_play_file(p / "asset/a.txt", "a"); break;
    case 'b': qor::fuzz::write_play_file(p / "asset/sub/b.txt", "b"); break;
    case 'c': link("../outside", "asset/shared"); break;
    case 'd': link(p / "outside", "asset/abs-shared"); break;
    case 'e': link("../outside/secret.txt", "asset/file-out"); break;
    case 'f': link("sub", "asset/link-in"); break;
    case 'g':
      fs::create_directories(p / "asset/sub");
      link("../..", "asset/sub/up");
      break;
    case 'h': link(p / "outside", "asset/.vam"); break;
    case 'i': link("missing", "asset/dangling"); break;
    case 'j': link(".", "asset/dot"); break;
    default: break;
  }
}

// Every name below the outside folder, links as their text, files as their bytes.
std::map<std::string, std::string> snapshot_outside() {
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(play() / "outside")) {
    const std::string name = fs::relative(entry.path(), play()).string();
    if (entry.is_symlink()) {
      seen[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ostringstream bytes;
      bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
      seen[name] = bytes.str();
    } else {
      seen[name] = "/";
    }
  }
  return seen;
}

void lay_out_tree(std::string_view items) {
  std::error_code ignored;
  for (const char* folder : {"asset", "outside"}) fs::remove_all(play() / folder, ignored);
  qor::fuzz::write_play_file(play() / "outside/secret.txt", "secret");
  qor::fuzz::write_play_file(play() / "outside/sub/b.txt", "outside b");
  fs::create_directories(play() / "asset");
  for (const char item : items) lay_out_item(item);
}

// One operation as the download does it; failures are what a download reports, never a crash.
void apply(const qor::beneath::Tree& tree, char operation, std::string_view argument) {
  try {
    const std::string_view from = argument.substr(0, argument.find('|'));
    const fs::path relative = qor::assets::local_path_to_relative(from);
    switch (operation) {
      case 'w': qor::beneath::write_all(tree.open_to_write(relative), "written"); break;
      case 'r': tree.replace_file(relative, "replaced"); break;
      case 'd': tree.remove_file(relative); break;
      case 'e': tree.remove_empty_folder(relative); break;
      case 'm':
        if (argument.find('|') != std::string_view::npos)
          tree.rename(relative, qor::assets::local_path_to_relative(argument.substr(argument.find('|') + 1)));
        break;
      default: (void)tree.status(relative); break;
    }
  } catch (const qor::assets::AssetManagerException&) {
  } catch (const std::system_error&) {
  } catch (const std::invalid_argument&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  play() = qor::fuzz::enter_empty_play_folder(argc, argv, "confinement_play");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qor::fuzz::as_text(data, size);
  const std::size_t first_end = std::min(text.find('\n'), text.size());
  lay_out_tree(text.substr(0, first_end));
  const auto before = snapshot_outside();
  const auto tree = qor::beneath::Tree::open(play() / "asset");
  for (std::size_t start = first_end + 1; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty()) apply(tree, line.front(), line.substr(1));
  }
  if (snapshot_outside() != before) std::abort();
  return 0;
}
