#include "suites/space_ini.hpp"

#include "base/path_utf8.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "config/ini_config_parser.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qor::suites {
namespace {

// Far beyond two keys and a section line: a bigger file is not one of ours.
constexpr std::uintmax_t MAX_SPACE_INI_SIZE = 64 * 1024;

// A line break in a value would end the line; like other INI writers, continue it indented.
std::string value_text(std::string text) {
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
    text.insert(at + 1, "\t");
  return text;
}

}  // namespace

std::optional<SpaceIni> read_space_ini(const std::filesystem::path& file) {
  try {
    std::error_code error;
    if (std::filesystem::file_size(file, error) > MAX_SPACE_INI_SIZE || error) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    config::IniConfigParser ini;
    // Written as UTF-8; a file that is not came from an earlier installation, which wrote the
    // system's default encoding (the ANSI code page on Windows).
    ini.read_ini_string(text::is_valid_utf8(bytes) ? bytes : process::output_text(bytes), path_utf8::to_utf8(file));
    if (!ini.has_section("space")) return std::nullopt;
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
  out.flush();
  if (!out) throw std::system_error(errno, std::generic_category(), "Cannot write " + path_utf8::to_utf8(file));
}

}  // namespace qor::suites
