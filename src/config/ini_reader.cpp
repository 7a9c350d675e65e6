/*
 * Parses INI text line by line into a document that may already hold content. The text is split
 * and checked for UTF-8 first; then each line extends the current value, opens a section or sets a
 * key. The current section, key and indent carry the state from line to line. Malformed key lines
 * are collected and reported together at the end, while repeated keys and text before any header
 * throw at once.
 */
#include "config/ini_reader.hpp"

#include "config/ini_errors.hpp"

#include "base/python_repr.hpp"
#include "base/text.hpp"
#include "base/unicode_text.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <utility>

namespace qor::config {
namespace {

// Lines as a text-mode reader sees them: "\r\n", "\r" and "\n" all end a line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // Steps over the second half of "\r\n", which would otherwise count as an empty line and shift
    // the later line numbers.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A final line end opens no further line: "a\n" gives one line, "a\nb" gives two.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The result counts from 1, so that 0 can mean that every line is valid.
std::size_t first_invalid_line(const std::vector<std::string_view>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!text::is_valid_utf8(lines[i])) return i + 1;
  }
  return 0;
}

// "[name]": the name runs to the last "]" of the line; anything after it is ignored.
std::optional<std::string> section_header(std::string_view line) {
  if (line.empty() || line.front() != '[') return std::nullopt;
  const auto close = line.rfind(']');
  // "[]" has its bracket at 1 and is refused; "[a]b]" yields "a]b".
  if (close == std::string_view::npos || close < 2) return std::nullopt;
  return std::string(line.substr(1, close - 1));
}

class Reader {
 public:
  Reader(IniDocument& document, std::string source) : document_(document), source_(std::move(source)) {}

  void read(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark some editors write
    const auto lines = split_lines(text);
    if (const std::size_t bad = first_invalid_line(lines)) {
      throw IniConfigError(fmt::format("{} is not valid UTF-8 text (line {})", text::py_repr(source_), bad));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) read_line(lines[i], i + 1);
    finish_value();
    if (!bad_lines_.empty()) {
      std::string message = "Source contains parsing errors: " + text::py_repr(source_);
      for (const auto& [number, line] : bad_lines_) message += fmt::format("\n\t[line {:2}]: {}", number, line);
      throw ParsingError(message);
    }
  }

 private:
  // Looked up by name each time rather than kept as a pointer, since adding a section can move the
  // others.
  IniSection* current_section() {
    if (!section_name_) return nullptr;
    return *section_name_ == DEFAULT_SECTION ? &document_.defaults() : document_.find(*section_name_);
  }

  std::string* current_value() {
    IniSection* section = current_section();
    return section && option_ && !option_->empty() ? section->find(*option_) : nullptr;
  }

  // Trailing empty continuation lines do not belong to the value.
  void finish_value() {
    if (std::string* value = current_value()) *value = std::string(text::unicode_rstrip(*value));
  }

  void read_line(std::string_view line, std::size_t number) {
    const std::string_view stripped = text::unicode_strip(line);
    const bool comment = !stripped.empty() && (stripped.front() == '#' || stripped.front() == ';');
    // A comment line leaves the value open, so continuation lines may follow it. Only whole lines
    // count as comments: in "a = 1 ; x" the value is "1 ; x".
    if (stripped.empty() || comment) {
      // A blank line inside a value is kept (trailing ones are dropped at the end of the value).
      if (!comment) {
        if (std::string* value = current_value()) *value += '\n';
      }
      return;
    }
    const std::size_t indent = text::unicode_indent(line);
    // The indent is compared with that of the key line, not of the previous continuation. A deeper
    // line belongs to the value even if it looks like "[x]" or "b = 2", so this test must come
    // before the header and key tests.
    if (std::string* value = current_value(); value && indent > indent_level_) {
      *value += '\n';
      *value += stripped;
      return;
    }
    indent_level_ = indent;
    if (auto name = section_header(stripped)) {
      start_section(*name, number);
    } else if (!section_name_) {
      throw MissingSectionHeaderError(fmt::format("File contains no section headers.\nfile: {}, line: {}\n{}",
                                                  text::py_repr(source_), number, text::py_repr(line)));
    } else {
      read_option(stripped, line, number);
    }
  }

  void start_section(const std::string& name, std::size_t number) {
    // Must run before the section and key change, because the value to trim is found through them.
    finish_value();
    // A section that was in the document before this text is continued once. DEFAULT is not found
    // among the named sections, so its header may appear repeatedly.
    if (document_.find(name)) {
      if (sections_added_.count(name)) {
        throw DuplicateSectionError(fmt::format("While reading from {} [line {:2}]: section {} already exists",
                                                text::py_repr(source_), number, text::py_repr(name)));
      }
      sections_added_.insert(name);
    } else if (name != DEFAULT_SECTION) {
      document_.add(name);
      sections_added_.insert(name);
    }
    section_name_ = name;
    // Without this, an indented line right after the header would be looked up under the previous
    // section's key.
    option_.reset();
  }

  void read_option(std::string_view stripped, std::string_view line, std::size_t number) {
    // The first of the two delimiters splits the line: "a:b=c" gives key "a" and value "b=c".
    const auto delimiter = stripped.find_first_of("=:");
    if (delimiter == std::string_view::npos) {
      bad_lines_.emplace_back(number, text::py_repr(line));
      return;
    }
    finish_value();
    const std::string key = text::utf8_lower(text::unicode_rstrip(stripped.substr(0, delimiter)));
    if (key.empty()) bad_lines_.emplace_back(number, text::py_repr(line));
    // Keys are compared in lower case, so "Port" and "port" in one section collide. Only keys from
    // this text are recorded, which lets it replace keys the document already had.
    if (!options_added_.insert({*section_name_, key}).second) {
      throw DuplicateOptionError(
          fmt::format("While reading from {} [line {:2}]: option {} in section {} already exists",
                      text::py_repr(source_), number, text::py_repr(key), text::py_repr(*section_name_)));
    }
    current_section()->set(key, std::string(text::unicode_strip(stripped.substr(delimiter + 1))));
    option_ = key;
  }

  IniDocument& document_;
  std::string source_;
  std::optional<std::string> section_name_;  // "DEFAULT" for the defaults
  std::optional<std::string> option_;        // the key whose value continuation lines extend
  std::size_t indent_level_ = 0;
  std::set<std::string> sections_added_;
  std::set<std::pair<std::string, std::string>> options_added_;
  std::vector<std::pair<std::size_t, std::string>> bad_lines_;
};

}  // namespace

void read_ini_text(IniDocument& document, std::string_view text, const std::string& source) {
  Reader(document, source).read(text);
}

}  // namespace qor::config
