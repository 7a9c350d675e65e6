/*
 * Reads a brace-enclosed dictionary into an ordered map of raw texts and writes such a map back.
 * Reading takes the given text or the file, drops the byte-order mark, checks UTF-8 and the outer
 * braces, then lets parse_dict cut the inside into entries and each entry into key and value.
 * Values are not interpreted, so a nested dictionary or list stays one string that a caller can
 * parse further. Failures after the file was found reach the caller as one parse error, with the
 * cause nested inside where there is one.
 */
#include "asset_manager/common/suite_info.hpp"

#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "base/path_utf8.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <exception>
#include <system_error>

namespace qor::assets {
namespace {

constexpr std::string_view SCAN_ERROR = "An error was encountered while reading the SuiteInfo file";

// A pos equal to the size is allowed and compares with empty text; beyond it substr would throw.
bool at(std::string_view text, std::size_t pos, std::string_view expected) {
  return pos <= text.size() && text.substr(pos).starts_with(expected);
}

// A double quote opens or closes a quoted value only where the tool writes one: after " = " or
// before ";" and a line break or space. Other quotes are ordinary text.
bool is_value_quote(std::string_view text, std::size_t i) {
  // The test of i comes first because i - 3 would wrap around for the first three characters.
  if (i >= 3 && text.substr(i - 3, 3) == " = ") return true;
  // ";\r" stands for a line break of a file written with CR LF or CR line ends.
  return at(text, i + 1, "; ") || at(text, i + 1, ";\n") || at(text, i + 1, ";\r");
}

}  // namespace

// One pass tracks brace depth and quoting, and cuts only at depth 0 outside quotes. For "a = 1; b
// = {c = 2; }; " the first ";" ends "a = 1", the one after "2" is at level 1 and is passed over,
// and the last ends "b = {c = 2; }".
std::vector<std::string> get_key_value_pairs(std::string_view dict_string) {
  std::vector<std::string> entries;
  int level = 0;
  bool in_quote = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < dict_string.size(); ++i) {
    const char c = dict_string[i];
    const bool escaped = i > 0 && dict_string[i - 1] == '\\';
    if (c == '{' && !escaped && !in_quote) {
      ++level;
    } else if (c == '}' && !escaped && !in_quote) {
      --level;
    } else if (c == '"' && is_value_quote(dict_string, i)) {
      in_quote = !in_quote;
    } else if (c == ';' && level == 0 && !in_quote) {
      entries.emplace_back(text::trim(dict_string.substr(start, i - start)));
      start = i + 1;
    }
    // Checked after each character, so "} {" fails at once although its braces balance in the end.
    if (level < 0) throw UnableToLoadSuiteInfoException(std::string(SCAN_ERROR));
  }
  return entries;
}

SuiteInfoDict parse_dict(std::string_view dict_field) {
  SuiteInfoDict dict;
  for (const auto& entry : get_key_value_pairs(dict_field)) {
    // Only the first "=" divides the entry; later ones, as in a nested dictionary, belong to the
    // value.
    const auto equals = entry.find('=');
    if (equals == std::string::npos) throw UnableToLoadSuiteInfoException(std::string(SCAN_ERROR));
    const std::string key(text::trim(std::string_view(entry).substr(0, equals)));
    // From "b = 1; a = 2; b = 3;" this gives b = 3, then a = 2.
    dict[key] = std::string(text::trim(std::string_view(entry).substr(equals + 1)));
  }
  return dict;
}

SuiteInfoDict ReadWriteSuiteInfo::get_suite_info_dict(const std::optional<std::string>& raw) const {
  const std::string shown_path = path_utf8::to_utf8(suite_info_path_);
  const auto parse_failure = [&] {
    return UnableToLoadSuiteInfoException(fmt::format("Unable to parse the TVF suite information: {}", shown_path));
  };
  std::string text;
  if (raw && !raw->empty()) {
    text = *raw;
  } else {
    // With an error code, exists gives false instead of throwing when the status cannot be read,
    // so that case is reported as a missing file too.
    std::error_code error;
    if (!std::filesystem::exists(suite_info_path_, error)) {
      throw UnableToLoadSuiteInfoException(
          fmt::format("The TVF suite information file: {} does not exist", shown_path));
    }
    try {
      text = read_file_bytes(suite_info_path_);
    } catch (const std::exception&) {
      std::throw_with_nested(parse_failure());
    }
  }
  std::string_view view = text;
  // The mark has to go before the brace check, which looks at the very first character left after
  // trimming.
  if (view.starts_with(BYTE_ORDER_MARK)) view.remove_prefix(BYTE_ORDER_MARK.size());
  if (!text::is_valid_utf8(view)) {
    try {
      // Thrown and caught on the spot so that this reason becomes the nested cause of the general
      // parse error.
      throw UnableToLoadSuiteInfoException("The SuiteInfo text is not valid UTF-8");
    } catch (const std::exception&) {
      std::throw_with_nested(parse_failure());
    }
  }
  view = text::trim(view);
  // The size test guards front() and back() against empty text and keeps size - 2 from wrapping.
  if (view.size() < 2 || view.front() != '{' || view.back() != '}') throw parse_failure();
  SuiteInfoDict dict;
  try {
    dict = parse_dict(view.substr(1, view.size() - 2));
  } catch (const std::exception&) {
    std::throw_with_nested(parse_failure());
  }
  if (dict.empty()) throw parse_failure();
  return dict;
}

// A map of a to 1 and b to 2 becomes the mark and "{a = 1; b = 2; }". The exact " = " and "; "
// matter, since is_value_quote recognises quotes only beside them.
std::string ReadWriteSuiteInfo::text_of(const SuiteInfoDict& suite_info_dict) {
  std::string text(BYTE_ORDER_MARK);
  text += '{';
  bool first = true;
  for (const auto& [key, value] : suite_info_dict) {
    if (!first) text += "; ";
    first = false;
    text += key;
    text += " = ";
    text += value;
  }
  // The last entry needs its own ";" because get_key_value_pairs returns only entries that one
  // ends.
  text += "; }";
  return text;
}

void ReadWriteSuiteInfo::write_to_file(const SuiteInfoDict& suite_info_dict, const std::filesystem::path& output_path) {
  // Built before the file is opened, as opening empties it.
  const std::string text = text_of(suite_info_dict);
  // Binary: raw values keep their own line breaks exactly as read.
  auto file = open_file_for_writing(output_path, true);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushing first brings errors of buffered output into the stream state tested next.
  file.flush();
  if (!file) {
    throw std::filesystem::filesystem_error("Unable to write file", output_path,
                                            std::make_error_code(std::errc::io_error));
  }
}

}  // namespace qor::assets
