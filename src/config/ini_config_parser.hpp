#pragma once
// IniConfigParser: the INI configuration file of execution environments.
//
// The dialect: a DEFAULT section whose values every section inherits (the program supplies
// verify_ssl = 1), "[section]" headers, "key = value" or "key: value", keys case-insensitive and
// kept in lower case, "#" and ";" comment lines, indented lines continuing a value, values
// referring to "${key}" (same section or DEFAULT) or "${section:key}", "$$" for a "$".

#include "config/agent_settings.hpp"
#include "config/ini_document.hpp"
#include "config/ini_errors.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::config {

class IniConfigParser {
 public:
  IniConfigParser();

  // Reads an existing file (a missing path does nothing); a file that breaks the syntax throws
  // and leaves the configuration as it was.
  void read_ini_file(const std::filesystem::path& file);
  // The same for a text; source names it in error messages.
  void read_ini_string(std::string_view text, const std::string& source = "<string>");

  // Adds an empty section unless it exists.
  void add_section_to_file(const std::string& section);
  // Adds the section if needed, then sets each (key, value); a value with a lone "$" throws
  // and nothing is set.
  void add_configurations_to_section(const std::string& section, const ConfigItems& pairs);

  // The (key, value) pairs of a section, DEFAULT values included and references resolved.
  // Throws NoSectionError for an unknown section, the Interpolation errors for bad references.
  ConfigItems get_config_items_by_section(const std::string& section) const;
  // One value, resolved; nullopt when neither the section nor DEFAULT has the key (an unknown
  // section throws NoSectionError).
  std::optional<std::string> get(const std::string& section, const std::string& key) const;

  // The named sections in order (DEFAULT not included).
  std::vector<std::string> sections() const;
  bool has_section(const std::string& section) const;

  // Writes the whole configuration, replacing the file: " = " between key and value when
  // delimiter is true, else "=". A new file is created owner-only (it holds client secrets); an
  // existing one keeps its permissions unless a secret is written, which makes it owner-only.
  void write_file(const std::filesystem::path& file, bool delimiter = true) const;
  std::string write_string(bool delimiter = true) const;
  // Whether a key that names a secret (a client secret, a password) has a value.
  bool holds_secret() const;

 private:
  const IniSection& section_or_defaults(const std::string& section) const;  // throws NoSectionError
  const std::string* raw_get(const std::string& section, const std::string& key) const;
  std::string interpolate(const std::string& section, const std::string& option, const std::string& value) const;
  void interpolate_some(const std::string& option, std::string& accum, std::string_view rest,
                        const std::string& section, int depth) const;

  IniDocument document_;
};

}  // namespace qor::config
