/*
 * Holds an INI configuration in memory, reads and writes it as text, and resolves the references
 * between its values. Values are stored raw, with their "$" escapes and references intact;
 * substitution happens only when a value is asked for, so writing gives back the references rather
 * than their results. Lookups try the section first and then DEFAULT. Changes are checked or
 * parsed in full before the held document is touched, so a refused one leaves it as it was. Error
 * messages and file permissions both depend on whether a key's name marks its value as secret.
 */
#include "config/ini_config_parser.hpp"

#include "config/ini_reader.hpp"

#include "base/private_files.hpp"
#include "base/python_repr.hpp"
#include "base/text.hpp"
#include "base/unicode_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qor::config {
namespace {

constexpr int MAX_INTERPOLATION_DEPTH = 10;

// Length of a "${...}" reference at the start of text, or 0.
std::size_t reference_length(std::string_view text) {
  if (text.substr(0, 2) != "${") return 0;
  const auto close = text.find('}', 2);
  // "${a}" gives 4; "${}" and an unclosed "${a" give 0, which callers treat as no reference.
  return close == std::string_view::npos || close == 2 ? 0 : close + 1;
}

// Keys whose values are secrets (the client secret, passwords): errors name the key, never show
// the value.
bool is_secret_key(std::string_view key) {
  // Matched anywhere in the name in any case, so "Client_Secret" and "db.password" both count.
  const std::string lower = text::to_lower(key);
  return lower.find("secret") != std::string::npos || lower.find("password") != std::string::npos;
}

// A value (or the rest of one) as an error message shows it.
std::string shown_value(std::string_view key, std::string_view value) {
  return is_secret_key(key) ? "[Sensitive]" : text::py_repr(value);
}

// A value may hold "$" only as "$$" or in "${...}" references.
void check_value_syntax(const std::string& key, const std::string& value) {
  // Escapes go first, then references; any "$" left is a lone one. For "a$$b$c" the text left is
  // "ab$c", so the position reported is 2, counted in that shortened text.
  std::string rest = text::replace_all(value, "$$", "");
  std::string remaining;
  for (std::size_t i = 0; i < rest.size();) {
    if (const std::size_t length = reference_length(std::string_view(rest).substr(i))) {
      i += length;
    } else {
      remaining += rest[i++];
    }
  }
  if (const auto dollar = remaining.find('$'); dollar != std::string::npos) {
    throw InterpolationSyntaxError(
        fmt::format("invalid interpolation syntax in {} at position {}", shown_value(key, value), dollar));
  }
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Names that would not read back as themselves are refused rather than written.
void check_section_name(const std::string& section) {
  if (section.empty() || has_line_break(section)) {
    throw IniConfigError("Invalid section name: " + text::py_repr(section));
  }
}

void check_key(const std::string& key) {
  const bool comment = !key.empty() && (key.front() == '#' || key.front() == ';');
  // A leading "[" is refused only together with a "]", because such a line would read as a section
  // header.
  const bool header = !key.empty() && key.front() == '[' && key.rfind(']') != std::string::npos;
  // Stripping only removes, so an unequal size means leading or trailing whitespace.
  if (key.empty() || has_line_break(key) || key.find_first_of("=:") != std::string::npos || comment || header ||
      text::unicode_strip(key).size() != key.size()) {
    throw IniConfigError("Invalid key: " + text::py_repr(key));
  }
}

}  // namespace

IniConfigParser::IniConfigParser() {
  document_.defaults().set("verify_ssl", "1");
}

void IniConfigParser::read_ini_file(const std::filesystem::path& file) {
  std::error_code error;
  // With an error code the check does not throw: a directory, or a path whose state cannot be
  // read, is skipped like a missing file.
  if (!std::filesystem::is_regular_file(file, error)) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw IniConfigError(fmt::format("Cannot read the configuration file {}: {}", text::py_repr(file.string()),
                                     std::generic_category().message(errno)));
  }
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw IniConfigError("Cannot read the configuration file " + text::py_repr(file.string()));
  read_ini_string(content, file.string());
}

void IniConfigParser::read_ini_string(std::string_view text, const std::string& source) {
  // Parsing starts from a copy of what is already held, so text read later builds on earlier text;
  // only a complete parse reaches document_.
  IniDocument updated = document_;
  read_ini_text(updated, text, source);
  document_ = std::move(updated);
}

