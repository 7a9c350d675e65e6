#include "ui/data_files.hpp"

#include "base/path_utf8.hpp"
#include "base/platform.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <system_error>
#include <vector>

namespace qor::ui {
namespace {

std::filesystem::path executable_folder() {
  if (QCoreApplication::instance())
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String());
  return platform::executable_path().parent_path();
}

// A program runs from its build when its folder lies inside the build tree. Only then does it
// look in the source tree: an installed copy must not pick up a developer's checkout that
// happens to be at the path it was built from.
bool runs_from_build(const std::filesystem::path& exe) {
  std::error_code error;
  const auto folder = std::filesystem::weakly_canonical(exe, error);
  const auto build = std::filesystem::weakly_canonical(std::filesystem::path(QOR_BINARY_DIR), error);
  if (error) return false;
  const auto [inside, rest] = std::mismatch(build.begin(), build.end(), folder.begin(), folder.end());
  return inside == build.end();
}

}  // namespace

std::filesystem::path find_data_file(std::string_view filename) {
  const std::filesystem::path name =
      std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(filename.data()), filename.size()));
  const auto exe = executable_folder();
  std::vector<std::filesystem::path> folders;
#if defined(__APPLE__)
  folders.push_back(exe.parent_path() / "Resources");
#else
  folders.push_back(exe);
#endif
  folders.push_back(exe.parent_path() / "share" / SHARE_FOLDER);
  if (runs_from_build(exe)) folders.push_back(std::filesystem::path(QOR_SOURCE_DIR));
  for (const auto& folder : folders) {
    std::error_code error;
    if (std::filesystem::exists(folder / name, error)) return folder / name;
  }
  return folders.front() / name;
}

QPixmap load_image(std::string_view path) {
  const auto file = find_data_file(path);
  QPixmap image;
  if (!image.load(QString::fromStdU16String(file.u16string()))) {
    throw DataFileError("Cannot load the image " + path_utf8::to_utf8(file));
  }
  return image;
}

}  // namespace qor::ui
