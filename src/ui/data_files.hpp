#pragma once
// The program's data files (its pictures below "resources/"): beside the installed executable,
// in the installation's share folder, or in the source tree when running from its build.

#include <QPixmap>

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace qor::ui {

// The application's folder below share/ in an installation.
inline constexpr std::string_view SHARE_FOLDER = "tavelornQORDesignAgent";

class DataFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The full path of a data file given by a relative name such as "resources/ERROR.png": the
// first of these that exists, else the first: the executable's folder (on macOS the bundle's
// "Resources" folder beside it), "share/tavelornQORDesignAgent" beside the executable's
// folder, the source tree (only for a program inside the build tree).
std::filesystem::path find_data_file(std::string_view filename);

// The picture of the data file at the relative path; throws DataFileError when it is missing
// or cannot be decoded.
QPixmap load_image(std::string_view path);

}  // namespace qor::ui