void IniConfigParser::add_section_to_file(const std::string& section) {
  if (section == DEFAULT_SECTION || document_.find(section)) return;
  check_section_name(section);
  document_.add(section);
}

void IniConfigParser::add_configurations_to_section(const std::string& section, const ConfigItems& pairs) {
  if (section != DEFAULT_SECTION && !document_.find(section)) check_section_name(section);
  // Everything is validated into this list first, so a bad third pair leaves the first two unset
  // and a new section unadded.
  std::vector<std::pair<std::string, std::string>> checked;
  for (const auto& [key, value] : pairs) {
    const std::string lower = text::utf8_lower(key);
    check_key(lower);
    check_value_syntax(lower, value);
    checked.emplace_back(lower, value);
  }
  // Does nothing for DEFAULT or a section already there; after it, find() has a section to return,
  // which the dereference below relies on.
  add_section_to_file(section);
  IniSection& target = section == DEFAULT_SECTION ? document_.defaults() : *document_.find(section);
  for (auto& [key, value] : checked) target.set(key, std::move(value));
}

const IniSection& IniConfigParser::section_or_defaults(const std::string& section) const {
  if (section == DEFAULT_SECTION) return document_.defaults();
  const IniSection* found = document_.find(section);
  if (!found) throw NoSectionError("No section: " + text::py_repr(section));
  return *found;
}

// Expects the key already in lower case, and returns a pointer into document_ that a change to the
// document may leave dangling; null means neither section nor DEFAULT has the key.
const std::string* IniConfigParser::raw_get(const std::string& section, const std::string& key) const {
  const IniSection& own = section_or_defaults(section);
  if (const std::string* value = own.find(key)) return value;
  return document_.defaults().find(key);
}

ConfigItems IniConfigParser::get_config_items_by_section(const std::string& section) const {
  const IniSection& own = section_or_defaults(section);
  // DEFAULT keys first, then the section's own; a section's value replaces the default.
  ConfigItems items;
  for (const auto& [key, value] : document_.defaults().items()) {
    const std::string* mine = own.find(key);
    items.emplace_back(key, mine ? *mine : value);
  }
  for (const auto& [key, value] : own.items()) {
    if (!document_.defaults().find(key)) items.emplace_back(key, value);
  }
  // Resolved against the asked-for section, even for values from DEFAULT: with url = ${host} in
  // DEFAULT and host = a in the section, url becomes "a".
  for (auto& [key, value] : items) value = interpolate(section, key, value);
  return items;
}

std::optional<std::string> IniConfigParser::get(const std::string& section, const std::string& key) const {
  const std::string option = text::utf8_lower(key);
  const std::string* raw = raw_get(section, option);
  if (!raw) return std::nullopt;
  return interpolate(section, option, *raw);
}

std::vector<std::string> IniConfigParser::sections() const {
  std::vector<std::string> names;
  for (const auto& section : document_.sections()) names.push_back(section.name());
  return names;
}

bool IniConfigParser::has_section(const std::string& section) const {
  return document_.find(section) != nullptr;
}

std::string IniConfigParser::interpolate(const std::string& section, const std::string& option,
                                         const std::string& value) const {
  std::string accum;
  interpolate_some(option, accum, value, section, 1);
  return accum;
}

