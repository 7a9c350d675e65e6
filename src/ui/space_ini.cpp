/*
 * Loads and saves a space's id and name as the [space] section of an INI file.
 */
#include "ui/space_ini.hpp"

#include "base/path_utf8.hpp"
#include "config/ini_config_parser.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace qor::ui {
namespace {

// A line break in a value would end the line; like other INI writers, continue it indented.
std::string value_text(std::string text) {
  // The search resumes behind the inserted tab, so consecutive breaks are each indented: "a\n\nb"
  // becomes "a\n\t\n\tb".
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
    text.insert(at + 1, "\t");
  return text;
}

}  // namespace

std::optional<SpaceIni> read_space_ini(const std::filesystem::path& file) {
  try {
    config::IniConfigParser ini;
    ini.read_ini_file(file);
    if (!ini.has_section("space")) return std::nullopt;
    // A missing key becomes an empty text, so the next check rejects both alike and callers get
    // two filled fields or nothing.
    SpaceIni space{ini.get("space", "space_id").value_or(""), ini.get("space", "space_name").value_or("")};
    if (space.space_id.empty() || space.space_name.empty()) return std::nullopt;
    return space;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void write_space_ini(const std::filesystem::path& file, const SpaceIni& space) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "[space]\n"
      << "space_id = " << value_text(space.space_id) << "\n"
      << "space_name = " << value_text(space.space_name) << "\n\n";
  // Flushing first brings out errors of buffered writes, which the stream check then turns into an
  // exception.
  out.flush();
  if (!out) throw std::system_error(errno, std::generic_category(), "Cannot write " + path_utf8::to_utf8(file));
}

}  // namespace qor::ui
