#pragma once
// "space.ini" in a suite root folder: which space the folder belongs to.
//
//   [space]
//   space_id = 910ba100-0000-4000-a000-000000000000
//   space_name = Shared space

#include <filesystem>
#include <optional>
#include <string>

namespace qor::suites {

struct SpaceIni {
  std::string space_id;
  std::string space_name;
};

// The file's space; nullopt when it cannot be read as INI or lacks either value. Text that is
// not UTF-8 is read in the system's default encoding.
std::optional<SpaceIni> read_space_ini(const std::filesystem::path& file);

// Writes the file, replacing it: the section line, one "key = value" line per key and an empty
// line. Throws std::system_error when it cannot be written.
void write_space_ini(const std::filesystem::path& file, const SpaceIni& space);

}  // namespace qor::suites
