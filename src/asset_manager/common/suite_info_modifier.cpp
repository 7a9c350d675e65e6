/*
 * Reads and rewrites the two suite lists kept as raw list text inside a parsed dictionary. A list
 * is split into its elements, each element is parsed with parse_dict, and the enabled paths are
 * taken from the result. Rewriting tries to fit new paths into the existing entries, proves the
 * outcome by parsing it again, and falls back to a plain list of paths. SuiteInfoModifier holds
 * the map that the rewriting changes, and its text or file output is made from that map. A free
 * function at the end reduces helper paths to bare names.
 */
#include "asset_manager/common/suite_info_modifier.hpp"

#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/suite_info.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "base/text.hpp"

#include <exception>
#include <optional>

namespace qor::assets {
namespace {

constexpr std::string_view HELPER_KEY = "helperSuitesInfo";
constexpr std::string_view HELPED_KEY = "helpedSuitesInfo";
constexpr std::string_view HELPER_ERROR = "Unable to read helper suites from SuiteInfo";
constexpr std::string_view HELPED_ERROR = "Unable to read helped suites from SuiteInfo";

// One dictionary of a helper or helped list.
struct SuiteEntry {
  std::string raw;  // the entry's text as in the file, braces included
  SuiteInfoDict fields;
  std::string path;
  bool disabled = false;
};

// Strips one outer pair of quotes and leaves escapes inside as they are. The size test keeps a
// single quote character from counting as both ends.
std::string without_quotes(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return std::string(value.substr(1, value.size() - 2));
  return std::string(value);  // a bare word
}

// The list's elements: split at "," outside braces (quotes are not considered).
std::vector<std::string> split_list(std::string_view inside) {
  std::vector<std::string> pieces;
  int level = 0;
  std::size_t start = 0;
  // Drops blank pieces, so an empty list gives no elements and a trailing comma does no harm.
  const auto take = [&](std::size_t end) {
    const auto piece = text::trim(inside.substr(start, end - start));
    if (!piece.empty()) pieces.emplace_back(piece);
  };
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    const bool escaped = i > 0 && inside[i - 1] == '\\';
    if (c == '{' && !escaped) {
      ++level;
    } else if (c == '}' && !escaped) {
      // Inside braces the level is above 0, so a comma in an entry's path does not split the
      // entry.
      --level;
    } else if (c == ',' && level == 0) {
      take(i);
      start = i + 1;
    }
  }
  // No comma follows the last element, so it is taken here.
  take(inside.size());
  return pieces;
}

// Turns one list into entries, or throws at the first thing that does not fit. The exceptions
// thrown here are plain standard ones because both callers catch std::exception: enabled_paths
// wraps it in its own error, and replaced_list treats the list as absent.
std::vector<SuiteEntry> read_entries(const SuiteInfoDict& dict, std::string_view key) {
  const auto it = dict.find(std::string(key));
  if (it == dict.end()) throw std::out_of_range("missing key");
  const std::string_view value = it->second;
  if (value.size() < 2 || value.front() != '(' || value.back() != ')') throw std::invalid_argument("not a list");
  std::vector<SuiteEntry> entries;
  for (auto& piece : split_list(value.substr(1, value.size() - 2))) {
    if (piece.size() < 2 || piece.front() != '{' || piece.back() != '}') {
      throw std::invalid_argument("list element is not a dictionary");
    }
    SuiteEntry entry;
    // Throws too when a part of the element has no "=" or closes too many braces.
    entry.fields = parse_dict(std::string_view(piece).substr(1, piece.size() - 2));
    const auto file_path = entry.fields.find("filePath");
    if (file_path == entry.fields.end()) throw std::invalid_argument("list element without filePath");
    entry.path = without_quotes(file_path->second);
    const auto disabled = entry.fields.find("disabled");
    // The raw text must be exactly 1; a missing key, 0 or a quoted "1" leaves the entry enabled.
    entry.disabled = disabled != entry.fields.end() && disabled->second == "1";
    // Moved only now, since the parsing above still reads piece. The fields hold their own strings
    // and are not affected.
    entry.raw = std::move(piece);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> enabled_paths(const SuiteInfoDict& dict, std::string_view key, std::string_view error) {
  try {
    std::vector<std::string> paths;
    for (const auto& entry : read_entries(dict, key)) {
      if (!entry.disabled) paths.push_back(entry.path);
    }
    return paths;
  } catch (const std::exception&) {
    // The original exception stays nested, so a log can still tell a missing key from a malformed
    // list.
    std::throw_with_nested(UnableToLoadSuiteInfoException(std::string(error)));
  }
}

std::string quoted_path_entry(const std::string& path) {
  return "{filePath = \"" + path + "\"; }";
}

// Puts "; " after each field, the last one included, because parse_dict drops a field that no ";"
// ends.
std::string render_entry(const SuiteInfoDict& fields) {
  std::string out = "{";
  for (const auto& [key, value] : fields) out += key + " = " + value + "; ";
  return out + "}";
}

std::string list_value(const std::vector<std::string>& items) {
  if (items.empty()) return "()";
  std::string out = "(";
  out += text::join(items, ", ");
  out += ')';
  return out;
}

// Whether a list value comes back unchanged from a file and then gives exactly these enabled paths.
bool reads_back_as(const std::string& value, const std::vector<std::string>& paths) {
  try {
    // The text given is not empty, so the empty path is never opened.
    const auto probe = ReadWriteSuiteInfo({}).get_suite_info_dict("{list = " + value + "; }");
    // A single entry shows that no part of the value spilled out into another key. The equal value
    // shows that nothing was cut off or altered, and the equal paths show that the entries inside
    // still divide as intended. The error text is empty because the handler below discards it.
    return probe.size() == 1 && probe.begin()->second == value && enabled_paths(probe, "list", {}) == paths;
  } catch (const std::exception&) {
    return false;
  }
}

// Builds the new list text without changing the map. With A enabled, B disabled and C enabled, the
// new paths X and Y count the same as the two enabled entries, so the result is X, B, Y with B's
// text untouched. Three new paths do not match, and the result is three plain entries without B.
std::string replaced_list(const SuiteInfoDict& dict, std::string_view key, const std::vector<std::string>& paths) {
  std::optional<std::vector<SuiteEntry>> current;
  try {
    current = read_entries(dict, key);
  } catch (const std::exception&) {
    // A missing or malformed list is written afresh.
  }
  std::size_t enabled = 0;
  if (current) {
    for (const auto& entry : *current) enabled += entry.disabled ? 0 : 1;
  }
  // With no new paths and only disabled entries both counts are 0, so the disabled entries are
  // kept.
  if (current && enabled == paths.size()) {
    // Entry for entry: keep disabled entries and every other key of an entry.
    std::vector<std::string> items;
    // Cannot run past the end: it advances once per enabled entry, and their number equals
    // paths.size().
    auto next = paths.begin();
    for (auto& entry : *current) {
      if (entry.disabled) {
        items.push_back(entry.raw);
        continue;
      }
      // The key exists, as read_entries requires it, so it keeps its place among the fields.
      entry.fields["filePath"] = "\"" + *next++ + "\"";
      items.push_back(render_entry(entry.fields));
    }
    // Other keys of a damaged entry (stray quotes, braces or list text in their values) can make the
    // rewritten list read back differently; then only the paths are written.
    auto kept = list_value(items);
    if (reads_back_as(kept, paths)) return kept;
  }
  // Here disabled entries and the other keys of the old entries are lost.
  std::vector<std::string> items;
  for (const auto& path : paths) items.push_back(quoted_path_entry(path));
  return list_value(items);
}

}  // namespace

std::vector<std::string> SuiteInfoModifier::get_helper_suites() const {
  return enabled_paths(suite_info_dict_, HELPER_KEY, HELPER_ERROR);
}

std::vector<std::string> SuiteInfoModifier::get_helped_suites() const {
  return enabled_paths(suite_info_dict_, HELPED_KEY, HELPED_ERROR);
}

std::vector<std::string> SuiteInfoModifier::replace_backslash_in_path_list(const std::vector<std::string>& path_list) {
  std::vector<std::string> out;
  out.reserve(path_list.size());
  for (const auto& path : path_list) out.push_back(text::replace_all(path, "\\", "/"));
  return out;
}

void SuiteInfoModifier::replace_help_suite_paths(const std::vector<std::string>& new_helper_suite_paths,
                                                 const std::vector<std::string>& new_helped_suite_paths) {
  // Both texts are finished before either is stored, so an exception while building the second
  // leaves the map as it was.
  auto helper = replaced_list(suite_info_dict_, HELPER_KEY, new_helper_suite_paths);
  auto helped = replaced_list(suite_info_dict_, HELPED_KEY, new_helped_suite_paths);
  suite_info_dict_[std::string(HELPER_KEY)] = std::move(helper);
  suite_info_dict_[std::string(HELPED_KEY)] = std::move(helped);
}

std::string SuiteInfoModifier::updated_text(const std::vector<std::string>& new_helper_suite_paths,
                                            const std::vector<std::string>& new_helped_suite_paths) {
  // This changes the held map as well, so a later call starts from the new paths and not from
  // those first read.
  replace_help_suite_paths(replace_backslash_in_path_list(new_helper_suite_paths),
                           replace_backslash_in_path_list(new_helped_suite_paths));
  return ReadWriteSuiteInfo::text_of(suite_info_dict_);
}

void SuiteInfoModifier::update_help_suite_paths(const std::filesystem::path& new_path,
                                                const std::vector<std::string>& new_helper_suite_paths,
                                                const std::vector<std::string>& new_helped_suite_paths) {
  replace_help_suite_paths(replace_backslash_in_path_list(new_helper_suite_paths),
                           replace_backslash_in_path_list(new_helped_suite_paths));
  // The map already has the new paths at this point and keeps them if writing throws.
  ReadWriteSuiteInfo::write_to_file(suite_info_dict_, new_path);
}

std::vector<std::string> get_helper_suite_names(const std::filesystem::path& suite_dir) {
  const auto suite_info = suite_dir / SUITE_INFO_FILE_NAME;
  std::error_code error;
  // The error code overload answers false on failure, so a folder that cannot be examined also
  // gives an empty list.
  if (!std::filesystem::is_regular_file(suite_info, error)) return {};
  try {
    const auto helpers = SuiteInfoModifier(ReadWriteSuiteInfo(suite_info).get_suite_info_dict()).get_helper_suites();
    std::vector<std::string> names;
    // For "lib/helpers/" the last character that is no separator is at 10, so 11 characters are
    // kept; the cut at 3 then leaves "helpers". For "//" the search gives npos, npos + 1 wraps to
    // 0, and the empty name is skipped.
    for (const auto& path : helpers) {
      // A trailing separator does not make the name empty.
      const auto trimmed = std::string_view(path).substr(0, path.find_last_not_of("/\\") + 1);
      const auto cut = trimmed.find_last_of("/\\");
      const auto name = cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1);
      if (!name.empty()) names.emplace_back(name);
    }
    return names;
  } catch (const UnableToLoadSuiteInfoException&) {
    // Only the loading error ends here; an exception of another type goes on to the caller.
    log::get(SERVICE_NAME)
        ->debug("Could not read SuiteInfo in '{}' \u2014 no helper suites loaded", path_utf8::to_utf8(suite_dir));
    return {};
  }
}

}  // namespace qor::assets