// Appends rest to accum with its references replaced, calling itself for a value that itself
// contains "$". depth starts at 1, and the eleventh level throws, which stops cycles such as a =
// ${a}.
void IniConfigParser::interpolate_some(const std::string& option, std::string& accum, std::string_view rest,
                                       const std::string& section, int depth) const {
  // Used only for the raw value in error messages, so an unknown section is ignored here.
  const std::string* raw = nullptr;
  try {
    raw = raw_get(section, option);
  } catch (const NoSectionError&) {
  }
  const std::string raw_value = raw ? *raw : std::string(rest);
  if (depth > MAX_INTERPOLATION_DEPTH) {
    throw InterpolationDepthError(fmt::format(
        "Recursion limit exceeded in value substitution: option {} in section {} contains an interpolation key "
        "which cannot be substituted in {} steps. Raw value: {}",
        text::py_repr(option), text::py_repr(section), MAX_INTERPOLATION_DEPTH, shown_value(option, raw_value)));
  }
  const auto syntax_error = [&](const std::string& problem) {
    return InterpolationSyntaxError(fmt::format("Bad value of option {} in section {}: {}", text::py_repr(option),
                                                text::py_repr(section), problem));
  };
  while (!rest.empty()) {
    const auto dollar = rest.find('$');
    if (dollar == std::string_view::npos) {
      accum += rest;
      return;
    }
    accum += rest.substr(0, dollar);
    rest.remove_prefix(dollar);
    // A "$" at the very end yields '\0' and so falls into the syntax error below.
    const char next = rest.size() > 1 ? rest[1] : '\0';
    if (next == '$') {
      accum += '$';
      rest.remove_prefix(2);
      continue;
    }
    if (next != '{') {
      throw syntax_error("'$' must be followed by '$' or '{', found: " + shown_value(option, rest));
    }
    const std::size_t length = reference_length(rest);
    if (!length) throw syntax_error("bad interpolation variable reference " + shown_value(option, rest));
    // For "${ab}" length is 5, so the two characters after "${" are taken.
    const std::string reference(rest.substr(2, length - 3));
    rest.remove_prefix(length);
    const auto path = text::split(reference, ":");
    if (path.size() > 2) throw syntax_error("More than one ':' found: " + shown_value(option, rest));
    std::string target_section = section;
    std::string target_option;
    const std::string* value = nullptr;
    if (path.size() == 1) {
      target_option = text::utf8_lower(path[0]);
      value = raw_get(section, target_option);
    } else {
      target_section = path[0];
      target_option = text::utf8_lower(path[1]);
      try {
        value = raw_get(target_section, target_option);
      } catch (const NoSectionError&) {
      }
    }
    if (!value) {
      throw InterpolationMissingOptionError(fmt::format(
          "Bad value substitution: option {} in section {} contains an interpolation key {} which is not a valid "
          "option name. Raw value: {}",
          text::py_repr(option), text::py_repr(section), shown_value(option, reference),
          shown_value(option, raw_value)));
    }
    // Even a value with just "$$" goes through the recursion, which reduces it to "$"; nested
    // references are resolved in the target's section, not the caller's.
    if (value->find('$') != std::string::npos) {
      interpolate_some(target_option, accum, *value, target_section, depth + 1);
    } else {
      accum += *value;
    }
  }
}

std::string IniConfigParser::write_string(bool delimiter) const {
  const std::string separator = delimiter ? " = " : "=";
  std::string out;
  const auto write_section = [&](const IniSection& section) {
    out += "[" + section.name() + "]\n";
    // The tab makes each further line a continuation: "a\nb" is written as "a", then an indented
    // "b".
    for (const auto& [key, value] : section.items())
      out += key + separator + text::replace_all(value, "\n", "\n\t") + "\n";
    out += "\n";
  };
  if (!document_.defaults().items().empty()) write_section(document_.defaults());
  for (const auto& section : document_.sections()) write_section(section);
  return out;
}

bool IniConfigParser::holds_secret() const {
  const auto in = [](const IniSection& section) {
    for (const auto& [key, value] : section.items()) {
      // Raw values are tested, so an unresolved reference counts as a value too; an empty one does
      // not.
      if (is_secret_key(key) && !value.empty()) return true;
    }
    return false;
  };
  if (in(document_.defaults())) return true;
  for (const auto& section : document_.sections()) {
    if (in(section)) return true;
  }
  return false;
}

void IniConfigParser::write_file(const std::filesystem::path& file, bool delimiter) const {
  // Built before the file is touched, so a failure here leaves the old file whole.
  const std::string content = write_string(delimiter);
  // The file holds client secrets: a new one is the tester's alone before anything is written,
  // and so is one that was there already (shared, perhaps, while it held none) before a secret
  // goes into it.
  try {
    private_files::create_file(file);
    if (holds_secret()) private_files::restrict_to_owner(file);
  } catch (const std::filesystem::filesystem_error& error) {
    throw IniConfigError(fmt::format("Cannot write the configuration file {}: {}", text::py_repr(file.string()),
                                     error.code().message()));
  }
  std::ofstream out(file, std::ios::trunc);  // text mode: the platform's line ends
  out << content;
  // Pushes buffered text out so that a failed write, such as a full disk, shows in the stream
  // state tested next.
  out.flush();
  if (!out) {
    throw IniConfigError(fmt::format("Cannot write the configuration file {}: {}", text::py_repr(file.string()),
                                     std::generic_category().message(errno)));
  }
}

}  // namespace qor::config
